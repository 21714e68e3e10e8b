// The window keeps its geometry between runs: the real executable under a real window
// manager (openbox), moved, resized and maximised as a user would (wmctrl, xdotool).

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include <orvane/testing/child_process.h>
#include <orvane/testing/display.h>
#include "framework/http/local_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fw::http::testing::Answer;
using fw::http::testing::LocalServer;
using fw::http::testing::ReceivedRequest;
using fw::http::testing::response_text;
using testing_support::ChildProcess;
using testing_support::Display;
using testing_support::read_file;

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

std::string output_of(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    ::pclose(pipe);
  }
  return text;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

// The client window's geometry as the window manager reports it.
std::optional<Geometry> geometry_of(unsigned long window) {
  const std::string text = output_of("xdotool getwindowgeometry --shell " + std::to_string(window) + " 2>/dev/null");
  Geometry g;
  int found = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    int* field = key == "X"        ? &g.x
                 : key == "Y"      ? &g.y
                 : key == "WIDTH"  ? &g.width
                 : key == "HEIGHT" ? &g.height
                                   : nullptr;
    if (!field) continue;
    *field = std::atoi(line.c_str() + equals + 1);
    ++found;
  }
  if (found != 4) return std::nullopt;
  return g;
}

bool maximized(unsigned long window) {
  const std::string state = output_of("xprop -id " + std::to_string(window) + " _NET_WM_STATE 2>/dev/null");
  return state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos &&
         state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos;
}

class WindowStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = Display::open();
    if (!display_) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
    for (const char* tool : {"openbox", "xdotool", "wmctrl", "xprop"})
      if (std::system(("command -v " + std::string(tool) + " >/dev/null").c_str()) != 0)
        GTEST_SKIP() << tool << " is needed (scripts/install-deps)";
    directory_ = fs::temp_directory_path() / ("orvane-window-state-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(directory_);
    fs::create_directories(directory_ / "home/.config");
    window_manager_ = ::fork();
    if (window_manager_ == 0) {
      ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_TRUE(wait_until([] { return output_of("wmctrl -m 2>/dev/null").find("Openbox") != std::string::npos; }))
        << "openbox did not start";
    auto server = LocalServer::start([](const ReceivedRequest& request) {
      if (request.method == "HEAD") return Answer{.bytes = response_text(200, {}, {}, 0)};
      return Answer{.bytes = response_text(200, {{"Content-Type", "text/html"}}, "<title>app</title>")};
    });
    ASSERT_TRUE(server) << server.error();
    app_ = std::move(*server);
  }

  void TearDown() override {
    shell_.reset();
    if (window_manager_ > 0) {
      ::kill(window_manager_, SIGTERM);
      ::waitpid(window_manager_, nullptr, 0);
    }
    if (!directory_.empty() && !HasFailure()) fs::remove_all(directory_);
  }

  fs::path state_file() const { return directory_ / "home/.config/com.orvane.desktop/.window-state.json"; }

  unsigned long start_shell() {
    shell_ = std::make_unique<ChildProcess>(std::vector<std::string>{ORVANE_DESKTOP_BIN},
                                            testing_support::clean_environment({
                                                "DESKTOP_APP_URL=" + app_->url("/"),
                                                "HOME=" + (directory_ / "home").string(),
                                                "XDG_CONFIG_HOME=" + (directory_ / "home/.config").string(),
                                                "XDG_DATA_HOME=" + (directory_ / "home/.local/share").string(),
                                                "NO_AT_BRIDGE=1",
                                            }),
                                            directory_ / "stderr.txt");
    EXPECT_TRUE(shell_->started());
    std::optional<unsigned long> window;
    EXPECT_TRUE(wait_until([&] { return (window = display_->find_window("Orvane")).has_value(); }));
    // Let the window manager finish placing it.
    std::this_thread::sleep_for(1s);
    return window.value_or(0);
  }

  void close(unsigned long window) {
    display_->request_close(window);
    EXPECT_EQ(shell_->wait(40s), 0) << shell_->standard_error();
  }

  // Waits until the window stands still at the geometry it reports.
  Geometry settled(unsigned long window) {
    std::optional<Geometry> last;
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(200ms);
      auto now = geometry_of(window);
      if (now && last && *now == *last) return *now;
      last = now;
    }
    return last.value_or(Geometry{});
  }

  std::optional<Display> display_;
  fs::path directory_;
  pid_t window_manager_ = -1;
  std::unique_ptr<LocalServer> app_;
  std::unique_ptr<ChildProcess> shell_;
};

TEST_F(WindowStateTest, AMovedAndResizedWindowComesBackTheSame) {
  unsigned long window = start_shell();
  ASSERT_NE(window, 0u);
  std::system(("wmctrl -i -r " + std::to_string(window) + " -e 0,230,170,1100,760").c_str());
  const Geometry before = settled(window);
  EXPECT_EQ(before.width, 1100);
  EXPECT_EQ(before.height, 760);
  close(window);
  ASSERT_TRUE(fs::exists(state_file()));

  window = start_shell();
  EXPECT_EQ(settled(window), before) << read_file(state_file());
  close(window);
}

// Unmaximised, the window goes back to where it stood before the maximise, in the run
// that maximised it and in the next.
TEST_F(WindowStateTest, AMaximisedWindowComesBackMaximisedAndUnmaximisesToItsEarlierGeometry) {
  unsigned long window = start_shell();
  ASSERT_NE(window, 0u);
  std::system(("wmctrl -i -r " + std::to_string(window) + " -e 0,200,150,1100,760").c_str());
  const Geometry before = settled(window);
  EXPECT_EQ(before.width, 1100);
  EXPECT_EQ(before.height, 760);
  std::system(("wmctrl -i -r " + std::to_string(window) + " -b add,maximized_vert,maximized_horz").c_str());
  ASSERT_TRUE(wait_until([&] { return maximized(window); }));
  settled(window);
  close(window);

  window = start_shell();
  ASSERT_TRUE(wait_until([&] { return maximized(window); })) << read_file(state_file());
  settled(window);
  std::system(("wmctrl -i -r " + std::to_string(window) + " -b remove,maximized_vert,maximized_horz").c_str());
  ASSERT_TRUE(wait_until([&] { return !maximized(window); }));
  EXPECT_EQ(settled(window), before) << read_file(state_file());
  close(window);
}

TEST_F(WindowStateTest, APositionOnAMonitorThatIsGoneLeavesThePlacementToTheWindowManager) {
  fs::create_directories(state_file().parent_path());
  std::ofstream(state_file()) << R"({"main":{"width":1150,"height":780,"x":5000,"y":3000,"prev_x":0,"prev_y":0,)"
                                 R"("maximized":false,"visible":true,"decorated":true,"fullscreen":false}})";
  const unsigned long window = start_shell();
  ASSERT_NE(window, 0u);
  const Geometry placed = settled(window);
  EXPECT_EQ(placed.width, 1150);
  EXPECT_EQ(placed.height, 780);
  EXPECT_LT(placed.x, 1920);
  EXPECT_LT(placed.y, 1080);
  close(window);
}

}  // namespace
