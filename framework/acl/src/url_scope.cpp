#include <framework/acl/url_scope.h>

#include <glob/glob.h>

namespace fw::acl {
namespace {

// A value that is not {"url": glob} counts as `unreadable_matches`: a broken denial still
// refuses, a broken allowance admits nothing.
bool matches_any(const std::vector<ScopeValue>& values, std::string_view url, bool unreadable_matches) {
  for (const auto& value : values) {
    auto pattern_text = value.is_object() ? value.find("url") : value.end();
    if (pattern_text == value.end() || !pattern_text->is_string()) {
      if (unreadable_matches) return true;
      continue;
    }
    auto pattern = glob::Pattern::compile(pattern_text->get_ref<const std::string&>());
    if (!pattern) {
      if (unreadable_matches) return true;
      continue;
    }
    if (pattern->matches(url)) return true;
  }
  return false;
}

}  // namespace

Result<> check_url_scope(const CommandScope& scope, std::string_view url) {
  if (!matches_any(scope.deny, url, true) && matches_any(scope.allow, url, false)) return {};
  return std::unexpected("Not allowed to open url " + std::string(url));
}

}  // namespace fw::acl
