#pragma once
// What the end-to-end tests of the real window share: the X display of the test run
// (scripts/test starts Xvfb; without one the test is skipped), a folder of the test's
// own with a home inside, the executable started with that home, its window found by
// title and closed as a window manager's close button does, and a window manager for the
// tests that need one.
//
//   class UpdateTest : public testing_support::ShellWindowTest {
//    protected:
//     UpdateTest() : ShellWindowTest("update") {}
//     void SetUp() override {
//       ShellWindowTest::SetUp();
//       if (IsSkipped() || HasFatalFailure()) return;
//       ...
//     }
//   };

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <framework/testing/wait.h>
#include <orvane/testing/child_process.h>
#include <orvane/testing/display.h>

namespace testing_support {

// What `command` writes on its standard output (run by the shell).
inline std::string command_output(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    ::pclose(pipe);
  }
  return text;
}

inline bool command_exists(const std::string& name) {
  return std::system(("command -v '" + name + "' >/dev/null 2>&1").c_str()) == 0;
}

class ShellWindowTest : public ::testing::Test {
 protected:
  // `name` names the test's folder: <temp>/orvane-<name>-<pid>-<test>.
  explicit ShellWindowTest(std::string name) : name_(std::move(name)) {}

  void SetUp() override {
    display_ = Display::open();
    if (!display_) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
    directory_ =
        std::filesystem::temp_directory_path() / ("orvane-" + name_ + "-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(directory_);
    std::filesystem::create_directories(home() / ".config");
  }

  // The shell first: it may still be talking to the window manager.
  void TearDown() override {
    shell_.reset();
    if (window_manager_ > 0) {
      ::kill(window_manager_, SIGTERM);
      ::waitpid(window_manager_, nullptr, 0);
      window_manager_ = -1;
    }
    if (!directory_.empty() && !HasFailure()) std::filesystem::remove_all(directory_);
  }

  std::filesystem::path home() const { return directory_ / "home"; }
  std::filesystem::path config_home() const { return home() / ".config"; }

  // Starts `argv` with this process's environment cleaned of the shell's variables, the
  // test's home and `extra`; its standard error goes to "stderr.txt" in the folder.
  void start(std::vector<std::string> argv, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> environment = {
        "HOME=" + home().string(),
        "XDG_CONFIG_HOME=" + config_home().string(),
        "XDG_DATA_HOME=" + (home() / ".local/share").string(),
        // No accessibility bus runs under the test display; waiting for one stalls exit.
        "NO_AT_BRIDGE=1",
    };
    environment.insert(environment.end(), extra.begin(), extra.end());
    shell_ = std::make_unique<ChildProcess>(std::move(argv), clean_environment(environment), directory_ / "stderr.txt");
    ASSERT_TRUE(shell_->started());
  }

  // The window titled `title` once it is mapped; 0 (and a failure) when it does not come.
  unsigned long window_titled(const std::string& title, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::optional<unsigned long> window;
    EXPECT_TRUE(wait_until([&] { return (window = display_->find_window(title)).has_value(); }, limit))
        << "no window titled " << title;
    return window.value_or(0);
  }

  unsigned long main_window() { return window_titled("Orvane"); }

  void close_and_expect_exit_zero(unsigned long window) {
    display_->request_close(window);
    EXPECT_EQ(shell_->wait(std::chrono::seconds(40)), 0) << shell_->standard_error();
  }

  // Runs openbox on the display, as a desktop would, until the test ends. Skips the test
  // when it or one of `tools` (what the test acts on windows with) is not installed.
  void start_window_manager(const std::vector<std::string>& tools) {
    for (const std::string& tool : tools)
      if (!command_exists(tool)) GTEST_SKIP() << tool << " is needed (scripts/install-deps)";
    if (!command_exists("openbox") || !command_exists("wmctrl"))
      GTEST_SKIP() << "openbox and wmctrl are needed (scripts/install-deps)";
    window_manager_ = ::fork();
    if (window_manager_ == 0) {
      ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_TRUE(wait_until([] { return command_output("wmctrl -m 2>/dev/null").find("Openbox") != std::string::npos; },
                           std::chrono::seconds(20)))
        << "openbox did not start";
  }

  static bool wait_until(const std::function<bool()>& condition,
                         std::chrono::milliseconds limit = std::chrono::seconds(30),
                         std::chrono::milliseconds step = std::chrono::milliseconds(50)) {
    return fw::testing::wait_until(condition, limit, step);
  }

  std::optional<Display> display_;
  std::filesystem::path directory_;
  std::unique_ptr<ChildProcess> shell_;

 private:
  std::string name_;
  pid_t window_manager_ = -1;
};

}  // namespace testing_support
