// Window handles: each operation is a message to the main thread.

#include <framework/window.h>

#include "app_state.h"

namespace fw {
namespace detail {

// An operation is a window_query with no value to return, so both share one route.
Result<> AppState::window_operation(const std::string& label, std::function<Result<>(AppState&)> operation) {
  return window_query<void>(label, std::move(operation));
}

}  // namespace detail

// Each lambda captures the label by value rather than this, so it holds no reference to the Window
// handle.
Result<> Window::show() const {
  return state_->window_operation(label_, [label = label_](detail::AppState& s) { return s.backend->show(label); });
}
Result<> Window::unminimize() const {
  return state_->window_operation(label_,
                                  [label = label_](detail::AppState& s) { return s.backend->unminimize(label); });
}
Result<> Window::set_focus() const {
  return state_->window_operation(label_,
                                  [label = label_](detail::AppState& s) { return s.backend->set_focus(label); });
}
Result<> Window::navigate(const url::Url& target) const {
  return state_->window_operation(
      label_, [label = label_, target](detail::AppState& s) { return s.backend->navigate(label, target); });
}
Result<> Window::close() const {
  // Closing goes through AppState rather than the backend, and reports success once the lambda has
  // run.
  return state_->window_operation(label_, [label = label_](detail::AppState& s) -> Result<> {
    s.close_window(label);
    return {};
  });
}

}  // namespace fw
