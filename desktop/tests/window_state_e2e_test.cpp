// The window keeps its geometry between runs: the real executable under a real window
// manager (openbox), moved, resized and maximised as a user would (wmctrl, xdotool).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <orvane/testing/shell_window_test.h>
#include "framework/http/local_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fw::http::testing::Answer;
using fw::http::testing::LocalServer;
using fw::http::testing::ReceivedRequest;
using fw::http::testing::response_text;
using testing_support::command_output;
using testing_support::read_file;

// Position and size of the client window; the defaulted equality compares all four fields, which
// is how settled() spots a window that has stopped moving and how the tests compare one run with
// the next.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

// Prints as WIDTHxHEIGHT+X+Y, for example 1100x760+230+170, so failure messages read like X
// geometry strings.
std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

// The client window's geometry as the window manager reports it.
std::optional<Geometry> geometry_of(unsigned long window) {
  // xdotool's --shell output is one KEY=value line per field; standard error is dropped, so a
  // window that is gone gives empty text.
  const std::string text =
      command_output("xdotool getwindowgeometry --shell " + std::to_string(window) + " 2>/dev/null");
  Geometry g;
  int found = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    // Only X, Y, WIDTH and HEIGHT are kept; other keys such as WINDOW or SCREEN fall through to
    // nullptr and are skipped.
    int* field = key == "X"        ? &g.x
                 : key == "Y"      ? &g.y
                 : key == "WIDTH"  ? &g.width
                 : key == "HEIGHT" ? &g.height
                                   : nullptr;
    if (!field) continue;
    *field = std::atoi(line.c_str() + equals + 1);
    ++found;
  }
  // Output that lacks the four keys, such as the empty text from a gone window, gives no geometry
  // rather than a Geometry with zeros.
  if (found != 4) return std::nullopt;
  return g;
}

// True only when both axes are maximised; a window maximised along one axis counts as not
// maximised.
bool maximized(unsigned long window) {
  const std::string state = command_output("xprop -id " + std::to_string(window) + " _NET_WM_STATE 2>/dev/null");
  return state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos &&
         state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos;
}

class WindowStateTest : public testing_support::ShellWindowTest {
 protected:
  WindowStateTest() : ShellWindowTest("window-state") {}

  void SetUp() override {
    ShellWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    start_window_manager({"xdotool", "xprop"});
    // Checked again after the window manager starts, so the server is only started for a test that
    // still runs.
    if (IsSkipped() || HasFatalFailure()) return;
    // HEAD probes get an empty 200 and every other request gets the small title page, so each
    // start finds the application reachable.
    auto server = LocalServer::start([](const ReceivedRequest& request) {
      if (request.method == "HEAD") return Answer{.bytes = response_text(200, {}, {}, 0)};
      return Answer{.bytes = response_text(200, {{"Content-Type", "text/html"}}, "<title>app</title>")};
    });
    ASSERT_TRUE(server) << server.error();
    app_ = std::move(*server);
  }

  void TearDown() override {
    ShellWindowTest::TearDown();
    app_.reset();
  }

  // The shell saves its geometry here when it closes; tests print this file on failure or write it
  // first to seed a start.
  fs::path state_file() const { return config_home() / "com.orvane.desktop/.window-state.json"; }

  unsigned long start_shell() {
    start({ORVANE_DESKTOP_BIN}, {"DESKTOP_APP_URL=" + app_->url("/")});
    const unsigned long window = main_window();
    // Let the window manager finish placing it.
    std::this_thread::sleep_for(1s);
    return window;
  }

  // What a user does to the window through the window manager.
  static void wmctrl(unsigned long window, const std::string& action) {
    // -i takes the window as a numeric id; the exit status is ignored, and each test checks the
    // effect through settled() or maximized().
    std::system(("wmctrl -i -r " + std::to_string(window) + " " + action).c_str());
  }

  // Waits until the window stands still at the geometry it reports.
  Geometry settled(unsigned long window) {
    // Polls every 200 ms, at most 30 times (about 6 s), and returns once two reads in a row agree;
    // a failed read never matches, and on timeout the last read or an all-zero Geometry is
    // returned.
    std::optional<Geometry> last;
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(200ms);
      auto now = geometry_of(window);
      if (now && last && *now == *last) return *now;
      last = now;
    }
    return last.value_or(Geometry{});
  }

  std::unique_ptr<LocalServer> app_;
};

