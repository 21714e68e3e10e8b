// Pattern strings: the tokenizer (pattern_tokenizer.cpp), the part-list parser
// (pattern_parser.cpp), and the two generators (pattern_generators.cpp) that turn a
// part list back into a regular expression (ECMAScript syntax) or a normalised pattern string.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace urlpattern::detail {

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

struct Token {
  TokenType type;
  std::size_t index;  // code point position in the input
  std::string value;
};

enum class TokenizePolicy { Strict, Lenient };

// Strict: a tokenizing error fails; lenient: it becomes an InvalidChar token.
[[nodiscard]] std::expected<std::vector<Token>, std::string> tokenize(std::string_view input, TokenizePolicy policy);

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
  PartType type;
  std::string value;
  Modifier modifier;
  std::string name;
  std::string prefix;
  std::string suffix;
};

struct PatternOptions {
  std::string delimiter;  // one ASCII code point or empty
  std::string prefix;     // one ASCII code point or empty
  bool ignore_case = false;
};

inline const PatternOptions default_options{};
inline const PatternOptions hostname_options{".", "", false};
inline const PatternOptions pathname_options{"/", "/", false};

using EncodingCallback = std::expected<std::string, std::string> (*)(std::string_view);

[[nodiscard]] std::expected<std::vector<Part>, std::string> parse_pattern_string(std::string_view input,
                                                                                 const PatternOptions& options,
                                                                                 EncodingCallback encode);

struct RegexAndNames {
  std::string regex;
  std::vector<std::string> names;
};
// Group names alone, as generate_regex_and_names would list them.
std::vector<std::string> group_names(const std::vector<Part>& parts);
RegexAndNames generate_regex_and_names(const std::vector<Part>& parts, const PatternOptions& options);
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options);

// What a segment wildcard matches, and a full wildcard.
std::string segment_wildcard_regexp(const PatternOptions& options);
inline constexpr std::string_view full_wildcard_regexp = ".*";

std::string escape_regexp_string(std::string_view input);
std::string escape_pattern_string(std::string_view input);

}  // namespace urlpattern::detail
