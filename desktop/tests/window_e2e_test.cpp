// The real executable in a real window (GTK backend) on the X display of the test run,
// with a local server playing the web application.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <signal.h>

#include <orvane/asset_table.h>
#include <orvane/context.h>
#include <orvane/testing/shell_window_test.h>
#include "framework/http/local_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fw::http::testing::Answer;
using fw::http::testing::LocalServer;
using fw::http::testing::ReceivedRequest;
using fw::http::testing::response_text;
using testing_support::read_file;

// The Retry button, and the same under the pointer.
constexpr testing_support::Rgb kRetryButtonColour{0xf5, 0x4e, 0x00};
constexpr testing_support::Rgb kRetryButtonHoverColour{0xd0, 0x42, 0x00};

Answer html(std::string_view body) {
  return Answer{.bytes = response_text(200, {{"Content-Type", "text/html; charset=utf-8"}}, body)};
}

bool requested(const LocalServer& server, std::string_view method, std::string_view target) {
  for (const auto& request : server.requests())
    if (request.method == method && request.target.starts_with(target)) return true;
  return false;
}

class WindowTest : public testing_support::ShellWindowTest {
 protected:
  WindowTest() : testing_support::ShellWindowTest("window") {}

  void SetUp() override {
    testing_support::ShellWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(home() / ".local/share/applications");
    install_recording_browser();
  }

  // The desktop's default browser, for the shell's system opener: it only writes down
  // what it was asked to open.
  void install_recording_browser() {
    const fs::path script = directory_ / "record-opened";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_file().string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(home() / ".local/share/applications/recording-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    std::ofstream(config_home() / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=recording-browser.desktop\n"
           "x-scheme-handler/https=recording-browser.desktop\n";
  }

  // Where the offline page's Retry button shows in the window, once it shows.
  std::optional<std::pair<int, int>> retry_button(unsigned long window, testing_support::Screenshot& shot) {
    std::optional<std::pair<int, int>> button;
    EXPECT_TRUE(wait_until([&] {
      shot = display_->capture(window);
      button = shot.centre_of(kRetryButtonColour);
      if (!button) button = shot.centre_of(kRetryButtonHoverColour);
      return button.has_value();
    })) << "no Retry button on screen";
    return button;
  }

  fs::path opened_file() const { return directory_ / "opened.txt"; }
  fs::path trace_file() const { return directory_ / "trace.txt"; }
  std::string trace() const { return read_file(trace_file()); }
  // The trace shows `later` after the last `earlier`.
  bool traced_after(std::string_view later, std::string_view earlier) const {
    const std::string text = trace();
    const auto at = text.rfind(later);
    return at != std::string::npos && (text.rfind(earlier) == std::string::npos || at > text.rfind(earlier));
  }

  void start_shell(const std::string& app_url, const std::vector<std::string>& more_environment = {}) {
    std::vector<std::string> environment = {"DESKTOP_APP_URL=" + app_url, "ORVANE_GTK_TRACE=" + trace_file().string()};
    environment.insert(environment.end(), more_environment.begin(), more_environment.end());
    start({ORVANE_DESKTOP_BIN}, environment);
  }
};

TEST_F(WindowTest, ShowsTheApplicationAndKeepsToItsOrigin) {
  auto elsewhere = LocalServer::start([](const ReceivedRequest&) { return html("elsewhere"); });
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  const std::string other_origin = (*elsewhere)->url("/other");
  const std::string sign_in = "https://accounts.google.com/o/oauth2/v2/auth?client_id=orvane";
  const std::string page = "<!doctype html><title>app</title><a id=other href='" + other_origin +
                           "'>o</a><a id=signin href='" + sign_in +
                           "'>s</a><script>\n"
                           "const later = (ms, f) => setTimeout(f, ms);\n"
                           "later(200, () => document.getElementById('other').click());\n"
                           "later(700, () => document.getElementById('signin').click());\n"
                           "later(1200, () => window.__SHELL__.core.invoke('plugin:app|version')\n"
                           "  .then(() => 'resolved', (e) => e)\n"
                           "  .then((answer) => fetch('/done?answer=' + encodeURIComponent(answer))));\n"
                           "</script>";
  auto app = LocalServer::start([&](const ReceivedRequest& request) {
    if (request.method == "HEAD") return Answer{.bytes = response_text(200, {}, {}, 0)};
    return html(request.target == "/" ? page : "ok");
  });
  ASSERT_TRUE(app) << app.error();

  start_shell((*app)->url("/"));
  const unsigned long window = main_window();
  ASSERT_TRUE(wait_until([&] { return requested(**app, "GET", "/done"); })) << trace();

  const auto requests = (*app)->requests();
  const auto first_get =
      std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.method == "GET"; });
  ASSERT_NE(first_get, requests.end());
  EXPECT_EQ(first_get->header("User-Agent"), "Mozilla/5.0 (compatible; OrvaneDesktop/1.0)");
  // Another origin is cancelled without a request; a sign-in page goes to the browser.
  EXPECT_EQ((*elsewhere)->request_count(), 0u);
  EXPECT_TRUE(wait_until([&] { return read_file(opened_file()).find(sign_in) != std::string::npos; }))
      << read_file(opened_file());
  EXPECT_EQ(trace().find("accounts.google.com"), std::string::npos) << trace();
  // A page on a development port the grants do not name may call nothing, not even a
  // command that every granted origin may call.
  EXPECT_TRUE(requested(**app, "GET", "/done?answer=Command%20plugin%3Aapp%7Cversion%20not%20allowed%20by%20ACL"))
      << (*app)->requests().back().target;

  close_and_expect_exit_zero(window);
}

