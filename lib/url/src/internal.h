// Pieces shared by the parser, the host parser and the helpers; not part of the public header.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "url/url.h"

namespace url::detail {

// One bit per byte: true = percent-encode. Bytes >= 0x80 are in every set.
using ByteSet = std::array<bool, 256>;

const ByteSet& encode_set(PercentEncodeSet set);

inline bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(unsigned char c) { return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
inline unsigned char ascii_lower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
}
inline int hex_value(unsigned char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

inline constexpr char upper_hex[] = "0123456789ABCDEF";

// Appends `bytes` to `out`, percent-encoding those in `set`; plain runs are copied in one go.
inline void append_encoded(std::string& out, std::string_view bytes, const ByteSet& set) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    std::size_t run = i;
    while (run < n && !set[static_cast<unsigned char>(bytes[run])]) ++run;
    out.append(bytes.data() + i, run - i);
    if (run == n) break;
    const auto c = static_cast<unsigned char>(bytes[run]);
    const char escaped[3] = {'%', upper_hex[c >> 4], upper_hex[c & 0xF]};
    out.append(escaped, 3);
    i = run + 1;
  }
}

inline void append_encoded_byte(std::string& out, unsigned char c, const ByteSet& set) {
  if (set[c]) {
    const char escaped[3] = {'%', upper_hex[c >> 4], upper_hex[c & 0xF]};
    out.append(escaped, 3);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Appends `bytes` to `out` with each maximal invalid subsequence replaced by U+FFFD.
void append_utf8_with_replacement(std::string& out, std::string_view bytes);
// Appends the percent-decoding of `text` to `out`.
void append_percent_decoded(std::string& out, std::string_view text);

// Host parser: appends the serialized host of `input` to `out` and returns its kind.
// `is_opaque` is true for non-special URLs.
[[nodiscard]] std::expected<HostKind, std::string_view> parse_host(std::string& out, std::string_view input,
                                                                   bool is_opaque);

}  // namespace url::detail
