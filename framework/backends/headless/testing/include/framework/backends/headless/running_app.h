#pragma once
// A built application on the headless backend, for tests, with a hard time limit: a test
// whose application is still running when the limit passes ends with a message instead of
// hanging until ctest kills it.
//
//   auto app = fw::testing::RunningApp::start(std::move(builder));   // loop on its own thread
//   app->backend().inject_urls_opened({...});
//   app->drain();                                                    // the loop has handled it
//   ASSERT_EQ(app->wait_for_exit(), 0) << "no exit once the window closed";
//
//   auto built = fw::testing::build_headless(std::move(builder));    // loop on this thread
//   fw::testing::run_until_exit(built->app, callback);

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>

#include <framework/app.h>
#include <framework/backends/headless.h>

namespace fw::testing {

using namespace std::chrono_literals;

inline constexpr std::chrono::seconds kHardTimeout = 60s;

// Ends the process with a message when it is not dropped within `limit`.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds limit);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

struct BuiltApp {
  App app;
  headless::HeadlessBackend* backend;  // owned by `app`
};

// Builds `builder` on a fresh headless backend; the build's error when it fails.
[[nodiscard]] Result<BuiltApp> build_headless(Builder builder, AppContext context = {}, headless::Options options = {});

// Runs the loop on the calling thread until it exits; its exit code.
int run_until_exit(App& app, RunEventCallback callback = {}, std::chrono::milliseconds limit = kHardTimeout);

// An application whose loop runs on a thread of its own from start() to destruction.
class RunningApp {
 public:
  struct Options {
    AppContext context = {};
    RunEventCallback on_run_event = {};
    headless::Options backend = {};
    std::chrono::milliseconds limit = kHardTimeout;
  };

  // Builds and starts the loop, and returns once the setup hook has run.
  [[nodiscard]] static Result<std::unique_ptr<RunningApp>> start(Builder builder, Options options);
  [[nodiscard]] static Result<std::unique_ptr<RunningApp>> start(Builder builder) {
    return start(std::move(builder), Options{});
  }
  ~RunningApp();  // asks the loop to exit with 0 unless it has ended, and waits for it

  const AppHandle& handle() const { return handle_; }
  headless::HeadlessBackend& backend() const { return *backend_; }

  // Waits until the loop has handled everything injected so far.
  void drain() const;
  // Runs `task` on the loop with the application handle and returns its result. A loop
  // that ended before it could run the task ends the test with a message.
  template <class F>
  std::invoke_result_t<F, const AppHandle&> on_loop(F task) const {
    using R = std::invoke_result_t<F, const AppHandle&>;
    auto result = handle_.answer_on_main_thread([&]() -> Result<R> {
      if constexpr (std::is_void_v<R>) {
        task(handle_);
        return {};
      } else {
        return task(handle_);
      }
    });
    if (!result) loop_refused(result.error());
    if constexpr (!std::is_void_v<R>) return std::move(*result);
  }
  // Drains the loop and checks `condition` until it holds or `limit` passes.
  bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) const;
  // Asks the loop to exit with `code`, waits for it and returns the loop's exit code.
  int stop(int code = 0);
  // Waits for the loop to end by itself: its exit code, or nothing while it still runs
  // after `limit`.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit = 10s);
  // Whether the application asked to be started again once its loop ended.
  bool restart_requested() const { return app_.restart_requested(); }

  // The window's record, or an empty one when there is no such window.
  headless::WindowRecord window(std::string_view label) const;

 private:
  RunningApp(BuiltApp built, std::chrono::milliseconds limit);
  [[noreturn]] static void loop_refused(const std::string& why);

  App app_;
  headless::HeadlessBackend* backend_;
  AppHandle handle_;
  Watchdog watchdog_;
  std::thread loop_;
  std::promise<void> loop_ended_;
  std::future<void> ended_ = loop_ended_.get_future();
  std::optional<int> exit_code_;
};

}  // namespace fw::testing
