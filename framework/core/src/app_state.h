#pragma once
// Shared state behind App, AppHandle and Window.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <framework/app.h>

namespace fw::detail {

// What the exit path and the exit holds share; outlives the application for a hold that is
// still held when the wait gave up.
struct ExitGate {
  std::mutex mutex;
  std::condition_variable released;
  int holds = 0;
  bool quitting = false;  // a restart asked for from now on is not done
  bool closed = false;    // the wait is over: no new hold
};

struct AppState : std::enable_shared_from_this<AppState> {
  AppContext context;
  std::unique_ptr<Backend> backend;
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandHandler command_handler;
  SetupHook setup;
  RunEventCallback run_callback;
  Runtime runtime;
  ResourceTable resources;
  std::atomic<bool> restart{false};
  std::shared_ptr<ExitGate> exit_gate = std::make_shared<ExitGate>();
  std::chrono::milliseconds exit_hold_limit = kDefaultExitHoldLimit;

  std::mutex windows_mutex;
  std::set<std::string, std::less<>> windows;  // labels of open windows
  // The page each window shows, by load: a fresh id for every page load, never reused,
  // so that what was meant for one page reaches no later one. Guarded by windows_mutex.
  std::map<std::string, std::uint64_t, std::less<>> page_loads;
  std::uint64_t next_page_load = 1;

  // Native listeners and page listeners share one id sequence.
  struct PageListener {
    std::string event;
    std::string window_label;
    std::uint64_t handler = 0;    // the page's callback id
    std::uint64_t page_load = 0;  // of the page that listens
  };
  std::mutex listeners_mutex;
  std::map<ListenerId, std::pair<std::string, EventListener>> listeners;
  std::map<ListenerId, PageListener> page_listeners;
  ListenerId next_listener = 1;

  ~AppState();

  AppHandle handle() { return AppHandle(shared_from_this()); }
  Window make_window(std::string label) { return Window(shared_from_this(), std::move(label)); }
  bool has_window(std::string_view label);

  [[nodiscard]] Result<Window> create_window_here(WindowBuilder builder);
  void close_window(const std::string& label);
  void deliver(const RunEvent& event);
  // bridge.cpp: a message posted by the page of window `label`, whose page API holds `token`.
  void receive_page_message(const std::string& label, const std::string& token, PageMessage message);
  void receive_new_window_request(const std::string& label, std::string_view target, std::string page_url);
  // The access check, then the handler of the command; unknown commands are not found.
  void dispatch(PageCall call);
  void on_loop_started();
  // From now on a restart request is refused.
  void mark_quitting();
  // Waits until no exit hold is left, for `exit_hold_limit` at most, and refuses new ones.
  void wait_for_exit_holds();
  // Native listeners at once; page listeners (of `only_window` when given) on the main thread.
  void emit(std::string_view event, const nlohmann::json& payload, std::optional<std::string> only_window);
  void forget_page_listeners(std::string_view window_label);
  // page_channel.cpp: the window's top frame committed a new page. Main thread.
  void page_load_started(const std::string& label);
  // The window's current page load; 0 when it has none.
  std::uint64_t current_page_load(std::string_view label);
  // Hands `data` to the callback of that page load of the window, unless the window
  // shows another page by now. Main thread.
  void send_to_page(std::string_view label, std::uint64_t page_load, std::uint64_t callback_id,
                    const nlohmann::json& data);
  // Runs `operation` on the main thread while the window is open and returns its result;
  // called elsewhere, waits for the main thread's answer.
  [[nodiscard]] Result<> window_operation(const std::string& label, std::function<Result<>(AppState&)> operation);
  template <class T>
  [[nodiscard]] Result<T> window_query(const std::string& label, std::function<Result<T>(AppState&)> query) {
    return handle().answer_on_main_thread([&]() -> Result<T> {
      if (!has_window(label)) return error("window \"" + label + "\" not found");
      return query(*this);
    });
  }
  // Hands a window's event to the plugins, in registration order. Main thread.
  void deliver_window_event(const std::string& label, const WindowEvent& event);
};

// A fresh random token for one web view's page API.
std::string make_page_token();

// The access check that admits a page call before any handler sees it, and hands the
// call its command scope. The error is the rejection to send.
[[nodiscard]] Result<> admit_page_call(const AppState& state, PageCall& call);

// The framework's own "event" module: "plugin:event|<command>". False: no such command.
bool handle_event_command(AppState& state, std::string_view command, PageCall& call);

// The framework's "resources" module: "plugin:resources|close". False: no such command.
bool handle_resources_command(AppState& state, std::string_view command, PageCall& call);

}  // namespace fw::detail