TEST_F(WindowStateTest, AMovedAndResizedWindowComesBackTheSame) {
  unsigned long window = start_shell();
  ASSERT_NE(window, 0u);
  // wmctrl's -e takes gravity,x,y,width,height; only the size is checked here, and the position
  // the window manager chose is compared on the next run instead.
  wmctrl(window, "-e 0,230,170,1100,760");
  const Geometry before = settled(window);
  EXPECT_EQ(before.width, 1100);
  EXPECT_EQ(before.height, 760);
  close_and_expect_exit_zero(window);
  ASSERT_TRUE(fs::exists(state_file()));

  window = start_shell();
  // All four fields must match, so both the position and the size came back.
  EXPECT_EQ(settled(window), before) << read_file(state_file());
  close_and_expect_exit_zero(window);
}

// A window left maximised comes back maximised at every start; unmaximised, it goes back
// to where it stood before the maximise.
TEST_F(WindowStateTest, AMaximisedWindowComesBackMaximisedAndUnmaximisesToItsEarlierGeometry) {
  unsigned long window = start_shell();
  ASSERT_NE(window, 0u);
  wmctrl(window, "-e 0,200,150,1100,760");
  const Geometry before = settled(window);
  EXPECT_EQ(before.width, 1100);
  EXPECT_EQ(before.height, 760);
  wmctrl(window, "-b add,maximized_vert,maximized_horz");
  ASSERT_TRUE(wait_until([&] { return maximized(window); }));
  // Waits for the maximise to finish resizing before the close, so the saved state is of the
  // settled maximised window.
  settled(window);
  close_and_expect_exit_zero(window);

  window = start_shell();
  ASSERT_TRUE(wait_until([&] { return maximized(window); })) << read_file(state_file());
  settled(window);
  close_and_expect_exit_zero(window);

  // A third start shows that the maximised state lasts through a run that left it unchanged.
  window = start_shell();
  ASSERT_TRUE(wait_until([&] { return maximized(window); })) << read_file(state_file());
  settled(window);
  wmctrl(window, "-b remove,maximized_vert,maximized_horz");
  ASSERT_TRUE(wait_until([&] { return !maximized(window); }));
  // Unmaximising must land on the geometry from the first run, before the maximise.
  EXPECT_EQ(settled(window), before) << read_file(state_file());
  close_and_expect_exit_zero(window);
}

TEST_F(WindowStateTest, APositionOnAMonitorThatIsGoneLeavesThePlacementToTheWindowManager) {
  fs::create_directories(state_file().parent_path());
  // The size is kept while the far-off position is dropped; the checks below take x under 1920 and
  // y under 1080 as on screen.
  std::ofstream(state_file()) << R"({"main":{"width":1150,"height":780,"x":5000,"y":3000,"prev_x":0,"prev_y":0,)"
                                 R"("maximized":false,"visible":true,"decorated":true,"fullscreen":false}})";
  const unsigned long window = start_shell();
  ASSERT_NE(window, 0u);
  const Geometry placed = settled(window);
  EXPECT_EQ(placed.width, 1150);
  EXPECT_EQ(placed.height, 780);
  EXPECT_LT(placed.x, 1920);
  EXPECT_LT(placed.y, 1080);
  close_and_expect_exit_zero(window);
}

// A saved size over what X shows would give a window that never paints and a shell
// that hangs in the X server; the window opens at its built-in size instead.
TEST_F(WindowStateTest, ASavedSizeTooLargeToShowLeavesTheWindowAtItsBuiltInSize) {
  fs::create_directories(state_file().parent_path());
  std::ofstream(state_file()) << R"({"main":{"width":40000,"height":780,"x":230,"y":170,"prev_x":0,"prev_y":0,)"
                                 R"("maximized":false,"visible":true,"decorated":true,"fullscreen":false}})";
  const unsigned long window = start_shell();
  ASSERT_NE(window, 0u);
  const Geometry placed = settled(window);
  // 1280x800 is the size the window opens at when the saved width of 40000 is refused.
  EXPECT_EQ(placed.width, 1280);
  EXPECT_EQ(placed.height, 800);
  close_and_expect_exit_zero(window);
  const std::string saved = read_file(state_file());
  // The seeded file has no space after its colons, so a match in this spaced form shows the shell
  // wrote the file again with the built-in width.
  EXPECT_NE(saved.find("\"width\": 1280,"), std::string::npos) << saved;
}

}  // namespace
