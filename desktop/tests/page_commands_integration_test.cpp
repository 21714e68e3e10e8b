// The shell's page commands and the opener's open_url through the headless backend,
// behind the access check of the application's own permission tables.

#include "page_commands.h"

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <framework/backends/headless.h>
#include <framework/backends/headless/running_app.h>
#include <framework/plugins/opener.h>
#include <framework/testing/scoped_env.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <orvane/asset_table.h>
#include <orvane/context.h>
#include <url/url.h>

#include "main_window.h"

namespace orvane {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The application URL given through DESKTOP_APP_URL, a page on its origin used as the usual
// caller, and the embedded offline page.
constexpr std::string_view kAppUrl = "https://app.orvane.example/";
constexpr std::string_view kAppPage = "https://app.orvane.example/projects?tab=1";
constexpr std::string_view kOfflinePage = "shell://localhost/offline.html";

// Nothing: resolves with null. A text: rejects with it.
using Expected = std::optional<std::string>;
// An Expected with no text means the call resolves with JSON null.
constexpr std::nullopt_t kResolvesNull = std::nullopt;

// The shell's command handler and the opener on a running headless application, with the
// real application context. The main window exists unless asked otherwise.
class Shell {
 public:
  // The ScopedEnv member sets DESKTOP_APP_URL before the application is built. Without a main
  // window, setup creates one window labelled "other" instead. The context comes from the real
  // asset table, so the access tables apply. Because the constructor cannot report an error, a
  // failed start aborts the test binary.
  explicit Shell(bool with_main_window = true, bool link_click = false)
      : app_url_("DESKTOP_APP_URL", std::string(kAppUrl)) {
    fw::Builder builder;
    builder.plugin(std::make_unique<fw::plugins::opener::OpenerPlugin>(
        fw::plugins::opener::Options{.link_click_script = link_click}));
    builder.command_handler(handle_page_command);
    builder.setup([with_main_window](fw::AppHandle app) -> fw::Result<> {
      if (with_main_window) return create_main_window(app);
      fw::WindowBuilder other;
      other.label = "other";
      other.initial_url = *url::parse(kAppUrl);
      if (auto created = app.create_window(std::move(other)); !created) return std::unexpected(created.error());
      return {};
    });
    auto running =
        fw::testing::RunningApp::start(std::move(builder), {.context = build_app_context(make_asset_table())});
    if (!running) {
      std::fprintf(stderr, "the shell could not be built: %s\n", running.error().c_str());
      std::abort();
    }
    running_ = std::move(*running);
  }

  fw::headless::HeadlessBackend& backend() { return running_->backend(); }

  // Injects a page call as if sent by the page URL in the given window, then blocks until the
  // answer arrives.
  fw::headless::PageCallAnswer call(std::string command, json args, std::string_view page = kAppPage,
                                    std::string window = "main") {
    return backend().inject_page_call(std::move(window), std::move(command), std::move(args), std::string(page)).get();
  }

  template <class F>
  auto on_loop(F task) {
    return running_->on_loop(std::move(task));
  }

  // The main window's load history.
  std::vector<std::string> loads() const { return running_->window("main").history; }

