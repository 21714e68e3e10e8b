/*
 * Tests glob::Pattern from tables of cases: matching rules (whole text, case, "*" crossing "/",
 * classes, escapes), refusal of text holding a NUL, keeping of the source text, and compile
 * errors, each identified by a substring of its message.
 */
#include "glob/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(GlobMatch, WholeTextCaseSensitive) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    bool matches;
  };
  // "**" works as two "*": the literal "/" before it must be present, which is why the bare host
  // fails, and "*" crosses "/" and a leading "." alike since no flags are passed. "[a-]" takes a
  // trailing "-" as a literal.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "any/thing.at all", true},
      {"https://accounts.example.com/**", "https://accounts.example.com/o/oauth2?x=1", true},
      {"https://accounts.example.com/**", "https://accounts.example.com", false},
      {"https://*.example.com/**", "https://a.b.example.com/path", true},
      {"https://*.example.com/**", "https://example.com/path", false},
      {"http://localhost:4002/**", "http://localhost:4002/cb?code=1", true},
      {"http://localhost:4002/**", "http://localhost:40021/cb", false},
      {"win-?", "win-1", true},
      {"win-?", "win-", false},
      {"win-?", "win-12", false},
      {".*", ".hidden", true},
      {"*", ".hidden", true},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "ax", false},
      {"[]]", "]", true},
      {"[!]]", "a", true},
      {"[a-]", "-", true},
      {"[[:digit:]]*", "7up", true},
      {"[[:digit:]]*", "up", false},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a[\\]]b", "a]b", true},
  };
  // ASSERT stops the test at the first pattern that fails to compile, because matching it would
  // dereference an error.
  for (const auto& c : cases) {
    auto pattern = glob::Pattern::compile(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << c.pattern << ": " << pattern.error();
    EXPECT_EQ(pattern->matches(c.text), c.matches) << c.pattern << " vs " << c.text;
  }
}

TEST(GlobMatch, TextWithNulNeverMatches) {
  auto pattern = glob::Pattern::compile("*");
  ASSERT_TRUE(pattern.has_value());
  // The explicit length keeps the NUL inside the view; the literal alone would stop at "ma".
  EXPECT_FALSE(pattern->matches(std::string_view("ma\0in", 5)));
}

TEST(GlobCompile, KeepsText) {
  auto pattern = glob::Pattern::compile("m[a]in*");
  ASSERT_TRUE(pattern.has_value());
  EXPECT_EQ(pattern->text(), "m[a]in*");
}

TEST(GlobCompile, RejectsMalformedPatterns) {
  struct Case {
    std::string_view pattern;
    std::string_view message_part;
  };
  // The offset names the opening "["; "[]" and "[!]" are unclosed because their "]" counts as a
  // member, and "[a\]" because the backslash escapes its "]".
  const Case cases[] = {
      {"[", "unclosed \"[\" at offset 0"},
      {"ma[in", "unclosed \"[\" at offset 2"},
      {"[]", "unclosed \"[\""},
      {"[!]", "unclosed \"[\""},
      {"[a\\]", "unclosed \"[\""},
      {"[[:alpha:]", "unclosed \"[\""},
      {"[[:alpha]", "unclosed \"[:\""},
      {"[[.a]", "unclosed \"[.\""},
      {"[[:word:]]", "unknown character class \"word\""},
      {"main\\", "trailing \"\\\""},
      {std::string_view("ma\0in", 5), "NUL byte at offset 2"},
  };
  for (const auto& c : cases) {
    auto pattern = glob::Pattern::compile(c.pattern);
    ASSERT_FALSE(pattern.has_value()) << c.pattern;
    // Only a part of the message is checked, so the quoted pattern after it may change without
    // breaking this test.
    EXPECT_NE(pattern.error().find(c.message_part), std::string::npos) << c.pattern << ": " << pattern.error();
  }
}

}  // namespace
