// Deep links through the headless backend: the deep-link event, the URL-opened run event,
// second launches, and links that arrive before the main window exists.

#include "deep_link_delivery.h"

#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <framework/backends/headless.h>
#include <framework/backends/headless/running_app.h>
#include <framework/plugins/deep_link.h>
#include <framework/testing/scoped_env.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <orvane/testing/stderr_capture.h>
#include "deep_link_handoff.h"
#include "diagnostic_log.h"
#include "main_window.h"
#include "startup.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Base URL the Shell puts in DESKTOP_APP_URL; every expected page load and bootstrap URL in these
// tests is built on it.
constexpr std::string_view kAppUrl = "https://app.orvane.example";
// Prefix of each diagnostic line the shell writes to standard error.
constexpr std::string_view kTag = "[orvane-desktop][deep-link]";
// Window operations that one focus request performs, in order; tests count focus requests by
// repeating this list.
const std::vector<std::string> kFocus = {"show", "unminimize", "focus"};

// Formats an expected stderr line as tag, bracketed event name, a space and the detail, so
// line("handle", "url=x") gives "[orvane-desktop][deep-link][handle] url=x".
std::string line(std::string_view event, std::string_view detail) {
  return std::string(kTag) + "[" + std::string(event) + "] " + std::string(detail);
}

// A callback link whose code makes it unique to one test (the de-duplication record is
// process-wide).
std::string callback_link(std::string_view code) {
  // The 16-letter state is long enough to pass the state rules, so the link is accepted as an auth
  // callback.
  return "orvane://auth-callback?code=" + std::string(code) + "&state=abcdefghijklmnop";
}
// The logged form of any callback link: both values are masked, so links with different codes log
// identically.
std::string masked_callback_link() { return "orvane://auth-callback?code=[redacted]&state=[redacted]"; }
// The page the main window is expected to load for a callback with this code.
std::string bootstrap_url(std::string_view code) {
  return std::string(kAppUrl) + "/api/desktop-auth/bootstrap?code=" + std::string(code) + "&state=abcdefghijklmnop";
}
std::string masked_bootstrap_url() {
  return std::string(kAppUrl) + "/api/desktop-auth/bootstrap?code=[redacted]&state=[redacted]";
}

// Concatenates the given number of copies of items; zero copies gives an empty list.
std::vector<std::string> repeat(const std::vector<std::string>& items, int times) {
  std::vector<std::string> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), items.begin(), items.end());
  return out;
}

// The shell's deep-link pieces on a running headless application.
class Shell {
 public:
  // InSetup creates the main window and registers the handler directly in setup; AsStartupTask
  // hands registration to setup_shell_with, the path that must also deliver links that arrived
  // before the window existed.
  enum class Registration { InSetup, AsStartupTask };

  // before_main_window runs first in setup, before any window exists, so tests can deliver links
  // early.
  explicit Shell(Registration registration = Registration::InSetup,
                 std::function<void(const fw::AppHandle&)> before_main_window = {})
      : app_url_("DESKTOP_APP_URL", std::string(kAppUrl)) {
    fw::Builder builder;
    builder.plugin(std::make_unique<fw::plugins::deep_link::DeepLinkPlugin>());
    builder.setup([registration, before = std::move(before_main_window)](fw::AppHandle app) -> fw::Result<> {
      if (before) before(app);
      if (registration == Registration::AsStartupTask) {
        static constexpr StartupTask kTasks[] = {register_deep_link_handler};
        return setup_shell_with(std::move(app), kTasks);
      }
      if (auto created = create_main_window(app); !created) return created;
      register_deep_link_handler(app);
      return {};
    });
    // handle_run_event is the shell's run-event callback under test, so URL-opened runs reach it
    // as they would in the application.
    auto running = fw::testing::RunningApp::start(std::move(builder), {.on_run_event = handle_run_event});
    // A shell that fails to start leaves nothing to test, so the process stops with the error.
    if (!running) {
      std::fprintf(stderr, "the shell could not be built: %s\n", running.error().c_str());
      std::abort();
    }
    running_ = std::move(*running);
  }

