// The regular-expression engine behind component matching. Patterns arrive in ECMAScript
// syntax with the "v" flag's rules (what the URL pattern algorithms generate and what pattern
// authors write inside "(...)"); an engine compiles them once and matches whole texts.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace urlpattern::detail {

class Regex {
 public:
  virtual ~Regex() = default;
  // Runs the expression on `subject`. On a match, `groups` (when given) receives capture
  // groups 1..group_count, absent for a group that did not take part.
  virtual bool exec(std::string_view subject, std::size_t group_count,
                    std::vector<std::optional<std::string>>* groups) const = 0;
};

class RegexEngine {
 public:
  virtual ~RegexEngine() = default;
  [[nodiscard]] virtual std::expected<std::unique_ptr<const Regex>, std::string> compile(
      std::string_view ecmascript_source, bool ignore_case) const = 0;
};

// PCRE2 in UTF mode with a match limit.
const RegexEngine& pcre2_engine();

// Checks ECMAScript ("v" flag) syntax and rewrites it for PCRE2 with the same meaning:
// JavaScript's ".", "\s", "\d", "\w", class set operations and escapes spelled out, named
// groups numbered, PCRE-only syntax refused.
struct Pcre2Pattern {
  std::string pattern;
  // By group number: an empty capture of this group means the group did not take part.
  std::vector<bool> empty_means_unset;
};
[[nodiscard]] std::expected<Pcre2Pattern, std::string> ecmascript_to_pcre2(std::string_view source);

}  // namespace urlpattern::detail
