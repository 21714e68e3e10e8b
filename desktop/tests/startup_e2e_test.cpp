// The shipped executable on the headless backend, as a child process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <orvane/testing/child_process.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testing_support::ChildProcess;
using testing_support::clean_environment;
using testing_support::read_file;

// Each test gets a directory named after itself, wiped in SetUp, so no trace or stderr file from
// an earlier run is read.
struct StartupE2e : testing::Test {
  fs::path directory;

  void SetUp() override {
    directory = fs::path(ORVANE_TEST_OUTPUT_DIR) / "startup_e2e" /
                testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(directory);
    fs::create_directories(directory / "home");
  }

  fs::path trace() const { return directory / "trace"; }

  // Apart from the five variables listed, only what clean_environment gives reaches the child.
  std::unique_ptr<ChildProcess> start(const std::string& app_url) const {
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{ORVANE_DESKTOP_BIN},
        clean_environment({"ORVANE_BACKEND=headless", "ORVANE_HEADLESS_TRACE=" + trace().string(),
                           "DESKTOP_APP_URL=" + app_url, "HOME=" + (directory / "home").string(),
                           "XDG_CONFIG_HOME=" + (directory / "home/.config").string()}),
        directory / "stderr");
  }
};

TEST_F(StartupE2e, AnApplicationUrlThatDoesNotParseStopsBeforeAnyWindow) {
  // Both a string that isn't a URL and an empty one must fail the same way with status 101.
  for (const std::string app_url : {"not a url", ""}) {
    SCOPED_TRACE("DESKTOP_APP_URL=\"" + app_url + "\"");
    // Removed each round so that the second round reads only its own trace.
    fs::remove(trace());
    auto copy = start(app_url);
    ASSERT_TRUE(copy->started());
    EXPECT_EQ(copy->wait(60s), 101);
    EXPECT_THAT(copy->standard_error(),
                HasSubstr("DESKTOP_APP_URL must be a valid URL: \"relative URL without a base\"\n"));
    EXPECT_THAT(read_file(trace()), Not(HasSubstr("create-window")));
  }
}

TEST_F(StartupE2e, AWindowBackendThatCannotStartStopsWithTheBuildFailure) {
  std::vector<std::string> environment;
  // DISPLAY and WAYLAND_DISPLAY are dropped and no headless backend is requested, so the real
  // window backend cannot start.
  for (std::string& entry :
       clean_environment({"DESKTOP_APP_URL=http://127.0.0.1:9/", "HOME=" + (directory / "home").string(),
                          "XDG_CONFIG_HOME=" + (directory / "home/.config").string()}))
    if (!entry.starts_with("DISPLAY=") && !entry.starts_with("WAYLAND_DISPLAY="))
      environment.push_back(std::move(entry));
  ChildProcess copy({ORVANE_DESKTOP_BIN}, environment, directory / "stderr");
  ASSERT_TRUE(copy.started());
  EXPECT_EQ(copy.wait(60s), 101);
  EXPECT_THAT(copy.standard_error(), testing::StartsWith("error while running application: "));
}

TEST_F(StartupE2e, OpensTheMainWindowAndEndsWithStatusZeroOnSigterm) {
  auto copy = start("http://127.0.0.1:9/");
  ASSERT_TRUE(copy->started());
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Polls every 10 ms until the window appears, the 60-second deadline passes or the copy exits,
  // which wait(0ms) shows as a status.
  while (read_file(trace()).find("create-window main") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline && !copy->wait(0ms))
    std::this_thread::sleep_for(10ms);
  EXPECT_THAT(read_file(trace()), HasSubstr("create-window main http://127.0.0.1:9/\n"));
  copy->terminate();
  // After terminate the copy must exit with 0 and the trace must show the main window destroyed.
  EXPECT_EQ(copy->wait(60s), 0);
  EXPECT_THAT(read_file(trace()), HasSubstr("destroy-window main\n"));
}

}  // namespace
