#pragma once
// A plugin: a named extension that the application registers with the builder.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <framework/result.h>

namespace fw {

class AppHandle;
class Window;
struct PageCall;
struct RunEvent;
struct WindowEvent;

// A page command that a plugin asks the framework to run in a page's name.
struct PageCommandRequest {
  std::string command;  // "plugin:<name>|<command>"
  nlohmann::json args = nlohmann::json::object();
};

class Plugin {
 public:
  virtual ~Plugin() = default;

  // The name under which it is configured and called ("plugin:<name>|<command>").
  virtual std::string_view name() const = 0;

  // During the build, in registration order. `settings` is the plugin's entry of the
  // application's plugin settings, or nullptr. An error stops the build.
  [[nodiscard]] virtual Result<> initialize(const AppHandle& app, const nlohmann::json* settings);

  // Every run event, on the main thread, before the application's callback.
  virtual void on_run_event(const AppHandle& app, const RunEvent& event);

  // After a window has been created, on the main thread.
  virtual void on_window_created(const AppHandle& app, const Window& window);

  // A window was resized, moved or asked to close, on the main thread. A close
  // request reaches every plugin before the window closes.
  virtual void on_window_event(const AppHandle& app, const Window& window, const WindowEvent& event);

  // Scripts the plugin adds to every web view beyond its page API (which the
  // application context lists): after the page-API scripts, in registration order.
  // Views of text that lives as long as the plugin.
  virtual std::vector<std::string_view> page_scripts() const;

  // The page of a window asked for a new window showing `target_url`; none ever opens.
  // A plugin that takes the request answers with the page command to run instead,
  // under the page's permissions; nothing leaves it to the next plugin, and when no
  // plugin takes it nothing happens. On the main thread.
  virtual std::optional<PageCommandRequest> on_new_window_request(std::string_view target_url) const;

  // A page call addressed to "plugin:<name>|<command>", on the main thread.
  // Returns false when the plugin has no such command (the call is then not found).
  virtual bool handle_command(const AppHandle& app, std::string_view command, PageCall& call);
};

}  // namespace fw