  const fw::AppHandle& app() const { return running_->handle(); }
  fw::headless::HeadlessBackend& backend() { return running_->backend(); }
  void drain() { running_->drain(); }
  bool wait_until(const std::function<bool()>& condition) { return running_->wait_until(condition); }
  fw::headless::WindowRecord main_window() const { return running_->window("main"); }
  // Every URL the main window has loaded, starting with the app URL loaded when the window is
  // created.
  std::vector<std::string> loads() const { return main_window().history; }

 private:
  fw::testing::ScopedEnv app_url_;
  std::unique_ptr<fw::testing::RunningApp> running_;
};

// One URL open reaches the shell twice, through the plugin's deep-link event and through the run
// event. The first delivery navigates and the second is skipped by the de-duplication record,
// while both deliveries focus the window.
TEST(DeepLinkDelivery, OneUrlOpenWhileRunningIsHandledOnceInTheStatedOrder) {
  Shell shell;
  StderrCapture capture;
  shell.backend().inject_urls_opened({callback_link("ONEOPEN")});
  shell.drain();
  capture.restore();

  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 5u) << capture.text();
  EXPECT_THAT(lines[0], StartsWith(line("on_open_url", "urls=[Url {")));
  EXPECT_THAT(lines[0], HasSubstr("\"code=[redacted]&state=[redacted]\""));
  EXPECT_EQ(lines[1], line("handle", "url=" + masked_callback_link()));
  EXPECT_EQ(lines[2], line("handle", "navigating webview to " + masked_bootstrap_url()));
  EXPECT_THAT(lines[3], StartsWith(line("run_event_opened", "urls=[Url {")));
  EXPECT_EQ(lines[4], line("handle", "skipped duplicate deep link within dedupe window: " + masked_callback_link()));

  // Only the initial page and one bootstrap load: the duplicate delivery caused no second
  // navigation.
  EXPECT_THAT(shell.loads(), ElementsAre(std::string(kAppUrl) + "/", bootstrap_url("ONEOPEN")));
  EXPECT_EQ(shell.main_window().operations, repeat(kFocus, 2));
}

// The de-duplication record keeps only the last accepted link, so two different links alternate
// and neither delivery of either is skipped, giving four navigations.
TEST(DeepLinkDelivery, TwoCallbacksInOneUrlOpenAreEachHandledTwice) {
  Shell shell;
  StderrCapture capture;
  shell.backend().inject_urls_opened({callback_link("TWOFIRST"), callback_link("TWOSECOND")});
  shell.drain();
  capture.restore();

  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 10u) << capture.text();
  const std::vector<std::string> handled = {
      line("handle", "url=" + masked_callback_link()),
      line("handle", "navigating webview to " + masked_bootstrap_url()),
      line("handle", "url=" + masked_callback_link()),
      line("handle", "navigating webview to " + masked_bootstrap_url()),
  };
  EXPECT_THAT(lines[0], StartsWith(line("on_open_url", "urls=[Url {")));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 5), handled);
  EXPECT_THAT(lines[5], StartsWith(line("run_event_opened", "urls=[Url {")));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.end()), handled);
  EXPECT_THAT(shell.loads(),
              ElementsAre(std::string(kAppUrl) + "/", bootstrap_url("TWOFIRST"), bootstrap_url("TWOSECOND"),
                          bootstrap_url("TWOFIRST"), bootstrap_url("TWOSECOND")));
}

// Unparsable strings are dropped before logging, which leaves empty URL lists; each delivery still
// focuses the window, and no navigation follows.
TEST(DeepLinkDelivery, UrlOpenWhoseUrlsAllFailToParseOnlyFocusesTwice) {
  Shell shell;
  StderrCapture capture;
  shell.backend().inject_urls_opened({"not a url", "https://exa mple.com", ""});
  shell.drain();
  capture.restore();

  EXPECT_THAT(capture.lines(), ElementsAre(line("on_open_url", "urls=[]"), line("run_event_opened", "urls=[]")));
  EXPECT_EQ(shell.main_window().operations, repeat(kFocus, 2));
  EXPECT_EQ(shell.loads().size(), 1u);
}

