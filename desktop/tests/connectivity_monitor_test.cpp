/*
 * Tests the reachability probe and the connectivity monitor against local HTTP servers with
 * scripted answers. The probe tests check which final statuses and failures count as reachable,
 * the HEAD requests and headers sent, how URL text is normalized, and how proxy variables are
 * honoured. The monitor tests run it in a headless app, as the shell does. They check that it
 * probes once when the service is up, and otherwise shows the offline page and reloads the app URL
 * when probes succeed. NoProxyEnvironment and ScopedEnv scope the environment each test changes.
 */
#include "connectivity_monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <framework/app.h>
#include <framework/backends/headless.h>
#include <framework/backends/headless/running_app.h>
#include <framework/http/local_server.h>
#include <framework/testing/scoped_env.h>

#include <orvane/testing/stderr_capture.h>
#include "main_window.h"
#include "offline_page.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using fw::http::testing::Answer;
using fw::http::testing::LocalServer;
using fw::http::testing::ReceivedRequest;
using fw::http::testing::response_text;
using fw::testing::ScopedEnv;

// The window history records the offline page under this URL.
constexpr std::string_view kOfflinePage = kOfflinePageUrl;
// The single stderr line the monitor writes when it reloads after a failed start.
constexpr std::string_view kStartupLine = "[orvane-desktop][deep-link][startup] app URL reachable, reloading webview";

std::unique_ptr<LocalServer> serve(LocalServer::Handler handler,
                                   std::optional<fw::http::testing::TlsIdentity> tls = {}) {
  // If the server fails to start, the error is recorded and nullptr is returned.
  auto server = LocalServer::start(std::move(handler), std::move(tls));
  EXPECT_TRUE(server.has_value()) << server.error();
  return server ? std::move(*server) : nullptr;
}

// A complete raw HTTP response with the given status code.
Answer status(int code) { return Answer{.bytes = response_text(code)}; }

class ReachabilityProbe : public ::testing::Test {
 protected:
  // Held for each test's lifetime, so probes go direct unless a test sets proxy variables itself.
  fw::http::testing::NoProxyEnvironment direct_;
};

