#include "auth_callback.h"

#include <utility>

#include <url/url.h>

#include "main_window.h"

namespace orvane {
namespace {

constexpr std::string_view kBootstrapPath = "/api/desktop-auth/bootstrap";

// RFC 3986 unreserved: the characters that a valid state may hold and that encoding keeps.
bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Length of the Unicode White_Space character that `text` starts with, or 0.
std::size_t white_space_length(std::string_view text) {
  // Reading past the end gives 0, which matches no byte tested below, so a truncated sequence
  // yields 0.
  const auto at = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned first = at(0);
  // ASCII tab, line feed, vertical tab, form feed, carriage return and space.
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

}  // namespace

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
    // Only the first value of each name counts: "?code=a&code=b" yields code "a".
    if (slot && !*slot) *slot = std::move(value);
  }
  // A state that is present but invalid, or a code holding only White_Space such as "%20", rejects
  // the whole callback.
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
  // Trailing slashes are trimmed first so the path joins with a single slash, "a//" becoming
  // "a/api/desktop-auth/bootstrap".
  bootstrap_url += kBootstrapPath;
  bootstrap_url += "?code=";
  bootstrap_url += percent_encode_component(callback.code);
  bootstrap_url += "&state=";
  bootstrap_url += percent_encode_component(callback.state);
  // A next that is absent or only White_Space leaves the parameter out entirely.
  if (callback.next && !is_blank(*callback.next)) {
    bootstrap_url += "&next=";
    bootstrap_url += percent_encode_component(*callback.next);
  }
  return bootstrap_url;
}

std::string percent_encode_component(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Reserves one byte per input byte; each encoded byte takes three, so the string may still grow.
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(c)) {
      out += c;
    } else {
      out += '%';
      // High nibble then low: a space, 0x20, becomes "%20", and byte 0xE2 becomes "%E2".
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}
}  // namespace orvane