// Payloads that are not a list of strings, or whose strings do not parse, produce neither a log
// line nor a focus request, unlike URL-opened runs that contain no parsable URLs.
TEST(DeepLinkDelivery, EventPayloadsThatAreNotUrlListsAreIgnored) {
  Shell shell;
  StderrCapture capture;
  const fw::AppHandle app = shell.app();
  shell.backend().inject([app] {
    for (const char* payload : {R"("orvane://auth-callback")", R"({"url": "orvane://x"})", R"(["orvane://x", 5])",
                                R"(["not a url"])", "null"})
      app.emit(fw::plugins::deep_link::kNewUrlEvent, nlohmann::json::parse(payload));
  });
  shell.drain();
  capture.restore();
  EXPECT_EQ(capture.text(), "");
  EXPECT_TRUE(shell.main_window().operations.empty());
}

// focus_count is the focus from the second launch itself plus one more when any link reaches
// handling.
TEST(DeepLinkDelivery, SecondLaunches) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> lines;
    int focus_count;
    std::vector<std::string> navigations;
  };
  // In the capital-letter case only the args line and one focus are expected, so that argument is
  // not handled. In the last case the empty argument and the link that fails to parse get no
  // handle line, while the bare scheme is handled and then ignored.
  const std::vector<Case> cases = {
      {"callback",
       {"/opt/orvane/orvane-desktop", callback_link("SECONDLAUNCH")},
       {line("single-instance", "args=[\"/opt/orvane/orvane-desktop\", \"" + masked_callback_link() + "\"]"),
        line("handle", "url=" + masked_callback_link()),
        line("handle", "navigating webview to " + masked_bootstrap_url())},
       2,
       {bootstrap_url("SECONDLAUNCH")}},
      {"capital-letter scheme",
       {"/opt/orvane/orvane-desktop", "ORVANE://auth-callback?code=CAPITALS&state=abcdefghijklmnop"},
       {line("single-instance",
             "args=[\"/opt/orvane/orvane-desktop\", "
             "\"ORVANE://auth-callback?code=[redacted]&state=[redacted]\"]")},
       1,
       {}},
      {"no arguments",
       {"/opt/orvane/orvane-desktop"},
       {line("single-instance", "args=[\"/opt/orvane/orvane-desktop\"]")},
       1,
       {}},
      {"scheme alone and an unparsable link",
       {"/opt/orvane/orvane-desktop", "", "orvane://", "orvane://[bad"},
       {line("single-instance", "args=[\"/opt/orvane/orvane-desktop\", \"\", \"orvane://\", \"orvane://[bad\"]"),
        line("handle", "url=orvane://"), line("handle", "ignored url (not an auth callback): orvane://")},
       2,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shell shell;
    StderrCapture capture;
    // On the listener's thread, as the single-instance plugin calls it.
    std::thread([&] { handle_second_instance(shell.app(), c.args, "/home/user"); }).join();
    // Work the listener thread posted to the main loop runs only once the loop is drained.
    shell.drain();
    capture.restore();
    EXPECT_EQ(capture.lines(), c.lines);
    EXPECT_EQ(shell.main_window().operations, repeat(kFocus, c.focus_count));
    // Expected loads are the initial page followed by this case's bootstrap URLs.
    std::vector<std::string> expected_loads{std::string(kAppUrl) + "/"};
    expected_loads.insert(expected_loads.end(), c.navigations.begin(), c.navigations.end());
    EXPECT_EQ(shell.loads(), expected_loads);
  }
}

// A link delivered during setup, before the main window exists, must be handled once the startup
// task runs. The run event logs first, then get_current returns the same link, which navigates,
// and the second copy is skipped as a duplicate.
TEST(DeepLinkDelivery, LinkOpenedBeforeTheMainWindowIsLoadedOnceItExists) {
  StderrCapture capture;
  auto deliver_early = [](const fw::AppHandle& app) {
    // The framework's order for a URL-opened event: plugin hooks, then the callback.
    fw::RunEvent opened{.kind = fw::RunEvent::Kind::UrlsOpened, .urls = {*url::parse(callback_link("STARTUPLINK"))}};
    app.plugin<fw::plugins::deep_link::DeepLinkPlugin>()->on_run_event(app, opened);
    handle_run_event(app, opened);
  };
  Shell shell(Shell::Registration::AsStartupTask, deliver_early);
  // Delivery happens after startup, not during a single drain, so the test waits until all five
  // lines have appeared.
  ASSERT_TRUE(shell.wait_until([&] { return capture.lines().size() >= 5; })) << capture.text();
  capture.restore();

  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 5u) << capture.text();
  EXPECT_THAT(lines[0], StartsWith(line("run_event_opened", "urls=[Url {")));
  EXPECT_THAT(lines[1], StartsWith(line("get_current", "urls=[Url {")));
  EXPECT_EQ(lines[2], line("handle", "url=" + masked_callback_link()));
  EXPECT_EQ(lines[3], line("handle", "navigating webview to " + masked_bootstrap_url()));
  EXPECT_EQ(lines[4], line("handle", "skipped duplicate deep link within dedupe window: " + masked_callback_link()));
  EXPECT_THAT(shell.loads(), ElementsAre(std::string(kAppUrl) + "/", bootstrap_url("STARTUPLINK")));
}

