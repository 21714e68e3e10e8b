#pragma once
// Finds the hash key and displacement pairs of a PerfectHashMap at generation time.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "framework/assets/perfect_hash.h"

namespace fw::assets {

struct PerfectHashLayout {
  std::uint64_t hash_key;
  std::vector<DisplacementPair> pairs;
};

// A layout under which paths[i] falls on index i, for every i. Small maps get a single
// pair. Deterministic for a given seed; nothing when the paths repeat or the search gives up.
std::optional<PerfectHashLayout> find_perfect_hash(std::span<const std::string_view> paths, std::uint64_t seed);

}  // namespace fw::assets
