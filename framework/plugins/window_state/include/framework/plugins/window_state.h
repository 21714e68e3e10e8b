#pragma once
// The "window-state" plugin: keeps windows' geometry between runs.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <framework/plugin.h>

namespace fw::plugins::window_state {

// The plugin's page API: adds its member to the global page-API object, and does
// nothing without that object. Static text.
std::string_view page_api_script();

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

 private:
  Options options_;
};

}  // namespace fw::plugins::window_state
