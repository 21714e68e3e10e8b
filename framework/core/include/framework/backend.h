#pragma once
// What a display backend provides to the framework. The framework calls every
// operation on the main thread unless it says otherwise; a backend calls the
// framework's hooks on the main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <url/url.h>

#include <framework/app_context.h>
#include <framework/assets/serve.h>
#include <framework/bridge.h>
#include <framework/result.h>
#include <framework/window.h>

namespace fw {

// What the framework wants to hear from one web view.
struct WebViewHooks {
  // Before every navigation of the top page or of a frame, with the target's text.
  // False cancels it.
  std::function<bool(std::string_view target_url)> decide_navigation;
  // A frame posted a message to the view's message handler. The framework reads it
  // and answers through the message's transport, exactly once.
  std::function<void(PageMessage message)> page_message;
  // The page asked for a new window showing `target_url` (a link or a script). The
  // backend opens none; the framework decides what happens instead, in the name of
  // the page committed at `page_url`.
  std::function<void(std::string_view target_url, std::string page_url)> new_window_requested;
  // The top frame committed a new document: what the old page registered is gone.
  std::function<void()> page_load_started;
  // A load of the top page finished without failing.
  std::function<void()> page_load_finished;
  // The window lost its page without being asked: the web process ended, or the engine
  // left the page for a redirect target that it refused. The view shows nothing until
  // something loads a page; the framework decides what.
  std::function<void()> page_lost;
  // The user asked to close the window. The framework answers by destroy_window,
  // or by doing nothing to keep it open.
  std::function<void()> close_requested;
  // The window's inner size or outer position changed (physical pixels), by the user,
  // the window manager or a command.
  std::function<void(PhysicalSize)> resized;
  std::function<void(PhysicalPosition)> moved;
};

// The yes/no questions a window answers about itself.
enum class WindowFlag { Maximized, Minimized, Visible, Decorated, Resizable, Fullscreen };

// A modal message dialog.
struct MessageDialog {
  enum class Kind { Info, Warning, Error };
  std::string title;    // the primary text
  std::string message;  // the secondary text
  Kind kind = Kind::Info;
  // Labels in the order shown; the first is the default and answers Return. Empty: "Ok".
  std::vector<std::string> buttons;
};

struct WindowOptions {
  std::string label;  // of the window and of its web view
  url::Url initial_url;
  std::string title;
  LogicalSize inner_size;
  LogicalSize min_inner_size;
  std::string user_agent;  // empty: the web view's default
  // Injected at document start into the top frame of every page, in this order. The
  // first one hands the page API `page_token`, which it sends with every message.
  std::vector<std::string> page_scripts;
  std::string page_token;
  WebViewHooks hooks;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Runs the event loop on the calling thread, which becomes the main thread.
  // `started` runs once on the loop as its first work. Returns the code given to quit.
  virtual int run(std::function<void()> started) = 0;
  // Ends the loop with `code` once the work queued before this call has run. Any thread.
  virtual void quit(int code) = 0;
  // Any thread.
  virtual bool is_main_thread() const = 0;
  // Queues `task` for the main thread; runs it at once when called there. False when
  // the loop can no longer take work. Any thread.
  virtual bool post(std::function<void()> task) = 0;

  // URLs that the operating system asked the application to open. Set once before
  // run; the backend calls it on the main thread, possibly as the loop's first work.
  virtual void set_urls_opened_hook(std::function<void(std::vector<std::string> urls)> hook) = 0;

  // Answers requests for the asset scheme ("shell://localhost/..."). Set once before
  // run; the backend may call it from any thread. Backends without a web engine
  // ignore it.
  // NOLINTNEXTLINE(performance-unnecessary-value-param): by value for the backends that keep it
  virtual void set_asset_handler(std::function<AssetResponse(std::string_view url)> handler) { (void)handler; }

  // The icon of every window, as the task switcher shows it. Called once, before any window
  // exists, when the application context has one.
  virtual void set_default_window_icon(const Icon& icon) { (void)icon; }

  [[nodiscard]] virtual Result<> create_window(WindowOptions spec) = 0;
  [[nodiscard]] virtual Result<> destroy_window(std::string_view label) = 0;
  [[nodiscard]] virtual Result<> navigate(std::string_view label, const url::Url& target) = 0;
  [[nodiscard]] virtual Result<> show(std::string_view label) = 0;
  [[nodiscard]] virtual Result<> unminimize(std::string_view label) = 0;
  [[nodiscard]] virtual Result<> set_focus(std::string_view label) = 0;
  // Runs `script` in the top frame of the label's web view; the result is not awaited.
  [[nodiscard]] virtual Result<> evaluate_script(std::string_view label, std::string_view script) = 0;

  // --- Window geometry and state, in physical pixels ---
  // Sizes are of the content, positions of the outer frame. Backends without these
  // answer with an error.
  [[nodiscard]] virtual Result<PhysicalSize> inner_size(std::string_view label);
  [[nodiscard]] virtual Result<PhysicalPosition> outer_position(std::string_view label);
  [[nodiscard]] virtual Result<bool> window_flag(std::string_view label, WindowFlag flag);
  [[nodiscard]] virtual Result<> set_decorations(std::string_view label, bool decorated);
  [[nodiscard]] virtual Result<> set_position(std::string_view label, PhysicalPosition position);
  [[nodiscard]] virtual Result<> set_size(std::string_view label, PhysicalSize size);
  [[nodiscard]] virtual Result<> maximize(std::string_view label);
  [[nodiscard]] virtual Result<> set_fullscreen(std::string_view label, bool fullscreen);
  [[nodiscard]] virtual Result<std::vector<Monitor>> monitors();

  // Opens `text` with the system's default handler without waiting; the text is always
  // the thing to open, never an option. Fails only when no handler could be started.
  // Any thread.
  [[nodiscard]] virtual Result<> open_with_system_handler(std::string_view text) = 0;

  // --- Message dialogs ---
  // Shows `dialog` modal for the focused window, else the first window created, and
  // waits for the answer while the loop keeps running: the pressed button's label, or
  // nothing when the dialog ended otherwise (closed, Escape, the loop ending). Backends
  // that cannot show one answer nothing.
  virtual std::optional<std::string> show_message_dialog(const MessageDialog& dialog) {
    (void)dialog;
    return std::nullopt;
  }
};

}  // namespace fw
