// The plugin through the headless backend: what it applies to a new window, what it
// tracks, what it writes at exit, and its page commands.

#include <framework/plugins/window_state.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <framework/acl/test_grants.h>
#include <framework/app.h>
#include <framework/backends/headless.h>
#include <framework/backends/headless/running_app.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "bounded_child.h"

namespace {

namespace fs = std::filesystem;
using fw::AppHandle;
using fw::Monitor;
using fw::headless::HeadlessBackend;
using fw::headless::WindowRecord;
using fw::plugins::window_state::parse_state_file;
using fw::plugins::window_state::SavedWindowState;
using fw::plugins::window_state::serialize_state_file;
using fw::plugins::window_state::StateCache;
using fw::plugins::window_state::WindowStatePlugin;
using testing::ElementsAre;

constexpr std::string_view kIdentifier = "com.orvane.window-state-test";
const Monitor kLeft{.position = {0, 0}, .size = {1920, 1080}, .scale_factor = 1};
const Monitor kRight{.position = {1920, 0}, .size = {1920, 1080}, .scale_factor = 1};

// What one run of an application saw: the main window's backend record and the
// page-call answers, in order.
struct Outcome {
  WindowRecord main;
  std::vector<std::string> answers;
  std::string file_before_exit;
};

class WindowState : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("window-state-plugin-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir_);
  }

