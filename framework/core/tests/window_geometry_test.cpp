// Window geometry through the headless backend: queries from any thread, the events
// plugins hear, and the per-user configuration directory.

#include <framework/app.h>
#include <framework/backends/headless.h>
#include <framework/backends/headless/running_app.h>
#include <framework/paths.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace {

using fw::AppHandle;
using fw::PhysicalPosition;
using fw::PhysicalSize;
using fw::WindowEvent;
using testing::ElementsAre;

// Turns each window event into one text line, so tests can compare both the order and the content
// of what a plugin hears.
class EventLog final : public fw::Plugin {
 public:
  std::string_view name() const override { return "event-log"; }
  // The line is built before taking the lock, so only the push is serialised; events arrive on the
  // loop thread, not the test's.
  void on_window_event(const AppHandle& app, const fw::Window& window, const WindowEvent& event) override {
    std::string line = window.label() + " ";
    switch (event.kind) {
      case WindowEvent::Kind::Resized:
        line += "resized " + std::to_string(event.size.width) + "x" + std::to_string(event.size.height);
        break;
      case WindowEvent::Kind::Moved:
        line += "moved " + std::to_string(event.position.x) + "," + std::to_string(event.position.y);
        break;
      case WindowEvent::Kind::CloseRequested:
        // The window is still there to be asked.
        line += "close requested, open " + std::to_string(app.window(window.label()).has_value());
        break;
    }
    std::lock_guard lock(mutex);
    lines.push_back(line);
  }
  // Guards lines against the callback's pushes; the tests read lines only after the loop has
  // exited or drained.
  std::mutex mutex;
  std::vector<std::string> lines;
};

// A running application with the event log and one window "main" of 640 x 480.
struct Harness {
  // Raw pointers into objects the running app holds; usable only while app is alive.
  fw::headless::HeadlessBackend* backend = nullptr;
  EventLog* log = nullptr;
  std::unique_ptr<fw::testing::RunningApp> app;

  // If start fails, the failure is recorded and app stays null, so each test must assert on h.app
  // before touching backend or log.
  explicit Harness(fw::headless::Options options = {}) {
    auto plugin = std::make_unique<EventLog>();
    log = plugin.get();
    fw::Builder builder;
    builder.plugin(std::move(plugin));
    // The setup step creates the single window and passes on any creation error, which makes the
    // start itself fail.
    builder.setup([](AppHandle handle) -> fw::Result<> {
      fw::WindowBuilder window;
      window.label = "main";
      window.initial_url = *url::parse("https://example.com/");
      window.inner_size = {640, 480};
      auto created = handle.create_window(std::move(window));
      if (!created) return std::unexpected(created.error());
      return {};
    });
    auto running = fw::testing::RunningApp::start(std::move(builder), {.backend = std::move(options)});
    if (!running) {
      ADD_FAILURE() << running.error();
      return;
    }
    app = std::move(*running);
    backend = &app->backend();
  }
};

TEST(WindowGeometry, QueriesFromAWorkerWaitForTheMainThreadsAnswer) {
  fw::headless::Options options;
  options.monitors = {fw::Monitor{.position = {0, 0}, .size = {2560, 1440}, .scale_factor = 2},
                      fw::Monitor{.position = {2560, 0}, .size = {1920, 1080}, .scale_factor = 1}};
  options.new_window_position = {40, 30};
  Harness h(options);
  ASSERT_TRUE(h.app);
  std::map<std::string, std::string> seen;
  // This thread is a worker: the loop runs on its own.
  const AppHandle handle = h.app->handle();
  // Each query below must cross to the loop thread and block here until it answers.
  ASSERT_FALSE(handle.is_main_thread());
  auto window = handle.window("main");
  auto size = window->inner_size();
  seen["size"] = size ? std::to_string(size->width) + "x" + std::to_string(size->height) : size.error();
  auto position = window->outer_position();
  seen["position"] = position ? std::to_string(position->x) + "," + std::to_string(position->y) : position.error();
  // value() throws if the query failed, which fails the test instead of recording a string.
  seen["maximized"] = window->is_maximized().value() ? "yes" : "no";
  (void)window->maximize();  // queued; the next query is answered after it
  seen["then maximized"] = window->is_maximized().value() ? "yes" : "no";
  auto monitors = handle.available_monitors();
  // A failed query records zero, so it shows up as a count mismatch.
  seen["monitors"] = std::to_string(monitors ? monitors->size() : 0);
  // 640 x 480 logical units on a monitor of scale 2.
  EXPECT_EQ(seen["size"], "1280x960");
  EXPECT_EQ(seen["position"], "40,30");
  EXPECT_EQ(seen["maximized"], "no");
  EXPECT_EQ(seen["then maximized"], "yes");
  EXPECT_EQ(seen["monitors"], "2");
}

