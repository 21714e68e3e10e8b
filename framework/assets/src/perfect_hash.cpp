/*
 * Maps a path to its slot in a displacement-based perfect hash. The path is hashed with
 * SipHash-1-3 under key (0, hash_key), the hash's g field picks one pair, and displaced_index
 * turns hash and pair into a slot.
 */
#include "framework/assets/perfect_hash.h"

#include "framework/assets/siphash.h"

namespace fw::assets {

PathHash hash_path(std::uint64_t hash_key, std::string_view path) {
  const Hash128 h = siphash128(0, hash_key, path, kSipHash13);
  return {static_cast<std::uint32_t>(h.first >> 32), static_cast<std::uint32_t>(h.first),
          static_cast<std::uint32_t>(h.second)};
}

std::size_t perfect_hash_index(std::uint64_t hash_key, std::span<const DisplacementPair> pairs, std::size_t entry_count,
                               std::string_view path) {
  // Returns entry_count, one past the last slot, when there is nothing to look in.
  if (entry_count == 0 || pairs.empty()) return entry_count;
  const PathHash hash = hash_path(hash_key, path);
  return displaced_index(hash, pairs[hash.g % pairs.size()], entry_count);
}

}  // namespace fw::assets
