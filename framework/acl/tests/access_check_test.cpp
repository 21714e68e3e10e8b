/*
 * Tests the access check, remote origin patterns, the open-URL scope and the local-page test
 * against small hand-built tables. small_tables covers several cases: keys with a local and a
 * remote grant, a grant with only a web-view pattern, three grants over two scope ids, and a key
 * that is both allowed and denied. Each test builds its own authority. Case tables run under
 * SCOPED_TRACE, so a failure names its input.
 */
#include <framework/acl/authority.h>
#include <framework/acl/url_scope.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace fw::acl {
namespace {

// Used only with literal patterns that compile.
glob::Pattern glob_of(std::string_view text) { return *glob::Pattern::compile(text); }
RemoteOriginPattern remote_of(std::string_view text) { return *RemoteOriginPattern::parse(text); }

std::vector<CommandGrant> local_and_remote(std::optional<std::uint64_t> scope_id) {
  return {
      {scope_id, {glob_of("main")}, {}, LocalOrigin{}},
      {scope_id, {glob_of("main")}, {}, remote_of("http://localhost:3000")},
  };
}

ResolvedTables small_tables(bool has_app_acl) {
  ResolvedTables tables;
  tables.allowed_commands["open_oauth_url"] = local_and_remote(std::nullopt);
  tables.allowed_commands["plugin:opener|open_url"] = local_and_remote(1);
  // With no window patterns, only the web-view label decides, so "panel-7" must be the web view.
  tables.allowed_commands["plugin:panel|show"] = {{std::nullopt, {}, {glob_of("panel-*")}, LocalOrigin{}}};
  // The patterns "main", "*" and "m*" all fit window "main", so all three grants are admitted with
  // scope ids 1, 2, 1.
  tables.allowed_commands["plugin:two|scopes"] = {
      {1, {glob_of("main")}, {}, LocalOrigin{}},
      {2, {glob_of("*")}, {}, LocalOrigin{}},
      {1, {glob_of("m*")}, {}, LocalOrigin{}},
  };
  tables.allowed_commands["plugin:both|listed"] = local_and_remote(std::nullopt);
  // The same key in both tables shows that denial wins.
  tables.denied_commands["plugin:both|listed"] = local_and_remote(std::nullopt);
  // Scope 1 allows all of a.example but denies its private subtree; scope 2 only allows.
  tables.command_scopes[1] = {{{{"url", "https://a.example/**"}}}, {{{"url", "https://a.example/private/**"}}}};
  tables.command_scopes[2] = {{{{"url", "https://b.example/**"}}}, {}};
  tables.has_app_acl = has_app_acl;
  return tables;
}

// An asset-origin page, used as the local caller.
constexpr std::string_view kOffline = "shell://localhost/offline.html";

TEST(AccessCheck, AdmitsOrRefusesByOriginWindowAndWebView) {
  const PermissionAuthority authority({}, small_tables(true));
  struct Case {
    std::string_view command, window, webview, page;
    // The expected number of admitted grants.
    std::size_t admitted;  // 0: refused
  };
  // Port 3001 is refused because the pattern fixes port 3000. The key with a trailing space is
  // refused because keys must match exactly.
  const Case cases[] = {
      {"open_oauth_url", "main", "main", kOffline, 1},
      {"open_oauth_url", "main", "main", "http://localhost:3000/any/path?x=1#y", 1},
      {"open_oauth_url", "main", "main", "http://localhost:3001/", 0},
      {"open_oauth_url", "other", "main", kOffline, 0},
      {"open_oauth_url", "Main", "main", kOffline, 0},              // labels match case-sensitively
      {"open_oauth_url", "main", "main", "shell://elsewhere/", 0},  // asset scheme, other host
      {"open_oauth_url", "main", "main", "not a url", 0},
      {"plugin:panel|show", "anything", "panel-7", kOffline, 1},  // a web-view pattern suffices
      {"plugin:panel|show", "panel-7", "main", kOffline, 0},
      {"plugin:both|listed", "main", "main", kOffline, 0},  // denial wins
      {"plugin:two|scopes", "main", "main", kOffline, 3},
      {"retry_connection", "main", "main", kOffline, 0},  // not a key
      {"plugin:opener|open_url ", "main", "main", kOffline, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + std::string(c.page) + " in " + std::string(c.window));
    auto answer = authority.check(c.command, {c.window, c.webview, c.page});
    // The refusal text is the same whichever step refused.
    if (c.admitted == 0) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), "Command " + std::string(c.command) + " not allowed by ACL");
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->grants.size(), c.admitted);
    }
  }
}

// With no application manifest, window "other" is admitted because the bypass skips every label
// test. Remote pages and "plugin:" keys still go through the tables.
TEST(AccessCheck, BareLocalCallsSkipTheTablesOnlyWithoutAnApplicationManifest) {
  const PermissionAuthority open({}, small_tables(false));
  auto local = open.check("anything_at_all", {"other", "other", kOffline});
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->grants.empty());
  EXPECT_TRUE(local->scope->allow.empty());
  EXPECT_FALSE(open.check("anything_at_all", {"main", "main", "http://localhost:3000/"}));
  EXPECT_FALSE(open.check("plugin:unknown|x", {"main", "main", kOffline}));

  const PermissionAuthority guarded({}, small_tables(true));
  EXPECT_FALSE(guarded.check("anything_at_all", {"main", "main", kOffline}));
}

