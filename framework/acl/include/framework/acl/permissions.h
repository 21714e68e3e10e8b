#pragma once
// The command permission tables: manifests of permissions, and the grants resolved from the
// application's capabilities that the access check reads. Constant once built.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <glob/glob.h>
#include <nlohmann/json.hpp>

#include <framework/result.h>

namespace urlpattern {
class UrlPattern;
}

namespace fw::acl {

// A scope value: boolean, number, text, list or map. Ours are all {"url": pattern}.
using ScopeValue = nlohmann::json;

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // identifiers; the order is part of the data
};

struct PermissionCommands {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionScope {
  std::optional<std::vector<ScopeValue>> allow;
  std::optional<std::vector<ScopeValue>> deny;
};

struct PermissionDefinition {
  std::string identifier;
  std::optional<std::string> description;
  PermissionCommands commands;
  PermissionScope scope;
  std::optional<std::vector<std::string>> platforms;  // absent: every platform
  std::optional<std::uint64_t> version;               // positive when present
};

struct PermissionManifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, PermissionDefinition> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// The allowed page origins of a remote grant, read as a URL Pattern constructor string.
// Copies share the compiled pattern, which never changes.
class RemoteOriginPattern {
 public:
  // A pathname left out, empty or "/" matches any path; a search or hash left out or
  // empty matches any. The error is the URL Pattern parser's.
  [[nodiscard]] static Result<RemoteOriginPattern> parse(std::string_view text);

  std::string_view text() const { return text_; }
  // Tests a page URL by the URL Pattern Standard. Text that is no URL never matches.
  bool matches(std::string_view page_url) const;

 private:
  RemoteOriginPattern(std::string text, std::shared_ptr<const urlpattern::UrlPattern> compiled);
  std::string text_;
  std::shared_ptr<const urlpattern::UrlPattern> compiled_;
};

// A page served from the asset origin.
struct LocalOrigin {
  friend bool operator==(const LocalOrigin&, const LocalOrigin&) = default;
};
using CallerOrigin = std::variant<LocalOrigin, RemoteOriginPattern>;

struct CommandGrant {
  std::optional<std::uint64_t> scope_id;
  std::vector<glob::Pattern> windows;   // matched against the calling window's label
  std::vector<glob::Pattern> webviews;  // matched against the calling web view's label
  CallerOrigin origin;
};

struct GrantScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

using ManifestMap = std::map<std::string, PermissionManifest>;
using CommandGrantMap = std::map<std::string, std::vector<CommandGrant>>;

// What the capabilities resolve to.
struct ResolvedTables {
  CommandGrantMap allowed_commands;
  CommandGrantMap denied_commands;
  std::map<std::uint64_t, GrantScope> command_scopes;
  std::map<std::string, GrantScope> global_scopes;  // by plugin name, or "__app-acl__"
  bool has_app_acl = false;                         // the application has its own manifest
};

// All six parts, as the authority keeps them.
struct PermissionTables {
  ManifestMap manifests;
  ResolvedTables resolved;
};

}  // namespace fw::acl
