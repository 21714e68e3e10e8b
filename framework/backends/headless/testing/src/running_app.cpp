/*
 * Runs a built headless application under a watchdog thread, which aborts the process unless the
 * watchdog is destroyed before its time limit. build_headless keeps a raw pointer to the backend
 * before the builder takes ownership of it. run_until_exit runs the loop on the calling thread.
 * RunningApp::start runs it on a thread of its own and returns only once that thread has become
 * the main thread and the setup hook has run. stop, wait_for_exit and the destructor join that
 * thread before reading exit_code_.
 */
#include <framework/backends/headless/running_app.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <framework/testing/wait.h>

namespace fw::testing {

struct Watchdog::State {
  std::mutex mutex;
  std::condition_variable dropped;
  bool done = false;
};

Watchdog::Watchdog(std::chrono::milliseconds limit) : state_(std::make_shared<State>()) {
  thread_ = std::thread([state = state_, limit] {
    std::unique_lock lock(state->mutex);
    // wait_for returns true only when done became true before the limit; a spurious wake-up
    // re-checks done through the predicate instead of ending the wait.
    if (state->dropped.wait_for(lock, limit, [&] { return state->done; })) return;
    std::fprintf(stderr, "the application under test still ran after %lld ms; ending the test\n",
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::abort();
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(state_->mutex);
    // Setting done under the mutex means the watchdog thread cannot check the predicate, miss this
    // write and then block until the full limit passes.
    state_->done = true;
  }
  state_->dropped.notify_all();
  // Joining here means the watchdog thread never outlives its owner.
  thread_.join();
}

Result<BuiltApp> build_headless(Builder builder, AppContext context, headless::Options options) {
  auto owned = std::make_unique<headless::HeadlessBackend>(std::move(options));
  // The pointer is taken before ownership moves into the build, and it stays valid for as long as
  // the App owns the backend.
  headless::HeadlessBackend* backend = owned.get();
  auto app = builder.build(std::move(context), std::move(owned));
  if (!app) return error(app.error());
  return BuiltApp{std::move(*app), backend};
}

int run_until_exit(App& app, RunEventCallback callback, std::chrono::milliseconds limit) {
  // The watchdog lives exactly as long as the loop; once the loop returns, destroying it stops the
  // timer.
  const Watchdog watchdog(limit);
  return app.run_until_exit(std::move(callback));
}

Result<std::unique_ptr<RunningApp>> RunningApp::start(Builder builder, Options options) {
  auto built = build_headless(std::move(builder), std::move(options.context), std::move(options.backend));
  if (!built) return error(built.error());
  std::unique_ptr<RunningApp> running(new RunningApp(std::move(*built), options.limit));
  // raw stays valid because stop joins this thread before the object is destroyed.
  running->loop_ = std::thread([raw = running.get(), callback = std::move(options.on_run_event)]() mutable {
    raw->exit_code_ = raw->app_.run_until_exit(std::move(callback));
    // exit_code_ is written before the promise is fulfilled, so a caller that sees the future
    // ready, or joins the thread, also sees the code.
    raw->loop_ended_.set_value();
  });
  // Until the loop's thread claims the main thread, this thread is it and would run the
  // drain itself.
  while (running->handle_.is_main_thread()) std::this_thread::yield();
  running->drain();  // the setup hook has run
  return running;
}

void RunningApp::loop_refused(const std::string& why) {
  std::fprintf(stderr, "the application under test did not run a task on its loop: %s\n", why.c_str());
  std::fflush(stderr);
  std::abort();
}

RunningApp::RunningApp(BuiltApp built, std::chrono::milliseconds limit)
    : app_(std::move(built.app)), backend_(built.backend), handle_(app_.handle()), watchdog_(limit) {}

RunningApp::~RunningApp() { (void)stop(0); }

void RunningApp::drain() const {
  // A loop that has ended has nothing left to handle.
  (void)handle_.answer_on_main_thread([]() -> Result<> { return {}; });
}

bool RunningApp::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) const {
  return fw::testing::wait_until(
      [&] {
        drain();
        return condition();
      },
      limit, 5ms);
}

int RunningApp::stop(int code) {
  if (loop_.joinable()) {
    // A second call finds the thread already joined and returns the stored code; for example,
    // stop(3) followed by stop() gives 3.
    handle_.request_exit(code);
    loop_.join();
  }
  return exit_code_.value_or(code);
}

std::optional<int> RunningApp::wait_for_exit(std::chrono::milliseconds limit) {
  if (loop_.joinable()) {
    // On timeout the thread stays joinable, so a later call or the destructor can still wait for
    // it.
    if (ended_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    loop_.join();
  }
  return exit_code_;
}

headless::WindowRecord RunningApp::window(std::string_view label) const {
  return backend_->window(label).value_or(headless::WindowRecord{});
}

}  // namespace fw::testing
