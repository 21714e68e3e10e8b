#pragma once
// SipHash with 128-bit output and a configurable number of rounds. The asset map uses
// SipHash-1-3; the rounds are parameters so the function can be checked against the
// published SipHash-2-4 vectors.

#include <cstdint>
#include <span>
#include <string_view>

namespace fw::assets {

// The two 64-bit halves of the output, in output order (the first eight output bytes are
// `first` in little-endian order).
struct Hash128 {
  std::uint64_t first;
  std::uint64_t second;
  friend bool operator==(const Hash128&, const Hash128&) = default;
};

struct SipRounds {
  int compression;
  int finalization;
};

inline constexpr SipRounds kSipHash13{1, 3};
inline constexpr SipRounds kSipHash24{2, 4};

Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> message,
                   SipRounds rounds = kSipHash13);
Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view message, SipRounds rounds = kSipHash13);

}  // namespace fw::assets
