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

namespace orvane {

// A valid auth callback: owned copies of the decoded query values.
struct AuthCallback {
  std::string code;
  std::string state;
  std::optional<std::string> next;
  friend bool operator==(const AuthCallback&, const AuthCallback&) = default;
};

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

// The callback's values when `url_text` is a valid auth callback, otherwise nothing.
std::optional<AuthCallback> parse_auth_callback_url(std::string_view url_text);

// 16 to 256 bytes, each an ASCII letter, digit, '.', '_', '~' or '-'.
bool is_valid_auth_state(std::string_view state);

// The bootstrap URL under the application URL (read afresh), values percent-encoded.
std::string build_bootstrap_url(const AuthCallback& callback);

// Every byte except A-Z a-z 0-9 - . _ ~ as "%XX" (upper-case hex).
std::string percent_encode_component(std::string_view bytes);

}  // namespace orvane
