#pragma once
// The headless backend: the display backend in memory. The event loop runs on the
// thread that calls run; windows are records; navigations pass the framework's
// decision and are recorded. Tests inject what a user or the system would do and
// read what happened. Every member is safe to call from any thread.

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <framework/backend.h>

namespace fw::headless {

struct Options {
  // Appends one line per backend action to this file.
  std::optional<std::filesystem::path> trace_file;
  // SIGINT and SIGTERM close every window, as a user closing them would.
  bool close_on_termination_signals = false;
  // The display: new windows open on the first monitor, at its scale.
  std::vector<Monitor> monitors = {Monitor{.position = {0, 0}, .size = {1920, 1080}, .scale_factor = 1}};
  // Where a new window's outer frame is placed, as a window manager would.
  PhysicalPosition new_window_position{0, 0};
  // False: like a Wayland desktop, windows neither report nor take positions.
  bool positions_available = true;
};

struct WindowRecord {
  std::string label;
  std::string title;
  LogicalSize inner_size;
  LogicalSize min_inner_size;
  std::string user_agent;
  std::vector<std::string> page_scripts;
  std::string page_token;            // what the view's page API sends with each message
  std::vector<std::string> history;  // loads that went ahead, initial page first
  std::vector<std::string> refused;  // navigations the framework cancelled
  // "show", "unminimize", "focus", "set-decorations true", "set-position 10,20",
  // "set-size 800x600", "maximize", "set-fullscreen false", in order.
  std::vector<std::string> operations;
  std::vector<std::string> scripts_run;  // evaluate_script
  bool open = true;
  // Geometry and state in physical pixels, as a window manager keeps them.
  PhysicalSize size;          // inner
  PhysicalPosition position;  // outer
  bool maximized = false;
  bool minimized = false;
  bool visible = true;
  bool decorated = true;
  bool resizable = true;
  bool fullscreen = false;
};

struct PageCallAnswer {
  bool resolved = false;
  nlohmann::json value;
};

class HeadlessBackend final : public Backend {
 public:
  explicit HeadlessBackend(Options options = {});
  ~HeadlessBackend() override;

  int run(std::function<void()> started) override;
  void quit(int code) override;
  bool is_main_thread() const override;
  bool post(std::function<void()> task) override;
  void set_urls_opened_hook(std::function<void(std::vector<std::string>)> hook) override;
  [[nodiscard]] Result<> create_window(WindowOptions spec) override;
  [[nodiscard]] Result<> destroy_window(std::string_view label) override;
  [[nodiscard]] Result<> navigate(std::string_view label, const url::Url& target) override;
  [[nodiscard]] Result<> show(std::string_view label) override;
  [[nodiscard]] Result<> unminimize(std::string_view label) override;
  [[nodiscard]] Result<> set_focus(std::string_view label) override;
  [[nodiscard]] Result<> evaluate_script(std::string_view label, std::string_view script) override;
  [[nodiscard]] Result<> open_with_system_handler(std::string_view text) override;
  std::optional<std::string> show_message_dialog(const MessageDialog& dialog) override;

  // --- Window geometry and state ---
  // Maximising acts as a window manager does: the window moves to its monitor's corner
  // and takes the monitor's size, and the framework hears of both.
  [[nodiscard]] Result<PhysicalSize> inner_size(std::string_view label) override;
  [[nodiscard]] Result<PhysicalPosition> outer_position(std::string_view label) override;
  [[nodiscard]] Result<bool> window_flag(std::string_view label, WindowFlag flag) override;
  [[nodiscard]] Result<> set_decorations(std::string_view label, bool decorated) override;
  [[nodiscard]] Result<> set_position(std::string_view label, PhysicalPosition position) override;
  [[nodiscard]] Result<> set_size(std::string_view label, PhysicalSize size) override;
  [[nodiscard]] Result<> maximize(std::string_view label) override;
  [[nodiscard]] Result<> set_fullscreen(std::string_view label, bool fullscreen) override;
  [[nodiscard]] Result<std::vector<Monitor>> monitors() override;

  // --- what a test injects; each is queued for the loop ---
  void inject_urls_opened(std::vector<std::string> urls);
  void inject_close_request(std::string label);
  // The window's page is gone without being asked (its web process ended): traces
  // "page-lost <label>".
  void inject_page_loss(std::string label);
  // The page (or a frame) of the window navigates to `target`: true when it went ahead.
  std::future<bool> inject_navigation(std::string label, std::string target);
  // The window's page calls `command` through its page API, which sends the view's
  // token; `page_url` is the committed document's URL. The future holds the first
  // answer; another answer to the same call adds "page-call-answered-again <label>" to
  // the trace.
  std::future<PageCallAnswer> inject_page_call(std::string label, std::string command,
                                               nlohmann::json args = nlohmann::json::object(),
                                               std::string page_url = {});
  // Any frame of the window posts `text` (JSON text, or anything else) to the view's
  // message handler.
  std::future<PageCallAnswer> inject_page_message(std::string label, std::string text, std::string page_url = {});
  // The page committed at `page_url` asks for a new window showing `target`.
  void inject_new_window_request(std::string label, std::string target, std::string page_url = {});
  // Runs `task` on the loop.
  void inject(std::function<void()> task);
  // What a user or the window manager does to a window: `change` edits its record on
  // the loop, and a changed size or position is reported to the framework.
  void inject_window_change(std::string label, std::function<void(WindowRecord&)> change);
  // Plugs in or unplugs monitors (takes effect at once).
  void set_monitors(std::vector<Monitor> monitors);

  // Makes create_window fail with `message` (nothing: succeed again).
  void set_window_creation_error(std::optional<std::string> message);
  // Makes the system opener fail with `message` after recording the text.
  void set_system_opener_error(std::optional<std::string> message);

  // --- message dialogs ---
  // Answers every message dialog, on the main thread: a button's label, or nothing for a
  // dialog dismissed without one. Without a responder every dialog ends without a button.
  using DialogResponder = std::function<std::optional<std::string>(const MessageDialog&)>;
  void set_dialog_responder(DialogResponder responder);
  struct AskedDialog {
    MessageDialog dialog;
    std::string parent_label;  // empty: no window was open
  };
  std::vector<AskedDialog> asked_dialogs() const;  // in order

  // --- what a test reads ---
  std::vector<WindowRecord> windows() const;                         // every window ever created, in order
  std::optional<WindowRecord> window(std::string_view label) const;  // the open one
  std::vector<std::string> opened_texts() const;                     // handed to the system opener
  std::vector<std::string> actions() const;                          // the trace lines, in order

 private:
  struct State;
  // Queues one message for the window's hook; `text` makes the posted text from the
  // view's token once the loop reaches it.
  std::future<PageCallAnswer> post_message(std::string label, std::function<std::string(const std::string&)> text,
                                           std::string page_url);
  // Queues a call of one of the window's hooks, tracing `action` first unless empty.
  void queue_window_hook(std::string label, std::function<void()> WebViewHooks::*hook, std::string_view action = {});
  std::shared_ptr<State> state_;
};

}  // namespace fw::headless
