/*
 * Checks siphash128 three ways. It is compared against published SipHash-2-4 128-bit vectors, and
 * against OpenSSL's SipHash MAC for both 1-3 and 2-4 rounds over message lengths around the 8-byte
 * block edges. The text and byte overloads must also agree. output_bytes turns a Hash128 into the
 * sixteen output bytes, first half then second, each little-endian, so results compare byte for
 * byte.
 */
#include "framework/assets/siphash.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using fw::assets::Hash128;
using fw::assets::siphash128;

// The reference key 00 01 .. 0f as (k0, k1).
constexpr std::uint64_t kRefK0 = 0x0706050403020100ULL;
// k0 takes key bytes 0–7 and k1 takes bytes 8–15, each read little-endian.
constexpr std::uint64_t kRefK1 = 0x0f0e0d0c0b0a0908ULL;

// Message bytes run 0, 1, 2, … and wrap at 256.
std::vector<std::uint8_t> counting_message(std::size_t length) {
  std::vector<std::uint8_t> message(length);
  for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>(i);
  return message;
}

std::array<std::uint8_t, 16> output_bytes(const Hash128& h) {
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<std::uint8_t>(h.first >> (8 * i));
    out[8 + i] = static_cast<std::uint8_t>(h.second >> (8 * i));
  }
  return out;
}

struct PublishedVector {
  std::size_t length;
  std::array<std::uint8_t, 16> output;
};

// From the SipHash-2-4 128-bit test vectors: key 00..0f, message 00..(length-1).
constexpr PublishedVector kPublished24[] = {
    {0, {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02, 0x93}},
    {1, {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc, 0x45}},
    {2, {0x81, 0x77, 0x22, 0x8d, 0xa4, 0xa4, 0x5d, 0xc7, 0xfc, 0xa3, 0x8b, 0xde, 0xf6, 0x0a, 0xff, 0xe4}},
    {3, {0x9c, 0x70, 0xb6, 0x0c, 0x52, 0x67, 0xa9, 0x4e, 0x5f, 0x33, 0xb6, 0xb0, 0x29, 0x85, 0xed, 0x51}},
    {63, {0x51, 0x50, 0xd1, 0x77, 0x2f, 0x50, 0x83, 0x4a, 0x50, 0x3e, 0x06, 0x9a, 0x97, 0x3f, 0xbd, 0x7c}},
};

// Runs 2-4 rounds, since the published vectors use them.
TEST(SipHash128, ReproducesPublishedSipHash24Vectors) {
  for (const auto& vector : kPublished24) {
    const auto message = counting_message(vector.length);
    EXPECT_EQ(output_bytes(siphash128(kRefK0, kRefK1, message, fw::assets::kSipHash24)), vector.output)
        << "message length " << vector.length;
  }
}

// An independent implementation with the same round parameters.
std::array<std::uint8_t, 16> openssl_siphash(std::uint64_t k0, std::uint64_t k1,
                                             const std::vector<std::uint8_t>& message, int c, int d) {
  // Rebuilds the sixteen-byte key OpenSSL expects from (k0, k1), in the same little-endian order.
  std::array<std::uint8_t, 16> key{};
  for (int i = 0; i < 8; ++i) {
    key[i] = static_cast<std::uint8_t>(k0 >> (8 * i));
    key[8 + i] = static_cast<std::uint8_t>(k1 >> (8 * i));
  }
  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr), &EVP_MAC_free);
  // Uses EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(mac);
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac.get()), &EVP_MAC_CTX_free);
  // A sixteen-byte output size selects the 128-bit variant; the round counts are passed as OpenSSL
  // parameters.
  unsigned size = 16, c_rounds = static_cast<unsigned>(c), d_rounds = static_cast<unsigned>(d);
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  std::array<std::uint8_t, 16> out{};
  std::size_t written = 0;
  EXPECT_EQ(EVP_MAC_init(ctx.get(), key.data(), key.size(), params), 1);
  EXPECT_EQ(EVP_MAC_update(ctx.get(), message.data(), message.size()), 1);
  EXPECT_EQ(EVP_MAC_final(ctx.get(), out.data(), &written, out.size()), 1);
  EXPECT_EQ(written, 16u);
  return out;
}

TEST(SipHash128, AgreesWithIndependentImplementationForBothRoundCounts) {
  // Lengths around the 8-byte block edges, with the keys the asset map uses (k0 = 0).
  const std::uint64_t keys[][2] = {{kRefK0, kRefK1}, {0, 0x243f6a8885a308d3ULL}, {0, 0}};
  for (const auto& key : keys) {
    // Lengths 0 and 7 use only the padded last block. Lengths 8 and 16 end on a block edge, so
    // their last block holds just the length byte. At 256 the length byte wraps to 0.
    for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 64u, 255u, 256u, 1000u}) {
      const auto message = counting_message(length);
      for (const auto rounds : {fw::assets::kSipHash13, fw::assets::kSipHash24}) {
        EXPECT_EQ(output_bytes(siphash128(key[0], key[1], message, rounds)),
                  openssl_siphash(key[0], key[1], message, rounds.compression, rounds.finalization))
            << "length " << length << ", rounds " << rounds.compression << "-" << rounds.finalization;
      }
    }
  }
}

TEST(SipHash128, TextAndByteFormsAgreeAndDefaultIsSipHash13) {
  const std::string text = "/offline.html";
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  // The text overload without a rounds argument must match explicit 1-3 on the same bytes and
  // differ from 2-4.
  EXPECT_EQ(siphash128(0, 42, text), siphash128(0, 42, bytes, fw::assets::kSipHash13));
  EXPECT_NE(siphash128(0, 42, text), siphash128(0, 42, bytes, fw::assets::kSipHash24));
}

}  // namespace
