/*
 * Tests the single-instance plugin through a headless app that is built but not run. The fixture's
 * plugin callback records each forwarded launch under `mutex_` and wakes `arrived_`, so the test
 * thread can wait for a delivery made on the listener's thread. One test forwards a launch with
 * `claim_or_forward`, checks what the callback saw, and checks that the socket file is gone after
 * exit. The other shows that a directory sitting at the path, or a path too long for a socket
 * address, still lets the app build and exit with 0.
 */
#include <framework/plugins/single_instance/plugin.h>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <framework/app.h>
#include <framework/backends/headless.h>
#include <framework/backends/headless/running_app.h>

namespace fw::plugins::single_instance {
namespace {

using namespace std::chrono_literals;

struct Launch {
  std::vector<std::string> args;
  std::string cwd;
  std::thread::id thread;
  std::string identifier_seen;
};

class SingleInstancePluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    // The pid plus a process-wide counter gives each test its own identifier, so socket paths
    // never collide between tests or between concurrent test processes.
    identifier_ = "test.single-instance-plugin." + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    path_ = single_instance_socket_path(identifier_);
    ::unlink(path_.c_str());
  }
  // `unlink` clears a leftover socket and `rmdir` clears the directory one test makes; whichever
  // does not match the kind of file simply fails, which is ignored.
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir(path_.c_str());
  }

  fw::Result<fw::App> build(std::string identifier) {
    fw::Builder builder;
    builder.plugin(std::make_unique<SingleInstancePlugin>(
        [this](const fw::AppHandle& app, std::vector<std::string> args, std::string cwd) {
          // The callback runs off the test thread, so every write to `launches_` is under `mutex_`
          // and followed by `notify_all` to wake the waiting test.
          std::lock_guard lock(mutex_);
          launches_.push_back(
              {std::move(args), std::move(cwd), std::this_thread::get_id(), app.context().settings.identifier});
          arrived_.notify_all();
        }));
    fw::AppContext context;
    context.settings.identifier = std::move(identifier);
    // Built, not yet run: the tests look at the socket before the loop starts.
    auto built = fw::testing::build_headless(std::move(builder), std::move(context));
    if (!built) return fw::error(built.error());
    // Kept so `run_until_exit` can inject into this app's loop; `build` must run before
    // `run_until_exit`.
    backend_ = built->backend;
    return std::move(built->app);
  }

  int run_until_exit(fw::App& app) {
    const fw::AppHandle handle = app.handle();
    // Queued before the loop starts, so the loop handles it promptly and the run returns exit code
    // 0.
    backend_->inject([handle] { handle.request_exit(0); });
    return fw::testing::run_until_exit(app);
  }

  std::string identifier_;
  std::string path_;
  fw::headless::HeadlessBackend* backend_ = nullptr;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Launch> launches_;
};

TEST_F(SingleInstancePluginTest, RunningInstanceHearsLaterLaunchesAndRemovesItsSocketAtExit) {
  auto app = build(identifier_);
  ASSERT_TRUE(app.has_value()) << app.error();
  struct stat status {};
  ASSERT_EQ(::lstat(path_.c_str(), &status), 0) << "listening from the build on, before any window";
  EXPECT_TRUE(S_ISSOCK(status.st_mode));

  const std::vector<std::string> args = {"/opt/orvane/orvane-desktop", "", "orvane://auth-callback?code=c"};
  // The empty middle argument checks that empty pieces survive forwarding; `forwarded` means an
  // instance was listening and took the message.
  ASSERT_EQ(claim_or_forward(path_, encode_second_launch_message("/home/ann", args)).role, StartupRole::forwarded);
  {
    std::unique_lock lock(mutex_);
    // The predicate covers a delivery that lands before the wait begins; the 10 s bound turns a
    // lost message into a failure instead of a hang.
    ASSERT_TRUE(arrived_.wait_for(lock, 10s, [&] { return !launches_.empty(); }));
    EXPECT_EQ(launches_[0].args, args);
    EXPECT_EQ(launches_[0].cwd, "/home/ann");
    EXPECT_NE(launches_[0].thread, std::this_thread::get_id()) << "the callback runs on the listener's thread";
    EXPECT_EQ(launches_[0].identifier_seen, identifier_);
  }

  EXPECT_EQ(run_until_exit(*app), 0);
  EXPECT_NE(::access(path_.c_str(), F_OK), 0) << "the socket file goes at exit";
}

TEST_F(SingleInstancePluginTest, UnguardedCopyBuildsAndLeavesWhatItDidNotCreate) {
  // Something that refuses connections and cannot be replaced sits at the path.
  ASSERT_EQ(::mkdir(path_.c_str(), 0700), 0);
  auto app = build(identifier_);
  ASSERT_TRUE(app.has_value()) << app.error();
  EXPECT_EQ(run_until_exit(*app), 0);
  struct stat status {};
  ASSERT_EQ(::lstat(path_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));

  // A path too long for a socket address: no guard, still no failure.
  auto long_app = build(std::string(200, 'x'));
  ASSERT_TRUE(long_app.has_value()) << long_app.error();
  EXPECT_EQ(run_until_exit(*long_app), 0);
  // Neither app could be reached, so the callback never ran.
  EXPECT_TRUE(launches_.empty());
}

}  // namespace
}  // namespace fw::plugins::single_instance
