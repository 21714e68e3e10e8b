// Window geometry and state: queries answered by the main thread, commands sent to it.

#include <framework/app.h>
#include <framework/window.h>

#include "app_state.h"

namespace fw {

namespace {

// Every backend default returns this error, so callers get a failure naming the missing feature
// instead of a value.
std::unexpected<std::string> unsupported(std::string_view what) {
  return std::unexpected("this display backend does not support " + std::string(what));
}

}  // namespace

// --- Backend defaults: a backend without geometry says so ---

Result<PhysicalSize> Backend::inner_size(std::string_view) { return unsupported("window sizes"); }
Result<PhysicalPosition> Backend::outer_position(std::string_view) { return unsupported("window positions"); }
// One query serves every WindowFlag, so a backend supports all state queries by overriding this
// single method.
Result<bool> Backend::window_flag(std::string_view, WindowFlag) { return unsupported("window state queries"); }
Result<> Backend::set_decorations(std::string_view, bool) { return unsupported("window decorations"); }
Result<> Backend::set_position(std::string_view, PhysicalPosition) { return unsupported("window positions"); }
Result<> Backend::set_size(std::string_view, PhysicalSize) { return unsupported("window sizes"); }
Result<> Backend::maximize(std::string_view) { return unsupported("maximising windows"); }
Result<> Backend::set_fullscreen(std::string_view, bool) { return unsupported("full-screen windows"); }
// available_monitors passes this result on, so a backend without monitor support makes that call
// fail too.
Result<std::vector<Monitor>> Backend::monitors() { return unsupported("monitor queries"); }

// --- Window ---

namespace {

// Shared by the six is_ getters. Each passes its WindowFlag, and the lambda copies both the label
// and the flag.
Result<bool> flag(detail::AppState& state, const std::string& label, WindowFlag which) {
  return state.window_query<bool>(label,
                                  [label, which](detail::AppState& s) { return s.backend->window_flag(label, which); });
}

}  // namespace

// The lambda returns the backend's Result as it is, so an unsupported backend yields the message
// built by unsupported().
Result<PhysicalSize> Window::inner_size() const {
  return state_->window_query<PhysicalSize>(
      label_, [label = label_](detail::AppState& s) { return s.backend->inner_size(label); });
}
Result<PhysicalPosition> Window::outer_position() const {
  return state_->window_query<PhysicalPosition>(
      label_, [label = label_](detail::AppState& s) { return s.backend->outer_position(label); });
}
Result<bool> Window::is_maximized() const { return flag(*state_, label_, WindowFlag::Maximized); }
Result<bool> Window::is_minimized() const { return flag(*state_, label_, WindowFlag::Minimized); }
Result<bool> Window::is_visible() const { return flag(*state_, label_, WindowFlag::Visible); }
Result<bool> Window::is_decorated() const { return flag(*state_, label_, WindowFlag::Decorated); }
Result<bool> Window::is_resizable() const { return flag(*state_, label_, WindowFlag::Resizable); }
Result<bool> Window::is_fullscreen() const { return flag(*state_, label_, WindowFlag::Fullscreen); }

// Setters copy the new value into the lambda along with the label, as the lambda may run on
// another thread.
Result<> Window::set_decorations(bool decorated) const {
  return state_->window_operation(label_, [label = label_, decorated](detail::AppState& s) {
    return s.backend->set_decorations(label, decorated);
  });
}
Result<> Window::set_position(PhysicalPosition position) const {
  return state_->window_operation(
      label_, [label = label_, position](detail::AppState& s) { return s.backend->set_position(label, position); });
}
Result<> Window::set_size(PhysicalSize size) const {
  return state_->window_operation(
      label_, [label = label_, size](detail::AppState& s) { return s.backend->set_size(label, size); });
}
Result<> Window::maximize() const {
  return state_->window_operation(label_, [label = label_](detail::AppState& s) { return s.backend->maximize(label); });
}
Result<> Window::set_fullscreen(bool fullscreen) const {
  return state_->window_operation(label_, [label = label_, fullscreen](detail::AppState& s) {
    return s.backend->set_fullscreen(label, fullscreen);
  });
}

// --- AppHandle ---

Result<std::vector<Monitor>> AppHandle::available_monitors() const {
  // Unlike the window lambdas, this one captures by reference, so it must finish before this call
  // returns.
  return answer_on_main_thread([&] { return state_->backend->monitors(); });
}

}  // namespace fw
