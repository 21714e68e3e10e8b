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
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  auto compiled = urlpattern::UrlPattern::create(*init);
  if (!compiled) return std::unexpected(compiled.error());
  return RemoteOriginPattern(std::string(text), std::make_shared<const urlpattern::UrlPattern>(std::move(*compiled)));
}

bool RemoteOriginPattern::matches(std::string_view page_url) const { return compiled_->test(page_url); }

}  // namespace fw::acl
