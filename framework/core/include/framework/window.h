#pragma once
// Windows, each with one web view that carries the window's label.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <url/url.h>

#include <framework/result.h>

namespace fw {

namespace detail {
struct AppState;
}

// Logical units: physical pixels divided by the monitor's scale factor.
struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

// Physical pixels: what the screen counts, logical units times the monitor's scale factor.
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

// Screen coordinates of a window's outer frame (or of a monitor's corner).
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct Monitor {
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// What happened to a window, delivered on the main thread.
struct WindowEvent {
  enum class Kind { Resized, Moved, CloseRequested };
  Kind kind = Kind::Resized;
  PhysicalSize size;          // Resized: the new inner size
  PhysicalPosition position;  // Moved: the new outer position
};

struct WindowBuilder {
  std::string label;
  url::Url initial_url;  // loaded unchanged
  std::string title;
  LogicalSize inner_size{800, 600};
  LogicalSize min_inner_size{0, 0};  // 0 x 0: no minimum
  std::string user_agent;            // empty: the web view's own
  // Asked on the main thread before every navigation of the top page and of frames,
  // with the target parsed; false cancels it. Targets that do not parse go ahead
  // without asking. Empty: every navigation goes ahead.
  std::function<bool(const url::Url& target)> on_navigation;
  // The window loads `initial_url` again whenever it loses its page without being asked
  // (the web process ended, or the engine left the page for a redirect that it refused),
  // until that happens three times within a minute with no load finished in between other
  // than its own: then it calls this instead, on the main thread, to show something else.
  // Empty: the window stays empty.
  std::function<void()> on_page_lost_repeatedly;
};

// A handle to a window, found by label. Cheap to copy, usable from any thread.
// Each operation is a message to the main thread and answers the same from every
// thread: sent from the main thread it runs at once, from elsewhere it waits until the
// main thread has run it. A window that has closed is "not found".
class Window {
 public:
  const std::string& label() const { return label_; }

  [[nodiscard]] Result<> show() const;
  [[nodiscard]] Result<> unminimize() const;
  [[nodiscard]] Result<> set_focus() const;
  [[nodiscard]] Result<> navigate(const url::Url& target) const;
  // Closes the window as if the user had closed it.
  [[nodiscard]] Result<> close() const;

  // Geometry and state, in physical pixels. A query sent from another thread waits
  // for the main thread's answer. Where the desktop keeps positions to itself
  // (Wayland), the position query and command fail.
  [[nodiscard]] Result<PhysicalSize> inner_size() const;
  [[nodiscard]] Result<PhysicalPosition> outer_position() const;
  [[nodiscard]] Result<bool> is_maximized() const;
  [[nodiscard]] Result<bool> is_minimized() const;
  [[nodiscard]] Result<bool> is_visible() const;
  [[nodiscard]] Result<bool> is_decorated() const;
  [[nodiscard]] Result<bool> is_resizable() const;
  [[nodiscard]] Result<bool> is_fullscreen() const;
  [[nodiscard]] Result<> set_decorations(bool decorated) const;
  [[nodiscard]] Result<> set_position(PhysicalPosition position) const;
  [[nodiscard]] Result<> set_size(PhysicalSize size) const;
  [[nodiscard]] Result<> maximize() const;
  [[nodiscard]] Result<> set_fullscreen(bool fullscreen) const;

 private:
  friend struct detail::AppState;
  Window(std::shared_ptr<detail::AppState> state, std::string label)
      : state_(std::move(state)), label_(std::move(label)) {}

  std::shared_ptr<detail::AppState> state_;
  std::string label_;
};

}  // namespace fw