TEST_F(ReachabilityProbe, JudgesTheFinalStatusAndCountsEveryErrorAsUnreachable) {
  // A per-process directory keeps certificate files apart when runs overlap; it is removed after
  // the case loop.
  const auto dir = std::filesystem::temp_directory_path() / ("orvane_probe_tls_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto identity = fw::http::testing::make_self_signed_identity(dir.string(), "127.0.0.1");
  ASSERT_TRUE(identity.has_value()) << identity.error();

  auto redirects = [](int hops) {
    return [hops](const ReceivedRequest& request) {
      // Reads the hop number after the leading '/' and redirects /N to /N+1 until N reaches hops,
      // then answers 200. For example, redirects(1) sends /0 to /1, which answers 200.
      const int hop = std::atoi(request.target.c_str() + 1);
      return hop < hops ? fw::http::testing::redirect_to("/" + std::to_string(hop + 1), 301) : status(200);
    };
  };
  struct Case {
    const char* name;
    LocalServer::Handler handler;
    bool reachable;
    bool tls = false;
  };
  // Final statuses up to 399 count as reachable, and 4xx and 5xx do not. Ten redirects are
  // followed but eleven are not. A silent server, an unparsable reply, a 1 MiB header or a
  // self-signed certificate all fail.
  const std::vector<Case> cases = {
      {"200", [](const ReceivedRequest&) { return status(200); }, true},
      {"204", [](const ReceivedRequest&) { return status(204); }, true},
      {"301 then 200", redirects(1), true},
      {"399", [](const ReceivedRequest&) { return status(399); }, true},
      {"404", [](const ReceivedRequest&) { return status(404); }, false},
      {"405", [](const ReceivedRequest&) { return status(405); }, false},
      {"503", [](const ReceivedRequest&) { return status(503); }, false},
      {"10 redirects", redirects(10), true},
      {"11 redirects", redirects(11), false},
      {"never answers", [](const ReceivedRequest&) { return Answer{.silent = true}; }, false},
      {"garbage", [](const ReceivedRequest&) { return Answer{.bytes = "garbage\r\n\r\n"}; }, false},
      {"huge header",
       [](const ReceivedRequest&) {
         return Answer{.bytes = "HTTP/1.1 200 OK\r\nX-Big: " + std::string(1 << 20, 'x') + "\r\n\r\n"};
       },
       false},
      {"slowloris",
       [](const ReceivedRequest&) {
         // About 129 header bytes at 20 ms each take roughly 2.6 s, far past the 400 ms limit.
         return Answer{.bytes = "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(100, 's') + "\r\n\r\n",
                       .pause_between_bytes = 20ms};
       },
       false},
      {"bad certificate", [](const ReceivedRequest&) { return status(200); }, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = serve(c.handler, c.tls ? std::optional(*identity) : std::nullopt);
    // Starts at /0, so the redirect handlers count hops from zero.
    EXPECT_EQ(app_is_reachable_within(server->url("/0"), 400ms), c.reachable);
    // The bad certificate ends the handshake before any request.
    EXPECT_EQ(server->request_count() >= 1u, !c.tls);
    // Redirect follow-ups are HEAD requests too.
    for (const auto& request : server->requests()) EXPECT_EQ(request.method, "HEAD");
  }
  std::filesystem::remove_all(dir);

  // A port with no listener gives a refused connection, and the text that follows cannot be parsed
  // as a URL.
  const std::string refused = "http://127.0.0.1:" + std::to_string(fw::http::testing::unused_port()) + "/";
  EXPECT_FALSE(app_is_reachable_within(refused, 400ms));
  EXPECT_FALSE(app_is_reachable_within("not a url", 400ms));
}

// The probe reads the application URL as the window does, so any text the window loads
// reaches the server, in its serialized form.
TEST_F(ReachabilityProbe, SendsTheUrlTheWindowLoads) {
  auto server = serve([](const ReceivedRequest&) { return status(200); });
  const std::string port = std::to_string(server->port());
  struct Case {
    std::string text;
    std::string target;
  };
  // Surrounding whitespace is trimmed, backslashes act as slashes, the scheme is case-folded, dot
  // segments are resolved, the fragment is dropped and a space becomes %20.
  const std::vector<Case> cases = {
      {" http://127.0.0.1:" + port + "/app \n", "/app"},
      {"http:\\\\127.0.0.1:" + port + "\\", "/"},
      {"HTTP://127.0.0.1:" + port + "/a/../b?q=1#frag", "/b?q=1"},
      {"http://127.0.0.1:" + port + "/with space", "/with%20space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::size_t before = server->request_count();
    EXPECT_TRUE(app_is_reachable_within(c.text, 2s));
    // Each probe sends exactly one request.
    ASSERT_EQ(server->request_count(), before + 1);
    EXPECT_EQ(server->requests().back().target, c.target);
  }
}

TEST_F(ReachabilityProbe, SendsAcceptAnyAndNoUserAgentWithTheFixedTimeout) {
  auto server = serve([](const ReceivedRequest&) { return status(200); });
  // This form takes no timeout argument.
  EXPECT_TRUE(app_is_reachable(server->url()));
  const auto request = server->requests().at(0);
  EXPECT_EQ(request.header("Accept"), "*/*");
  EXPECT_EQ(request.header("User-Agent"), std::nullopt);
}

TEST_F(ReachabilityProbe, GoesThroughTheProxyOfTheEnvironment) {
  // The app server always answers 503, so a true result can only come through the proxy, which
  // answers 200.
  auto app_server = serve([](const ReceivedRequest&) { return status(503); });
  auto proxy = serve([](const ReceivedRequest&) { return status(200); });
  for (const char* variable : {"http_proxy", "HTTP_PROXY"}) {
    SCOPED_TRACE(variable);
    ScopedEnv proxy_env(variable, "http://127.0.0.1:" + std::to_string(proxy->port()));
    EXPECT_TRUE(app_is_reachable_within(app_server->url("/probe"), 2s));
    // Through a proxy, the request target is the absolute URL.
    EXPECT_EQ(proxy->requests().back().target, app_server->url("/probe"));
    ScopedEnv excluded("NO_PROXY", "127.0.0.1");
    EXPECT_FALSE(app_is_reachable_within(app_server->url("/probe"), 2s));
  }
  // Each of the two variables gives one proxied and one direct request.
  EXPECT_EQ(proxy->request_count(), 2u);
  EXPECT_EQ(app_server->request_count(), 2u);
}

// Runs the monitor as the shell does, on the runtime beside a headless event loop, and stops
// the loop when it returns.
class Monitor : public ::testing::Test {
 protected:
  struct Outcome {
    bool finished = false;
    std::optional<fw::headless::WindowRecord> main_window;
    std::vector<std::string> lines;
  };

  // Builds a headless app whose setup may create the main window, then runs the monitor on the
  // runtime with a 1 s probe timeout and a 10 ms wait between probes.
  Outcome run(bool with_main_window) {
    Outcome outcome;
    StderrCapture captured;
    // Atomic because it is set on the runtime's thread and read after the loop on this one.
    std::atomic<bool> finished{false};
    fw::Builder builder;
    builder.setup([&](fw::AppHandle app) -> fw::Result<> {
      if (with_main_window) {
        if (auto created = create_main_window(app); !created) return created;
      }
      app.runtime().spawn([&, app] {
        monitor_connectivity_with(app, MonitorTiming{.probe_timeout = 1s, .wait = 10ms});
        finished = true;
        // Queued behind the monitor's own window messages, so they are handled first.
        (void)app.run_on_main_thread([app] { app.request_exit(0); });
      });
      return {};
    });
    auto built = fw::testing::build_headless(std::move(builder));
    EXPECT_TRUE(built.has_value()) << built.error();
    if (!built) return outcome;
    // A monitor that never returns ends the test instead of hanging it.
    fw::testing::run_until_exit(built->app, {}, 30s);
    outcome.finished = finished;
    for (auto& window : built->backend->windows()) {
      if (window.label == "main") outcome.main_window = window;
    }
    // Capture is restored before the lines are read, so they include everything the run wrote.
    captured.restore();
    outcome.lines = captured.lines();
    return outcome;
  }

  // Answers 503 to the first `failures` requests and 200 afterwards.
  std::unique_ptr<LocalServer> service_down_for(int failures) {
    // Shared, so every copy of the handler counts on one counter. fetch_add returns the previous
    // count: with failures = 4, requests 0-3 get 503 and later ones get 200.
    auto answered = std::make_shared<std::atomic<int>>(0);
    auto server = serve(
        [failures, answered](const ReceivedRequest&) { return status(answered->fetch_add(1) < failures ? 503 : 200); });
    // run() relies on this variable to point the monitor at the server. The fixture holds it so it
    // outlives the run.
    app_url_ = std::make_unique<ScopedEnv>("DESKTOP_APP_URL", server->url());
    return server;
  }

  fw::http::testing::NoProxyEnvironment direct_;
  std::unique_ptr<ScopedEnv> app_url_;
};

TEST_F(Monitor, ReachableAtStartProbesOnceAndTouchesNothing) {
  auto server = service_down_for(0);
  const Outcome outcome = run(true);
  ASSERT_TRUE(outcome.finished);
  // Up from the start: one HEAD request, the window keeps only the app URL, and nothing is logged.
  EXPECT_EQ(server->request_count(), 1u);
  EXPECT_EQ(server->requests()[0].method, "HEAD");
  ASSERT_TRUE(outcome.main_window.has_value());
  EXPECT_THAT(outcome.main_window->history, ::testing::ElementsAre(server->url()));
  EXPECT_THAT(outcome.lines, ::testing::IsEmpty());
}

TEST_F(Monitor, ShowsTheOfflinePageOnceAndReturnsWhenTheServiceAnswers) {
  constexpr int kFailedProbes = 4;
  auto server = service_down_for(kFailedProbes);
  const Outcome outcome = run(true);
  ASSERT_TRUE(outcome.finished);
  // The first probe, the failed ones after it, and the one that succeeded.
  EXPECT_EQ(server->request_count(), static_cast<std::size_t>(kFailedProbes + 1));
  for (const auto& request : server->requests()) EXPECT_EQ(request.method, "HEAD");
  ASSERT_TRUE(outcome.main_window.has_value());
  // The app URL, then the offline page once despite four failures, then the app URL again.
  EXPECT_THAT(outcome.main_window->history, ::testing::ElementsAre(server->url(), kOfflinePage, server->url()));
  EXPECT_THAT(outcome.lines, ::testing::ElementsAre(kStartupLine));
}

TEST_F(Monitor, WithoutAMainWindowKeepsProbingAndFailsSilently) {
  auto server = service_down_for(3);
  const Outcome outcome = run(false);
  ASSERT_TRUE(outcome.finished);
  // Three failed probes plus one success make four requests, and the startup line is still logged
  // without a window.
  EXPECT_EQ(server->request_count(), 4u);
  EXPECT_FALSE(outcome.main_window.has_value());
  EXPECT_THAT(outcome.lines, ::testing::ElementsAre(kStartupLine));
}

}  // namespace
}  // namespace orvane
