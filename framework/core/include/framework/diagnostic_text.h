#pragma once
// Text from outside (a server's message, a path, an error that quotes its input) on a
// line of standard error: each control character is written as an escape, so that one
// event is always exactly one line and no text can add a line of its own. Header-only:
// the launcher, which links none of the framework, writes such lines too.

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

namespace fw {

// "\t", "\n", "\r" and "\0" for those four, "\u{hex}" for any other code point.
inline void append_escaped_code_point(std::string& out, unsigned code_point) {
  switch (code_point) {
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\0':
      out += "\\0";
      return;
    default:
      break;
  }
  std::array<char, 16> buffer{};
  const int length = std::snprintf(buffer.data(), buffer.size(), "\\u{%x}", code_point);
  out.append(buffer.data(), static_cast<std::size_t>(length));
}

// `text` with every C0 control character and DEL escaped as above; all else, backslashes
// included, stays as it is, so text without controls is unchanged.
inline std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F)
      append_escaped_code_point(out, byte);
    else
      out += c;
  }
  return out;
}

}  // namespace fw