// A navigation that is cancelled, at its start or at a redirect, leaves the window with a
// running page: the page that was showing keeps running where the engine keeps it, and
// where it cannot (a redirect to a file: URL ends the page's web process; the engine itself
// refuses a redirect to any other scheme but http and https, after leaving the page) the
// window goes back to the application, never to the engine's error page.
TEST_F(WindowTest, ACancelledNavigationOrRedirectLeavesARunningPage) {
  auto elsewhere = LocalServer::start([](const ReceivedRequest&) { return html("elsewhere"); });
  ASSERT_TRUE(elsewhere) << elsewhere.error();
  struct Case {
    std::string name;
    std::string target;    // where the page sends itself
    std::string location;  // where "/away" redirects to, if anywhere
    bool page_kept;        // else the application is loaded again
  };
  const std::vector<Case> cases = {
      {"navigation to another origin", (*elsewhere)->url("/other"), "", true},
      {"redirect to another origin", "/away", (*elsewhere)->url("/other"), true},
      {"redirect to a file", "/away", "file:///etc/passwd", false},
      {"redirect to data", "/away", "data:text/html,<title>elsewhere</title>", false},
      {"redirect to the blank page", "/away", "about:blank", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first load leaves once; later loads only tick.
    const std::string ticking =
        "<!doctype html><title>app</title><script>\n"
        "let n = 0;\n"
        "setInterval(() => fetch('/tick?' + n++), 100);\n";
    const std::string leaving =
        ticking + "setTimeout(() => fetch('/leaving').then(() => { location.href = '" + c.target + "'; }), 300);\n";
    std::atomic<int> loads = 0;
    auto app = LocalServer::start([&](const ReceivedRequest& request) {
      if (request.method == "HEAD") return Answer{.bytes = response_text(200, {}, {}, 0)};
      if (request.target == "/away") return Answer{.bytes = response_text(302, {{"Location", c.location}}, {})};
      if (request.target == "/") return html((loads++ == 0 ? leaving : ticking) + "</script>");
      return html("ok");
    });
    ASSERT_TRUE(app) << app.error();
    start_shell((*app)->url("/"));
    const unsigned long window = main_window();
    ASSERT_TRUE(wait_until([&] { return requested(**app, "GET", "/leaving"); })) << trace();
    const auto ticks_after_leaving = [&] {
      const auto requests = (*app)->requests();
      auto left = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.target == "/leaving"; });
      return std::count_if(left, requests.end(), [](const auto& r) { return r.target.starts_with("/tick"); });
    };
    EXPECT_TRUE(wait_until([&] { return ticks_after_leaving() >= 20; }, 15s))
        << ticks_after_leaving() << " ticks after leaving\n"
        << trace();
    EXPECT_EQ(loads, c.page_kept ? 1 : 2) << trace();
    EXPECT_EQ((*elsewhere)->request_count(), 0u);
    EXPECT_EQ(trace().find("committed main " + (*elsewhere)->url("/")), std::string::npos) << trace();
    if (!c.location.empty()) {
      EXPECT_EQ(trace().find("committed main " + c.location), std::string::npos) << trace();
    }
    close_and_expect_exit_zero(window);
    shell_.reset();
    fs::remove(trace_file());
  }
}

