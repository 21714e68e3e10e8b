// minisign public keys and signatures: parsing and verification (Ed25519, BLAKE2b-512).
//
// Keys and signatures travel as base64 (RFC 4648, standard alphabet) of the files the
// minisign tool writes. A public-key file has two lines: an untrusted comment and the key
// line (base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key). A signature file
// has four: an untrusted comment, the signature line (base64 of "ED" for pre-hashed or "Ed"
// for legacy, the key id and the 64-byte signature), a trusted comment and the global
// signature over the signature bytes followed by the trusted comment's text.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace minisign {

inline constexpr std::string_view kDifferentKeyMessage =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailedMessage = "The signature verification failed";
inline constexpr std::string_view kInvalidEncodingMessage = "Invalid encoding in minisign data";

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};

  // The text of a public-key file.
  [[nodiscard]] static std::expected<PublicKey, std::string> parse(std::string_view text);
  // Base64 of the text of a public-key file.
  [[nodiscard]] static std::expected<PublicKey, std::string> from_base64(std::string_view text);
};

struct Signature {
  enum class Algorithm { Legacy, Prehashed };
  Algorithm algorithm = Algorithm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string untrusted_comment;
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};

  // The text of a signature file.
  [[nodiscard]] static std::expected<Signature, std::string> parse(std::string_view text);
  // Base64 of the text of a signature file.
  [[nodiscard]] static std::expected<Signature, std::string> from_base64(std::string_view text);
};

// Checks the key id first, then the signature over `data`, then the global signature.
[[nodiscard]] std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                                      std::span<const std::uint8_t> data);
[[nodiscard]] std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                                      std::string_view data);

// RFC 4648 base64 with padding; the error names the first offending symbol and its offset.
[[nodiscard]] std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace minisign
