// WHATWG URL parsing and serialization.
//
// url::parse turns text into a Url (the standard's basic URL parser, UTF-8, no encoding override);
// a Url keeps its serialization in one buffer and answers every component as a view into it.
// Views returned by a Url stay valid while that Url lives and is not assigned to.
// Also here: origins, the application/x-www-form-urlencoded parser and serializer, percent
// encoding and decoding, and a structured form of a Url for diagnostic lines.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace url {

// Kind of a URL's host. None: the URL has no host (e.g. "mailto:x", "orvane:/path").
// Empty: the empty host ("file:///x", "orvane://"). Opaque: host of a non-special URL.
enum class HostKind : std::uint8_t { None, Domain, IPv4, IPv6, Opaque, Empty };

// Why a text is not a URL. `message` is one of the fixed texts below and never dangles.
struct ParseError {
  std::string_view message;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

namespace errors {
inline constexpr std::string_view empty_host = "empty host";
inline constexpr std::string_view invalid_international_domain_name = "invalid international domain name";
inline constexpr std::string_view invalid_port_number = "invalid port number";
inline constexpr std::string_view invalid_ipv4_address = "invalid IPv4 address";
inline constexpr std::string_view invalid_ipv6_address = "invalid IPv6 address";
inline constexpr std::string_view invalid_domain_character = "invalid domain character";
inline constexpr std::string_view relative_url_without_base = "relative URL without a base";
inline constexpr std::string_view relative_url_with_cannot_be_a_base_base = "relative URL with a cannot-be-a-base base";
inline constexpr std::string_view url_too_long = "URLs more than 4 GB are not supported";
}  // namespace errors

// Origin of a URL: a tuple (scheme, host, port) or opaque. Every opaque origin that origin()
// computes is distinct from every other; a copy of an Origin object equals the original.
class Origin {
 public:
  bool is_opaque() const { return opaque_id_ != 0; }
  std::string_view scheme() const { return scheme_; }  // "" when opaque
  std::string_view host() const { return host_; }      // serialized host; "" when opaque
  HostKind host_kind() const { return host_kind_; }
  std::uint16_t port() const { return port_; }  // effective port (default filled in); 0 when opaque
  std::string serialize() const;                // "https://example.com", "null" when opaque

  friend bool operator==(const Origin& a, const Origin& b);

  static Origin make_opaque();
  static Origin make_tuple(std::string_view scheme, std::string_view host, HostKind kind, std::uint16_t port);

 private:
  std::string scheme_;
  std::string host_;
  std::uint64_t opaque_id_ = 0;
  std::uint16_t port_ = 0;
  HostKind host_kind_ = HostKind::None;
};

class Url {
 public:
  // "about:blank", so that a Url member can be default-initialised.
  Url();

  std::string_view href() const { return href_; }  // the URL serializer's output
  std::string_view scheme() const { return std::string_view(href_).substr(0, scheme_end_); }
  std::string_view protocol() const { return std::string_view(href_).substr(0, scheme_end_ + 1); }
  std::string_view username() const;
  std::string_view password() const;
  HostKind host_kind() const { return host_kind_; }
  bool has_host() const { return host_kind_ != HostKind::None; }
  std::string_view hostname() const;                     // serialized host: "example.com", "[::1]", "" when none
  std::string_view host() const;                         // hostname, then ":" and the port when the URL has one
  std::optional<std::uint16_t> port() const;             // null when absent or equal to the scheme's default
  std::string_view port_text() const;                    // "" when absent
  bool has_opaque_path() const { return opaque_path_; }  // "cannot-be-a-base" URL
  std::string_view pathname() const;                     // serialized path
  std::optional<std::string_view> query() const;         // without "?"; null when the URL has none
  std::string_view search() const;                       // "?" + query, or "" when the query is null or empty
  std::optional<std::string_view> fragment() const;      // without "#"
  std::string_view hash() const;                         // "#" + fragment, or "" when null or empty
  bool is_special() const;                               // scheme is ftp, file, http, https, ws or wss
  Origin origin() const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class Parser;

  static constexpr std::uint32_t npos = 0xFFFFFFFFu;
  static constexpr std::uint32_t no_port = 0x10000u;

  std::string href_;
  // Offsets into href_. With a host: scheme ":" "//" [username [":" password] "@"] host [":" port]
  // path ["?" query] ["#" fragment]. Without a host, username_end_ == host_start_ == host_end_ ==
  // scheme_end_ + 1, and a path that would read as an authority is preceded by "/.".
  std::uint32_t scheme_end_ = 0;  // index of the ':' after the scheme
  std::uint32_t username_end_ = 0;
  std::uint32_t host_start_ = 0;
  std::uint32_t host_end_ = 0;
  std::uint32_t path_start_ = 0;
  std::uint32_t query_start_ = npos;     // index of '?'
  std::uint32_t fragment_start_ = npos;  // index of '#'
  std::uint32_t port_ = no_port;
  HostKind host_kind_ = HostKind::None;
  bool opaque_path_ = false;
};

// The basic URL parser with an optional base URL. Invalid UTF-8 in `input` reads as U+FFFD.
// Offsets are 32-bit and escaping can triple a text, so inputs of 1.4 GB and more are refused
// with errors::url_too_long.
[[nodiscard]] std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

// Special schemes and their default ports ("file" is special without a default port).
bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// application/x-www-form-urlencoded: split at '&', empty pieces skipped, the first '=' splits
// name and value, '+' reads as a blank, percent escapes decoded, invalid UTF-8 becomes U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);
// One name or value as the parser above decodes it.
std::string decode_form_urlencoded_component(std::string_view text);
std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs);

enum class PercentEncodeSet : std::uint8_t {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded,  // also writes a blank as '+'
};

// UTF-8 percent-encode: every byte in the set (and every non-ASCII byte) as "%XX", upper-case hex.
// Invalid UTF-8 in `text` is first read as U+FFFD.
std::string percent_encode(std::string_view text, PercentEncodeSet set);
// Percent-decode to bytes; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);
// UTF-8 decode with replacement: each maximal invalid subsequence becomes U+FFFD.
std::string utf8_with_replacement(std::string_view bytes);

// Structured form for diagnostic lines, components in this order:
//   Url { scheme: "https", cannot_be_a_base: false, username: "", password: absent,
//         host: domain "example.com", port: absent, path: "/a", query: "q=1", fragment: absent }
// Text values are double-quoted with '"', '\\' and control characters escaped; the query is the
// raw query text. The second form prints `query_text` in place of the URL's query (when the URL
// has one), so a caller can print a masked query without re-parsing the output.
std::string to_debug_string(const Url& url);
std::string to_debug_string(const Url& url, std::string_view query_text);

}  // namespace url
