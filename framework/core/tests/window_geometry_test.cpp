// Window geometry through the headless backend: queries from any thread, the events
// plugins hear, and the per-user configuration directory.

#include <framework/app.h>
#include <framework/backends/headless.h>
#include <framework/paths.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

namespace {

using fw::AppHandle;
using fw::PhysicalPosition;
using fw::PhysicalSize;
using fw::WindowEvent;
using testing::ElementsAre;

class EventLog final : public fw::Plugin {
 public:
  std::string_view name() const override { return "event-log"; }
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
  std::mutex mutex;
  std::vector<std::string> lines;
};

struct Harness {
  fw::headless::HeadlessBackend* backend = nullptr;
  EventLog* log = nullptr;
  std::optional<fw::App> app;

  explicit Harness(fw::headless::Options options = {}) {
    auto owned = std::make_unique<fw::headless::HeadlessBackend>(std::move(options));
    backend = owned.get();
    auto plugin = std::make_unique<EventLog>();
    log = plugin.get();
    fw::Builder builder;
    builder.plugin(std::move(plugin));
    builder.setup([](AppHandle handle) -> fw::Result<> {
      fw::WindowBuilder window;
      window.label = "main";
      window.initial_url = *url::parse("https://example.com/");
      window.inner_size = {640, 480};
      auto created = handle.create_window(std::move(window));
      if (!created) return std::unexpected(created.error());
      return {};
    });
    auto built = builder.build({}, std::move(owned));
    EXPECT_TRUE(built) << built.error();
    app.emplace(std::move(*built));
  }
};

TEST(WindowGeometry, QueriesFromAWorkerWaitForTheMainThreadsAnswer) {
  fw::headless::Options options;
  options.monitors = {fw::Monitor{.position = {0, 0}, .size = {2560, 1440}, .scale_factor = 2},
                      fw::Monitor{.position = {2560, 0}, .size = {1920, 1080}, .scale_factor = 1}};
  options.new_window_position = {40, 30};
  Harness h(options);
  std::map<std::string, std::string> seen;
  h.app->run_until_exit([&](const AppHandle& handle, const fw::RunEvent& event) {
    if (event.kind != fw::RunEvent::Kind::Ready) return;
    std::thread([&seen, handle] {
      auto window = handle.window("main");
      auto size = window->inner_size();
      seen["size"] = size ? std::to_string(size->width) + "x" + std::to_string(size->height) : size.error();
      auto position = window->outer_position();
      seen["position"] = position ? std::to_string(position->x) + "," + std::to_string(position->y) : position.error();
      seen["maximized"] = window->is_maximized().value() ? "yes" : "no";
      (void)window->maximize();  // queued; the next query is answered after it
      seen["then maximized"] = window->is_maximized().value() ? "yes" : "no";
      auto monitors = handle.available_monitors();
      seen["monitors"] = std::to_string(monitors ? monitors->size() : 0);
      handle.request_exit(0);
    }).detach();
  });
  // 640 x 480 logical units on a monitor of scale 2.
  EXPECT_EQ(seen["size"], "1280x960");
  EXPECT_EQ(seen["position"], "40,30");
  EXPECT_EQ(seen["maximized"], "no");
  EXPECT_EQ(seen["then maximized"], "yes");
  EXPECT_EQ(seen["monitors"], "2");
}

TEST(WindowGeometry, PluginsHearMovesResizesAndACloseRequestBeforeTheWindowCloses) {
  Harness h;
  h.app->run_until_exit([&](const AppHandle&, const fw::RunEvent& event) {
    if (event.kind != fw::RunEvent::Kind::Ready) return;
    h.backend->inject_window_change("main", [](fw::headless::WindowRecord& w) { w.position = {5, 6}; });
    h.backend->inject_window_change("main", [](fw::headless::WindowRecord& w) { w.size = {700, 500}; });
    h.backend->inject_window_change("main", [](fw::headless::WindowRecord& w) { w.visible = false; });
    h.backend->inject_close_request("main");
  });
  EXPECT_THAT(h.log->lines, ElementsAre("main moved 5,6", "main resized 700x500", "main close requested, open 1"));
}

TEST(WindowGeometry, WithoutPositionsTheQueryFailsAndMovesGoUnreported) {
  fw::headless::Options options;
  options.positions_available = false;
  Harness h(options);
  std::string answer;
  h.app->run_until_exit([&](const AppHandle& handle, const fw::RunEvent& event) {
    if (event.kind != fw::RunEvent::Kind::Ready) return;
    auto window = handle.window("main");
    auto position = window->outer_position();
    auto moved = window->set_position({1, 2});
    answer = (position ? "a position" : position.error()) + " / " + (moved ? "moved" : moved.error());
    h.backend->inject_window_change("main", [](fw::headless::WindowRecord& w) { w.position = {5, 6}; });
    handle.request_exit(0);
  });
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
    auto dir = fw::config_dir_for("com.example.app", [&](const char* name) -> const char* {
      return std::string_view(name) == "XDG_CONFIG_HOME" ? c.xdg_config_home : c.home;
    });
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(dir->string(), c.expected);
  }
  for (const char* identifier : {"", "..", "a/b"})
    EXPECT_FALSE(fw::config_dir_for(identifier, [](const char*) { return "/home/u"; })) << identifier;
}

}  // namespace
