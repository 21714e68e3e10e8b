/*
 * Tests show_offline_page on the headless backend. The helper creates windows with the given
 * labels, all at one page, and starts the application. It calls the function either on the loop or
 * from the test thread, stops the application, and returns the result with every window's history.
 * The tests expect only the window labelled exactly "main" to navigate to the embedded offline
 * page.
 */
#include "offline_page.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <framework/backends/headless.h>
#include <framework/backends/headless/running_app.h>

namespace {

// Runs an application on the headless backend with the given windows, calls
// show_offline_page once the loop is ready (from `caller`), and reports what happened.
struct Outcome {
  fw::Result<> result;
  std::vector<fw::headless::WindowRecord> windows;
};

enum class Caller { MainThread, OtherThread };

Outcome show_with_windows(std::vector<std::string> labels, Caller caller = Caller::MainThread) {
  fw::Builder builder;
  builder.setup([labels](fw::AppHandle app) -> fw::Result<> {
    for (const auto& label : labels) {
      fw::WindowBuilder window;
      window.label = label;
      window.initial_url = *url::parse("https://app.example/");
      if (auto created = app.create_window(std::move(window)); !created) return std::unexpected(created.error());
    }
    return {};
  });
  auto running = fw::testing::RunningApp::start(std::move(builder));
  EXPECT_TRUE(running) << (running ? "" : running.error());

  // Starts as a "not called" error, so a start that failed never looks like success.
  Outcome outcome{std::unexpected(std::string("not called")), {}};
  if (!running) return outcome;
  if (caller == Caller::MainThread) {
    // Runs show_offline_page on the loop's own thread.
    outcome.result = (*running)->on_loop([](const fw::AppHandle& handle) { return orvane::show_offline_page(handle); });
  } else {
    // This thread waits for the loop to run the navigation.
    outcome.result = orvane::show_offline_page((*running)->handle());
  }
  (*running)->stop();
  // Histories are read after stop, so they are final.
  outcome.windows = (*running)->backend().windows();
  return outcome;
}

TEST(ShowOfflinePage, NavigatesTheMainWindowToTheEmbeddedPage) {
  for (const auto caller : {Caller::MainThread, Caller::OtherThread}) {
    SCOPED_TRACE(caller == Caller::MainThread ? "from the main thread" : "from another thread");
    // "other" comes first to show the choice goes by label, not by position.
    const auto outcome = show_with_windows({"other", "main"}, caller);
    ASSERT_TRUE(outcome.result) << outcome.result.error();
    ASSERT_EQ(outcome.windows.size(), 2u);
    EXPECT_EQ(outcome.windows[0].history, (std::vector<std::string>{"https://app.example/"}));
    EXPECT_EQ(outcome.windows[1].label, "main");
    EXPECT_EQ(outcome.windows[1].history,
              (std::vector<std::string>{"https://app.example/", "shell://localhost/offline.html"}));
  }
}

TEST(ShowOfflinePage, FailsWithoutAMainWindowAndNavigatesNothing) {
  // No windows at all, and "Main" differing only in case: both fail the same way.
  for (const auto& labels : {std::vector<std::string>{}, std::vector<std::string>{"Main", "settings"}}) {
    const auto outcome = show_with_windows(labels);
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error(), "Main window is unavailable");
    for (const auto& window : outcome.windows) {
      EXPECT_EQ(window.history, (std::vector<std::string>{"https://app.example/"})) << window.label;
    }
  }
}

}  // namespace
