#include "deep_link_handoff.h"

#include <utility>

#include "diagnostic_log.h"
#include "main_window.h"

namespace orvane {

DeepLinkDeduper DEEP_LINK_DEDUPER;

namespace {

// Links that came while no main window existed, in arrival order.
struct HeldDeepLinks {
  std::mutex lock;
  std::vector<std::vector<url::Url>> lists;
};
HeldDeepLinks held_deep_links;

// Holds `urls` when there is no main window yet, or when earlier links are still held (so
// that they keep their order). True when held.
bool hold_until_main_window(const fw::AppHandle& app, std::vector<url::Url>& urls) {
  std::lock_guard guard(held_deep_links.lock);
  if (held_deep_links.lists.empty() && app.window(kMainWindowLabel)) return false;
  held_deep_links.lists.push_back(std::move(urls));
  return true;
}

void handle_one(const fw::AppHandle& app, const url::Url& link, DeepLinkDeduper& deduper, const MonotonicClock& clock) {
  const std::string_view text = link.href();
  if (!deduper.accept(text, clock)) {
    log_url(log_event::handle, "skipped duplicate deep link within dedupe window: ", text);
    return;
  }
  log_url(log_event::handle, "url=", text);

  const std::optional<AuthCallback> callback = parse_auth_callback_url(text);
  if (!callback) {
    log_url(log_event::handle, "ignored url (not an auth callback): ", text);
    return;
  }

  const std::string bootstrap_url = build_bootstrap_url(*callback);
  log_url(log_event::handle, "navigating webview to ", bootstrap_url);

  const auto target = parse_external_url(bootstrap_url);
  if (!target) {
    log_deep_link_event(log_event::handle, "failed to parse bootstrap url");
    return;
  }
  const std::optional<fw::Window> window = app.window(kMainWindowLabel);
  if (!window) {
    log_deep_link_event(log_event::handle, "main window unavailable");
    return;
  }
  if (const fw::Result<> navigated = window->navigate(*target); !navigated) {
    // The error may quote the target, which carries the sign-in values.
    log_url(log_event::handle, "navigate failed: ", navigated.error());
  }
}

void handle_each(const fw::AppHandle& app, const std::vector<url::Url>& urls, DeepLinkDeduper& deduper,
                 const MonotonicClock& clock) {
  for (const url::Url& link : urls) handle_one(app, link, deduper, clock);
}

MonotonicInstant steady_now() { return std::chrono::steady_clock::now(); }

}  // namespace

bool DeepLinkDeduper::accept(std::string_view url_text, const MonotonicClock& clock) {
  std::lock_guard guard(lock_);
  const MonotonicInstant now = clock();
  if (last_url_ && last_seen_ && *last_url_ == url_text) {
    const auto elapsed = now > *last_seen_ ? now - *last_seen_ : MonotonicInstant::duration::zero();
    if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() <= 2) return false;
  }
  last_url_ = std::string(url_text);
  last_seen_ = now;
  return true;
}

void handle_deep_link_urls(const fw::AppHandle& app, std::vector<url::Url> urls) {
  handle_deep_link_urls(app, std::move(urls), DEEP_LINK_DEDUPER, steady_now);
}

void handle_deep_link_urls(const fw::AppHandle& app, std::vector<url::Url> urls, DeepLinkDeduper& deduper,
                           const MonotonicClock& clock) {
  focus_main_window(app);
  if (hold_until_main_window(app, urls)) return;
  handle_each(app, urls, deduper, clock);
}

void release_held_deep_links(const fw::AppHandle& app) {
  std::vector<std::vector<url::Url>> lists;
  {
    std::lock_guard guard(held_deep_links.lock);
    lists.swap(held_deep_links.lists);
  }
  // Handled directly, not through the hold: the main window exists by now, and a list is
  // never held twice.
  for (const std::vector<url::Url>& urls : lists) {
    focus_main_window(app);
    handle_each(app, urls, DEEP_LINK_DEDUPER, steady_now);
  }
}

}  // namespace orvane
