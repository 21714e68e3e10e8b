#include "deep_link_handoff.h"

#include <utility>

#include "diagnostic_log.h"
#include "main_window.h"

namespace orvane {

DeepLinkDeduper DEEP_LINK_DEDUPER;

namespace {

constexpr std::string_view kBootstrapPath = "/api/desktop-auth/bootstrap";

// RFC 3986 unreserved: the characters that a valid state may hold and that encoding keeps.
bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Length of the Unicode White_Space character that `text` starts with, or 0.
std::size_t white_space_length(std::string_view text) {
  const auto at = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned first = at(0);
  if ((first >= 0x09 && first <= 0x0D) || first == 0x20) return 1;
  if (first == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (first == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;    // U+1680
  if (first == 0xE2 && at(1) == 0x80) {
    const unsigned last = at(2);
    // U+2000..U+200A, U+2028, U+2029, U+202F
    if ((last >= 0x80 && last <= 0x8A) || last == 0xA8 || last == 0xA9 || last == 0xAF) return 3;
  }
  if (first == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (first == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

// True when the text has no character besides White_Space (so also when empty).
bool is_blank(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = white_space_length(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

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

std::optional<AuthCallback> parse_auth_callback_url(std::string_view url_text) {
  const auto parsed = url::parse(url_text);
  if (!parsed || parsed->scheme() != "orvane") return std::nullopt;

  const std::string_view path = parsed->pathname();
  const bool callback_form =
      parsed->hostname() == "auth-callback" || path == "/auth-callback" || path.starts_with("/auth-callback/");
  if (!callback_form) return std::nullopt;

  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> next;
  for (auto& [name, value] : url::parse_form_urlencoded(parsed->query().value_or(""))) {
    std::optional<std::string>* slot = name == "code"    ? &code
                                       : name == "state" ? &state
                                       : name == "next"  ? &next
                                                         : nullptr;
    if (slot && !*slot) *slot = std::move(value);
  }
  if (!code || !state || !is_valid_auth_state(*state) || is_blank(*code)) return std::nullopt;
  return AuthCallback{std::move(*code), std::move(*state), std::move(next)};
}

bool is_valid_auth_state(std::string_view state) {
  if (state.size() < 16 || state.size() > 256) return false;
  for (const char c : state)
    if (!is_unreserved(c)) return false;
  return true;
}

std::string build_bootstrap_url(const AuthCallback& callback) {
  std::string bootstrap_url = desktop_app_url();
  while (!bootstrap_url.empty() && bootstrap_url.back() == '/') bootstrap_url.pop_back();
  bootstrap_url += kBootstrapPath;
  bootstrap_url += "?code=";
  bootstrap_url += percent_encode_component(callback.code);
  bootstrap_url += "&state=";
  bootstrap_url += percent_encode_component(callback.state);
  if (callback.next && !is_blank(*callback.next)) {
    bootstrap_url += "&next=";
    bootstrap_url += percent_encode_component(*callback.next);
  }
  return bootstrap_url;
}

std::string percent_encode_component(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(c)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace orvane
