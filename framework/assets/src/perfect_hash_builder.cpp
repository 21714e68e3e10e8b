/*
 * Searches for a perfect-hash layout that sends each path to the slot equal to its position in the
 * input. It draws up to 256 hash keys from a splitmix64 stream started at the seed, so the same
 * paths and seed give the same layout. For each key it tries 1, n and 4n displacement pairs. Paths
 * are grouped into buckets by g modulo the pair count, and each bucket gets the first pair that
 * lands all its members on their own slots.
 */
#include "framework/assets/perfect_hash_builder.h"

namespace fw::assets {
namespace {

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The pair that puts every member of the bucket on its own index, if one is in range.
std::optional<DisplacementPair> place_bucket(const std::vector<std::size_t>& bucket,
                                             const std::vector<PathHash>& hashes) {
  constexpr std::uint32_t kD1Range = 1u << 12;
  const auto n = hashes.size();
  const auto d2_range = static_cast<std::uint32_t>(n);
  // This is up to 4096 × n candidates per bucket. Because every target slot is fixed by input
  // position, buckets cannot collide and need no shared record of occupied slots.
  for (std::uint32_t d1 = 0; d1 < kD1Range; ++d1) {
    for (std::uint32_t d2 = 0; d2 < d2_range; ++d2) {
      bool fits = true;
      for (const std::size_t i : bucket) {
        if (displaced_index(hashes[i], {d1, d2}, n) != i) {
          fits = false;
          break;
        }
      }
      if (fits) return DisplacementPair{d1, d2};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<PerfectHashLayout> find_perfect_hash(std::span<const std::string_view> paths, std::uint64_t seed) {
  const std::size_t n = paths.size();
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      if (paths[i] == paths[j]) return std::nullopt;
  // With no paths the layout is key 0 and no pairs, which perfect_hash_index answers with 0, the
  // not-found slot.
  if (n == 0) return PerfectHashLayout{0, {}};

  std::uint64_t state = seed;
  for (int attempt = 0; attempt < 256; ++attempt) {
    const std::uint64_t key = splitmix64(state);
    std::vector<PathHash> hashes;
    hashes.reserve(n);
    for (const std::string_view path : paths) hashes.push_back(hash_path(key, path));

    for (const std::size_t pair_count : {std::size_t{1}, n, 4 * n}) {
      std::vector<std::vector<std::size_t>> buckets(pair_count);
      for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % pair_count].push_back(i);
      // Empty buckets keep {0, 0}; no built path selects them.
      std::vector<DisplacementPair> pairs(pair_count, DisplacementPair{0, 0});
      bool placed_all = true;
      for (std::size_t b = 0; b < pair_count && placed_all; ++b) {
        if (buckets[b].empty()) continue;
        const auto pair = place_bucket(buckets[b], hashes);
        if (pair) pairs[b] = *pair;
        placed_all = pair.has_value();
      }
      if (placed_all) return PerfectHashLayout{key, std::move(pairs)};
    }
  }
  return std::nullopt;
}

}  // namespace fw::assets
