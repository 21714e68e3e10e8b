/*
 * Tests the urlpattern library and the way an access check turns a remote-origin text into a
 * pattern. remote_origin_pattern parses a constructor string, widens the components beyond the
 * origin to wildcards, and compiles the result. The table tests check which pages each such
 * pattern admits. Further tests cover constructor-string parsing, the groups that exec reports,
 * ignore_case, the messages for rejected patterns, invalid UTF-8, and PatternCache sharing one
 * compilation per distinct input.
 */
#include "urlpattern/urlpattern.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using urlpattern::Init;
using urlpattern::UrlPattern;

// How the access check reads a remote-origin text: a constructor string whose missing, empty
// or "/" pathname and missing or empty search and hash become wildcards.
std::expected<UrlPattern, std::string> remote_origin_pattern(std::string_view text) {
  auto init = urlpattern::parse_constructor_string(text);
  if (!init) return std::unexpected(init.error());
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  // Any parse or compile failure comes back as the error text, never as a pattern.
  return UrlPattern::create(*init);
}

// Each pattern text goes through remote_origin_pattern and must compile. test() on the page must
// then equal `admitted`. Ports must match exactly: 3001 and 4002 fail for 3000. Hosts are compared
// after case folding, so LOCALHOST passes. A longer host that merely starts with "localhost"
// fails.
TEST(RemoteOriginPattern, AdmitsWholeOriginsOnly) {
  struct Case {
    std::string_view pattern;
    std::string_view page;
    bool admitted;
  };
  const Case cases[] = {
      {"http://localhost:3000", "http://localhost:3000", true},
      {"http://localhost:3000", "http://localhost:3000/", true},
      {"http://localhost:3000", "http://localhost:3000/any/path?x=1#y", true},
      {"http://localhost:3000", "http://user:pw@localhost:3000/a", true},
      {"http://localhost:3000", "http://LOCALHOST:3000/a", true},
      {"http://localhost:3000", "http://localhost:3001", false},
      {"http://localhost:3000", "http://localhost:4002/", false},
      {"http://localhost:3000", "http://localhost/", false},
      {"http://localhost:3000", "https://localhost:3000/", false},
      {"http://localhost:3000", "http://127.0.0.1:3000/", false},
      {"http://localhost:3000", "http://localhost.evil.example:3000/", false},
      {"http://127.0.0.1:3000", "http://127.0.0.1:3000/app?q#f", true},
      {"http://127.0.0.1:3000", "http://127.0.0.2:3000/", false},
      {"https://*", "https://example.com/", true},
      {"https://*", "https://app.orvane.example/a/b?c=d#e", true},
      {"https://*", "https://example.com:443/", true},
      {"https://*", "https://example.com:8443/", false},
      {"https://*", "http://example.com/", false},
      {"https://*", "shell://localhost/offline.html", false},
      {"https://*", "not a url", false},
  };
  for (const auto& c : cases) {
    auto pattern = remote_origin_pattern(c.pattern);
    // Stops this test at the first pattern that does not compile and prints its error, since the
    // dereference below needs a value.
    ASSERT_TRUE(pattern.has_value()) << c.pattern << ": " << pattern.error();
    EXPECT_EQ(pattern->test(c.page), c.admitted) << c.pattern << " vs " << c.page;
  }
}

TEST(RemoteOriginPattern, ComponentsAreWildcardsBeyondTheOrigin) {
  auto pattern = remote_origin_pattern("http://localhost:3000/");
  ASSERT_TRUE(pattern.has_value());
  EXPECT_EQ(pattern->protocol(), "http");
  EXPECT_EQ(pattern->hostname(), "localhost");
  EXPECT_EQ(pattern->port(), "3000");
  EXPECT_EQ(pattern->pathname(), "*");
  EXPECT_EQ(pattern->search(), "*");
  EXPECT_EQ(pattern->hash(), "*");
}

// A port that the text leaves out is read as an empty string, while username stays unset. base_url
// is set only when one is passed.
TEST(ConstructorString, ReadsComponentsAndKeepsTheBase) {
  auto init = urlpattern::parse_constructor_string("https://example.com/:id/x?q#h");
  ASSERT_TRUE(init.has_value()) << init.error();
  EXPECT_EQ(init->protocol, "https");
  EXPECT_EQ(init->hostname, "example.com");
  EXPECT_EQ(init->port, "");
  EXPECT_EQ(init->pathname, "/:id/x");
  EXPECT_EQ(init->search, "q");
  EXPECT_EQ(init->hash, "h");
  EXPECT_FALSE(init->username.has_value());
  EXPECT_FALSE(init->base_url.has_value());

  // A relative pathname with a base: the components the text lacks stay unset, and the base is
  // kept as given rather than merged in.
  auto relative = urlpattern::parse_constructor_string("/admin/*", "https://example.com/forum/");
  ASSERT_TRUE(relative.has_value()) << relative.error();
  EXPECT_FALSE(relative->protocol.has_value());
  EXPECT_EQ(relative->pathname, "/admin/*");
  EXPECT_EQ(relative->base_url, "https://example.com/forum/");
}

