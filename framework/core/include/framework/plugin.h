#pragma once
// A plugin: a named extension that the application registers with the builder.

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <framework/result.h>

namespace fw {

class AppHandle;
class Window;
struct PageCall;
struct RunEvent;

class Plugin {
 public:
  virtual ~Plugin() = default;

  // The name under which it is configured and called ("plugin:<name>|<command>").
  virtual std::string_view name() const = 0;

  // During the build, in registration order. `settings` is the plugin's entry of the
  // application's plugin settings, or nullptr. An error stops the build.
  virtual Result<> initialize(const AppHandle& app, const nlohmann::json* settings);

  // Every run event, on the main thread, before the application's callback.
  virtual void on_run_event(const AppHandle& app, const RunEvent& event);

  // After a window has been created, on the main thread.
  virtual void on_window_created(const AppHandle& app, const Window& window);

  // Scripts the plugin adds to every web view, after the application's page-API
  // scripts. Views of static text.
  virtual std::vector<std::string_view> page_scripts() const;

  // A page call addressed to "plugin:<name>|<command>", on the main thread.
  // Returns false when the plugin has no such command (the call is then not found).
  virtual bool handle_command(const AppHandle& app, std::string_view command, PageCall& call);
};

}  // namespace fw
