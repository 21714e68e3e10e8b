#pragma once
// Messages from native code to one callback of the page that made a call, for as long as
// that page stays: once the window loads another page (a reload included) or closes,
// nothing more reaches it, even a later page that registered a callback of the same id.

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace fw {

namespace detail {
struct AppState;
}

// Cheap to copy; any thread may send. Obtained from AppHandle::page_channel.
class PageChannel {
 public:
  // A channel that reaches no page.
  PageChannel() = default;

  // Hands `message` to the callback on the main thread, in the order sent; dropped when
  // the calling page is gone or the loop has ended.
  void send(const nlohmann::json& message) const;

 private:
  friend class AppHandle;
  PageChannel(std::weak_ptr<detail::AppState> state, std::string window_label, std::uint64_t page_load,
              std::uint64_t callback_id);

  std::weak_ptr<detail::AppState> state_;
  std::string window_label_;
  std::uint64_t page_load_ = 0;
  std::uint64_t callback_id_ = 0;
};

}  // namespace fw
