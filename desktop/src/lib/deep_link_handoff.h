#pragma once
// The deep-link sign-in hand-off: an auth callback ("orvane://auth-callback?code=…&state=…")
// becomes a load of the web application's bootstrap page in the main window. The same link
// delivered again within 3 seconds is dropped; links that arrive before the main window
// exists are held until release_held_deep_links.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <framework/app.h>
#include <url/url.h>

#include "auth_callback.h"

namespace orvane {

using MonotonicInstant = std::chrono::steady_clock::time_point;
using MonotonicClock = std::function<MonotonicInstant()>;

// The last accepted URL and when it was accepted, behind its own lock.
class DeepLinkDeduper {
 public:
  // Compare-and-update in one step, reading `clock` under the lock: false when `url_text`
  // equals the last accepted URL and at most 2 whole seconds have passed since; otherwise
  // records it and returns true.
  bool accept(std::string_view url_text, const MonotonicClock& clock);

 private:
  std::mutex lock_;
  std::optional<std::string> last_url_;
  std::optional<MonotonicInstant> last_seen_;
};

// The process-wide record; never reset.
extern DeepLinkDeduper DEEP_LINK_DEDUPER;

// Focuses the main window, then handles each URL in order; every outcome is a "handle" line.
void handle_deep_link_urls(const fw::AppHandle& app, std::vector<url::Url> urls);
// The same with an explicit record and clock.
void handle_deep_link_urls(const fw::AppHandle& app, std::vector<url::Url> urls, DeepLinkDeduper& deduper,
                           const MonotonicClock& clock);

// Hands the links held while no main window existed to handle_deep_link_urls, in arrival
// order. Called once the main window exists.
void release_held_deep_links(const fw::AppHandle& app);

}  // namespace orvane
