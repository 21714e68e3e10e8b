// The main window's navigation policy: what stays in the window, what goes to the
// system browser, and what is silently cancelled.

#include "main_window.h"

#include <framework/backends/headless.h>
#include <framework/plugins/opener.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// One navigation decision: the application's URL, the target, whether the window proceeds, and
// what the system opener receives.
struct Case {
  std::string_view app_url;
  std::string_view target;
  bool proceeds;
  std::string_view opened;  // handed to the system opener; empty: nothing
};

constexpr std::string_view kApp = "https://app.orvane.com";

// Default-port equivalence counts as the same origin, while another scheme, port or host does not.
// An opaque file origin matches nothing, not even itself. Sign-in targets are opened in the
// parser's form, so "LOGIN.LIVE.COM" arrives lowercased. For Google subdomains, "oauth" anywhere
// in the path is enough, as in "signoauthx".
const Case kCases[] = {
    // The application's origin, with any path, query or fragment.
    {kApp, "https://app.orvane.com/projects/7?tab=files#top", true, ""},
    {kApp, "https://app.orvane.com:443/explicit-default-port", true, ""},
    {"https://app.orvane.com:443", "https://app.orvane.com/", true, ""},
    {kApp, "http://app.orvane.com/", false, ""},
    {kApp, "https://app.orvane.com:8443/", false, ""},
    {kApp, "https://other.orvane.com/", false, ""},
    // The asset protocol and its http form on any port; blob and about.
    {kApp, "shell://localhost/offline.html", true, ""},
    {kApp, "http://shell.localhost:4173/any/path", true, ""},
    {kApp, "https://shell.localhost/", false, ""},
    {kApp, "http://shell.localhost.example/", false, ""},
    {kApp, "blob:https://elsewhere.example/5f3c", true, ""},
    {kApp, "about:blank", true, ""},
    // An opaque application origin matches nothing; only the scheme rules allow.
    {"file:///opt/orvane/index.html", "file:///opt/orvane/index.html", false, ""},
    {"file:///opt/orvane/index.html", "about:blank", true, ""},
    {"file:///opt/orvane/index.html", "shell://localhost/", true, ""},
    // The four sign-in hosts, any path, over http(s) only.
    {kApp, "https://login.live.com/oauth20_authorize.srf", false, "https://login.live.com/oauth20_authorize.srf"},
    {kApp, "https://appleid.apple.com/auth/authorize", false, "https://appleid.apple.com/auth/authorize"},
    {kApp, "https://accounts.google.com/o/oauth2/v2/auth", false, "https://accounts.google.com/o/oauth2/v2/auth"},
    {kApp, "https://login.microsoftonline.com/common", false, "https://login.microsoftonline.com/common"},
    {kApp, "http://appleid.apple.com/", false, "http://appleid.apple.com/"},
    {kApp, "https://LOGIN.LIVE.COM/x", false, "https://login.live.com/x"},
    {kApp, "ftp://accounts.google.com/", false, ""},
    {kApp, "https://login.live.com.example/", false, ""},
    // Google subdomains: "oauth" in the path, case-sensitive, never the query alone.
    {kApp, "https://mail.google.com/o/oauth2/auth", false, "https://mail.google.com/o/oauth2/auth"},
    {kApp, "https://a.b.google.com/signoauthx", false, "https://a.b.google.com/signoauthx"},
    {kApp, "https://mail.google.com/inbox?next=oauth", false, ""},
    {kApp, "https://mail.google.com/OAuth", false, ""},
    {kApp, "https://google.com/oauth", false, ""},
    {kApp, "https://notgoogle.com/oauth", false, ""},
    // Any other site.
    {kApp, "https://example.com/", false, ""},
    {kApp, "mailto:someone@example.com", false, ""},
};

// The raw backend pointer is taken before ownership moves into the builder, so the tests can read
// what the opener recorded.
struct NavigationPolicy : testing::Test {
  fw::headless::HeadlessBackend* backend = nullptr;
  std::optional<fw::App> app;

  void SetUp() override {
    auto owned = std::make_unique<fw::headless::HeadlessBackend>();
    backend = owned.get();
    fw::Builder builder;
    builder.plugin(std::make_unique<fw::plugins::opener::OpenerPlugin>());
    auto built = builder.build({}, std::move(owned));
    ASSERT_TRUE(built) << built.error();
    // app is set only after a successful build; a failed build stops the test in SetUp.
    app.emplace(std::move(*built));
  }
};

TEST_F(NavigationPolicy, DecidesEachTargetAndOpensOnlySignInPages) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.app_url) + " -> " + std::string(c.target));
    // The count before each case lets a case check only the opening it caused itself.
    const auto before = backend->opened_texts().size();
    // Dereferences the parse result without a check, so every app_url in the table must parse.
    const url::Origin app_origin = url::parse(c.app_url)->origin();
    const auto target = url::parse(c.target);
    ASSERT_TRUE(target);
    EXPECT_EQ(orvane::handle_navigation(app->handle(), app_origin, *target), c.proceeds);
    const auto opened = backend->opened_texts();
    if (c.opened.empty()) {
      EXPECT_EQ(opened.size(), before);
    } else {
      ASSERT_EQ(opened.size(), before + 1);
      EXPECT_EQ(opened.back(), c.opened);
    }
  }
}

// Even when the opener cannot start, the navigation is cancelled, and the attempt is still
// recorded with its URL.
TEST_F(NavigationPolicy, AnOpenerThatCannotStartStillCancelsTheNavigation) {
  backend->set_system_opener_error("No such file or directory");
  const url::Origin app_origin = url::parse(kApp)->origin();
  EXPECT_FALSE(orvane::handle_navigation(app->handle(), app_origin, *url::parse("https://login.live.com/")));
  EXPECT_THAT(backend->opened_texts(), ElementsAre("https://login.live.com/"));
}

TEST(DesktopAppUrl, TakesTheVariableUnchangedUnlessUnsetOrNotUtf8) {
  struct UrlCase {
    std::optional<std::string> variable;
    std::string expected;
  };
  // Unset gives the default, and empty stays empty. Surrounding spaces are kept unchanged. A value
  // that is not valid UTF-8 (byte 0xff) falls back to the default.
  const UrlCase cases[] = {
      {std::nullopt, "https://app.orvane.com"},
      {"", ""},
      {" http://localhost:5173/ ", " http://localhost:5173/ "},
      {"https://app.orvane.com/\xff", "https://app.orvane.com"},
  };
  // Each case sets or clears the variable first. It is cleared again at the end so later tests see
  // it unset.
  for (const auto& c : cases) {
    if (c.variable)
      ::setenv("DESKTOP_APP_URL", c.variable->c_str(), 1);
    else
      ::unsetenv("DESKTOP_APP_URL");
    EXPECT_EQ(orvane::desktop_app_url(), c.expected);
  }
  ::unsetenv("DESKTOP_APP_URL");
}

// The error is the parser's message verbatim: "not a url" has no scheme, and 99999 is out of the
// port range.
TEST(ParseExternalUrl, AnyAbsoluteUrlPassesAndTheErrorIsTheParsersMessage) {
  EXPECT_EQ(orvane::parse_external_url("orvane://auth-callback?code=1")->href(), "orvane://auth-callback?code=1");
  EXPECT_EQ(orvane::parse_external_url("not a url").error(), "relative URL without a base");
  EXPECT_EQ(orvane::parse_external_url("https://example.com:99999/").error(), "invalid port number");
}

}  // namespace
