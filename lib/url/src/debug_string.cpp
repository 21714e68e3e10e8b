/*
 * Renders a Url as one structured line, reading its public accessors in a fixed order and quoting
 * text values through append_quoted. Both to_debug_string forms share debug_string and differ only
 * in which query text they print. A query is printed only when the URL has one.
 */
#include <optional>
#include <string>
#include <string_view>

#include "internal.h"
#include "url/url.h"

namespace url {
namespace {

// The URL's own debug form: a general library, below the framework and its diagnostic
// escapes, writes control bytes as "\xHH", the form its callers' expected texts use.
void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  // Bytes from 0x80 up fall to the default branch and are copied unchanged, so UTF-8 text stays
  // readable.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // For example, byte 0x01 becomes "\x01", using the high and low nibbles as table indexes.
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out.push_back(detail::upper_hex[c >> 4]);
          out.push_back(detail::upper_hex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

void append_optional(std::string& out, std::optional<std::string_view> text) {
  if (text) {
    append_quoted(out, *text);
  } else {
    out += "absent";
  }
}

std::string debug_string(const Url& url, std::optional<std::string_view> query_text) {
  std::string out = "Url { scheme: ";
  append_quoted(out, url.scheme());
  out += url.has_opaque_path() ? ", cannot_be_a_base: true" : ", cannot_be_a_base: false";
  out += ", username: ";
  append_quoted(out, url.username());
  out += ", password: ";
  // The standard keeps an empty password for "no password".
  append_optional(out, url.password().empty() ? std::nullopt : std::optional(url.password()));
  out += ", host: ";
  switch (url.host_kind()) {
    case HostKind::None:
      out += "absent";
      break;
    case HostKind::IPv4:
      out += "ipv4 ";
      out += url.hostname();
      break;
    case HostKind::IPv6: {
      const std::string_view bracketed = url.hostname();
      out += "ipv6 ";
      // An IPv6 hostname is bracketed, as in "[::1]"; dropping the first and last byte prints
      // "ipv6 ::1". IPv4 and IPv6 values are left unquoted.
      out += bracketed.substr(1, bracketed.size() - 2);
      break;
    }
    case HostKind::Domain:
    case HostKind::Opaque:
    // Opaque and empty hosts also print as domain, so an empty host shows as domain "".
    case HostKind::Empty:
      out += "domain ";
      append_quoted(out, url.hostname());
      break;
  }
  out += ", port: ";
  if (auto port = url.port()) {
    out += std::to_string(*port);
  } else {
    out += "absent";
  }
  out += ", path: ";
  append_quoted(out, url.pathname());
  out += ", query: ";
  // The given text replaces the query only when the URL has one, so a masked call on a URL without
  // a query still prints absent.
  append_optional(out, url.query() ? query_text : std::nullopt);
  out += ", fragment: ";
  append_optional(out, url.fragment());
  out += " }";
  return out;
}

}  // namespace

std::string to_debug_string(const Url& url) { return debug_string(url, url.query()); }

std::string to_debug_string(const Url& url, std::string_view query_text) { return debug_string(url, query_text); }

}  // namespace url
