#pragma once
// The access check of every page call: which commands a page may call, and with which scope.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <framework/acl/permissions.h>
#include <framework/result.h>

namespace fw::acl {

struct Caller {
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view page_url;  // as the web view reports it
};

// The scope values that an admitted command receives.
struct CommandScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

struct Admission {
  // The admitted grants in table order (they point into the authority's tables); empty
  // when the call needed no check.
  std::vector<const CommandGrant*> grants;
  std::shared_ptr<const CommandScope> scope;  // never null; empty when no grant has one
};

class PermissionAuthority {
 public:
  PermissionAuthority(ManifestMap manifests, ResolvedTables resolved);

  // Refuses with "Command <key> not allowed by ACL", or admits with the grants and scope.
  // Safe to call from any thread.
  [[nodiscard]] Result<Admission> check(std::string_view command, const Caller& caller) const;

  const PermissionTables& tables() const { return tables_; }
  // The ids of command scopes that some grant refers to.
  const std::set<std::uint64_t>& scope_ids() const { return scope_ids_; }

 private:
  std::shared_ptr<const CommandScope> scope_for(const std::vector<std::uint64_t>& ids) const;
  std::shared_ptr<const CommandScope> cached_scope(std::uint64_t id) const;

  PermissionTables tables_;
  std::set<std::uint64_t> scope_ids_;
  mutable std::mutex cache_mutex_;
  mutable std::map<std::uint64_t, std::shared_ptr<const CommandScope>> scope_cache_;
};

// True when `page_url` has the asset origin's scheme and host.
bool is_local_page(std::string_view page_url);

}  // namespace fw::acl
