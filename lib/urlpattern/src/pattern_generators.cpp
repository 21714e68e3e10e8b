// The generators: a part list back to a regular expression (ECMAScript syntax) or to a
// normalised pattern string.
#include "pattern_string.h"

#include "text.h"

namespace urlpattern::detail {
namespace {

// Returns the regexp and pattern-string spelling of a modifier; Modifier::None maps to an empty
// string, so callers can append the result unconditionally.
std::string_view modifier_text(Modifier m) {
  switch (m) {
    case Modifier::ZeroOrMore:
      return "*";
    case Modifier::Optional:
      return "?";
    case Modifier::OneOrMore:
      return "+";
    case Modifier::None:
      break;
  }
  return "";
}

// Distinguishes auto-numbered group names (the parser assigns "0", "1", …) from names the pattern
// author wrote.
bool starts_with_ascii_digit(std::string_view s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

// Prefixes each character found in special with a backslash; other characters pass through
// unchanged.
std::string backslash_escaped(std::string_view input, std::string_view special) {
  std::string result;
  result.reserve(input.size());
  for (char c : input) {
    if (special.find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}

}  // namespace

// Lazy match of one or more characters other than the delimiter; with delimiter "/" this yields
// "[^\/]+?".
std::string segment_wildcard_regexp(const PatternOptions& options) {
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

std::string escape_regexp_string(std::string_view input) { return backslash_escaped(input, ".+*?^${}()[]|/\\"); }

// Escapes only pattern-syntax characters, so fixed text and affixes read back as literal text when
// the string is parsed again.
std::string escape_pattern_string(std::string_view input) { return backslash_escaped(input, "+*?:{}()\\"); }

// Names of all non-fixed parts in order, which is the same order in which generate_regex_and_names
// emits capture groups.
std::vector<std::string> group_names(const std::vector<Part>& parts) {
  std::vector<std::string> names;
  for (const Part& part : parts) {
    if (part.type != PartType::FixedText) names.push_back(part.name);
  }
  return names;
}

// Builds an anchored regexp with one capture group per non-fixed part, and records each part's
// name in the same order so group N lines up with names[N-1].
RegexAndNames generate_regex_and_names(const std::vector<Part>& parts, const PatternOptions& options) {
  RegexAndNames out;
  std::string& r = out.regex;
  r = "^";
  for (const Part& part : parts) {
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        r += escape_regexp_string(part.value);
      } else {
        r += "(?:";
        r += escape_regexp_string(part.value);
        r += ")";
        r += modifier_text(part.modifier);
      }
      continue;
    }
    out.names.push_back(part.name);
    std::string value = part.value;
    if (part.type == PartType::SegmentWildcard)
      value = segment_wildcard_regexp(options);
    else if (part.type == PartType::FullWildcard)
      value = full_wildcard_regexp;

    if (part.prefix.empty() && part.suffix.empty()) {
      // With no affixes, "?" can sit on the capture group itself; "*" and "+" go inside it, as in
      // "((?:V)+)", so the single group captures all repetitions together.
      if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
        r += "(" + value + ")";
        r += modifier_text(part.modifier);
      } else {
        r += "((?:" + value + ")";
        r += modifier_text(part.modifier);
        r += ")";
      }
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    // The affixes are matched inside a non-capturing group, so an optional part drops its prefix
    // and suffix along with its value, e.g. prefix "/" gives "(?:\/(V))?".
    if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
      r.append("(?:").append(prefix).append("(").append(value).append(")").append(suffix).append(")");
      r += modifier_text(part.modifier);
      continue;
    }
    // For a repeated part, the capture holds the first value followed by any number of
    // suffix+prefix+value runs. For prefix "/" with no suffix this gives
    // "(?:\/((?:V)(?:\/(?:V))*))", so "/a/b" captures "a/b".
    r.append("(?:").append(prefix).append("((?:").append(value).append(")(?:").append(suffix).append(prefix);
    r.append("(?:").append(value).append("))*)").append(suffix).append(")");
    // One-or-more needs no trailing mark; zero-or-more makes the whole group optional.
    if (part.modifier == Modifier::ZeroOrMore) r += "?";
  }
  r += "$";
  return out;
}

// Writes parts back as a pattern string that the parser reads back into the same parts, adding
// braces and escapes wherever the shorter form would be read differently.
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options) {
  std::string result;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_pattern_string(part.value);
        continue;
      }
      result += "{" + escape_pattern_string(part.value) + "}";
      result += modifier_text(part.modifier);
      continue;
    }
    const bool custom_name = !starts_with_ascii_digit(part.name);
    // The parser treats only options.prefix as an implicit prefix, so a suffix or any other prefix
    // has to be spelled out inside braces.
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // ":id" followed directly by name characters (fixed "x" would read as ":idx") or by an unnamed
    // part (its "(…)" would attach to :id as its regexp) needs braces around :id.
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard && part.modifier == Modifier::None &&
        next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::FixedText) {
        needs_grouping = is_valid_name_code_point(first_code_point(next->value), false);
      } else {
        needs_grouping = starts_with_ascii_digit(next->name);
      }
    }
    // If the previous fixed text ends with the prefix character, e.g. "a/" then ":id" with no
    // prefix, writing "a/:id" would reparse with "/" as the prefix; braces keep it as text.
    if (!needs_grouping && part.prefix.empty() && previous && previous->type == PartType::FixedText &&
        !options.prefix.empty() && !previous->value.empty() && previous->value.back() == options.prefix[0]) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::Regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::FullWildcard) {
      // A bare "*" is a full wildcard only where the parser will not take it as the previous
      // part's modifier; otherwise the regexp is written out explicitly.
      if (!custom_name && (!previous || previous->type == PartType::FixedText || previous->modifier != Modifier::None ||
                           needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(";
        result += full_wildcard_regexp;
        result += ")";
      }
    }
    // A suffix that starts with a name character would be absorbed into the name, so it is
    // backslash-escaped.
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false)) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_text(part.modifier);
  }
  return result;
}

}  // namespace urlpattern::detail
