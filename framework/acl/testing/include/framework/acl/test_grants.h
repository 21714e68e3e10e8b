#pragma once
// Permission tables for the tests of other modules, which need calls admitted before
// their handlers can be reached.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <framework/acl/authority.h>

namespace fw::acl::testing {

// A page of the asset origin: a local caller.
inline constexpr std::string_view kLocalPage = "shell://localhost/index.html";

// One grant of `key` to local pages in the window `window_label`.
inline std::shared_ptr<const PermissionAuthority> grant_to_local_pages(const std::vector<std::string>& keys,
                                                                       std::string_view window_label = "main") {
  ResolvedTables tables;
  for (const auto& key : keys) {
    CommandGrant grant{.scope_id = std::nullopt,
                       .windows = {glob::Pattern::compile(window_label).value()},
                       .webviews = {},
                       .origin = LocalOrigin{}};
    tables.allowed_commands[key].push_back(std::move(grant));
  }
  tables.has_app_acl = true;
  return std::make_shared<const PermissionAuthority>(ManifestMap{}, std::move(tables));
}

}  // namespace fw::acl::testing
