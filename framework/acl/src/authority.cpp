/*
 * Decides whether a page may call a command. check classifies the page as local or remote once. It
 * lets bare local calls through when the application has no manifest of its own, and refuses any
 * key in the denied table. Otherwise it admits every allowed grant whose origin and label patterns
 * fit the caller. The scope ids of the admitted grants, without repeats and in grant order, become
 * one CommandScope. A single scope comes from a cache guarded by a mutex, so threads share it;
 * several scopes are merged anew on every call.
 */
#include <framework/acl/authority.h>

#include <algorithm>
#include <utility>

#include <framework/assets/serve.h>
#include <url/url.h>

namespace fw::acl {
namespace {

// Every refusal in check uses this one text, so a caller cannot tell a denied key from an unknown
// key or from grants that did not fit.
std::string refusal(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not allowed by ACL";
  return text;
}

// An empty pattern list matches nothing, so a grant with no window patterns depends only on its
// web-view patterns, and the reverse.
bool any_matches(const std::vector<glob::Pattern>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns, [label](const glob::Pattern& p) { return p.matches(label); });
}

// A local page is admitted only by LocalOrigin grants. A remote page is admitted only by a
// RemoteOriginPattern that matches its URL.
bool origin_admits(const CallerOrigin& origin, bool local, std::string_view page_url) {
  if (std::holds_alternative<LocalOrigin>(origin)) return local;
  return !local && std::get<RemoteOriginPattern>(origin).matches(page_url);
}

// One shared instance, so admissions without a scope allocate nothing and scope is never null.
const std::shared_ptr<const CommandScope>& empty_scope() {
  static const auto empty = std::make_shared<const CommandScope>();
  return empty;
}

// Ids on denied grants are collected too, and repeats collapse in the set.
void collect_scope_ids(const CommandGrantMap& table, std::set<std::uint64_t>& ids) {
  for (const auto& [key, grants] : table) {
    for (const auto& grant : grants) {
      if (grant.scope_id) ids.insert(*grant.scope_id);
    }
  }
}

}  // namespace

bool is_local_page(std::string_view page_url) {
  auto parsed = url::parse(page_url);
  return parsed && parsed->scheme() == fw::kAssetScheme && parsed->hostname() == fw::kAssetHost;
}

PermissionAuthority::PermissionAuthority(ManifestMap manifests, ResolvedTables resolved)
    : tables_{std::move(manifests), std::move(resolved)} {
  // scope_ids_ is complete before any check, because cached_scope consults it.
  collect_scope_ids(tables_.resolved.allowed_commands, scope_ids_);
  collect_scope_ids(tables_.resolved.denied_commands, scope_ids_);
}

Result<Admission> PermissionAuthority::check(std::string_view command, const Caller& caller) const {
  // No command of this framework reads message-channel data outside the tables, so no
  // key is exempt from them.
  const bool local = is_local_page(caller.page_url);
  const auto& resolved = tables_.resolved;
  if (!command.starts_with("plugin:") && local && !resolved.has_app_acl) {
    return Admission{{}, empty_scope()};
  }

  // A listed denial refuses the whole key before any allowance is looked at, and the denied
  // grants' origins and labels are never consulted.
  if (resolved.denied_commands.contains(std::string(command))) {
    return std::unexpected(refusal(command));
  }
  auto entry = resolved.allowed_commands.find(std::string(command));
  if (entry == resolved.allowed_commands.end()) return std::unexpected(refusal(command));

  Admission admission;
  std::vector<std::uint64_t> ids;
  // Admission keeps pointers into entry->second. They stay valid while the authority lives,
  // because tables_ is never changed after construction.
  for (const auto& grant : entry->second) {
    if (!origin_admits(grant.origin, local, caller.page_url)) continue;
    // Either label fitting is enough: the web view against webviews, or the window against
    // windows.
    if (!any_matches(grant.webviews, caller.webview_label) && !any_matches(grant.windows, caller.window_label)) {
      continue;
    }
    admission.grants.push_back(&grant);
    // The linear find keeps the first-seen order and drops repeats: admitted grants with ids 1, 2,
    // 1 give ids {1, 2}.
    if (grant.scope_id && std::ranges::find(ids, *grant.scope_id) == ids.end()) ids.push_back(*grant.scope_id);
  }
  if (admission.grants.empty()) return std::unexpected(refusal(command));
  admission.scope = scope_for(ids);
  return admission;
}

std::shared_ptr<const CommandScope> PermissionAuthority::cached_scope(std::uint64_t id) const {
  // The lock covers both the lookup and the insert, so racing threads end up sharing one stored
  // scope for an id.
  std::lock_guard lock(cache_mutex_);
  if (auto hit = scope_cache_.find(id); hit != scope_cache_.end()) return hit->second;
  auto found = tables_.resolved.command_scopes.find(id);
  // A grant naming a scope that the tables lack gets no values: nothing in scope.
  auto scope = found == tables_.resolved.command_scopes.end() || !scope_ids_.contains(id)
                   ? empty_scope()
                   : std::make_shared<const CommandScope>(CommandScope{found->second.allow, found->second.deny});
  // A scope that comes out empty is cached as well, so later calls for that id skip the table
  // lookup.
  scope_cache_.emplace(id, scope);
  return scope;
}

std::shared_ptr<const CommandScope> PermissionAuthority::scope_for(const std::vector<std::uint64_t>& ids) const {
  if (ids.empty()) return empty_scope();
  if (ids.size() == 1) return cached_scope(ids.front());
  // A merged scope is not cached, so every call with two or more ids builds a new object. Ids {1,
  // 2} give scope 1's allow values, then scope 2's.
  CommandScope merged;
  for (auto id : ids) {
    auto part = cached_scope(id);
    merged.allow.insert(merged.allow.end(), part->allow.begin(), part->allow.end());
    merged.deny.insert(merged.deny.end(), part->deny.begin(), part->deny.end());
  }
  return std::make_shared<const CommandScope>(std::move(merged));
}

}  // namespace fw::acl
