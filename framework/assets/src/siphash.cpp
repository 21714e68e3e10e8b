/*
 * Implements 128-bit SipHash over a byte span. The key is mixed into four state words with the
 * standard initialization constants. Each full 8-byte little-endian block, then one padded last
 * block, is compressed with the chosen compression rounds. Two finalization passes then each fold
 * the state into one output half.
 */
#include "framework/assets/siphash.h"

#include <bit>

namespace fw::assets {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void rounds(int count) {
    for (int i = 0; i < count; ++i) round();
  }

  void compress(std::uint64_t m, int count) {
    v3 ^= m;
    rounds(count);
    v0 ^= m;
  }

  std::uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

// The load is little-endian: p[0] ends up as the lowest byte.
std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> message, SipRounds rounds) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  s.v1 ^= 0xee;  // marks the 128-bit variant

  // This counts the bytes in whole 8-byte blocks; a 13-byte message has 8 here and 5 left for the
  // last block.
  const std::size_t full = message.size() - message.size() % 8;
  for (std::size_t i = 0; i < full; i += 8) s.compress(load_le64(message.data() + i), rounds.compression);

  // Last block: the remaining bytes, with the length's low byte on top.
  std::uint64_t last = static_cast<std::uint64_t>(message.size() & 0xff) << 56;
  for (std::size_t i = full; i < message.size(); ++i)
    last |= static_cast<std::uint64_t>(message[i]) << (8 * (i - full));
  // The last block is always compressed, even for an empty message, where last is zero.
  s.compress(last, rounds.compression);

  s.v2 ^= 0xee;
  s.rounds(rounds.finalization);
  const std::uint64_t first = s.fold();
  // The second half starts from the state left by the first finalization.
  s.v1 ^= 0xdd;
  s.rounds(rounds.finalization);
  return {first, s.fold()};
}

Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view message, SipRounds rounds) {
  return siphash128(k0, k1, std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()), rounds);
}

}  // namespace fw::assets