  fs::path file() const { return dir_ / kIdentifier / ".window-state.json"; }
  void write_file(std::string_view text) const {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string read_file() const {
    if (!fs::is_regular_file(file())) return {};  // a FIFO there would hang the test
    std::ifstream in(file(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::optional<StateCache> saved() const { return parse_state_file(read_file()); }

  // One application with a main window of 1280 x 800 at (100, 50). Once it is ready,
  // `script` runs on the loop and queues what the user does; the user then closes the
  // window and the application exits. Page calls go through `calls`.
  Outcome run(std::function<void(HeadlessBackend&)> script = {}, std::vector<Monitor> monitors = {kLeft, kRight},
              bool positions_available = true, std::vector<std::pair<std::string, nlohmann::json>> calls = {}) {
    fw::testing::RunningApp::Options options;
    options.backend.monitors = std::move(monitors);
    options.backend.new_window_position = {100, 50};
    options.backend.positions_available = positions_available;
    fw::Builder builder;
    builder.plugin(std::make_unique<WindowStatePlugin>());
    builder.setup([](AppHandle app) -> fw::Result<> {
      fw::WindowBuilder window;
      window.label = "main";
      window.initial_url = *url::parse("shell://localhost/index.html");
      window.inner_size = {1280, 800};
      auto created = app.create_window(std::move(window));
      if (!created) return std::unexpected(created.error());
      return {};
    });
    options.context.settings.identifier = kIdentifier;
    options.context.permission_authority = fw::acl::testing::grant_to_local_pages(
        {"plugin:window-state|save_window_state", "plugin:window-state|restore_state", "plugin:window-state|filename"});
    auto app = fw::testing::RunningApp::start(std::move(builder), std::move(options));
    Outcome outcome;
    if (!app) {
      ADD_FAILURE() << app.error();
      return outcome;
    }
    HeadlessBackend& backend = (*app)->backend();
    std::vector<std::future<fw::headless::PageCallAnswer>> answers;
    (*app)->on_loop([&](const AppHandle&) {
      if (script) script(backend);
      for (auto& [command, args] : calls)
        answers.push_back(backend.inject_page_call("main", "plugin:window-state|" + command, args,
                                                   std::string(fw::acl::testing::kLocalPage)));
      backend.inject([&] {
        outcome.main = *backend.window("main");
        outcome.file_before_exit = read_file();
      });
      backend.inject_close_request("main");
    });
    EXPECT_EQ((*app)->wait_for_exit(), 0) << "the application did not end once its window closed";
    for (auto& answer : answers) {
      const auto got = answer.get();
      outcome.answers.push_back((got.resolved ? "ok " : "rejected ") + got.value.dump());
    }
    return outcome;
  }

  fs::path dir_;
};

// The window-manager actions a test scripts.
void user_moves(HeadlessBackend& backend, fw::PhysicalPosition to) {
  backend.inject_window_change("main", [to](WindowRecord& w) { w.position = to; });
}
void user_resizes(HeadlessBackend& backend, fw::PhysicalSize to) {
  backend.inject_window_change("main", [to](WindowRecord& w) { w.size = to; });
}
void user_maximizes(HeadlessBackend& backend) {
  backend.inject([&backend] { (void)backend.maximize("main"); });
}

SavedWindowState state(std::uint32_t width, std::uint32_t height, std::int32_t x, std::int32_t y, std::int32_t prev_x,
                       std::int32_t prev_y, bool maximized = false) {
  return SavedWindowState{.width = width,
                          .height = height,
                          .x = x,
                          .y = y,
                          .prev_x = prev_x,
                          .prev_y = prev_y,
                          .maximized = maximized,
                          .visible = true,
                          .decorated = true,
                          .fullscreen = false};
}

TEST_F(WindowState, AFirstRunRecordsTheWindowAndTheNextRunAppliesWhatTheUserLeft) {
  const Outcome first = run([](HeadlessBackend& b) {
    user_moves(b, {300, 200});
    user_resizes(b, {1400, 900});
  });
  // Nothing saved yet: the window is captured as it is, then shown and focused.
  EXPECT_THAT(first.main.operations, ElementsAre("show", "focus"));
  EXPECT_EQ(saved(), (StateCache{{"main", state(1400, 900, 300, 200, 100, 50)}}));

  const Outcome second = run();
  EXPECT_THAT(second.main.operations, ElementsAre("set-decorations true", "set-position 300,200", "set-size 1400x900",
                                                  "set-fullscreen false", "show", "focus"));
  EXPECT_EQ(second.main.position, (fw::PhysicalPosition{300, 200}));
  // Applying is not a move by the user: the earlier position stays the earlier one.
  EXPECT_EQ(saved(), (StateCache{{"main", state(1400, 900, 300, 200, 100, 50)}}));
}

TEST_F(WindowState, AMaximisedWindowSavesItsEarlierGeometryAndComesBackThereMaximised) {
  run([](HeadlessBackend& b) {
    user_moves(b, {300, 200});
    user_maximizes(b);  // to (0, 0) at 1920 x 1080
  });
  EXPECT_EQ(saved(), (StateCache{{"main", state(1280, 800, 0, 0, 300, 200, true)}}));

  const Outcome second = run();
  EXPECT_THAT(second.main.operations, ElementsAre("set-decorations true", "set-position 300,200", "set-size 1280x800",
                                                  "maximize", "set-fullscreen false", "show", "focus"));
  EXPECT_TRUE(second.main.maximized);
  EXPECT_EQ(saved(), (StateCache{{"main", state(1280, 800, 0, 0, 300, 200, true)}}));

  // A window manager whose maximise comes as two moves: the frame settles once its
  // border has gone. The same moves of the window restored maximised keep it too.
  const auto settling_maximise = [](HeadlessBackend& b) {
    b.inject_window_change("main", [](WindowRecord& w) {
      w.maximized = true;
      w.position = {-1, -1};
      w.size = {1920, 1061};
    });
    user_moves(b, {0, 0});
  };
  fs::remove(file());
  run([&](HeadlessBackend& b) {
    user_moves(b, {300, 200});
    settling_maximise(b);
  });
  EXPECT_EQ(saved(), (StateCache{{"main", state(1280, 800, 0, 0, 300, 200, true)}}));
  run(settling_maximise);
  EXPECT_EQ(saved(), (StateCache{{"main", state(1280, 800, 0, 0, 300, 200, true)}}));
}

TEST_F(WindowState, AWindowMinimisedAtQuitKeepsItsEarlierGeometry) {
  run([](HeadlessBackend& b) {
    user_moves(b, {300, 200});
    b.inject_window_change("main", [](WindowRecord& w) {
      w.minimized = true;
      w.position = {-32000, -32000};
      w.size = {160, 28};
    });
  });
  EXPECT_EQ(saved(), (StateCache{{"main", state(1280, 800, 300, 200, 100, 50)}}));
}

TEST_F(WindowState, APositionOnAMonitorThatIsGoneIsNotAppliedWhileSizeAndFlagsAre) {
  run([](HeadlessBackend& b) { user_moves(b, {2500, 100}); });  // on the right-hand monitor
  const Outcome second = run({}, {kLeft});
  EXPECT_THAT(second.main.operations,
              ElementsAre("set-decorations true", "set-size 1280x800", "set-fullscreen false", "show", "focus"));
  EXPECT_EQ(second.main.position, (fw::PhysicalPosition{100, 50}));  // where the window manager put it
}

TEST_F(WindowState, ACornerOnTheMonitorsLeftOrTopEdgeCountsButNotOnItsRightOrBottomEdge) {
  struct Case {
    std::int32_t x, y;
    bool applied;
  };
  // A 1280 x 800 window against one 1920 x 1080 monitor at (0, 0).
  const Case cases[] = {{-1280, -800, true}, {-1281, 0, false}, {1919, 1079, true}, {1920, 0, false}, {0, 1080, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    write_file(serialize_state_file({{"main", state(1280, 800, c.x, c.y, 0, 0)}}));
    const Outcome outcome = run({}, {kLeft});
    EXPECT_EQ(outcome.main.position == (fw::PhysicalPosition{c.x, c.y}), c.applied);
  }
}

TEST_F(WindowState, RecordsOfOtherLabelsAreWrittenBackUnchangedAndExtraKeysDropped) {
  const SavedWindowState other = state(640, 480, -700, 10, 3, 4, true);
  write_file(R"({"other":[640,480,-700,10,3,4,true,true,true,false],)"
             R"("main":{"width":1000,"height":700,"x":20,"y":30,"prev_x":0,"prev_y":0,"maximized":false,)"
             R"("visible":true,"decorated":true,"fullscreen":false,"zoom":1.5}})");
  run();
  EXPECT_EQ(saved(), (StateCache{{"main", state(1000, 700, 20, 30, 0, 0)}, {"other", other}}));
  EXPECT_EQ(read_file().find("zoom"), std::string::npos);
}

TEST_F(WindowState, AnInvalidFileOrADefaultRecordIsNoSavedStateAndIsReplacedAtExit) {
  for (const std::string& text : {std::string(R"({"main":{"width":-1280,"height":800}})"),
                                  serialize_state_file({{"main", SavedWindowState{}}})}) {
    SCOPED_TRACE(text);
    write_file(text);
    const Outcome outcome = run();
    EXPECT_THAT(outcome.main.operations, ElementsAre("show", "focus"));
    EXPECT_EQ(saved(), (StateCache{{"main", state(1280, 800, 100, 50, 0, 0)}}));
  }
}

TEST_F(WindowState, AnUnreadableFileIsNoSavedState) {
  fs::create_directories(file());  // a directory where the file should be
  const Outcome outcome = run();
  EXPECT_THAT(outcome.main.operations, ElementsAre("show", "focus"));
  EXPECT_TRUE(fs::is_directory(file()));  // the write at exit fails quietly
}

// What is no regular file of bounded size is not read (a FIFO would hang the start,
// /dev/zero fill the memory): no saved state, and the exit writes a valid file over it.
TEST_F(WindowState, AFifoADeviceOrAnOversizeFileIsNoSavedStateAndIsReplacedAtExit) {
  const std::string valid = serialize_state_file({{"main", state(1000, 700, 20, 30, 5, 6)}});
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a valid file padded past 1 MiB",
       [&](const fs::path& p) { std::ofstream(p) << valid << std::string(std::size_t{1} << 20, ' '); }},
  };
  for (const auto& [name, make] : cases) {
    SCOPED_TRACE(name);
    fs::remove_all(file());
    fs::create_directories(file().parent_path());
    make(file());
    const auto status = window_state_testing::exit_status_within([&] {
      const Outcome outcome = run();
      return outcome.main.operations == std::vector<std::string>{"show", "focus"} ? 0 : 1;
    });
    ASSERT_TRUE(status) << "the start hung or ran away";
    EXPECT_EQ(*status, 0) << "a saved state was applied";
    EXPECT_EQ(fs::symlink_status(file()).type(), fs::file_type::regular);
    EXPECT_EQ(saved(), (StateCache{{"main", state(1280, 800, 100, 50, 0, 0)}}));
  }
}

// A side over 32767 pixels is more than the window system shows (the window would
// never paint), and one of 0 is refused by it: that size counts as not saved, the rest
// of the record still applies, and the window's own size is written back.
TEST_F(WindowState, ASizeTheWindowSystemCannotShowIsLeftOutAndTheRestApplied) {
  struct Case {
    std::string name;
    SavedWindowState in_file;
    std::vector<std::string> operations;
    SavedWindowState at_exit;
  };
  const std::vector<std::string> positioned = {"set-decorations true", "set-position 20,30", "set-fullscreen false",
                                               "show", "focus"};
  const Case cases[] = {
      {"too wide", state(32768, 700, 20, 30, 5, 6), positioned, state(1280, 800, 20, 30, 5, 6)},
      {"too high", state(1000, 4000000000u, 20, 30, 5, 6), positioned, state(1280, 800, 20, 30, 5, 6)},
      {"no width", state(0, 700, 20, 30, 5, 6), positioned, state(1280, 800, 20, 30, 5, 6)},
      {"no height", state(1000, 0, 20, 30, 5, 6), positioned, state(1280, 800, 20, 30, 5, 6)},
      {"the largest size shown",
       state(32767, 32767, 20, 30, 5, 6),
       {"set-decorations true", "set-position 20,30", "set-size 32767x32767", "set-fullscreen false", "show", "focus"},
       state(32767, 32767, 20, 30, 5, 6)},
      // Only the far corner of the oversize rectangle reached the monitor; the window's own does not.
      {"too wide, on the monitor only by that width",
       state(40000, 700, -39000, 30, 5, 6),
       {"set-decorations true", "set-fullscreen false", "show", "focus"},
       state(1280, 800, 100, 50, 5, 6)},
      // Maximised at exit, the size is not read from the window; the file is mended anyway.
      {"too wide and maximised",
       state(40000, 700, 0, 0, 20, 30, true),
       {"set-decorations true", "set-position 20,30", "maximize", "set-fullscreen false", "show", "focus"},
       state(1280, 800, 0, 0, 20, 30, true)},
      // A hand-edited file: what follows the size still maximises and shows the window.
      {"no size and maximised",
       state(0, 0, 0, 0, 20, 30, true),
       {"set-decorations true", "set-position 20,30", "maximize", "set-fullscreen false", "show", "focus"},
       state(1280, 800, 0, 0, 20, 30, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(serialize_state_file({{"main", c.in_file}}));
    const Outcome outcome = run({}, {kLeft});
    EXPECT_EQ(outcome.main.operations, c.operations);
    EXPECT_EQ(saved(), (StateCache{{"main", c.at_exit}}));
  }
}

TEST_F(WindowState, WithoutWindowPositionsTheRestIsStillRestoredAndSaved) {
  write_file(serialize_state_file({{"main", state(1000, 700, 20, 30, 5, 6)}}));
  const Outcome outcome = run([](HeadlessBackend& b) { user_resizes(b, {1100, 750}); }, {kLeft}, false);
  EXPECT_THAT(outcome.main.operations,
              ElementsAre("set-decorations true", "set-size 1000x700", "set-fullscreen false", "show", "focus"));
  EXPECT_EQ(saved(), (StateCache{{"main", state(1100, 750, 20, 30, 5, 6)}}));
}

TEST_F(WindowState, PageCommandsSaveRestoreAndNameTheFile) {
  const Outcome outcome = run(
      [](HeadlessBackend& b) {
        // Not an event: only a refresh sees it.
        b.inject_window_change("main", [](WindowRecord& w) { w.fullscreen = true; });
      },
      {kLeft}, true,
      {
          {"filename", {}},
          {"save_window_state", {{"flags", 64}}},
          {"save_window_state", {{"flags", 0}}},
          {"save_window_state", {{"flags", "all"}}},
          {"restore_state", {{"label", "nope"}}},
          {"restore_state", {{"label", "main"}, {"flags", 64}}},
          {"restore_state", {{"label", 5}}},
          {"restore_state", {{"label", "main"}, {"flags", 1}}},
      });
  EXPECT_THAT(
      outcome.answers,
      ElementsAre("ok \".window-state.json\"", "rejected \"Invalid state flags bits: 64\"", "ok null",
                  "rejected \"invalid args `flags` for command `save_window_state`: invalid type: string "
                  "\\\"all\\\", expected u32\"",
                  "rejected \"Couldn't find window with label: nope\"", "rejected \"Invalid state flags bits: 64\"",
                  "rejected \"invalid args `label` for command `restore_state`: invalid type: integer `5`, "
                  "expected a string\"",
                  "ok null"));
  EXPECT_THAT(outcome.main.operations, ElementsAre("show", "focus", "set-size 1280x800"));
  // Flags 0 wrote the record as captured at creation; the close request refreshed it.
  SavedWindowState captured = state(1280, 800, 100, 50, 0, 0);
  EXPECT_EQ(parse_state_file(outcome.file_before_exit), (StateCache{{"main", captured}}));
  captured.fullscreen = true;
  EXPECT_EQ(saved(), (StateCache{{"main", captured}}));
}

}  // namespace
