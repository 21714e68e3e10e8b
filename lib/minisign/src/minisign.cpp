/*
 * Parses minisign public keys and signature files and checks signatures with libsodium. The
 * from_base64 entry points decode the outer base64 and require UTF-8, then hand the text to parse,
 * which splits lines, checks comment prefixes and decodes each base64 line to an exact length
 * before copying its bytes into fixed arrays. verify compares key ids, checks the Ed25519
 * signature over the data or its BLAKE2b-512 digest as the algorithm tag says, then checks the
 * global signature. libsodium is set up once, on the first verify that gets past the key id check.
 */
#include "minisign/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

// call_once runs sodium_init once even when several threads verify at once; a failed start is
// remembered, and each later call reports it again.
bool ensure_sodium() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  return ready;
}

// Maps a standard-alphabet symbol to its 6-bit value, e.g. 'a' gives 26 and '/' gives 63; anything
// else, '=' included, gives -1.
int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Printable ASCII other than space is shown as itself, anything else as two lowercase hex digits,
// so a line feed appears as "0x0a".
std::string describe_symbol(unsigned char c, std::size_t offset) {
  std::string symbol = (c >= 0x21 && c < 0x7f) ? std::string(1, static_cast<char>(c)) : "0x" + [&] {
    constexpr char digits[] = "0123456789abcdef";
    return std::string{digits[c >> 4], digits[c & 15]};
  }();
  return symbol + ", offset " + std::to_string(offset) + ".";
}

// Decodes each sequence: the lead byte fixes how many continuation bytes follow and the smallest
// code point allowed, so overlong forms (C0 80 decodes to 0, below 0x80), surrogates and values
// past 0x10FFFF are rejected.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t min = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, code = c & 0x07;
    } else {
      // Continuation bytes (10xxxxxx) and bytes from 0xF8 up cannot start a sequence.
      return false;
    }
    // A lead byte at index i needs bytes up to index i + extra inside the text.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// The lines of a text, without their line feeds (and a carriage return before one);
// a final line feed ends the last line instead of starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A base64 line of the minisign format that must decode to exactly `length` bytes.
std::expected<std::string, std::string> decode_line(std::string_view line, std::size_t length) {
  auto bytes = decode_base64(line);
  // A base64 error and a wrong length collapse into one generic message; the outer decode in
  // decode_text keeps the detailed text instead.
  if (!bytes || bytes->size() != length) return fail(kInvalidEncodingMessage);
  return bytes;
}

template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, std::string_view from) {
  // Copies exactly N bytes; callers pass views cut from decode_line results, whose exact length
  // check makes them long enough.
  std::memcpy(out.data(), from.data(), N);
}

std::expected<std::string, std::string> decode_text(std::string_view base64, std::string_view what) {
  auto text = decode_base64(base64);
  if (!text) return std::unexpected(text.error());
  if (!is_utf8(*text)) {
    return std::unexpected("Invalid UTF-8 in the " + std::string(what) + " `" + std::string(base64) +
                           "`: it must be valid base64 of a minisign " + std::string(what) + " file");
  }
  return text;
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  std::size_t end = text.size();
  std::size_t padding = 0;
  while (end > 0 && text[end - 1] == '=' && padding < 2) --end, ++padding;
  // Padding is allowed only when the whole text is a multiple of 4, so "abc==" fails here; at most
  // two "=" are stripped, and any other "=" reaches the loop as "Invalid padding at symbol".
  if (padding > 0 && text.size() % 4 != 0) return fail("Invalid padding");
  std::string out;
  // Each 4 symbols give 3 bytes; the extra 2 cover a final group of 2 or 3 symbols.
  out.reserve(end / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const int value = base64_value(c);
    if (value < 0)
      return std::unexpected((c == '=' ? "Invalid padding at symbol " : "Invalid symbol ") + describe_symbol(c, i));
    // For "aGk": after "a" and "G" 12 bits are held and the top 8 give 104 ('h'); "k" brings 10
    // bits, the top 8 give 105 ('i') and 2 zero bits remain.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // One symbol alone in a final group carries 6 bits, less than a byte, as in "abcde".
  if (end % 4 == 1) return fail("Invalid input length");
  // Bits left over after the last whole byte must be zero (canonical encoding).
  if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) {
    // For "QR==", Q and R hold 12 bits; one byte goes out and R's low 4 bits, 0001, are left, so R
    // is named.
    return std::unexpected("Invalid last symbol " +
                           describe_symbol(static_cast<unsigned char>(text[end - 1]), end - 1));
  }
  return out;
}