// ":name" groups report under their names and "*" under a running number, so "*" here is "0".
TEST(UrlPatternExec, ReportsGroupsPerComponent) {
  auto pattern = UrlPattern::create("https://:sub.example.com/:category/:id?/*");
  ASSERT_TRUE(pattern.has_value()) << pattern.error();
  auto result = pattern->exec("https://shop.example.com/books/x/y/z?q=1");
  ASSERT_TRUE(result.has_value());
  using Groups = std::vector<std::pair<std::string, std::optional<std::string>>>;
  EXPECT_EQ(result->hostname.groups, (Groups{{"sub", "shop"}}));
  EXPECT_EQ(result->pathname.input, "/books/x/y/z");
  // ":id?" takes "x" and the trailing "*" takes the rest, "y/z", slash included.
  EXPECT_EQ(result->pathname.groups, (Groups{{"category", "books"}, {"id", "x"}, {"0", "y/z"}}));
  // The pattern gives no search, yet "q=1" shows up as group "0", so the unspecified search became
  // a wildcard.
  EXPECT_EQ(result->search.groups, (Groups{{"0", "q=1"}}));

  auto no_id = pattern->exec("https://shop.example.com/books");
  EXPECT_FALSE(no_id.has_value());
  auto optional = UrlPattern::create(Init{.pathname = "/:category/:id?"});
  ASSERT_TRUE(optional.has_value());
  auto absent = optional->exec(Init{.pathname = "/books"});
  ASSERT_TRUE(absent.has_value());
  // An optional group that matched nothing reports nullopt rather than an empty string.
  EXPECT_EQ(absent->pathname.groups, (Groups{{"category", "books"}, {"id", std::nullopt}}));
}

TEST(UrlPatternExec, IgnoreCaseAppliesToPathSearchAndHash) {
  auto sensitive = UrlPattern::create("https://example.com/Foo?Bar#Baz");
  auto insensitive =
      UrlPattern::create("https://example.com/Foo?Bar#Baz", std::nullopt, urlpattern::Options{.ignore_case = true});
  ASSERT_TRUE(sensitive.has_value() && insensitive.has_value());
  EXPECT_FALSE(sensitive->test("https://example.com/foo?bar#baz"));
  EXPECT_TRUE(insensitive->test("https://example.com/foo?bar#baz"));
  // The hostname matches in any case regardless of the option; only path, search and hash depend
  // on it.
  EXPECT_TRUE(insensitive->test("https://EXAMPLE.com/FOO?BAR#BAZ"));
}

// Each case checks only that the error contains `message_part`, so the wording around it may
// change.
TEST(UrlPatternCreate, RejectsBadPatternsWithAReason) {
  struct Case {
    std::string_view pattern;
    std::string_view message_part;
  };
  const Case cases[] = {
      {"/foo", "needs a base URL"},
      {"https://example.com/(\\m)", "invalid regular expression"},
      {"https://example.com/((?R))", "invalid regular expression"},
      {"https://example.com/([|])", "must be escaped"},
      {"https://example.com/:a/:a", "duplicate group name \"a\""},
      {"https://example.com/{foo", "expected \"}\""},
      {"https://example.com/(foo", "unterminated regular expression group"},
      {"https://example.com/:", "group name"},
      {"https://exa mple.com/", "invalid hostname"},
      {"https://example.com:99999/", "invalid port"},
  };
  for (const auto& c : cases) {
    auto pattern = UrlPattern::create(c.pattern);
    ASSERT_FALSE(pattern.has_value()) << c.pattern;
    EXPECT_NE(pattern.error().find(c.message_part), std::string::npos) << c.pattern << ": " << pattern.error();
  }
  // A base that is given but cannot be parsed gives its own message, distinct from the
  // missing-base one.
  auto bad_base = UrlPattern::create("/foo", "not a base");
  ASSERT_FALSE(bad_base.has_value());
  EXPECT_NE(bad_base.error().find("invalid base URL"), std::string::npos) << bad_base.error();
}

TEST(UrlPatternCreate, InvalidUtf8ReadsAsReplacementCharacter) {
  // "\xC3" starts a multibyte sequence that never ends. It reads as U+FFFD, which the stored
  // pathname holds percent-encoded.
  auto pattern = UrlPattern::create(Init{.pathname = "/caf\xC3"});
  ASSERT_TRUE(pattern.has_value()) << pattern.error();
  EXPECT_EQ(pattern->pathname(), "/caf%EF%BF%BD");
  EXPECT_TRUE(pattern->test("https://example.com/caf\xEF\xBF\xBD"));
}

// Equal Init and Options give the same compiled pattern object, compared by pointer. Options
// belong to the key, so ignore_case gives a separate entry. A pattern that fails to compile yields
// an error instead of an entry.
TEST(PatternCache, SharesOneCompilationPerDistinctInit) {
  urlpattern::PatternCache cache;
  Init local{.protocol = "http", .hostname = "localhost", .port = "3000"};
  auto a = cache.get(local);
  auto b = cache.get(local);
  auto c = cache.get(Init{.protocol = "https", .hostname = "*"});
  auto d = cache.get(local, urlpattern::Options{.ignore_case = true});
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(a->get(), b->get());
  EXPECT_NE(a->get(), c->get());
  EXPECT_NE(a->get(), d->get());
  EXPECT_FALSE(cache.get(Init{.pathname = "(("}).has_value());
}

}  // namespace
