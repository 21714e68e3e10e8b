// One compiled component of a URL pattern: its normalised pattern string, group names and
// matcher. Components that are a lone "*" or plain text match without a regular expression.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pattern_string.h"
#include "regex_engine.h"

namespace urlpattern::detail {

class Component {
 public:
  [[nodiscard]] static std::expected<Component, std::string> compile(std::string_view input, EncodingCallback encode,
                                                                     const PatternOptions& options);

  // Whole-text match; on success `groups` (when given) gets one entry per group name.
  bool exec(std::string_view input, std::vector<std::optional<std::string>>* groups) const;

  const std::string& pattern_string() const { return pattern_string_; }
  const std::vector<std::string>& group_names() const { return group_names_; }
  bool has_regexp_groups() const { return has_regexp_groups_; }

  // Whether the protocol component matches one of the special schemes.
  bool matches_special_scheme() const;

 private:
  enum class Kind { Anything, Exact, Expression };

  std::string pattern_string_;
  std::vector<std::string> group_names_;
  bool has_regexp_groups_ = false;
  Kind kind_ = Kind::Exact;
  std::string exact_;
  std::shared_ptr<const Regex> regex_;
};

}  // namespace urlpattern::detail