std::expected<PublicKey, std::string> PublicKey::parse(std::string_view text) {
  const auto lines = split_lines(text);
  // Exactly two lines; a final line feed is allowed, but any third line fails.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return fail(kInvalidEncodingMessage);
  // 2-byte algorithm tag, 8-byte key id and 32-byte Ed25519 key: 42 bytes in all.
  auto bytes = decode_line(lines[1], 2 + 8 + 32);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->compare(0, 2, "Ed") != 0) return fail(kInvalidEncodingMessage);
  PublicKey key;
  copy_bytes(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_bytes(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

std::expected<PublicKey, std::string> PublicKey::from_base64(std::string_view text) {
  auto decoded = decode_text(text, "public key");
  if (!decoded) return std::unexpected(decoded.error());
  return parse(*decoded);
}

std::expected<Signature, std::string> Signature::parse(std::string_view text) {
  const auto lines = split_lines(text);
  // Untrusted comment, signature line, trusted comment and global signature, in that order.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return fail(kInvalidEncodingMessage);
  }
  // Tag, key id and 64-byte signature: 74 bytes.
  auto bytes = decode_line(lines[1], 2 + 8 + 64);
  if (!bytes) return std::unexpected(bytes.error());
  Signature signature;
  // "ED" makes verify check the signature over the BLAKE2b-512 digest of the data, "Ed" over the
  // data itself.
  if (bytes->compare(0, 2, "ED") == 0) {
    signature.algorithm = Algorithm::Prehashed;
  } else if (bytes->compare(0, 2, "Ed") == 0) {
    signature.algorithm = Algorithm::Legacy;
  } else {
    return fail(kInvalidEncodingMessage);
  }
  copy_bytes(signature.key_id, std::string_view(*bytes).substr(2, 8));
  copy_bytes(signature.signature, std::string_view(*bytes).substr(10, 64));
  auto global = decode_line(lines[3], 64);
  if (!global) return std::unexpected(global.error());
  copy_bytes(signature.global_signature, *global);
  // Each comment keeps everything after its prefix; a carriage return before the line feed was
  // already dropped by split_lines.
  signature.untrusted_comment = std::string(lines[0].substr(kUntrustedPrefix.size()));
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  return signature;
}

std::expected<Signature, std::string> Signature::from_base64(std::string_view text) {
  auto decoded = decode_text(text, "signature");
  if (!decoded) return std::unexpected(decoded.error());
  return parse(*decoded);
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data) {
  // Ids are compared before libsodium is touched, so a wrong key gives kDifferentKeyMessage
  // without any signature check.
  if (key.key_id != signature.key_id) return fail(kDifferentKeyMessage);
  if (!ensure_sodium()) return fail("libsodium could not be initialised");
  // crypto_generichash_BYTES_MAX is 64, so a pre-hashed signature covers the full BLAKE2b-512
  // digest; for Legacy, message keeps pointing at the raw data.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  const std::uint8_t* message = data.data();
  std::size_t message_length = data.size();
  if (signature.algorithm == Signature::Algorithm::Prehashed) {
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    message = digest.data();
    message_length = digest.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_length, key.key.data()) != 0) {
    return fail(kVerificationFailedMessage);
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment's text, so
  // a changed comment fails here even when the data check passed.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(), key.key.data()) !=
      0) {
    return fail(kVerificationFailedMessage);
  }
  return {};
}

// Views the characters as bytes in place.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  return verify(key, signature,
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

}  // namespace minisign
