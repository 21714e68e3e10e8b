#pragma once
// A perfect-hash map over static data: path -> value with constant-time, exact,
// case-sensitive lookup and no table built at run time. The generator chooses the hash
// key and displacement pairs so that every path falls on its own entry.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace fw {

struct DisplacementPair {
  std::uint32_t d1;
  std::uint32_t d2;
};

template <class Value>
struct PerfectHashEntry {
  std::string_view path;
  Value value;
};

namespace assets {

// The parts of a path's hash that choose its pair and its index.
struct PathHash {
  std::uint32_t g;   // high 32 bits of the first half: chooses the pair
  std::uint32_t f1;  // low 32 bits of the first half
  std::uint32_t f2;  // low 32 bits of the second half
};

PathHash hash_path(std::uint64_t hash_key, std::string_view path);

inline std::size_t displaced_index(const PathHash& hash, DisplacementPair pair, std::size_t entry_count) {
  const std::uint32_t mixed = pair.d2 + hash.f1 * pair.d1 + hash.f2;  // wraps mod 2^32 on purpose
  return mixed % entry_count;
}

// The entry index `path` falls on, or entry_count when the map cannot hold it.
std::size_t perfect_hash_index(std::uint64_t hash_key, std::span<const DisplacementPair> pairs, std::size_t entry_count,
                               std::string_view path);

}  // namespace assets

template <class Value>
class PerfectHashMap {
 public:
  using Entry = PerfectHashEntry<Value>;

  constexpr PerfectHashMap() = default;
  constexpr PerfectHashMap(std::uint64_t hash_key, std::span<const DisplacementPair> pairs,
                           std::span<const Entry> entries)
      : hash_key_(hash_key), pairs_(pairs), entries_(entries) {}

  // The value stored for exactly `path`, or nullptr.
  const Value* find(std::string_view path) const {
    const std::size_t index = assets::perfect_hash_index(hash_key_, pairs_, entries_.size(), path);
    if (index >= entries_.size() || entries_[index].path != path) return nullptr;
    return &entries_[index].value;
  }

  std::uint64_t hash_key() const { return hash_key_; }
  std::span<const DisplacementPair> pairs() const { return pairs_; }
  std::span<const Entry> entries() const { return entries_; }

 private:
  std::uint64_t hash_key_ = 0;
  std::span<const DisplacementPair> pairs_;
  std::span<const Entry> entries_;
};

}  // namespace fw
