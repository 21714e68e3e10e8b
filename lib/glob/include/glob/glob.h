// Glob patterns over POSIX fnmatch(3) with no flags: "*" matches any run of
// characters including "/", "?" one character, "[...]" and "[!...]" a class,
// "\" escapes the next character. Matching is case-sensitive over the whole text.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace glob {

class Pattern {
 public:
  // Checks the syntax once; an unclosed class, an unknown class name, a trailing
  // escape or a NUL byte is an error (fnmatch would quietly misread them).
  [[nodiscard]] static std::expected<Pattern, std::string> compile(std::string_view text);

  // Whole-text match. A text holding a NUL byte never matches.
  bool matches(std::string_view text) const;

  std::string_view text() const { return text_; }

 private:
  explicit Pattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace glob