TEST(AccessCheck, AdmittedGrantsCarryTheirScopesOnceEachInGrantOrder) {
  const PermissionAuthority authority({}, small_tables(true));
  // Only the allowed table carries ids here; the denied grants have none.
  EXPECT_EQ(authority.scope_ids(), (std::set<std::uint64_t>{1, 2}));

  auto first = authority.check("plugin:opener|open_url", {"main", "main", kOffline});
  auto again = authority.check("plugin:opener|open_url", {"main", "main", "http://localhost:3000/"});
  ASSERT_TRUE(first && again);
  // This compares pointers: the single-scope path returns the cached object to callers from either
  // origin.
  EXPECT_EQ(first->scope, again->scope);  // built once, then shared
  EXPECT_EQ(first->scope->allow.size(), 1u);
  EXPECT_EQ(first->scope->deny.size(), 1u);

  // Ids 1, 2, 1 reduce to 1, 2, so allow holds two values in that order; without dropping repeats
  // it would hold three.
  auto merged = authority.check("plugin:two|scopes", {"main", "main", kOffline});
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->scope->allow.size(), 2u);
  EXPECT_EQ(merged->scope->allow[0]["url"], "https://a.example/**");
  EXPECT_EQ(merged->scope->allow[1]["url"], "https://b.example/**");

  auto plain = authority.check("open_oauth_url", {"main", "main", kOffline});
  ASSERT_TRUE(plain);
  // A grant with no scope id still gets a non-null, empty scope.
  EXPECT_TRUE(plain->scope->allow.empty() && plain->scope->deny.empty());
}

TEST(RemoteOriginPattern, AnOriginAdmitsEveryPageUnderIt) {
  struct Case {
    std::string_view pattern, page;
    bool matches;
  };
  // An origin with no path accepts any path, query and fragment. An explicit path stays binding,
  // and a pattern never matches another scheme.
  const Case cases[] = {
      {"http://localhost:3000", "http://localhost:3000/any/path?x=1#y", true},
      {"http://localhost:3000", "http://localhost:3000", true},
      {"http://localhost:3000/", "http://localhost:3000/deep/page", true},
      {"http://localhost:3000", "http://localhost:3001/", false},
      {"http://localhost:3000", "https://localhost:3000/", false},
      {"http://127.0.0.1:3000", "http://127.0.0.1:3000/?q", true},
      {"https://*", "https://any.host.example/path#frag", true},
      {"https://*", "http://any.host.example/", false},
      {"https://*", "shell://localhost/offline.html", false},
      {"https://app.example/area/*", "https://app.example/area/x", true},
      {"https://app.example/area/*", "https://app.example/other", false},
      {"https://*", "not a url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + std::string(c.page));
    auto pattern = RemoteOriginPattern::parse(c.pattern);
    ASSERT_TRUE(pattern) << pattern.error();
    // text() returns the input verbatim, not the widened pattern.
    EXPECT_EQ(pattern->text(), c.pattern);
    EXPECT_EQ(pattern->matches(c.page), c.matches);
  }
  // Parser errors come back as the unexpected value.
  EXPECT_FALSE(RemoteOriginPattern::parse("https://(unclosed"));
  EXPECT_FALSE(RemoteOriginPattern::parse("no protocol here"));
}

TEST(UrlScope, DenialsComeFirstThenAllowances) {
  const CommandScope scope{{{{"url", "https://a.example/**"}}, {{"url", "mailto:*"}}},
                           {{{"url", "https://a.example/private/**"}}}};
  struct Case {
    std::string_view url;
    bool allowed;
  };
  // "a.example.evil/x" fails because the glob needs "/" right after "a.example". "tel:1" fits no
  // allowance.
  const Case cases[] = {
      {"https://a.example/page", true},     {"https://a.example/deep/er/page?q=1", true},  // "*" crosses "/"
      {"mailto:someone@example.org", true}, {"https://a.example/private/x", false},
      {"https://A.example/page", false},  // case-sensitive
      {"https://a.example.evil/x", false},  {"tel:1", false},
  };
  for (const auto& c : cases) {
    auto answer = check_url_scope(scope, c.url);
    EXPECT_EQ(answer.has_value(), c.allowed) << c.url;
    // The error text is checked only for cases that are meant to be refused.
    if (!c.allowed && !answer) {
      EXPECT_EQ(answer.error(), "Not allowed to open url " + std::string(c.url));
    }
  }
  // A denial that cannot be read still refuses; an empty scope opens nothing.
  EXPECT_FALSE(check_url_scope({{{{"url", "*"}}}, {{{"url", 5}}}}, "https://x/"));
  // An empty scope has no allowance, so every URL is refused.
  EXPECT_FALSE(check_url_scope({}, "https://x/"));
}

TEST(LocalPage, OnlyTheAssetOriginCounts) {
  // Scheme and host must both match; a page with no path still counts as local.
  EXPECT_TRUE(is_local_page("shell://localhost/offline.html"));
  EXPECT_TRUE(is_local_page("shell://localhost"));
  EXPECT_FALSE(is_local_page("shell://localhost.evil/"));
  EXPECT_FALSE(is_local_page("http://localhost/offline.html"));
  EXPECT_FALSE(is_local_page("http://shell.localhost/offline.html"));
  // The empty string does not parse as a URL, so it is not local.
  EXPECT_FALSE(is_local_page(""));
}

}  // namespace
}  // namespace fw::acl
