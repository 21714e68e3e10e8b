#pragma once
// The auth callback ("orvane://auth-callback?code=…&state=…") as a value, and the bootstrap
// URL of the web application that completes the sign-in. Pure functions, apart from reading
// the application URL.

#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// A valid auth callback: owned copies of the decoded query values.
struct AuthCallback {
  std::string code;
  std::string state;
  std::optional<std::string> next;
  friend bool operator==(const AuthCallback&, const AuthCallback&) = default;
};

// The callback's values when `url_text` is a valid auth callback, otherwise nothing.
std::optional<AuthCallback> parse_auth_callback_url(std::string_view url_text);

// 16 to 256 bytes, each an ASCII letter, digit, '.', '_', '~' or '-'.
bool is_valid_auth_state(std::string_view state);

// The bootstrap URL under the application URL (read afresh), values percent-encoded.
std::string build_bootstrap_url(const AuthCallback& callback);

// Every byte except A-Z a-z 0-9 - . _ ~ as "%XX" (upper-case hex).
std::string percent_encode_component(std::string_view bytes);

}  // namespace orvane
