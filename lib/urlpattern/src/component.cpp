/*
 * Compiles one component pattern string into the cheapest matcher that gives the same result, and
 * runs it. compile parses the string into parts and keeps the normalised pattern string and group
 * names. It then picks a kind: a lone unmodified "*" accepts any text without line terminators,
 * and all-plain text with case kept is compared for equality. Everything else goes through the
 * PCRE2 engine. exec dispatches on that kind, and matches_special_scheme reuses exec on the
 * special scheme names.
 */
#include "component.h"

#include <array>

namespace urlpattern::detail {

std::expected<Component, std::string> Component::compile(std::string_view input, EncodingCallback encode,
                                                         const PatternOptions& options) {
  auto parts = parse_pattern_string(input, options, encode);
  if (!parts) return std::unexpected(std::move(parts.error()));
  Component c;
  c.pattern_string_ = generate_pattern_string(*parts, options);
  c.group_names_ = detail::group_names(*parts);
  bool all_fixed = true;
  for (const Part& part : *parts) {
    if (part.type == PartType::Regexp) c.has_regexp_groups_ = true;
    // A modifier such as "?" on plain text makes that text optional, so equality can no longer
    // decide the match.
    if (part.type != PartType::FixedText || part.modifier != Modifier::None) all_fixed = false;
  }
  // A prefix, suffix or modifier on the "*" changes what it matches, so only the bare wildcard
  // takes the shortcut.
  const bool lone_wildcard = parts->size() == 1 && (*parts)[0].type == PartType::FullWildcard &&
                             (*parts)[0].modifier == Modifier::None && (*parts)[0].prefix.empty() &&
                             (*parts)[0].suffix.empty();
  if (lone_wildcard) {
    c.kind_ = Kind::Anything;
  } else if (all_fixed && !options.ignore_case) {
    c.kind_ = Kind::Exact;
    for (const Part& part : *parts) c.exact_ += part.value;
  } else {
    auto regex = pcre2_engine().compile(generate_regex_and_names(*parts, options).regex, options.ignore_case);
    if (!regex) return std::unexpected(std::move(regex.error()));
    c.kind_ = Kind::Expression;
    c.regex_ = std::move(*regex);
  }
  return c;
}

bool Component::exec(std::string_view input, std::vector<std::optional<std::string>>* groups) const {
  switch (kind_) {
    case Kind::Anything:
      // "(.*)": "." stops at line terminators.
      if (input.find_first_of("\n\r") != std::string_view::npos ||
          input.find("\xE2\x80\xA8") != std::string_view::npos ||
          input.find("\xE2\x80\xA9") != std::string_view::npos) {
        return false;
      }
      // The wildcard has one group, so its single value is the whole input.
      if (groups) groups->assign(1, std::string(input));
      return true;
    case Kind::Exact:
      if (input != exact_) return false;
      if (groups) groups->clear();
      return true;
    case Kind::Expression:
      return regex_->exec(input, group_names_.size(), groups);
  }
  // Every Kind returns inside the switch; this only keeps the compiler from reporting a missing
  // return.
  return false;
}

bool Component::matches_special_scheme() const {
  static constexpr std::array<std::string_view, 6> special = {"ftp", "file", "http", "https", "ws", "wss"};
  for (std::string_view scheme : special) {
    // exec with no groups vector only reports whether the whole scheme name matches, e.g. a
    // protocol pattern "http*" matches "http" and "https".
    if (exec(scheme, nullptr)) return true;
  }
  return false;
}

}  // namespace urlpattern::detail
