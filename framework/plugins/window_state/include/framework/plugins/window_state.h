#pragma once
// The "window-state" plugin: keeps windows' size, position and a few flags between
// runs. It reads its file once when the application is built, applies a window's
// saved state when the window is created, follows its moves and resizes, and writes
// the whole file at exit and when a page asks ("plugin:window-state|save_window_state").

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <framework/plugin.h>
#include <framework/plugins/window_state/state_file.h>
#include <framework/window.h>

namespace fw::plugins::window_state {

// The plugin's page API (page/page_api.js, embedded by the build): adds its member to
// the global page-API object, and does nothing without that object.
extern const std::string_view page_api;

// Which parts of a window's state are saved and restored.
enum StateFlags : std::uint32_t {
  SIZE = 1,
  POSITION = 2,
  MAXIMIZED = 4,
  VISIBLE = 8,
  DECORATIONS = 16,
  FULLSCREEN = 32,
  ALL = 63,
};

struct Options {
  std::uint32_t flags = ALL;
  std::string filename = ".window-state.json";
  std::set<std::string> denylist;                                // labels never tracked
  std::set<std::string> skip_initial_state;                      // labels not restored when created
  std::function<std::string(std::string_view label)> map_label;  // empty: labels as they are
};

class WindowStatePlugin final : public Plugin {
 public:
  explicit WindowStatePlugin(Options options = {}) : options_(std::move(options)) {}
  std::string_view name() const override { return "window-state"; }
  const Options& options() const { return options_; }

  // Reads the file into the cache; a missing or invalid file leaves it empty.
  [[nodiscard]] Result<> initialize(const AppHandle& app, const nlohmann::json* settings) override;
  void on_run_event(const AppHandle& app, const RunEvent& event) override;
  void on_window_created(const AppHandle& app, const Window& window) override;
  void on_window_event(const AppHandle& app, const Window& window, const WindowEvent& event) override;
  bool handle_command(const AppHandle& app, std::string_view command, PageCall& call) override;

  // Refreshes the records of open windows with `flags`, then writes the whole cache.
  [[nodiscard]] Result<> save(const AppHandle& app, std::uint32_t flags);
  // Applies the cached state of the window with `flags`; with no saved state, records
  // the window's current one. A saved side over 32767 pixels is no saved size: the
  // window keeps its own, and the rest applies.
  [[nodiscard]] Result<> restore(const AppHandle& app, const Window& window, std::uint32_t flags);
  StateCache cache() const;

 private:
  std::string key_of(std::string_view label) const;
  [[nodiscard]] Result<> refresh(const Window& window, SavedWindowState& state, std::uint32_t flags) const;

  Options options_;
  mutable std::mutex cache_mutex_;
  StateCache cache_;
  // Labels whose "x", "y" were last moved while the window was maximised.
  std::set<std::string, std::less<>> moved_maximized_;
  // Held while a saved state is applied; the event handler only looks at `restoring_`,
  // so the events the restore itself causes are not recorded.
  std::mutex restore_mutex_;
  std::atomic<bool> restoring_{false};
};

}  // namespace fw::plugins::window_state
