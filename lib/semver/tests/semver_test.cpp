/*
 * Tests parse and the two comparisons. Valid texts must round-trip through to_string, invalid ones
 * must fail with a message containing a given fragment, and ordered lists are checked pair by
 * pair. The helper v records a failed parse and returns 0.0.0 instead, so one bad text does not
 * stop a loop.
 */
#include "semver/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

semver::Version v(std::string_view text) {
  auto parsed = semver::parse(text);
  // gtest builds the streamed message only when the check fails, so error() is read only on a
  // failed parse.
  EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
  return parsed.value_or(semver::Version{});
}

TEST(SemverParse, ReadsAllParts) {
  auto parsed = semver::parse("1.20.3-rc.1.x-y+build.007.sha");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->major, 1u);
  EXPECT_EQ(parsed->minor, 20u);
  EXPECT_EQ(parsed->patch, 3u);
  EXPECT_EQ(parsed->pre, (std::vector<std::string>{"rc", "1", "x-y"}));
  // "007" is accepted because build identifiers are parsed without the leading-zero rule.
  EXPECT_EQ(parsed->build, (std::vector<std::string>{"build", "007", "sha"}));
  EXPECT_EQ(parsed->to_string(), "1.20.3-rc.1.x-y+build.007.sha");
}

TEST(SemverParse, NormalFormRoundTrips) {
  // 18446744073709551615 is the largest uint64_t; "1.0.0--" has the pre-release "-".
  for (std::string_view text : {"0.0.0", "1.0.2", "1.0.0-alpha", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
                                "18446744073709551615.0.0", "1.0.0-0A.is.legal", "1.0.0--"}) {
    EXPECT_EQ(v(text).to_string(), text);
  }
}

TEST(SemverParse, RejectsInvalidText) {
  struct Case {
    std::string_view text;
    std::string_view message_part;
  };
  // Each message fragment shows which check fires. " 1.0.0" fails in major and "1.0.0 " in patch,
  // because blanks are not digits. "1..0" has three parts but an empty minor. In "1.0.0+b+c" only
  // the first '+' splits, so "b+c" holds a bad character.
  const Case cases[] = {
      {"", "empty"},
      {"v1.0.2", "major"},
      {"1.0", "major.minor.patch"},
      {"1.0.0.0", "more than three"},
      {"01.0.0", "leading zero"},
      {"1.00.0", "leading zero"},
      {"1.0.00", "leading zero"},
      {"1.0.0-01", "leading zero"},
      {"1.0.0-alpha..1", "empty pre-release"},
      {"1.0.0-", "empty pre-release"},
      {"1.0.0+", "empty build"},
      {"1.0.0+a..b", "empty build"},
      {"1.0.0-al_pha", "invalid character"},
      {"1.0.0+a b", "invalid character"},
      {" 1.0.0", "major"},
      {"1.0.0 ", "patch"},
      {"1..0", "empty minor"},
      {"18446744073709551616.0.0", "too large"},
      {"1.0.0+b+c", "invalid character"},
  };
  for (const auto& c : cases) {
    auto parsed = semver::parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << '"' << c.text << "\" parsed";
    EXPECT_NE(parsed.error().find(c.message_part), std::string::npos) << '"' << c.text << "\": " << parsed.error();
  }
}

TEST(SemverParse, BuildMetadataMayHaveLeadingZeros) {
  EXPECT_EQ(v("1.0.0+001").build, std::vector<std::string>{"001"});
}

// Each list is in strictly ascending order under the comparison named.
void expect_ascending(const std::vector<std::string_view>& texts,
                      std::strong_ordering (*compare)(const semver::Version&, const semver::Version&)) {
  // Every ordered pair is compared, each entry with itself included. Position i against j expects
  // i <=> j, so 0 vs 1 expects less, 1 vs 0 greater and i vs i equal.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t j = 0; j < texts.size(); ++j) {
      auto expected = i <=> j;
      EXPECT_EQ(compare(v(texts[i]), v(texts[j])), expected) << texts[i] << " vs " << texts[j];
    }
  }
}

TEST(SemverPrecedence, OrdersVersions) {
  expect_ascending({"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
                    "1.0.0-rc.1", "1.0.0"},
                   semver::compare_precedence);
  // The 23-digit identifier exceeds 64 bits yet ranks above "10" by its digit count, and below "A"
  // because numeric ranks below alphanumeric.
  expect_ascending({"0.9.99", "1.0.0", "1.0.10", "1.1.0", "1.10.0", "2.0.0-0", "2.0.0-1", "2.0.0-10",
                    "2.0.0-99999999999999999999999", "2.0.0-A", "2.0.0-a", "2.0.0", "18446744073709551615.0.0"},
                   semver::compare_precedence);
}

TEST(SemverPrecedence, IgnoresBuildMetadata) {
  EXPECT_EQ(semver::compare_precedence(v("1.0.2+2"), v("1.0.2")), std::strong_ordering::equal);
  EXPECT_EQ(semver::compare_precedence(v("1.0.0-rc.1+a"), v("1.0.0-rc.1+b")), std::strong_ordering::equal);
  // Precedence ties, but operator== compares build metadata too.
  EXPECT_FALSE(v("1.0.2+2") == v("1.0.2"));
}

TEST(SemverWithBuild, TieBreaksOnBuildMetadata) {
  // An empty build list is a prefix, so "1.0.0" comes first. "1" precedes "01" by length, "10"
  // precedes "10.a" as a prefix, and "1.0.1-rc.1" outranks every 1.0.0 build because patch decides
  // first.
  expect_ascending({"1.0.0", "1.0.0+0", "1.0.0+1", "1.0.0+01", "1.0.0+2", "1.0.0+10", "1.0.0+10.a", "1.0.0+A",
                    "1.0.0+a", "1.0.0+a.1", "1.0.0+a.b", "1.0.0+b", "1.0.1-rc.1", "1.0.1"},
                   semver::compare_with_build);
}

TEST(SemverWithBuild, UpdateDecisionAgainstCurrentVersion) {
  const semver::Version current = v("1.0.2");
  struct Case {
    std::string_view release;
    bool newer;
  };
  const Case cases[] = {
      {"1.0.2", false},      {"1.0.3", true},   {"1.0.3-beta.1", true},
      {"1.0.2-rc.1", false}, {"1.0.2+2", true}, {"1.0.1+99", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(semver::compare_with_build(v(c.release), current) > 0, c.newer) << c.release;
  }
}

}  // namespace