TEST(WindowGeometry, PluginsHearMovesResizesAndACloseRequestBeforeTheWindowCloses) {
  Harness h;
  ASSERT_TRUE(h.app);
  // Each injected change is expected to yield at most one event, in order; hiding the window
  // yields none, as the expected lines show.
  h.backend->inject_window_change("main", [](fw::headless::WindowRecord& w) { w.position = {5, 6}; });
  h.backend->inject_window_change("main", [](fw::headless::WindowRecord& w) { w.size = {700, 500}; });
  h.backend->inject_window_change("main", [](fw::headless::WindowRecord& w) { w.visible = false; });
  h.backend->inject_close_request("main");
  // Needs the close request to have closed the only window and ended the loop with code 0.
  ASSERT_EQ(h.app->wait_for_exit(), 0) << "the loop did not end once its only window closed";
  // "open 1" is has_value() printed as an integer: the window still existed when the plugin heard
  // the request.
  EXPECT_THAT(h.log->lines, ElementsAre("main moved 5,6", "main resized 700x500", "main close requested, open 1"));
}

TEST(WindowGeometry, WithoutPositionsTheQueryFailsAndMovesGoUnreported) {
  fw::headless::Options options;
  options.positions_available = false;
  Harness h(options);
  ASSERT_TRUE(h.app);
  // The lambda gets the app handle, and its string result comes back as answer.
  const std::string answer = h.app->on_loop([&](const AppHandle& handle) {
    auto window = handle.window("main");
    auto position = window->outer_position();
    auto moved = window->set_position({1, 2});
    // With positions unavailable, this injected move must not reach the plugin.
    h.backend->inject_window_change("main", [](fw::headless::WindowRecord& w) { w.position = {5, 6}; });
    return (position ? "a position" : position.error()) + " / " + (moved ? "moved" : moved.error());
  });
  h.app->drain();  // the move has been handled
  EXPECT_EQ(answer, "window positions are not available / window positions are not available");
  EXPECT_TRUE(h.log->lines.empty());
}

TEST(ConfigDir, FollowsTheXdgRules) {
  struct Case {
    const char* xdg_config_home;
    const char* home;
    std::string expected;  // or the error
  };
  const Case cases[] = {
      {"/xdg", "/home/u", "/xdg/com.example.app"},
      {nullptr, "/home/u", "/home/u/.config/com.example.app"},
      {"", "/home/u", "/home/u/.config/com.example.app"},
      {"relative/dir", "/home/u", "/home/u/.config/com.example.app"},  // relative values are invalid
  };
  for (const Case& c : cases) {
    // The lookup gives the case's XDG_CONFIG_HOME for that name and HOME for any other name asked.
    auto dir = fw::config_dir_for("com.example.app", [&](const char* name) -> const char* {
      return std::string_view(name) == "XDG_CONFIG_HOME" ? c.xdg_config_home : c.home;
    });
    // An absolute XDG_CONFIG_HOME is used as given; null, empty and relative values all fall back
    // to HOME/.config, each joined with the identifier.
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(dir->string(), c.expected);
  }
  // An empty identifier, a parent reference or one containing a slash is refused whatever the
  // environment holds.
  for (const char* identifier : {"", "..", "a/b"})
    EXPECT_FALSE(fw::config_dir_for(identifier, [](const char*) { return "/home/u"; })) << identifier;
}

}  // namespace
