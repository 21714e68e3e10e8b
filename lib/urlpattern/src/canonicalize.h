// The encoding callbacks: each canonicalises one piece of a component the way the URL parser
// would write it, or fails with a message.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace urlpattern::detail {

using Canonical = std::expected<std::string, std::string>;

[[nodiscard]] Canonical canonicalize_protocol(std::string_view value);
[[nodiscard]] Canonical canonicalize_username(std::string_view value);
[[nodiscard]] Canonical canonicalize_password(std::string_view value);
[[nodiscard]] Canonical canonicalize_hostname(std::string_view value);
[[nodiscard]] Canonical canonicalize_ipv6_hostname(std::string_view value);
[[nodiscard]] Canonical canonicalize_port(std::string_view value,
                                          std::optional<std::string_view> protocol = std::nullopt);
[[nodiscard]] Canonical canonicalize_pathname(std::string_view value);
[[nodiscard]] Canonical canonicalize_opaque_pathname(std::string_view value);
[[nodiscard]] Canonical canonicalize_search(std::string_view value);
[[nodiscard]] Canonical canonicalize_hash(std::string_view value);

}  // namespace urlpattern::detail
