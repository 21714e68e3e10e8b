// Start-up through the headless backend: the plugins, the setup hook, the main window
// and the start-up tasks, and the context thread.

#include "main_window.h"
#include "offline_page.h"
#include "startup.h"

#include <pthread.h>
#include <unistd.h>

#include <framework/backends/headless.h>
#include <framework/backends/headless/running_app.h>
#include <orvane/context.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <latch>

#include <orvane/testing/stderr_capture.h>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Nothing listens there, so the connectivity probe fails at once and nothing leaves the machine.
constexpr const char* kTestAppUrl = "http://127.0.0.1:9/";

// The shipped context, with an identifier of this test process so that the
// single-instance socket and per-user files are its own.
fw::AppContext test_context() {
  fw::AppContext context = orvane::build_app_context(orvane::make_asset_table());
  context.settings.identifier = "com.orvane.startup-test-" + std::to_string(::getpid());
  return context;
}

std::size_t count_actions(const fw::headless::HeadlessBackend& backend, std::string_view prefix) {
  const auto actions = backend.actions();
  return static_cast<std::size_t>(
      std::ranges::count_if(actions, [&](const std::string& line) { return line.starts_with(prefix); }));
}

struct Startup : testing::Test {
  fw::headless::HeadlessBackend* backend = nullptr;
  // The window-state file of these runs.
  std::filesystem::path config_home =
      std::filesystem::temp_directory_path() / ("orvane-startup-test-" + std::to_string(::getpid()));

  void SetUp() override {
    ::setenv("DESKTOP_APP_URL", kTestAppUrl, 1);
    ::setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("DESKTOP_APP_URL");
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(config_home);
  }

  fw::App build(fw::Builder builder) {
    auto built = fw::testing::build_headless(std::move(builder), test_context());
    EXPECT_TRUE(built) << built.error();
    backend = built->backend;
    return std::move(built->app);
  }

  // The loop on a thread of its own; stops the test when the build fails.
  std::unique_ptr<fw::testing::RunningApp> start(fw::Builder builder) {
    auto running = fw::testing::RunningApp::start(std::move(builder), {.context = test_context()});
    EXPECT_TRUE(running) << running.error();
    if (!running) return nullptr;
    backend = &(*running)->backend();
    return std::move(*running);
  }
};

TEST_F(Startup, RegistersTheSixPluginsInOrderAndOpensTheMainWindowBeforeTheReadyEvent) {
  fw::App app = build(orvane::make_builder());
  std::vector<std::string> names;
  for (const fw::Plugin* plugin : app.handle().plugins()) names.emplace_back(plugin->name());
  EXPECT_THAT(names, ElementsAre("dialog", "opener", "single-instance", "deep-link", "window-state", "updater"));

  bool window_at_ready = false;
  std::size_t windows_at_ready = 0;
  const int code = fw::testing::run_until_exit(app, [&](const fw::AppHandle& handle, const fw::RunEvent& event) {
    if (event.kind != fw::RunEvent::Kind::Ready) return;
    window_at_ready = handle.window("main").has_value();
    windows_at_ready = count_actions(*backend, "create-window");
    handle.request_exit(0);
  });

  EXPECT_EQ(code, 0);
  EXPECT_TRUE(window_at_ready);
  EXPECT_EQ(windows_at_ready, 1u);
  const auto windows = backend->windows();
  ASSERT_EQ(windows.size(), 1u);
  const auto& main = windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Orvane");
  EXPECT_EQ(main.inner_size, (fw::LogicalSize{1280, 800}));
  EXPECT_EQ(main.min_inner_size, (fw::LogicalSize{1024, 700}));
  EXPECT_EQ(main.user_agent, "Mozilla/5.0 (compatible; OrvaneDesktop/1.0)");
  ASSERT_FALSE(main.history.empty());
  EXPECT_EQ(main.history.front(), kTestAppUrl);
}

// Start-up tasks that note whether the main window existed when they began.
std::atomic<int> tasks_started{0};
std::atomic<int> tasks_that_found_the_window{0};
void probe_task(const fw::AppHandle& app) {
  if (app.window("main")) ++tasks_that_found_the_window;
  ++tasks_started;
}

TEST_F(Startup, TasksStartOnlyOnceTheMainWindowExists) {
  tasks_started = 0;
  tasks_that_found_the_window = 0;
  constexpr orvane::StartupTask probes[] = {probe_task, probe_task, probe_task};
  fw::Builder builder = orvane::make_builder();
  builder.setup([&](fw::AppHandle app) { return orvane::setup_shell_with(std::move(app), probes); });
  auto running = start(std::move(builder));
  ASSERT_TRUE(running);
  // Waited for off the loop, so that the tasks may need it.
  EXPECT_TRUE(running->wait_until([] { return tasks_started >= 3; })) << "the start-up tasks did not all start";
  running->stop();
  EXPECT_EQ(tasks_started, 3);
  EXPECT_EQ(tasks_that_found_the_window, 3);
}

