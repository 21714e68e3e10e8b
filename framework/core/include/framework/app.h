#pragma once
// The application: builder, the running app, its thread-safe handle, run events and events.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <url/url.h>
#include <nlohmann/json.hpp>

#include <framework/app_context.h>
#include <framework/backend.h>
#include <framework/page_call.h>
#include <framework/page_channel.h>
#include <framework/plugin.h>
#include <framework/resources.h>
#include <framework/result.h>
#include <framework/runtime.h>
#include <framework/window.h>

namespace fw {

struct RunEvent {
  enum class Kind { Ready, UrlsOpened, Exit };
  Kind kind = Kind::Ready;
  std::vector<url::Url> urls;  // UrlsOpened: the reported URLs that parse, in order
  int exit_code = 0;           // Exit
};

namespace detail {
struct ExitGate;
}

// How long the exit path waits for the exit holds at most: a stuck piece of work never keeps
// a closed application alive.
inline constexpr std::chrono::milliseconds kDefaultExitHoldLimit = std::chrono::seconds(30);

// Keeps the process from ending while held, for work that must not stop halfway (an
// installation). Dropping it releases it.
class ExitHold {
 public:
  ExitHold(ExitHold&& other) noexcept = default;
  ExitHold& operator=(ExitHold&& other) noexcept;
  ExitHold(const ExitHold&) = delete;
  ExitHold& operator=(const ExitHold&) = delete;
  ~ExitHold();

 private:
  friend class AppHandle;
  explicit ExitHold(std::shared_ptr<detail::ExitGate> gate) : gate_(std::move(gate)) {}
  void release();
  std::shared_ptr<detail::ExitGate> gate_;
};

using ListenerId = std::uint64_t;
using EventListener = std::function<void(const std::string& payload_json)>;

// Cheap to copy; every member is safe to call from any thread.
class AppHandle {
 public:
  std::optional<Window> window(std::string_view label) const;
  std::vector<Window> windows() const;
  // Runs on the main thread (waits for it when called elsewhere).
  [[nodiscard]] Result<Window> create_window(WindowBuilder builder) const;

  Runtime& runtime() const;
  // What pages hold by resource id.
  ResourceTable& resources() const;

  // The per-user configuration directory of this application: $XDG_CONFIG_HOME (else
  // ~/.config) joined with the application identifier. Not created here.
  [[nodiscard]] Result<std::filesystem::path> config_dir() const;
  // The monitors of the display, in physical pixels. Waits for the main thread when
  // called elsewhere.
  [[nodiscard]] Result<std::vector<Monitor>> available_monitors() const;

  // Calls the native listeners of `event` at once on this thread, then hands the event
  // to the page listeners registered through "plugin:event|listen".
  void emit(std::string_view event, const nlohmann::json& payload) const;
  ListenerId listen(std::string event, EventListener listener) const;
  void unlisten(ListenerId id) const;

  // A channel to the callback `callback_id` of the page that made `call`; it reaches
  // nothing once the window shows another page.
  PageChannel page_channel(const PageCall& call, std::uint64_t callback_id) const;

  // The registered plugin of that name or type; lives as long as the application.
  Plugin* plugin(std::string_view name) const;
  template <class T>
  T* plugin() const {
    for (Plugin* candidate : plugins())
      if (auto* typed = dynamic_cast<T*>(candidate)) return typed;
    return nullptr;
  }
  std::vector<Plugin*> plugins() const;

  // For the framework's modules and plugins; the application itself never reads it.
  const AppContext& context() const;
  // For plugins that need the display directly; main thread only, except the
  // operations the backend marks as safe from any thread.
  Backend& backend() const;

  // Ends the event loop with `code`; the exit event follows.
  void request_exit(int code) const;
  // Leaves through the normal exit path and starts the executable again with the same
  // arguments. Called off the main thread, it never returns (the thread waits for the end).
  // Once the application is quitting it does nothing and answers false: the quit wins.
  bool request_restart() const;
  // True from the moment the application is asked to quit: its last window closed, an exit
  // or a restart requested, or the loop ended.
  bool quitting() const;
  // After the loop has ended and the exit event was delivered, the process waits until every
  // hold is dropped (for the exit hold limit at most) before it ends or restarts. Fails once
  // that wait is over.
  [[nodiscard]] Result<ExitHold> hold_exit() const;

  bool is_main_thread() const;
  // Runs `task` on the main thread: at once when called there, queued otherwise.
  [[nodiscard]] Result<> run_on_main_thread(std::function<void()> task) const;
  // Runs `work` (returning a Result) on the main thread and returns its answer: at once
  // when called there, otherwise queued while this thread waits. Never throws: work that
  // is dropped without running (the loop has ended) answers with an error.
  template <class F>
  [[nodiscard]] std::invoke_result_t<F&> answer_on_main_thread(F&& work) const;

 private:
  friend struct detail::AppState;
  friend class App;
  explicit AppHandle(std::shared_ptr<detail::AppState> state) : state_(std::move(state)) {}
  // Runs `task` on the main thread and returns once it has run or has been dropped unrun
  // (then an error), so `task` may refer to the caller's locals.
  [[nodiscard]] Result<> wait_on_main_thread(std::function<void()> task) const;
  std::shared_ptr<detail::AppState> state_;
};

template <class F>
std::invoke_result_t<F&> AppHandle::answer_on_main_thread(F&& work) const {
  using Answer = std::invoke_result_t<F&>;
  static_assert(std::is_same_v<Answer, Result<typename Answer::value_type>>, "the work answers with a Result");
  Answer answer = std::unexpected(std::string());
  if (auto ran = wait_on_main_thread([&] { answer = work(); }); !ran) return std::unexpected(ran.error());
  return answer;
}

using RunEventCallback = std::function<void(const AppHandle&, const RunEvent&)>;
using SetupHook = std::function<Result<>(AppHandle)>;
// True when handled (answered now, or the responder was kept to answer later).
using CommandHandler = std::function<bool(const AppHandle&, PageCall&)>;

class App {
 public:
  App(App&&) noexcept = default;
  App& operator=(App&&) noexcept = default;
  ~App();

  AppHandle handle() const { return AppHandle(state_); }

  // Hands this thread to the event loop until it ends. Ready: setup hook, then the
  // event (plugins' hooks in registration order, then `callback`). Exit: hooks, the
  // callback, clean-up, then the wait for the exit holds. Returns the loop's exit code.
  // A failing setup hook is fatal.
  int run_until_exit(RunEventCallback callback);
  bool restart_requested() const;

  // run_until_exit, then the restart if one was requested, then the process ends
  // with the exit code.
  [[noreturn]] void run(RunEventCallback callback);

 private:
  friend class Builder;
  explicit App(std::shared_ptr<detail::AppState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::AppState> state_;
};

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  // Plugins initialise and see run events in the order they are added.
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  // Page commands that are not plugin commands; replaces the previous handler.
  Builder& command_handler(CommandHandler handler);
  // Runs once on the main thread when the loop starts, before the ready event.
  Builder& setup(SetupHook hook);
  // How long the exit path waits for the exit holds; kDefaultExitHoldLimit unless set.
  Builder& exit_hold_limit(std::chrono::milliseconds limit);

  // Initialises the plugins in order and stops at the first error, returning it.
  [[nodiscard]] Result<App> build(AppContext context, std::unique_ptr<Backend> backend);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  CommandHandler command_handler_;
  SetupHook setup_;
  std::chrono::milliseconds exit_hold_limit_ = kDefaultExitHoldLimit;
};

}  // namespace fw
