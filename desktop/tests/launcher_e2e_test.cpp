// The launcher of the real program: it hands over with nothing but itself, stops with
// one clear line when the shell module is missing, and the headless backend never
// maps the window toolkit or the web engine.

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <framework/plugins/single_instance/channel.h>

#include <orvane/testing/child_process.h>

namespace {

namespace fs = std::filesystem;
namespace si = fw::plugins::single_instance;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testing_support::ChildProcess;
using testing_support::clean_environment;
using testing_support::read_file;

// The socket path follows from the application id, so this is the same path the real program
// claims.
const std::string kSocketPath = si::single_instance_socket_path("com.orvane.desktop");
const std::string kAuthCallback = "orvane://auth-callback?code=abc&state=0123456789abcdef";

class LauncherE2e : public testing::Test {
 protected:
  // Each test gets a fresh directory named after it, with an empty home inside.
  void SetUp() override {
    directory_ = fs::path(ORVANE_TEST_OUTPUT_DIR) / "launcher_e2e" /
                 testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(directory_);
    fs::create_directories(directory_ / "home");
    // Fails early if some running copy already accepts a hand-off on this path, since that copy
    // would take the test's messages. A stale socket file left behind is then removed.
    ASSERT_NE(si::forward_to_running_instance(kSocketPath, ""), si::ForwardOutcome::forwarded)
        << "a copy of the program is already listening on " << kSocketPath;
    ::unlink(kSocketPath.c_str());
  }
  // Removes the socket file so the next test starts without one.
  void TearDown() override { ::unlink(kSocketPath.c_str()); }

  // The launcher alone in a directory of its own, without the modules.
  fs::path lone_launcher() const {
    // Copies the real binary alone into a bundle directory, so the shell module next to it is
    // missing. Overwriting lets a rerun reuse the directory.
    const fs::path copy = directory_ / "bundle" / "orvane-desktop";
    fs::create_directories(copy.parent_path());
    fs::copy_file(ORVANE_DESKTOP_BIN, copy, fs::copy_options::overwrite_existing);
    return copy;
  }

  // argv[0] is the program path. The environment is cleaned and then set to the headless backend
  // with a trace file. HOME and XDG_CONFIG_HOME point inside the test directory, so the child
  // never touches the user's own configuration. Standard error goes to a file in that directory.
  std::unique_ptr<ChildProcess> start(const fs::path& program, std::vector<std::string> extra_args = {}) const {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    return std::make_unique<ChildProcess>(
        std::move(argv),
        clean_environment({"ORVANE_BACKEND=headless", "ORVANE_HEADLESS_TRACE=" + (directory_ / "trace").string(),
                           "DESKTOP_APP_URL=http://127.0.0.1:9/", "HOME=" + (directory_ / "home").string(),
                           "XDG_CONFIG_HOME=" + (directory_ / "home/.config").string()}),
        directory_ / "stderr");
  }

  fs::path directory_;
};

TEST_F(LauncherE2e, MissingShellModuleStopsWithOneLineAndStatus101) {
  auto copy = start(lone_launcher(), {kAuthCallback});
  ASSERT_TRUE(copy->started());
  // Status 101 and a single line naming liborvane-shell.so. The socket file must not exist
  // afterwards, which shows the launcher stopped without claiming the single-instance socket.
  EXPECT_EQ(copy->wait(30s), 101);
  EXPECT_THAT(copy->standard_error(),
              MatchesRegex("orvane-desktop: cannot load the shell module: [^\n]*liborvane-shell\\.so[^\n]*\n"));
  EXPECT_NE(::access(kSocketPath.c_str(), F_OK), 0) << "the launcher alone never claims the socket";
}

TEST_F(LauncherE2e, HandsOverWithNothingButItself) {
  // The test itself becomes the running instance and serves exactly one hand-off on a thread.
  auto running = si::claim_or_forward(kSocketPath, "");
  ASSERT_EQ(running.role, si::StartupRole::running_instance);
  std::optional<si::SecondLaunchMessage> received;
  std::thread listener([&] {
    si::Receiver receiver(running.listener, {});
    receiver.serve_next([&](si::SecondLaunchMessage message) { received = message; });
  });

  const fs::path launcher = lone_launcher();
  // The trailing empty argument checks that empty arguments survive the hand-off.
  auto copy = start(launcher, {kAuthCallback, ""});
  ASSERT_TRUE(copy->started());
  EXPECT_EQ(copy->wait(30s), 0);
  // Joined before reading received, which the listener thread writes.
  listener.join();
  EXPECT_EQ(copy->standard_error(), "");
  ASSERT_TRUE(received.has_value());
  // The child inherits the test's working directory, so the forwarded cwd must equal the test's
  // own.
  EXPECT_EQ(received->cwd, si::own_working_directory());
  EXPECT_EQ(received->args, (std::vector<std::string>{launcher.string(), kAuthCallback, ""}));
}

TEST_F(LauncherE2e, HeadlessShellNeverMapsTheWindowToolkitOrTheWebEngine) {
  auto copy = start(ORVANE_DESKTOP_BIN);
  ASSERT_TRUE(copy->started());
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Polls the trace until the main window is created. It fails after 30 s, or at once if the child
  // exits; wait(20ms) returns a value only when the child has ended.
  while (read_file(directory_ / "trace").find("create-window main") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << copy->standard_error();
    ASSERT_FALSE(copy->wait(20ms).has_value()) << copy->standard_error();
  }
  // The maps are read while the child is still running, so they list every library it has loaded.
  const std::string maps = read_file("/proc/" + std::to_string(copy->pid()) + "/maps");
  EXPECT_THAT(maps, HasSubstr("/liborvane-shell.so"));
  for (const char* library : {"liborvane-gtk.so", "libgtk-3.so", "libgdk-3.so", "libwebkit2gtk-4.1.so"}) {
    EXPECT_THAT(maps, Not(HasSubstr(library)));
  }
  // A terminated shell is expected to shut down with status 0.
  copy->terminate();
  EXPECT_EQ(copy->wait(30s), 0);
}

}  // namespace
