/*
 * Converts between UTF-8 bytes and code points with ICU's UTF-8 macros, and decides which code
 * points may appear in a name. CodePoints decodes a text once into parallel code-point and
 * byte-offset arrays, so that substrings can later be cut by code-point index without decoding
 * again.
 */
#include "text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace urlpattern::detail {

CodePoints::CodePoints(std::string_view valid_utf8) : text(valid_utf8) {
  cps.reserve(valid_utf8.size());
  offsets.reserve(valid_utf8.size() + 1);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(valid_utf8.data());
  const auto length = static_cast<std::int32_t>(valid_utf8.size());
  std::int32_t i = 0;
  while (i < length) {
    // offsets[k] is the byte start of code point k. The extra offset pushed after the loop lets
    // substr reach the end of the text.
    offsets.push_back(static_cast<std::size_t>(i));
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // A malformed sequence still produces exactly one entry, U+FFFD, so the cps and offsets arrays
    // stay aligned.
    cps.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  offsets.push_back(valid_utf8.size());
}

void append_utf8(std::string& out, char32_t cp) {
  std::uint8_t buffer[U8_MAX_LENGTH];
  std::int32_t n = 0;
  UBool error = false;
  U8_APPEND(buffer, n, U8_MAX_LENGTH, static_cast<UChar32>(cp), error);
  // U8_APPEND sets error for values it cannot encode, such as surrogates or values above U+10FFFF.
  // Those get a fixed replacement sequence instead.
  if (error) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

char32_t first_code_point(std::string_view valid_utf8) {
  if (valid_utf8.empty()) return U'\uFFFF';
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(valid_utf8.data());
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, i, static_cast<std::int32_t>(valid_utf8.size()), c);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool is_valid_name_code_point(char32_t cp, bool first) {
  // '$' and '_' are accepted in any position. Positions after the first also accept U+200C and
  // U+200D.
  if (cp == U'$' || cp == U'_') return true;
  const auto c = static_cast<UChar32>(cp);
  if (first) return u_hasBinaryProperty(c, UCHAR_ID_START);
  return cp == U'\u200C' || cp == U'\u200D' || u_hasBinaryProperty(c, UCHAR_ID_CONTINUE);
}

}  // namespace urlpattern::detail
