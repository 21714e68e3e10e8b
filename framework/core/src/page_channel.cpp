// Messages from native code to a page's callbacks: page events and plugin channels, each
// bound to the page load it was meant for.

#include <framework/page_channel.h>
#include <framework/page_protocol.h>

#include "app_state.h"

namespace fw {
namespace detail {

void AppState::page_load_started(const std::string& label) {
  {
    std::lock_guard lock(windows_mutex);
    page_loads[label] = next_page_load++;
  }
  forget_page_listeners(label);
}

std::uint64_t AppState::current_page_load(std::string_view label) {
  std::lock_guard lock(windows_mutex);
  const auto found = page_loads.find(label);
  return found == page_loads.end() ? 0 : found->second;
}

void AppState::send_to_page(std::string_view label, std::uint64_t page_load, std::uint64_t callback_id,
                            const nlohmann::json& data) {
  if (page_load == 0 || current_page_load(label) != page_load) return;
  (void)backend->evaluate_script(label, page_callback_script(callback_id, data));
}

}  // namespace detail

PageChannel::PageChannel(std::weak_ptr<detail::AppState> state, std::string window_label, std::uint64_t page_load,
                         std::uint64_t callback_id)
    : state_(std::move(state)),
      window_label_(std::move(window_label)),
      page_load_(page_load),
      callback_id_(callback_id) {}

void PageChannel::send(const nlohmann::json& message) const {
  if (page_load_ == 0) return;
  auto state = state_.lock();
  if (!state) return;
  // Checked on the main thread, where page loads begin: a page that went meanwhile gets nothing.
  (void)state->backend->post(
      [weak = state_, label = window_label_, page_load = page_load_, callback = callback_id_, message] {
        if (auto alive = weak.lock()) alive->send_to_page(label, page_load, callback, message);
      });
}

PageChannel AppHandle::page_channel(const PageCall& call, std::uint64_t callback_id) const {
  return PageChannel(state_, call.window_label, call.page_load, callback_id);
}

}  // namespace fw