 private:
  // Declared before running_, so it is built first and destroyed last. The variable is therefore
  // in place for the application's whole life.
  fw::testing::ScopedEnv app_url_;
  std::unique_ptr<fw::testing::RunningApp> running_;
};

// Resolved exactly when no text is expected. The value is then null, otherwise the rejection text.
void expect_answer(const fw::headless::PageCallAnswer& got, const Expected& want, const std::string& what) {
  EXPECT_EQ(got.resolved, !want.has_value()) << what;
  EXPECT_EQ(got.value, want ? json(*want) : json()) << what;
}

TEST(PageCommands, OpenOauthUrlHandsTheTextToTheSystemOpenerOrNamesTheArgumentError) {
  const std::string bad = "invalid args `url` for command `open_oauth_url`: ";
  json nested = json::array();
  // Builds 2000 levels of arrays, each wrapping the one before.
  for (int depth = 0; depth < 2000; ++depth) nested = json::array({std::move(nested)});
  struct Case {
    json args;
    Expected answer;
    std::vector<std::string> opened;
  };
  const std::vector<Case> cases = {
      {{{"url", "https://accounts.google.com/o/oauth2/v2/auth?client_id=orvane"}},
       kResolvesNull,
       {"https://accounts.google.com/o/oauth2/v2/auth?client_id=orvane"}},
      // No host check on this path; other keys are ignored.
      {{{"url", "https://example.com/elsewhere"}}, kResolvesNull, {"https://example.com/elsewhere"}},
      {{{"url", "mailto:a@b.c"}, {"with", "/bin/sh"}}, kResolvesNull, {"mailto:a@b.c"}},
      {{{"url", "tel:+4930123"}}, kResolvesNull, {"tel:+4930123"}},
      // The handler gets what was checked: the URL as the parser reads it.
      {{{"url", " HTTPS://Login.Example/a\tb"}}, kResolvesNull, {"https://login.example/ab"}},
      // Files, programs and scripts are not opened.
      {{{"url", "file:///etc/passwd"}},
       R"(open_oauth_url does not open "file:" URLs, only http, https, mailto and tel)",
       {}},
      {{{"url", "javascript:alert(1)"}},
       R"(open_oauth_url does not open "javascript:" URLs, only http, https, mailto and tel)",
       {}},
      {{{"url", "sftp://host/x"}},
       R"(open_oauth_url does not open "sftp:" URLs, only http, https, mailto and tel)",
       {}},
      {{{"url", "/usr/bin"}}, "open_oauth_url opens only absolute URLs: relative URL without a base", {}},
      {{{"url", "."}}, "open_oauth_url opens only absolute URLs: relative URL without a base", {}},
      {{{"url", "--help"}}, "open_oauth_url opens only absolute URLs: relative URL without a base", {}},
      {{{"url", ""}}, "open_oauth_url opens only absolute URLs: relative URL without a base", {}},
      {json::object(), bad + "command open_oauth_url missing required key url", {}},
      {{{"url", nullptr}}, bad + "invalid type: null, expected a string", {}},
      {{{"url", 5}}, bad + "invalid type: integer `5`, expected a string", {}},
      {{{"url", -3}}, bad + "invalid type: integer `-3`, expected a string", {}},
      {{{"url", 1.5}}, bad + "invalid type: floating point `1.5`, expected a string", {}},
      {{{"url", true}}, bad + "invalid type: boolean `true`, expected a string", {}},
      {{{"url", {{"href", "https://x"}}}}, bad + "invalid type: map, expected a string", {}},
      {{{"url", json::array({"https://x"})}}, bad + "invalid type: sequence, expected a string", {}},
      // The bridge refuses a message nested this deeply before any handler sees it.
      {{{"url", nested}}, "invalid command message: nested too deeply", {}},
      {json::array({"https://x"}), bad + "command open_oauth_url missing required key url", {}},
  };
  for (const auto& c : cases) {
    // A fresh Shell per case, so the opened texts belong to this case alone.
    Shell shell;
    expect_answer(shell.call("open_oauth_url", c.args), c.answer, c.args.dump().substr(0, 80));
    EXPECT_EQ(shell.backend().opened_texts(), c.opened);
    EXPECT_THAT(shell.loads(), ElementsAre(std::string(kAppUrl)));  // the window stays where it was
  }
}

TEST(PageCommands, OpenOauthUrlRejectsWithTheSystemErrorWhenTheOpenerCannotStart) {
  Shell shell;
  // The opener's start error comes back as the rejection text, unchanged.
  shell.backend().set_system_opener_error("Failed to execute child process \"xdg-open\" (No such file or directory)");
  expect_answer(shell.call("open_oauth_url", {{"url", "https://login.live.com/"}}),
                "Failed to execute child process \"xdg-open\" (No such file or directory)", "opener error");
}

TEST(PageCommands, ABytesPayloadIsRefusedWithItsOwnText) {
  // The headless backend injects JSON only, so the call goes to the handler directly.
  Shell shell;
  // The call is built by hand on the loop thread. Its responder fulfils the promise. future.get()
  // then blocks that same thread, so the answer must come while handle_page_command runs.
  const auto answer = shell.on_loop([](const fw::AppHandle& app) {
    auto promise = std::make_shared<std::promise<fw::headless::PageCallAnswer>>();
    auto future = promise->get_future();
    fw::PageCall call;
    call.command = "open_oauth_url";
    call.args = std::vector<std::uint8_t>{'{', '}'};
    call.responder = fw::Responder([promise](bool resolved, json value) {
      promise->set_value({resolved, std::move(value)});
    });
    EXPECT_TRUE(handle_page_command(app, call));
    return future.get();
  });
  expect_answer(answer,
                "invalid args `url` for command `open_oauth_url`: command open_oauth_url expected a value for key url "
                "but the IPC call used a bytes payload",
                "bytes");
  EXPECT_THAT(shell.backend().opened_texts(), IsEmpty());
}

TEST(PageCommands, RetryConnectionLoadsTheApplicationFromTheOfflinePageAndIgnoresArguments) {
  Shell shell;
  // Arguments of any shape are ignored. Each of the two calls reloads the application URL, giving
  // the initial load plus two more.
  expect_answer(shell.call("retry_connection", {{"anything", {1, 2}}}, kOfflinePage), kResolvesNull, "retry");
  expect_answer(shell.call("retry_connection", json::array({"x"}), kOfflinePage), kResolvesNull, "retry, array");
  EXPECT_THAT(shell.loads(), ElementsAre(std::string(kAppUrl), std::string(kAppUrl), std::string(kAppUrl)));
  EXPECT_THAT(shell.backend().window("main")->refused, IsEmpty());
}

TEST(PageCommands, RetryConnectionPassesOnTheApplicationUrlAndWindowErrors) {
  {
    Shell shell;
    ::setenv("DESKTOP_APP_URL", "app.orvane.example", 1);
    const auto expected = url::parse("app.orvane.example");
    ASSERT_FALSE(expected.has_value());
    expect_answer(shell.call("retry_connection", json::object(), kOfflinePage), std::string(expected.error().message),
                  "unparsable application URL");
    EXPECT_THAT(shell.loads(), ElementsAre(std::string(kAppUrl)));
  }
  {
    Shell shell(/*with_main_window=*/false);
    // Called directly on the loop, with no main window, it fails before any navigation.
    const auto result = shell.on_loop([](const fw::AppHandle& app) { return retry_connection(app); });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Main window is unavailable");
  }
}

TEST(PageCommands, OnlyTheExactNamesAreHandledAndTheTablesDecideFirst) {
  Shell shell;
  struct Case {
    std::string command;
    std::string_view page;
    std::string window;
    Expected answer;
  };
  // The access tables match names exactly: case variants and a trailing space are refused before
  // any handler runs. A name the tables grant but nothing handles answers "not found". Callers
  // from another origin, a file page or an empty page are refused, and so is a window command the
  // grants do not include.
  const std::vector<Case> cases = {
      {"Open_oauth_url", kAppPage, "main", "Command Open_oauth_url not allowed by ACL"},
      {"RETRY_CONNECTION", kOfflinePage, "main", "Command RETRY_CONNECTION not allowed by ACL"},
      {"retry_connection ", kOfflinePage, "main", "Command retry_connection  not allowed by ACL"},
      {"close_window", kAppPage, "main", "Command close_window not allowed by ACL"},
      // Granted by the tables, answered by no handler.
      {"plugin:menu|set_as_help_menu_for_nsapp", kAppPage, "main",
       "Command plugin:menu|set_as_help_menu_for_nsapp not found"},
      // Callers the grants do not name.
      {"retry_connection", "http://localhost:3001/", "main", "Command retry_connection not allowed by ACL"},
      {"open_oauth_url", "http://localhost:4002/", "main", "Command open_oauth_url not allowed by ACL"},
      {"retry_connection", "file:///tmp/offline.html", "main", "Command retry_connection not allowed by ACL"},
      {"retry_connection", "", "main", "Command retry_connection not allowed by ACL"},
      {"plugin:window|close", kAppPage, "main", "Command plugin:window|close not allowed by ACL"},
  };
  for (const auto& c : cases)
    expect_answer(shell.call(c.command, {{"url", "https://accounts.google.com/"}}, c.page, c.window), c.answer,
                  c.command + " from " + std::string(c.page));
  EXPECT_THAT(shell.backend().opened_texts(), IsEmpty());
  EXPECT_THAT(shell.loads(), ElementsAre(std::string(kAppUrl)));

  // The handler itself compares bytes: a near miss is not handled and left unanswered.
  const bool handled = shell.on_loop([](const fw::AppHandle& app) {
    fw::PageCall call;
    call.command = "Retry_Connection";
    return handle_page_command(app, call);
  });
  EXPECT_FALSE(handled);
}

TEST(PageCommands, AWindowTheGrantsDoNotNameMayCallNothing) {
  Shell shell(/*with_main_window=*/false);
  // The grants do not name the window "other", so the same command from the offline page is
  // refused there.
  expect_answer(shell.call("retry_connection", json::object(), kOfflinePage, "other"),
                "Command retry_connection not allowed by ACL", "other window");
}

// A page that asks for a new window gets none: the opener's link-click rule sends web,
// mail and telephone addresses to its page command, under the page's permissions.
TEST(OpenerNewWindow, TheLinkClickRuleDecidesUnderThePagesPermissions) {
  // Each request starts from the application page except the last, which comes from a localhost
  // origin.
  const std::string sign_in = "https://accounts.google.com/o/oauth2/v2/auth";
  {
    Shell shell(/*with_main_window=*/true, /*link_click=*/true);
    for (const std::string& target : std::vector<std::string>{sign_in, "https://example.org/", "mailto:a@b.c",
                                                              "ftp://accounts.google.com/", "javascript:alert(1)"})
      shell.backend().inject_new_window_request("main", target, std::string(kAppPage));
    // A page whose origin the grants do not name may not open anything.
    shell.backend().inject_new_window_request("main", sign_in, "http://localhost:3001/");
    // An empty task on the loop runs before the checks. The checks rely on the injected requests
    // having been handled by then.
    shell.on_loop([](const fw::AppHandle&) { return true; });
    // Other sites and the mail address go to the command too, which their scope refuses.
    EXPECT_THAT(shell.backend().opened_texts(), ElementsAre(sign_in));
    // No request created a second window.
    EXPECT_EQ(shell.backend().windows().size(), 1u);
  }
  {
    Shell shell(/*with_main_window=*/true, /*link_click=*/false);
    // Without the link-click rule, the same sign-in request opens nothing.
    shell.backend().inject_new_window_request("main", sign_in, std::string(kAppPage));
    shell.on_loop([](const fw::AppHandle&) { return true; });
    EXPECT_THAT(shell.backend().opened_texts(), IsEmpty());
  }
}

TEST(OpenerOpenUrl, OpensOnlyUrlsOfTheScope) {
  Shell shell;
  const std::vector<std::string> allowed = {
      "https://accounts.google.com/o/oauth2/v2/auth?client_id=orvane",
      "https://mail.google.com/",
      "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
      "https://login.live.com/oauth20_authorize.srf",
      "https://appleid.apple.com/auth/authorize",
      "http://localhost:4002/callback?x=1",
      "http://localhost:4003/",
  };
  // Each allowed URL resolves, and both localhost ports 4002 and 4003 are in scope.
  for (const auto& target : allowed)
    expect_answer(shell.call("plugin:opener|open_url", {{"url", target}}), kResolvesNull, target);
  // A caller-chosen program is not honoured: the default handler opens it.
  expect_answer(shell.call("plugin:opener|open_url", {{"url", allowed[0]}, {"with", "/bin/sh"}}), kResolvesNull,
                "with");

  // Plain http for a sign-in host, port 4004, the bare google.com and the capitalised scheme are
  // all refused. The message repeats the text as sent.
  for (const std::string refused :
       {"https://example.org/", "mailto:a@b.c", "tel:123", "https://google.com/", "http://accounts.google.com/",
        "http://localhost:4004/", "HTTPS://accounts.google.com/"})
    expect_answer(shell.call("plugin:opener|open_url", {{"url", refused}}), "Not allowed to open url " + refused,
                  refused);
  expect_answer(shell.call("plugin:opener|open_url", {{"url", 7}}),
                "invalid args `url` for command `open_url`: invalid type: integer `7`, expected a string", "7");
  expect_answer(shell.call("plugin:opener|open_url", {{"url", allowed[0]}}, "http://localhost:3001/"),
                "Command plugin:opener|open_url not allowed by ACL", "refused caller");

  // Expected order: every allowed URL, then allowed[0] again from the call that named a program.
  // Refused calls add nothing.
  std::vector<std::string> expected_opened = allowed;
  expected_opened.push_back(allowed[0]);
  EXPECT_EQ(shell.backend().opened_texts(), expected_opened);
}

}  // namespace
}  // namespace orvane
