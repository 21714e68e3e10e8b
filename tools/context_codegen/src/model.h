#pragma once
// What the generator reads: the application configuration, the permission manifests and the
// capability, checked and resolved into the grant table that the context will hold.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <framework/acl/permissions.h>

#include "strict_json.h"

namespace codegen {

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  bool global_page_api = false;
  bool freeze_prototype = false;
  std::string development_url;
  std::string frontend_dir;
  std::vector<std::string> bundle_icons;
  std::vector<std::pair<std::string, Json>> plugin_settings;  // in file order
  std::string authors;
  std::string description;
  std::string package_name;
};

[[nodiscard]] std::expected<AppConfig, std::string> read_app_config(const Json& data, std::string_view origin);

struct NamedManifest {
  std::string key;
  fw::acl::PermissionManifest manifest;
};

// A module's manifest: for each command c, "allow-" and "deny-" followed by c with "_"
// written "-", then the extra permissions of the file; "default" lists identifiers.
[[nodiscard]] std::expected<NamedManifest, std::string> read_manifest(const Json& data, std::string_view origin);

// Keys the manifests in byte order; refuses a key given twice and set entries that name
// nothing.
[[nodiscard]] std::expected<fw::acl::ManifestMap, std::string> collect_manifests(std::vector<NamedManifest> manifests);

// "plugin:<name>|<command>" for modules and plugins; the application's own commands are bare.
std::string command_key(std::string_view manifest_key, std::string_view command);

struct GrantPlan {
  std::optional<std::uint64_t> scope_id;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::optional<std::string> remote;  // absent: a local grant
};

struct ScopePlan {
  std::vector<fw::acl::ScopeValue> allow;
  std::vector<fw::acl::ScopeValue> deny;
  friend bool operator==(const ScopePlan&, const ScopePlan&) = default;
};

struct GrantPlanTables {
  std::map<std::string, std::vector<GrantPlan>> allowed;
  std::map<std::string, std::vector<GrantPlan>> denied;
  std::map<std::uint64_t, ScopePlan> command_scopes;
  std::map<std::string, ScopePlan> global_scopes;
  bool has_app_acl = false;
};

inline constexpr std::string_view kAppManifestKey = "__app-acl__";

// Resolves one capability against the manifests. Every glob (windows, web views, "url"
// scope values) and every remote origin must compile.
[[nodiscard]] std::expected<GrantPlanTables, std::string> resolve_capability(const fw::acl::ManifestMap& manifests,
                                                                             const Json& capability,
                                                                             std::string_view origin);

}  // namespace codegen
