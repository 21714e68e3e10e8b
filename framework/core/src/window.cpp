// Window handles: each operation is a message to the main thread.

#include <framework/window.h>

#include "app_state.h"

namespace fw {
namespace detail {

Result<> AppState::window_operation(const std::string& label,
                                    std::function<Result<>(Backend&, std::string_view)> operation) {
  if (backend->is_main_thread()) {
    if (!has_window(label)) return error("window \"" + label + "\" not found");
    return operation(*backend, label);
  }
  std::weak_ptr<AppState> weak = weak_from_this();
  const bool queued = backend->post([weak, label, operation = std::move(operation)] {
    auto state = weak.lock();
    if (state && state->has_window(label)) (void)operation(*state->backend, label);
  });
  if (!queued) return error("the event loop has ended");
  return {};
}

}  // namespace detail

Result<> Window::show() const {
  return state_->window_operation(label_, [](Backend& b, std::string_view l) { return b.show(l); });
}
Result<> Window::unminimize() const {
  return state_->window_operation(label_, [](Backend& b, std::string_view l) { return b.unminimize(l); });
}
Result<> Window::set_focus() const {
  return state_->window_operation(label_, [](Backend& b, std::string_view l) { return b.set_focus(l); });
}
Result<> Window::navigate(const url::Url& target) const {
  return state_->window_operation(label_, [target](Backend& b, std::string_view l) { return b.navigate(l, target); });
}
Result<> Window::close() const {
  std::weak_ptr<detail::AppState> weak = state_;
  const std::string label = label_;
  if (!state_->backend->is_main_thread()) {
    if (!state_->backend->post([weak, label] {
          if (auto state = weak.lock()) state->close_window(label);
        }))
      return error("the event loop has ended");
    return {};
  }
  if (!state_->has_window(label)) return error("window \"" + label + "\" not found");
  state_->close_window(label);
  return {};
}

}  // namespace fw