TEST_F(WindowTest, OfflinePageRetriesThroughTheBridgeAndTheMonitorReturnsToTheApp) {
  std::atomic<bool> probe_succeeds = false;
  std::atomic<bool> page_succeeds = false;
  auto app = LocalServer::start([&](const ReceivedRequest& request) {
    if (request.method == "HEAD") return Answer{.bytes = response_text(probe_succeeds ? 200 : 503, {}, {}, 0)};
    if (!page_succeeds) return Answer{.bytes = response_text(503, {}, "down")};
    return html("<!doctype html><title>back</title><p>back</p>");
  });
  ASSERT_TRUE(app) << app.error();

  start_shell((*app)->url("/"));
  const unsigned long window = main_window();
  ASSERT_TRUE(wait_until([&] {
    return trace().find("finished main shell://localhost/offline.html") != std::string::npos;
  })) << trace();

  // What a person sees: the offline page with its orange Retry button.
  testing_support::Screenshot shot;
  const auto button = retry_button(window, shot);
  ASSERT_TRUE(button);
  const fs::path output = fs::path(ORVANE_TEST_OUTPUT_DIR);
  fs::create_directories(output);
  EXPECT_TRUE(shot.save_png((output / "offline-page.png").string()));

  // Retry loads the application at once, through the page command, while probes still fail.
  page_succeeds = true;
  const auto before = (*app)->requests();
  const auto gets_before = static_cast<std::size_t>(
      std::count_if(before.begin(), before.end(), [](const auto& r) { return r.method == "GET"; }));
  display_->click(window, button->first, button->second);
  ASSERT_TRUE(wait_until([&] {
    const auto requests = (*app)->requests();
    return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(),
                                                  [](const auto& r) { return r.method == "GET"; })) > gets_before;
  })) << trace()
      << shell_->standard_error();
  const std::string app_loaded = "finished main " + (*app)->url("/");
  ASSERT_TRUE(wait_until([&] { return traced_after(app_loaded, "offline.html"); })) << trace();

  // The service coming back ends the monitor with one more load of the application.
  probe_succeeds = true;
  ASSERT_TRUE(wait_until(
      [&] {
        return shell_->standard_error().find(
                   "[orvane-desktop][deep-link][startup] app URL reachable, reloading webview") != std::string::npos;
      },
      15s))
      << shell_->standard_error();

  close_and_expect_exit_zero(window);
}

// Ends every web process of the shell, as a crash would.
void end_web_processes_of(pid_t shell) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (!std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos || stat.find("(WebKitWebProces") == std::string::npos) continue;
    std::istringstream rest(stat.substr(name_end + 1));
    char state = 0;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == shell) ::kill(std::stoi(name), SIGKILL);
  }
}

