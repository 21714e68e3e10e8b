/*
 * Compiles a remote grant's origin text into a URL Pattern. A path, search or hash that is absent
 * or empty becomes a wildcard. The input text is kept beside the compiled pattern, which all
 * copies share.
 */
#include <framework/acl/permissions.h>

#include <utility>

#include <urlpattern/urlpattern.h>

namespace fw::acl {

RemoteOriginPattern::RemoteOriginPattern(std::string text, std::shared_ptr<const urlpattern::UrlPattern> compiled)
    : text_(std::move(text)), compiled_(std::move(compiled)) {}

Result<RemoteOriginPattern> RemoteOriginPattern::parse(std::string_view text) {
  auto init = urlpattern::parse_constructor_string(text, std::nullopt);
  if (!init) return std::unexpected(init.error());
  // An origin admits every page under it, whatever its path, query and fragment.
  urlpattern::Init& parts = *init;
  if (!parts.pathname || parts.pathname->empty() || *parts.pathname == "/") parts.pathname = "*";
  if (!parts.search || parts.search->empty()) parts.search = "*";
  if (!parts.hash || parts.hash->empty()) parts.hash = "*";
  auto compiled = urlpattern::UrlPattern::create(parts);
  if (!compiled) return std::unexpected(compiled.error());
  // The input text is stored unchanged, so text() gives what was parsed and not the widened
  // pattern.
  return RemoteOriginPattern(std::string(text), std::make_shared<const urlpattern::UrlPattern>(std::move(*compiled)));
}

bool RemoteOriginPattern::matches(std::string_view page_url) const { return compiled_->test(page_url); }

}  // namespace fw::acl