// A second launch handled on another thread during setup; its link must wait for the main window
// and then navigate exactly once.
TEST(DeepLinkDelivery, SecondLaunchBeforeTheMainWindowIsLoadedOnceItExists) {
  StderrCapture capture;
  auto launch_early = [](const fw::AppHandle& app) {
    std::thread([app] {
      handle_second_instance(app, {"/opt/orvane/orvane-desktop", callback_link("EARLYLAUNCH")}, "");
    }).join();
  };
  Shell shell(Shell::Registration::AsStartupTask, launch_early);
  // Two loads means the initial page plus the bootstrap page.
  ASSERT_TRUE(shell.wait_until([&] { return shell.loads().size() >= 2; }));
  capture.restore();

  EXPECT_THAT(capture.lines(), ElementsAre(line("single-instance", "args=[\"/opt/orvane/orvane-desktop\", \"" +
                                                                       masked_callback_link() + "\"]"),
                                           line("handle", "url=" + masked_callback_link()),
                                           line("handle", "navigating webview to " + masked_bootstrap_url())));
  EXPECT_THAT(shell.loads(), ElementsAre(std::string(kAppUrl) + "/", bootstrap_url("EARLYLAUNCH")));
}

// Registering through the startup task with no link delivered must log nothing at all.
TEST(DeepLinkDelivery, StartWithoutPendingLinksWritesNothing) {
  StderrCapture capture;
  { Shell shell(Shell::Registration::AsStartupTask); }
  capture.restore();
  EXPECT_EQ(capture.text(), "");
}

