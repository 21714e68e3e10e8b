#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "internal.h"
#include "url/url.h"

namespace url {

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

Url::Url()
    : href_("about:blank"),
      scheme_end_(5),
      username_end_(6),
      host_start_(6),
      host_end_(6),
      path_start_(6),
      opaque_path_(true) {}

std::string_view Url::username() const {
  if (host_kind_ == HostKind::None || username_end_ <= scheme_end_ + 3) return {};
  return std::string_view(href_).substr(scheme_end_ + 3, username_end_ - (scheme_end_ + 3));
}

std::string_view Url::password() const {
  if (host_kind_ == HostKind::None || href_[username_end_] != ':') return {};
  // Password ends at the '@' just before the host.
  return std::string_view(href_).substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

std::string_view Url::hostname() const { return std::string_view(href_).substr(host_start_, host_end_ - host_start_); }

std::string_view Url::host() const {
  if (host_kind_ == HostKind::None) return {};
  const std::uint32_t end = port_ == no_port ? host_end_ : path_start_;
  return std::string_view(href_).substr(host_start_, end - host_start_);
}

std::optional<std::uint16_t> Url::port() const {
  if (port_ == no_port) return std::nullopt;
  return static_cast<std::uint16_t>(port_);
}

std::string_view Url::port_text() const {
  if (port_ == no_port) return {};
  return std::string_view(href_).substr(host_end_ + 1, path_start_ - (host_end_ + 1));
}

std::string_view Url::pathname() const {
  std::uint32_t end = query_start_ != npos ? query_start_ : fragment_start_;
  if (end == npos) end = static_cast<std::uint32_t>(href_.size());
  return std::string_view(href_).substr(path_start_, end - path_start_);
}

std::optional<std::string_view> Url::query() const {
  if (query_start_ == npos) return std::nullopt;
  const std::uint32_t end = fragment_start_ != npos ? fragment_start_ : static_cast<std::uint32_t>(href_.size());
  return std::string_view(href_).substr(query_start_ + 1, end - query_start_ - 1);
}

std::string_view Url::search() const {
  if (query_start_ == npos) return {};
  const std::uint32_t end = fragment_start_ != npos ? fragment_start_ : static_cast<std::uint32_t>(href_.size());
  if (end - query_start_ <= 1) return {};
  return std::string_view(href_).substr(query_start_, end - query_start_);
}

std::optional<std::string_view> Url::fragment() const {
  if (fragment_start_ == npos) return std::nullopt;
  return std::string_view(href_).substr(fragment_start_ + 1);
}

std::string_view Url::hash() const {
  if (fragment_start_ == npos || fragment_start_ + 1 == href_.size()) return {};
  return std::string_view(href_).substr(fragment_start_);
}

bool Url::is_special() const { return is_special_scheme(scheme()); }

Origin Url::origin() const {
  const std::string_view s = scheme();
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): each of these schemes has a default port
    const std::uint16_t effective = port_ == no_port ? *default_port(s) : static_cast<std::uint16_t>(port_);
    return Origin::make_tuple(s, hostname(), host_kind_, effective);
  }
  if (s == "blob") {
    // The origin of the URL written in the path, when that is an http(s) URL.
    auto inner = parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
  }
  return Origin::make_opaque();
}

Origin Origin::make_opaque() {
  static std::atomic<std::uint64_t> next_id{1};
  Origin origin;
  origin.opaque_id_ = next_id.fetch_add(1, std::memory_order_relaxed);
  return origin;
}

Origin Origin::make_tuple(std::string_view scheme, std::string_view host, HostKind kind, std::uint16_t port) {
  Origin origin;
  origin.scheme_ = scheme;
  origin.host_ = host;
  origin.host_kind_ = kind;
  origin.port_ = port;
  return origin;
}

std::string Origin::serialize() const {
  if (is_opaque()) return "null";
  std::string out = scheme_;
  out += "://";
  out += host_;
  if (default_port(scheme_) != port_) {
    out.push_back(':');
    out += std::to_string(port_);
  }
  return out;
}

bool operator==(const Origin& a, const Origin& b) {
  if (a.is_opaque() || b.is_opaque()) return a.opaque_id_ == b.opaque_id_;
  return a.scheme_ == b.scheme_ && a.host_kind_ == b.host_kind_ && a.host_ == b.host_ && a.port_ == b.port_;
}

}  // namespace url