TEST_F(Startup, TheMainWindowIsCreatedOnceAndOperatedByLabel) {
  fw::Builder builder = orvane::make_builder();
  std::vector<std::string> results;
  builder.setup([&](fw::AppHandle app) -> fw::Result<> {
    const auto missing = orvane::navigate_to_app(app);
    results.push_back(missing ? "ok" : missing.error());
    for (int i = 0; i < 2; ++i) {
      const auto created = orvane::create_main_window(app);
      results.push_back(created ? "ok" : created.error());
    }
    return {};
  });
  auto running = start(std::move(builder));
  ASSERT_TRUE(running);
  running->on_loop([](const fw::AppHandle& handle) {
    orvane::focus_main_window(handle);  // from the main thread: at once
  });
  orvane::focus_main_window(running->handle());  // from a worker: queued, same order
  (void)orvane::navigate_to_app(running->handle());
  running->drain();
  running->stop();

  EXPECT_THAT(results, ElementsAre("Main window is unavailable", "ok", "ok"));
  ASSERT_EQ(backend->windows().size(), 1u);
  // The window-state plugin shows and focuses the new window first.
  EXPECT_THAT(backend->windows()[0].operations,
              ElementsAre("show", "focus", "show", "unminimize", "focus", "show", "unminimize", "focus"));
  EXPECT_EQ(count_actions(*backend, "navigate main " + std::string(kTestAppUrl)), 1u);
}

// A page that takes the window down at every load: two reloads, then the offline page and
// one line; a load that the window did not make itself (Retry) starts the count again.
TEST_F(Startup, AMainWindowThatKeepsLosingItsPageGivesUpForTheOfflinePage) {
  fw::Builder builder;
  builder.setup([](fw::AppHandle app) { return orvane::create_main_window(app); });
  StderrCapture captured;
  auto running = start(std::move(builder));
  ASSERT_TRUE(running);
  const auto lose_page = [&](int times) {
    for (int i = 0; i < times; ++i) {
      backend->inject_page_loss("main");
      running->drain();
    }
  };
  lose_page(3);
  const auto given_up = backend->window("main");
  (void)orvane::navigate_to_app(running->handle());  // Retry
  lose_page(3);
  running->stop();
  captured.restore();

  const std::string app = kTestAppUrl;
  const std::string offline(orvane::kOfflinePageUrl);
  ASSERT_TRUE(given_up);
  EXPECT_THAT(given_up->history, ElementsAre(app, app, app, offline));
  EXPECT_THAT(backend->windows()[0].history, ElementsAre(app, app, app, offline, app, app, app, offline));
  const std::string line =
      "[orvane-desktop][deep-link][webview] page lost 3 times within a minute; showing the offline page";
  EXPECT_THAT(captured.lines(), ElementsAre(line, line));
}

TEST(NavigateToApp, ReportsAnApplicationUrlThatDoesNotParseBeforeLookingForTheWindow) {
  fw::Builder builder;
  auto app = builder.build({}, std::make_unique<fw::headless::HeadlessBackend>());
  ASSERT_TRUE(app);
  ::setenv("DESKTOP_APP_URL", "", 1);
  EXPECT_EQ(orvane::navigate_to_app(app->handle()).error(), "relative URL without a base");
  ::unsetenv("DESKTOP_APP_URL");
  orvane::focus_main_window(app->handle());  // no window: nothing happens
}

TEST_F(Startup, AMainWindowThatCannotBeCreatedFailsTheSetupFatally) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // earlier tests left runtime workers behind
  EXPECT_EXIT(
      {
        // The setup hook alone: a fatal stop leaves a single-instance socket behind.
        fw::Builder builder;
        builder.setup(orvane::setup_shell);
        fw::App app = build(std::move(builder));
        backend->set_window_creation_error("the display went away");
        fw::testing::run_until_exit(app);
      },
      testing::ExitedWithCode(101), HasSubstr("the display went away"));
}

TEST(ContextThread, RunsWithItsStackAndNameAndHandsTheResultBack) {
  std::size_t stack = 0;
  char name[32] = {};
  auto built = orvane::run_on_context_thread([&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    pthread_getname_np(pthread_self(), name, sizeof name);
    fw::AppContext context;
    context.settings.product_name = "built on the thread";
    return context;
  });
  ASSERT_TRUE(built);
  ASSERT_TRUE(built->has_value());
  EXPECT_EQ((*built)->settings.product_name, "built on the thread");
  EXPECT_GE(stack, orvane::kContextThreadStack);
  EXPECT_EQ(std::string(name), orvane::kContextThreadName.substr(0, 15));
}

TEST(ContextThread, AConstructionThatStopsReportsWhereAndLeavesNoContext) {
  StderrCapture captured;
  auto built = orvane::run_on_context_thread([]() -> fw::AppContext {
    orvane::stop_context_construction("parsing the package version", "unexpected character");
  });
  captured.restore();
  ASSERT_TRUE(built);
  EXPECT_FALSE(built->has_value());
  EXPECT_THAT(captured.text(), HasSubstr("parsing the package version failed: unexpected character (at "));
  EXPECT_THAT(captured.text(), HasSubstr("startup_integration_test.cpp:"));
}

}  // namespace
