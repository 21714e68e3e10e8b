// The ECMAScript-to-PCRE2 layer: JavaScript meaning on a PCRE2 engine.
#include <gtest/gtest.h>

#include "regex_engine.h"

namespace {

using urlpattern::detail::pcre2_engine;

// Each case pairs a source with a subject and states whether the compiled regex should match the
// whole subject, checking JavaScript semantics such as \s, \d, '.', class set operations and
// escapes.
TEST(RegexTranslation, MatchesWithJavaScriptMeaning) {
  struct Case {
    std::string_view source;
    std::string_view subject;
    bool matches;
  };
  const Case cases[] = {
      {"^\\s$", "\xC2\xA0", true},  // U+00A0 is white space in JavaScript
      {"^\\S$", "\xC2\xA0", false},
      {"^\\d$", "\xD9\xA3", false},  // Arabic-Indic digit: \d is ASCII only
      {"^.$", "\n", false},
      {"^.$", "\xE2\x80\xA8", false},     // U+2028 is a line terminator
      {"^.$", "\xF0\x9F\x98\x80", true},  // one code point, not two units
      {"^[^]$", "\n", true},
      {"^[]$", "a", false},
      {"^\\u{1F600}$", "\xF0\x9F\x98\x80", true},
      {"^\\uD83D\\uDE00$", "\xF0\x9F\x98\x80", true},
      {"^\\x41\\u0042\\cJ$", "AB\n", true},
      {"^\\v$", "\x0B", true},
      {"^[[a-z]--[aeiou]]+$", "xyz", true},
      {"^[[a-z]--[aeiou]]+$", "xaz", false},
      {"^[\\w&&[^_]]+$", "ab1", true},
      {"^[\\w&&[^_]]+$", "a_b", false},
      {"^[^\\d\\s]$", "x", true},
      {"^[^\\d\\s]$", "\xC2\xA0", false},
      {"^(?<n>a+)-\\k<n>$", "aa-aa", true},
      {"^(?<n>a+)-\\k<n>$", "aa-a", false},
      {"^(a)\\1$", "aa", true},
      {"^(?i:a)b$", "Ab", true},
      {"^(?i:a)b$", "AB", false},
      {"^(?<=^)a$", "a", true},
      {"^a{2,3}$", "aaa", true},
      {"^a{2,3}$", "aaaa", false},
      {"^\\p{Lu}+$", "\xC3\x89T\xC3\x89", true},
      {"^\\p{Script=Greek}$", "\xCE\xB1", true},
      {"^[\\-\\&]+$", "-&", true},
      {"^\\/$", "/", true},
  };
  // Compilation must succeed for every case; the match result is then compared per case, and the
  // source and subject are printed on failure.
  for (const auto& c : cases) {
    // The second argument is false here and true in the ignore-case test below.
    auto regex = pcre2_engine().compile(c.source, false);
    ASSERT_TRUE(regex.has_value()) << c.source << ": " << regex.error();
    // A null group vector requests only a yes or no result.
    EXPECT_EQ((*regex)->exec(c.subject, 0, nullptr), c.matches) << c.source << " vs " << c.subject;
  }
}

TEST(RegexTranslation, RefusesWhatJavaScriptRefuses) {
  // Sources JavaScript rejects: PCRE-only syntax, unbalanced groups or classes, bad quantifiers,
  // undefined or duplicate group references, out-of-range escapes and malformed class set
  // operations.
  for (std::string_view source :
       {"(?R)",   "\\H",      "\\m",  "(?>a)",  "(?|a)",  "(?#x)",          "a**",       "{1}",
        "a{2,1}", "a)",       "(a",   "[a",     "[(]",    "[a-]",           "[a&&&b]",   "[a--b-c]",
        "[&&]",   "[a-z--b]", "\\1",  "(a)\\2", "\\k<x>", "(?<x>a)(?<x>b)", "\\uD800",   "\\u{110000}",
        "\\x4",   "\\c1",     "\\01", "\\p{}",  "(?=a)*", "\\q{a}",         "[\\q{ab}]", "(?ii:a)",
        "(?-:a)", "a{99999}"}) {
    auto regex = pcre2_engine().compile(source, false);
    EXPECT_FALSE(regex.has_value()) << source;
  }
}

// Unclosed nesting 100000 levels deep must be rejected as a compile error, while 100 closed levels
// must still compile.
TEST(RegexTranslation, DeepNestingIsAnErrorNotAStackOverflow) {
  std::string groups;
  std::string classes;
  for (int i = 0; i < 100000; ++i) groups += "(?:";
  for (int i = 0; i < 100000; ++i) classes += "[";
  EXPECT_FALSE(pcre2_engine().compile(groups, false).has_value());
  EXPECT_FALSE(pcre2_engine().compile(classes, false).has_value());
  std::string fine;
  // Each pass wraps the previous string: after two passes fine is "(?:(?:a)a)".
  for (int i = 0; i < 100; ++i) fine = "(?:" + fine + "a)";
  EXPECT_TRUE(pcre2_engine().compile(fine, false).has_value());
}

TEST(RegexTranslation, OptionalGroupThatMatchesNothingIsUnset) {
  // On "foo", group 1 takes everything, so optional group 2 never participates and group 3 matches
  // the empty string.
  auto regex = pcre2_engine().compile("^(.*)(.*)?(x?)$", false);
  ASSERT_TRUE(regex.has_value());
  std::vector<std::optional<std::string>> groups;
  ASSERT_TRUE((*regex)->exec("foo", 3, &groups));
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0], "foo");
  // A group that did not participate is reported as nullopt, not as an empty string.
  EXPECT_EQ(groups[1], std::nullopt);
  EXPECT_EQ(groups[2], "");  // not optional itself: an empty match stays ""
}

TEST(RegexTranslation, IgnoreCaseFoldsUnicode) {
  // The subject is the upper-case form of the pattern text, so a match requires case folding
  // beyond ASCII.
  auto regex = pcre2_engine().compile("^\xC3\xA9t\xC3\xA9$", true);
  ASSERT_TRUE(regex.has_value());
  EXPECT_TRUE((*regex)->exec("\xC3\x89T\xC3\x89", 0, nullptr));
}

TEST(RegexTranslation, CatastrophicPatternHitsTheMatchLimit) {
  auto regex = pcre2_engine().compile("^(a+)+$", false);
  ASSERT_TRUE(regex.has_value());
  // Nested quantifiers backtrack exponentially on 64 'a's followed by '!'. Hitting the engine's
  // limit must make exec return false instead of running on.
  EXPECT_FALSE((*regex)->exec(std::string(64, 'a') + "!", 0, nullptr));
}

}  // namespace