// A page whose web process ends at every load: the window loads it three times, then shows
// the offline page and stays there; Retry loads the application again.
TEST_F(WindowTest, APageThatEndsItsWebProcessAtEveryLoadEndsOnTheOfflinePage) {
  std::atomic<bool> crashing = true;
  std::atomic<int> loads = 0;
  pid_t shell_pid = 0;
  auto app = LocalServer::start([&](const ReceivedRequest& request) {
    if (request.method == "HEAD") return Answer{.bytes = response_text(200, {}, {}, 0)};
    if (request.target != "/") return html("ok");
    ++loads;
    if (crashing) end_web_processes_of(shell_pid);
    return html("<!doctype html><title>app</title><p>app</p>");
  });
  ASSERT_TRUE(app) << app.error();
  start_shell((*app)->url("/"));
  shell_pid = shell_->pid();
  const unsigned long window = main_window();

  ASSERT_TRUE(wait_until(
      [&] { return trace().find("finished main shell://localhost/offline.html") != std::string::npos; }, 30s))
      << trace() << shell_->standard_error();
  std::this_thread::sleep_for(2s);  // no load after that
  EXPECT_EQ(loads, 3) << trace();
  const std::string line =
      "[orvane-desktop][deep-link][webview] page lost 3 times within a minute; showing the offline page\n";
  const std::string standard_error = shell_->standard_error();
  EXPECT_NE(standard_error.find(line), std::string::npos) << standard_error;
  EXPECT_EQ(standard_error.find(line), standard_error.rfind(line)) << standard_error;

  crashing = false;
  testing_support::Screenshot shot;
  const auto button = retry_button(window, shot);
  ASSERT_TRUE(button);
  display_->click(window, button->first, button->second);
  const std::string app_loaded = "finished main " + (*app)->url("/");
  EXPECT_TRUE(wait_until([&] { return traced_after(app_loaded, "offline.html"); })) << trace();
  EXPECT_EQ(loads, 4);
  close_and_expect_exit_zero(window);
}

// The task switcher shows the product's icon: the application context's default window icon.
TEST_F(WindowTest, WindowCarriesTheContextsIcon) {
  const fw::AppContext context = orvane::build_app_context(orvane::make_asset_table());
  ASSERT_TRUE(context.window_icon.has_value());
  const fw::Icon& icon = *context.window_icon;
  std::vector<std::uint32_t> expected;
  for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4)
    expected.push_back(std::uint32_t{icon.rgba[i + 3]} << 24 | std::uint32_t{icon.rgba[i]} << 16 |
                       std::uint32_t{icon.rgba[i + 1]} << 8 | icon.rgba[i + 2]);

  auto app = LocalServer::start([](const ReceivedRequest&) { return html("<title>app</title>"); });
  ASSERT_TRUE(app) << app.error();
  start_shell((*app)->url("/"));
  const unsigned long window = main_window();
  std::vector<testing_support::WindowIcon> icons;
  ASSERT_TRUE(wait_until([&] { return !(icons = display_->icons(window)).empty(); })) << "the window has no icon";
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].width, static_cast<int>(icon.width));
  EXPECT_EQ(icons[0].height, static_cast<int>(icon.height));
  EXPECT_EQ(icons[0].argb, expected);
  close_and_expect_exit_zero(window);
}

TEST_F(WindowTest, TerminationSignalEndsThroughTheNormalExitPath) {
  auto app = LocalServer::start([](const ReceivedRequest&) { return html("<title>app</title>"); });
  ASSERT_TRUE(app) << app.error();
  start_shell((*app)->url("/"));
  main_window();
  ASSERT_TRUE(fs::exists("/tmp/com_orvane_desktop_si.sock"));
  shell_->terminate();
  EXPECT_EQ(shell_->wait(40s), 0) << shell_->standard_error();
  // The exit hooks ran: the single-instance socket is gone.
  EXPECT_FALSE(fs::exists("/tmp/com_orvane_desktop_si.sock"));
}

// A signal while the socket is new and no window exists yet. The process is held for a
// moment right after its socket starts listening, so the signal surely lands there.
TEST_F(WindowTest, TerminationSignalRightAfterTheSocketAppearsEndsThroughTheNormalExitPath) {
  auto app = LocalServer::start([](const ReceivedRequest&) { return html("<title>app</title>"); });
  ASSERT_TRUE(app) << app.error();
  const fs::path socket = "/tmp/com_orvane_desktop_si.sock";
  fs::remove(socket);
  start_shell((*app)->url("/"), {"LD_PRELOAD=" ORVANE_SLOW_LISTEN_LIBRARY});
  ASSERT_TRUE(wait_until([&] { return fs::exists(socket); }, 30s, 1ms)) << "no socket file";
  shell_->terminate();
  EXPECT_EQ(shell_->wait(40s), 0) << shell_->standard_error();
  EXPECT_FALSE(fs::exists(socket));
}

}  // namespace
