#include "canonicalize.h"

#include <url/url.h>

namespace urlpattern::detail {
namespace {

// The URL parser drops ASCII tab and newline anywhere in its input.
std::string without_tab_or_newline(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// The pieces below are parsed as part of a whole dummy URL rather than from one parser state.
// Percent-encoding first what a full parse would read differently (a terminator, or the C0
// controls and blanks that a full parse trims from the ends) gives the same result: the
// component's own percent-encode set holds all of them.
std::string pre_encode(std::string_view value, std::string_view extra) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char c : without_tab_or_newline(value)) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || extra.find(c) != std::string_view::npos) {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::unexpected<std::string> invalid(std::string_view what, std::string_view value, std::string_view why = {}) {
  std::string message = "invalid " + std::string(what) + " \"" + std::string(value) + "\"";
  if (!why.empty()) message += ": " + std::string(why);
  return std::unexpected(std::move(message));
}

}  // namespace

Canonical canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  auto parsed = url::parse(std::string(value) + "://dummy.invalid/");
  if (!parsed) return invalid("protocol", value, parsed.error().message);
  return std::string(parsed->scheme());
}

Canonical canonicalize_username(std::string_view value) {
  return url::percent_encode(value, url::PercentEncodeSet::Userinfo);
}

Canonical canonicalize_password(std::string_view value) {
  return url::percent_encode(value, url::PercentEncodeSet::Userinfo);
}

Canonical canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  // The hostname state of a special URL: the host ends at "/", "?", "#" or "\"; a ":" outside
  // brackets would start a port, which a hostname may not carry.
  const std::string input = without_tab_or_newline(value);
  std::string buffer;
  bool inside_brackets = false;
  for (char c : input) {
    if (c == ':' && !inside_brackets) return invalid("hostname", value, "a hostname cannot hold a port");
    if (c == '/' || c == '?' || c == '#' || c == '\\') break;
    if (c == '[') inside_brackets = true;
    if (c == ']') inside_brackets = false;
    buffer += c;
  }
  if (buffer.empty()) return invalid("hostname", value, url::errors::empty_host);
  if (buffer.find('@') != std::string::npos) {
    return invalid("hostname", value, url::errors::invalid_domain_character);
  }
  auto parsed = url::parse("https://" + buffer + "/");
  if (!parsed) return invalid("hostname", value, parsed.error().message);
  return std::string(parsed->hostname());
}

Canonical canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  for (char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') return invalid("IPv6 hostname", value);
    result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return result;
}

Canonical canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  // The port state with a state override: leading digits, then anything ends it.
  const std::string input = without_tab_or_newline(value);
  std::size_t digits = 0;
  while (digits < input.size() && input[digits] >= '0' && input[digits] <= '9') ++digits;
  if (digits == 0) return invalid("port", value, url::errors::invalid_port_number);
  std::uint32_t port = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    port = port * 10 + static_cast<std::uint32_t>(input[i] - '0');
    if (port > 65535) return invalid("port", value, url::errors::invalid_port_number);
  }
  // Only a known scheme makes a port its default one; a pattern's port is kept as written.
  if (protocol) {
    if (auto default_port = url::default_port(*protocol); default_port && *default_port == port) {
      return std::string();
    }
  }
  return std::to_string(port);
}

Canonical canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const bool leading_slash = value.front() == '/';
  std::string modified = leading_slash ? "" : "/-";
  modified += value;
  auto parsed = url::parse("https://dummy.invalid" + pre_encode(modified, "?#"));
  if (!parsed) return invalid("pathname", value, parsed.error().message);
  std::string result(parsed->pathname());
  if (!leading_slash) result.erase(0, std::min<std::size_t>(2, result.size()));
  return result;
}

Canonical canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  // The opaque-path state: the path ends at "?" or "#"; a blank just before that end is
  // written "%20" so that it survives.
  const std::string input = without_tab_or_newline(value);
  const std::size_t end = input.find_first_of("?#");
  std::string path = input.substr(0, end);
  std::string tail;
  if (end != std::string::npos && !path.empty() && path.back() == ' ') {
    path.pop_back();
    tail = "%20";
  }
  return url::percent_encode(path, url::PercentEncodeSet::C0Control) + tail;
}

Canonical canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  auto parsed = url::parse("https://dummy.invalid/?" + pre_encode(value, "#"));
  if (!parsed) return invalid("search", value, parsed.error().message);
  return std::string(parsed->query().value_or(""));
}

Canonical canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  auto parsed = url::parse("https://dummy.invalid/#" + pre_encode(value, ""));
  if (!parsed) return invalid("hash", value, parsed.error().message);
  return std::string(parsed->fragment().value_or(""));
}

}  // namespace urlpattern::detail