// Calls handle_deep_link_urls directly. Every case, even the empty list, focuses the window
// exactly once, and none loads a page.
TEST(DeepLinkHandoff, OutcomesOfOneCall) {
  struct Case {
    std::string name;
    std::string app_url_at_call;
    std::vector<std::string> links;
    std::vector<std::string> lines;
  };
  // The second case shows that a link ignored for its short state is still recorded, so its
  // identical repeat is skipped as a duplicate.
  const std::vector<Case> cases = {
      {"empty list", std::string(kAppUrl), {}, {}},
      {"an ignored link stays the last accepted one",
       std::string(kAppUrl),
       {"orvane://auth-callback?code=IGNORED&state=short", "orvane://auth-callback?code=IGNORED&state=short"},
       {line("handle", "url=orvane://auth-callback?code=[redacted]&state=[redacted]"),
        line("handle", "ignored url (not an auth callback): orvane://auth-callback?code=[redacted]&state=[redacted]"),
        line("handle",
             "skipped duplicate deep link within dedupe window: "
             "orvane://auth-callback?code=[redacted]&state=[redacted]")}},
      {"bootstrap URL that does not parse",
       "not a url",
       {callback_link("UNPARSABLEBOOTSTRAP")},
       {line("handle", "url=" + masked_callback_link()),
        line("handle", "navigating webview to not a url/api/desktop-auth/bootstrap?code=[redacted]&state=[redacted]"),
        line("handle", "failed to parse bootstrap url")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shell shell;
    std::vector<url::Url> urls;
    for (const std::string& link : c.links) urls.push_back(*url::parse(link));
    StderrCapture capture;
    ::setenv("DESKTOP_APP_URL", c.app_url_at_call.c_str(), 1);
    handle_deep_link_urls(shell.app(), urls);
    shell.drain();
    capture.restore();
    EXPECT_EQ(capture.lines(), c.lines);
    EXPECT_EQ(shell.main_window().operations, kFocus);
    EXPECT_EQ(shell.loads().size(), 1u);
  }
}

// For random sign-in values, whatever route a link takes, no line shows any of them. The
// names are written in every form in which the hand-off still reads them: percent escapes,
// tabs and line breaks anywhere (the URL parser drops those), the same name more than once.
TEST(DeepLinkDelivery, SignInValuesNeverReachStandardError) {
  // A fixed seed makes every run produce the same links.
  std::mt19937 random(20261216);
  // Code and next values draw on characters that must be escaped (reserved characters, space,
  // quote, backslash, tab and non-ASCII UTF-8 bytes), so masking is tested against their encoded
  // forms.
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~ +/?&=#%\"\\\t\xC3\xA9\xE2\x82\xAC";
  // Only characters a valid state may contain, so whether a state is valid depends on its length
  // alone.
  const std::string state_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  // Uniform index in [0, bound); bound must not be zero.
  auto below = [&](std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random); };
  auto random_text = [&](const std::string& from, std::size_t min_length, std::size_t max_length) {
    std::string out;
    const std::size_t length = std::uniform_int_distribution<std::size_t>(min_length, max_length)(random);
    while (out.size() < length) out += from[below(from.size())];
    return out;
  };
  // Rewrites a parameter name in a form the parser still accepts. Each character becomes a percent
  // escape with a chance of one in three, in upper- or lower-case hex, and up to three tabs, line
  // feeds or carriage returns are inserted anywhere. For example, "code" might become "%63od\te".
  auto name_form = [&](std::string_view name) {
    static constexpr std::string_view kHex[] = {"0123456789ABCDEF", "0123456789abcdef"};
    std::string out;
    for (const char c : name) {
      if (below(3) == 0) {
        const std::string_view hex = kHex[below(2)];
        out += '%';
        out += hex[static_cast<unsigned char>(c) >> 4];
        out += hex[static_cast<unsigned char>(c) & 0x0F];
      } else {
        out += c;
      }
    }
    for (std::size_t inserted = below(4); inserted > 0; --inserted)
      out.insert(below(out.size() + 1), 1, "\t\n\r"[below(3)]);
    return out;
  };

  Shell shell;
  std::vector<std::string> secrets;
  // Records each value both raw and percent-encoded, since either form could show up in a leaked
  // line, and returns the name=encoded-value pair.
  auto secret_pair = [&](std::string_view name, const std::string& value) {
    secrets.push_back(value);
    secrets.push_back(percent_encode_component(value));
    return name_form(name) + "=" + percent_encode_component(value);
  };
  StderrCapture capture;
  for (int round = 0; round < 90; ++round) {
    const std::string code = random_text(alphabet, 12, 40);
    // Mostly valid states, sometimes too short, so the "ignored" line shows the link too.
    const std::string state = round % 5 == 0 ? random_text(state_alphabet, 8, 15) : random_text(state_alphabet, 16, 64);
    const std::string next = "/" + random_text(alphabet, 12, 40);
    std::string link = "orvane://auth-callback?" + secret_pair("code", code) + "&" + secret_pair("state", state) + "&" +
                       secret_pair("next", next) + "&lang=en";
    // Every fourth round, starting at round 1, repeats one of the names with another random value.
    // The parser reads only the first occurrence, but the later value must still be masked.
    if (round % 4 == 1)
      link += "&" + secret_pair(std::array{"code", "state", "next"}[below(3)], random_text(alphabet, 12, 40));
    // Appends one, two or three trailing bytes, drawn from control characters and a space.
    if (round % 7 == 2) link += std::string("\x01 \x1F").substr(below(3));
    // Rotates the rounds among the three routes, so each route runs 30 times.
    switch (round % 3) {
      case 0:
        std::thread([&] { handle_second_instance(shell.app(), {"/opt/orvane/orvane-desktop", link}, "/"); }).join();
        break;
      case 1:
        shell.backend().inject_urls_opened({link});
        break;
      default:
        // An error text that quotes the link.
        log_url(log_event::handle, "navigate failed: ", "could not load " + link);
        shell.backend().inject_urls_opened({link});
        break;
    }
  }
  shell.drain();
  capture.restore();

  const std::string text = capture.text();
  // These checks prove that the navigation, ignored and error paths all wrote lines, so the
  // absence check below is not passing on empty output.
  EXPECT_NE(text.find("navigating webview to "), std::string::npos);
  EXPECT_NE(text.find("ignored url (not an auth callback): "), std::string::npos);
  EXPECT_NE(text.find("navigate failed: "), std::string::npos);
  for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace orvane
