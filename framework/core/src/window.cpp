// Window handles: each operation is a message to the main thread.

#include <framework/window.h>

#include <future>

#include "app_state.h"

namespace fw {
namespace detail {

Result<> AppState::window_operation(const std::string& label, std::function<Result<>(AppState&)> operation) {
  if (backend->is_main_thread()) {
    if (!has_window(label)) return error("window \"" + label + "\" not found");
    return operation(*this);
  }
  auto done = std::make_shared<std::promise<Result<>>>();
  auto answer = done->get_future();
  std::weak_ptr<AppState> weak = weak_from_this();
  // The request alone owns the promise: dropped unrun, it breaks it.
  const bool queued = backend->post([weak, done = std::move(done), label, operation = std::move(operation)]() mutable {
    if (auto state = weak.lock())
      done->set_value(state->window_operation(label, std::move(operation)));
    else
      done->set_value(error("the application has ended"));
  });
  if (!queued) return error("the event loop has ended");
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return error("the event loop has ended");
  }
}

}  // namespace detail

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
  return state_->window_operation(label_, [label = label_](detail::AppState& s) -> Result<> {
    s.close_window(label);
    return {};
  });
}

}  // namespace fw
