#pragma once
// The URL scope of the opener's open-URL command.

#include <string>
#include <string_view>

#include <framework/acl/authority.h>
#include <framework/result.h>

namespace fw::acl {

// Denied {"url": glob} values first (a match refuses), then allowed ones (a match admits).
// Globs match the whole text, "*" any run including "/". Anything else is refused with
// "Not allowed to open url " + url.
[[nodiscard]] Result<> check_url_scope(const CommandScope& scope, std::string_view url);

}  // namespace fw::acl
