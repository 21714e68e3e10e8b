/*
 * Checks glob syntax before fnmatch ever sees a pattern. compile walks the pattern, steps over
 * escaped pairs and hands each bracket expression to scan_class, which reads it as fnmatch would
 * and gives back the offset past its "]". matches then runs fnmatch with no flags on the stored
 * text. Each error comes from describe, which names the problem, its byte offset and the whole
 * pattern.
 */
#include "glob/glob.h"

#include <fnmatch.h>

#include <array>
#include <optional>

namespace glob {
namespace {

// The POSIX class names allowed inside "[:...:]"; any other name makes compile fail.
constexpr std::array<std::string_view, 12> kClassNames = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                                          "lower", "print", "punct", "space", "upper", "xdigit"};

std::string describe(std::string_view what, std::size_t offset, std::string_view pattern) {
  return std::string(what) + " at offset " + std::to_string(offset) + " in glob pattern \"" + std::string(pattern) +
         '"';
}

// Reads the bracket expression that opens at `open` the way fnmatch does and
// returns the offset just past its closing "]".
std::expected<std::size_t, std::string> scan_class(std::string_view p, std::size_t open) {
  std::size_t pos = open + 1;
  // A leading "!" or "^" negates the class and does not count as its first member.
  if (pos < p.size() && (p[pos] == '!' || p[pos] == '^')) ++pos;
  // A "]" right after the opening bracket (or after the negation) is a literal member, so "[]]" is
  // a class holding "]" while "[]" stays unclosed.
  bool first = true;
  while (pos < p.size()) {
    char c = p[pos];
    if (c == ']' && !first) return pos + 1;
    first = false;
    if (c == '\\') {
      // An escape consumes the next character, so "[a\]" has no closing bracket; a backslash in
      // last place moves pos past the end and the loop reports the class as unclosed.
      pos += 2;
      continue;
    }
    // "[:", "[." and "[=" open an element that runs to its ":]", ".]" or "=]", and a "]" inside it
    // does not close the class; in "[[:alpha]" no ":]" follows, so the error is unclosed "[:".
    if (c == '[' && pos + 1 < p.size() && (p[pos + 1] == ':' || p[pos + 1] == '.' || p[pos + 1] == '=')) {
      char delim = p[pos + 1];
      const char terminator[3] = {delim, ']', '\0'};
      std::size_t end = p.find(terminator, pos + 2);
      if (end == std::string_view::npos) {
        return std::unexpected(describe(std::string("unclosed \"[") + delim + '"', pos, p));
      }
      if (delim == ':') {
        std::string_view name = p.substr(pos + 2, end - pos - 2);
        bool known = false;
        for (std::string_view k : kClassNames) known = known || k == name;
        if (!known) {
          return std::unexpected(describe("unknown character class \"" + std::string(name) + '"', pos, p));
        }
      }
      pos = end + 2;
      continue;
    }
    ++pos;
  }
  // The offset reported is the opening "[", not the point where scanning stopped.
  return std::unexpected(describe("unclosed \"[\"", open, p));
}

}  // namespace

std::expected<Pattern, std::string> Pattern::compile(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    char c = text[pos];
    if (c == '\0') return std::unexpected(describe("NUL byte", pos, text));
    if (c == '\\') {
      if (pos + 1 == text.size()) return std::unexpected(describe("trailing \"\\\"", pos, text));
      pos += 2;
    } else if (c == '[') {
      auto end = scan_class(text, pos);
      if (!end) return std::unexpected(std::move(end.error()));
      // scan_class steps over a NUL like any member, so the class body is searched here and the
      // NUL's offset is given within the whole pattern.
      std::string_view inner = text.substr(pos, *end - pos);
      if (inner.find('\0') != std::string_view::npos) {
        return std::unexpected(describe("NUL byte", pos + inner.find('\0'), text));
      }
      pos = *end;
    } else {
      ++pos;
    }
  }
  return Pattern(std::string(text));
}

bool Pattern::matches(std::string_view text) const {
  // fnmatch reads C strings, so a NUL would cut the text short and let a match on a prefix
  // succeed; such text is refused outright.
  if (text.find('\0') != std::string_view::npos) return false;
  const std::string subject(text);  // fnmatch needs a terminated string
  return fnmatch(text_.c_str(), subject.c_str(), 0) == 0;
}

}  // namespace glob
