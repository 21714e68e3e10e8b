// UTF-8 helpers shared by the tokenizer, the parsers and the regular-expression translator.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace urlpattern::detail {

// A text as code points, with the byte offset of each (plus one past the end).
struct CodePoints {
  std::string_view text;
  std::vector<char32_t> cps;
  std::vector<std::size_t> offsets;

  explicit CodePoints(std::string_view valid_utf8);
  std::size_t size() const { return cps.size(); }
  // Code points [start, start + length) as UTF-8.
  std::string_view substr(std::size_t start, std::size_t length) const {
    return text.substr(offsets[start], offsets[start + length] - offsets[start]);
  }
};

void append_utf8(std::string& out, char32_t cp);
// First code point of a valid UTF-8 text, or U+FFFF... when empty (never a name code point).
char32_t first_code_point(std::string_view valid_utf8);

// ECMAScript IdentifierStart / IdentifierPart.
bool is_valid_name_code_point(char32_t cp, bool first);

}  // namespace urlpattern::detail
