/*
 * Turns the generator's parsed JSON into checked model values. read_app_config and read_manifest
 * walk their objects through ObjectReader, which refuses unknown keys and wrong types with
 * messages naming the file and member, while the TRY and CHECK macros pass the first error
 * straight out. collect_manifests keys the read manifests and expands every permission set once,
 * so a set naming nothing fails early. resolve_capability then expands each permission reference
 * into concrete permissions, merges their scope values per command key, numbers each distinct
 * scope and builds one grant per admitted origin. Manifests must be collected before a capability
 * can be resolved against them.
 */
#include "model.h"

#include <algorithm>
#include <initializer_list>
#include <ranges>
#include <set>

#include <glob/glob.h>
#include <semver/semver.h>
#include <url/url.h>

namespace codegen {
namespace {

using std::unexpected;

// Reads the members of one JSON object, naming the file and the member in every error.
class ObjectReader {
 public:
  // Holds only a reference to the object, so the Json passed in must outlive the reader; context_
  // starts every message it builds.
  ObjectReader(const Json& object, std::string context) : object_(object), context_(std::move(context)) {}

  // Call this first on each object: it alone checks that the value is an object, and it reports
  // the first member, in the object's own order, whose key is not in known. An empty object
  // passes.
  std::expected<void, std::string> only(std::initializer_list<std::string_view> known) const {
    if (!object_.is_object()) return unexpected(context_ + ": expected an object");
    for (const auto& [key, value] : object_.items()) {
      if (std::ranges::find(known, std::string_view(key)) == known.end()) {
        return unexpected(context_ + ": unknown key \"" + key + "\"");
      }
    }
    return {};
  }

  const Json* find(std::string_view key) const {
    // On a non-object Json, nlohmann's find returns end(), so every member then reads as absent.
    auto it = object_.find(std::string(key));
    // The pointer refers into object_ and stays valid only while that object is unchanged.
    return it == object_.end() ? nullptr : &*it;
  }

  // A required text: absent, non-string and NUL-holding values each give their own error; an empty
  // string is accepted.
  std::expected<std::string, std::string> text(std::string_view key) const {
    const Json* value = find(key);
    if (!value) return unexpected(name(key) + " is missing");
    if (!value->is_string()) return unexpected(name(key) + " must be a text");
    auto result = value->get<std::string>();
    if (result.find('\0') != std::string::npos) return unexpected(name(key) + " holds a NUL byte");
    return result;
  }

  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const {
    // Absent gives an empty optional; a present member must still pass every check of text, so a
    // JSON null is refused.
    if (!find(key)) return std::optional<std::string>();
    return text(key);
  }

  // absent is the value used when the key is missing; a present null or 0 is refused, not read as
  // false.
  std::expected<bool, std::string> flag(std::string_view key, bool absent) const {
    const Json* value = find(key);
    if (!value) return absent;
    if (!value->is_boolean()) return unexpected(name(key) + " must be true or false");
    return value->get<bool>();
  }

  // A list of texts; absent reads as empty. Repeats are refused.
  std::expected<std::vector<std::string>, std::string> texts(std::string_view key) const {
    std::vector<std::string> result;
    const Json* value = find(key);
    if (!value) return result;
    if (!value->is_array()) return unexpected(name(key) + " must be a list of texts");
    for (const auto& item : *value) {
      if (!item.is_string()) return unexpected(name(key) + " must be a list of texts");
      auto entry = item.get<std::string>();
      if (entry.find('\0') != std::string::npos) return unexpected(name(key) + " holds a NUL byte");
      // Linear search over the entries kept so far, so ["a", "b", "a"] fails on the third entry
      // naming "a".
      if (std::ranges::find(result, entry) != result.end()) {
        return unexpected(name(key) + ": duplicate entry \"" + entry + "\"");
      }
      result.push_back(std::move(entry));
    }
    return result;
  }

  // Unlike texts, items of any JSON type are accepted and repeats are kept; each item is dumped
  // back to JSON text and passed to ScopeValue::parse, with no type or NUL check here.
  std::expected<std::vector<fw::acl::ScopeValue>, std::string> values(std::string_view key) const {
    std::vector<fw::acl::ScopeValue> result;
    const Json* value = find(key);
    if (!value) return result;
    if (!value->is_array()) return unexpected(name(key) + " must be a list");
    for (const auto& item : *value) result.push_back(fw::acl::ScopeValue::parse(item.dump()));
    return result;
  }

  // Gives messages such as `app.json build: "frontend_dir" is missing`, the context followed by
  // the quoted key.
  std::string name(std::string_view key) const { return context_ + ": \"" + std::string(key) + "\""; }
  const std::string& context() const { return context_; }

 private:
  // Borrowed; the reader never owns the object it reads.
  const Json& object_;
  std::string context_;
};

// NOLINTBEGIN(bugprone-macro-parentheses): `var` is the name being declared, which cannot be parenthesised
#define TRY(var, expr)                                        \
  auto var##_result = (expr);                                 \
  if (!var##_result) return unexpected(var##_result.error()); \
  auto var = std::move(*var##_result)
// NOLINTEND(bugprone-macro-parentheses)

#define CHECK(expr) \
  if (auto check_result = (expr); !check_result) return unexpected(check_result.error())

// Accepts only lowercase ASCII letters, digits and underscore, at least one character: "open_url"
// passes, while "Open-url" and "" fail.
bool is_command_name(std::string_view name) {
  return !name.empty() &&
         std::ranges::all_of(name, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// Writes each underscore as a hyphen: "set_as_windows_menu_for_nsapp" becomes
// "set-as-windows-menu-for-nsapp".
std::string permission_suffix(std::string_view command) {
  std::string suffix(command);
  std::ranges::replace(suffix, '_', '-');
  return suffix;
}

// A generated permission naming one command in either its allow or its deny list, with no
// description and no scope.
fw::acl::PermissionDefinition rule_permission(std::string identifier, std::string command, bool allow) {
  fw::acl::PermissionDefinition permission;
  permission.identifier = std::move(identifier);
  (allow ? permission.commands.allow : permission.commands.deny).push_back(std::move(command));
  return permission;
}

// Reads one entry of a manifest's "permissions" list. Commands and scope are both optional, so a
// permission with neither is accepted; every command name must pass is_command_name.
std::expected<fw::acl::PermissionDefinition, std::string> read_extra_permission(const Json& data,
                                                                                const std::string& context) {
  ObjectReader reader(data, context + ": extra permission");
  CHECK(reader.only({"identifier", "description", "commands", "scope"}));
  fw::acl::PermissionDefinition permission;
  TRY(identifier, reader.text("identifier"));
  permission.identifier = identifier;
  // A second reader over the same object, so that once the identifier is known, later messages
  // name the permission itself.
  ObjectReader named(data, context + ": permission \"" + identifier + "\"");
  TRY(description, named.optional_text("description"));
  permission.description = description;
  // When "commands" is absent, permission.commands is left as default-constructed.
  if (const Json* commands = named.find("commands")) {
    ObjectReader lists(*commands, named.context() + " commands");
    CHECK(lists.only({"allow", "deny"}));
    // TRY declares allow_result and deny_result here; the scope block below can reuse the same
    // names only because it is a separate block.
    TRY(allow, lists.texts("allow"));
    TRY(deny, lists.texts("deny"));
    for (const auto& command : allow) {
      if (!is_command_name(command)) return unexpected(lists.context() + ": bad command name \"" + command + "\"");
    }
    for (const auto& command : deny) {
      if (!is_command_name(command)) return unexpected(lists.context() + ": bad command name \"" + command + "\"");
    }
    permission.commands = {std::move(allow), std::move(deny)};
  }
  if (const Json* scope = named.find("scope")) {
    ObjectReader lists(*scope, named.context() + " scope");
    CHECK(lists.only({"allow", "deny"}));
    // Only present lists are assigned, so an absent list leaves the optional unset and
    // resolve_capability skips it; a present empty list becomes an empty vector.
    if (lists.find("allow")) {
      TRY(allow, lists.values("allow"));
      permission.scope.allow = std::move(allow);
    }
    if (lists.find("deny")) {
      TRY(deny, lists.values("deny"));
      permission.scope.deny = std::move(deny);
    }
  }
  return permission;
}

// A permission reference "<manifest>:<identifier>", split at the last colon.
std::optional<std::pair<std::string, std::string>> split_reference(std::string_view reference) {
  auto colon = reference.rfind(':');
  // Refuses a reference with no colon or with an empty side: "core:window:default" gives
  // ("core:window", "default"), while "default", ":x" and "x:" give nullopt.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == reference.size()) return std::nullopt;
  return std::pair{std::string(reference.substr(0, colon)), std::string(reference.substr(colon + 1))};
}

// One concrete permission reached by expand, with the key of the manifest holding it; the pointer
// points into the ManifestMap, which must outlive it.
struct Expanded {
  std::string manifest_key;
  const fw::acl::PermissionDefinition* permission;
};

// Depth counts set-to-set steps from the first call at 0; a call at depth 17 fails, which also
// ends any cycle between sets.
constexpr int kMaxSetDepth = 16;

// Resolves manifest_key:identifier depth-first and appends the plain permissions it reaches to
// out, in set order with repeats kept. A plain permission wins over a set of the same name.
// Otherwise "default" picks the manifest's default set, and a named set with the same identifier
// overrides it. On error, out may already hold partial results. Example: "core:default" leads to
// core's default set, then "core:window:default", then window's "allow-title" and
// "allow-set-as-windows-menu-for-nsapp".
std::expected<void, std::string> expand(const fw::acl::ManifestMap& manifests, const std::string& manifest_key,
                                        const std::string& identifier, int depth, std::vector<Expanded>& out) {
  const std::string name = manifest_key + ":" + identifier;
  if (depth > kMaxSetDepth) return unexpected("permission sets nest too deeply at \"" + name + "\" (a cycle?)");
  auto manifest = manifests.find(manifest_key);
  if (manifest == manifests.end())
    return unexpected("unknown permission \"" + name + "\": no manifest \"" + manifest_key + "\"");
  const auto& m = manifest->second;
  if (auto permission = m.permissions.find(identifier); permission != m.permissions.end()) {
    out.push_back({manifest_key, &permission->second});
    return {};
  }
  const fw::acl::PermissionSet* set = nullptr;
  if (identifier == "default" && m.default_set) set = &*m.default_set;
  if (auto found = m.permission_sets.find(identifier); found != m.permission_sets.end()) set = &found->second;
  if (!set) return unexpected("unknown permission \"" + name + "\"");
  for (const auto& entry : set->permissions) {
    // An entry with a colon may point into any manifest, split at its last colon; an entry without
    // one stays in the current manifest.
    auto reference = split_reference(entry);
    CHECK(reference ? expand(manifests, reference->first, reference->second, depth + 1, out)
                    : expand(manifests, manifest_key, entry, depth + 1, out));
  }
  return {};
}

// Strips a leading "core:", so scopes of "core:window" land under "window"; "opener" stays
// "opener". This is the same plugin name that command_key uses.
std::string global_scope_key(std::string_view manifest_key) {
  if (manifest_key.starts_with("core:")) return std::string(manifest_key.substr(5));
  return std::string(manifest_key);
}

// Linear search keeps first-seen order and drops values already present, so merging [a, b] into
// [b] gives [b, a].
void append_unique(std::vector<fw::acl::ScopeValue>& to, const std::vector<fw::acl::ScopeValue>& values) {
  for (const auto& value : values) {
    if (std::ranges::find(to, value) == to.end()) to.push_back(value);
  }
}

// Merges both lists of from into to; allow values never mix with deny values.
void add_scope(ScopePlan& to, const ScopePlan& from) {
  append_unique(to.allow, from.allow);
  append_unique(to.deny, from.deny);
}

// Compiles only to validate, and the compiled pattern is dropped. what starts the message, giving
// for example `main.json: window pattern "[main" does not compile: ...`.
std::expected<void, std::string> check_glob(std::string_view text, std::string_view what) {
  auto compiled = glob::Pattern::compile(text);
  if (!compiled)
    return unexpected(std::string(what) + " \"" + std::string(text) + "\" does not compile: " + compiled.error());
  return {};
}

// Looks only at object values that have a "url" member; other values pass unseen. A non-text url
// is refused, and a text one must compile as a glob.
std::expected<void, std::string> check_scope_values(const std::vector<fw::acl::ScopeValue>& values,
                                                    std::string_view context) {
  for (const auto& value : values) {
    if (!value.is_object()) continue;
    auto url = value.find("url");
    if (url == value.end()) continue;
    if (!url->is_string()) return unexpected(std::string(context) + ": a \"url\" scope value must be a text");
    CHECK(check_glob(url->get<std::string>(), std::string(context) + ": url pattern"));
  }
  return {};
}

}  // namespace

// Application commands stay bare ("retry_connection"). Any other manifest gives "core:window" +
// "title" → "plugin:window|title", and "opener" + "open_url" → "plugin:opener|open_url".
std::string command_key(std::string_view manifest_key, std::string_view command) {
  if (manifest_key == kAppManifestKey) return std::string(command);
  std::string key = "plugin:";
  key += manifest_key.starts_with("core:") ? manifest_key.substr(5) : manifest_key;
  key += '|';
  key += command;
  return key;
}

// Reads the top level and the app, build, bundle and package sections with the same reader checks.
// A missing section reads as an empty object, so optional members take their defaults, while the
// required texts of build and package fail as missing. Only the "plugins" values are copied
// without checks.
std::expected<AppConfig, std::string> read_app_config(const Json& data, std::string_view origin) {
  const std::string context(origin);
  ObjectReader top(data, context);
  // Runs before any member is read, so a misspelt key is reported even when required members are
  // missing too.
  CHECK(top.only({"product_name", "version", "identifier", "app", "build", "bundle", "plugins", "package"}));
  AppConfig config;
  TRY(product_name, top.text("product_name"));
  TRY(version, top.text("version"));
  TRY(identifier, top.text("identifier"));
  // The context parses these again at start-up; catching a bad one here fails the build instead.
  if (auto parsed = semver::parse(version); !parsed) {
    return unexpected(top.name("version") + " is no semantic version: " + parsed.error());
  }
  config.product_name = product_name;
  config.version = version;
  config.identifier = identifier;

  // Static, so the readers below can borrow it for the whole call; each absent section reads as
  // this empty object.
  static const Json empty = Json::object();
  const Json* app = top.find("app");
  ObjectReader app_reader(app ? *app : empty, context + " app");
  CHECK(app_reader.only({"global_page_api", "freeze_prototype"}));
  TRY(global_page_api, app_reader.flag("global_page_api", false));
  TRY(freeze_prototype, app_reader.flag("freeze_prototype", false));
  config.global_page_api = global_page_api;
  config.freeze_prototype = freeze_prototype;

  const Json* build = top.find("build");
  ObjectReader build_reader(build ? *build : empty, context + " build");
  CHECK(build_reader.only({"development_url", "frontend_dir"}));
  TRY(development_url, build_reader.text("development_url"));
  TRY(frontend_dir, build_reader.text("frontend_dir"));
  // Parsed only as a check; the text is kept exactly as written.
  if (auto parsed = url::parse(development_url); !parsed) {
    return unexpected(build_reader.name("development_url") + " is no URL: " + std::string(parsed.error().message));
  }
  config.development_url = development_url;
  config.frontend_dir = frontend_dir;

  const Json* bundle = top.find("bundle");
  ObjectReader bundle_reader(bundle ? *bundle : empty, context + " bundle");
  CHECK(bundle_reader.only({"icons"}));
  TRY(icons, bundle_reader.texts("icons"));
  config.bundle_icons = icons;

  if (const Json* plugins = top.find("plugins")) {
    if (!plugins->is_object()) return unexpected(top.name("plugins") + " must be an object");
    // Each plugin value is kept as raw Json, in file order, because Json is an ordered_json.
    for (const auto& [name, value] : plugins->items()) config.plugin_settings.emplace_back(name, value);
  }

  const Json* package = top.find("package");
  ObjectReader package_reader(package ? *package : empty, context + " package");
  CHECK(package_reader.only({"authors", "description", "name"}));
  TRY(authors, package_reader.text("authors"));
  TRY(description, package_reader.text("description"));
  TRY(package_name, package_reader.text("name"));
  config.authors = authors;
  config.description = description;
  config.package_name = package_name;
  return config;
}

// Turns each command into an "allow-" and a "deny-" permission, then adds the extra permissions,
// and finally records "default" as a set. The set's entries are checked only later, by
// collect_manifests. A manifest with no commands is allowed; an empty identifier is not.
std::expected<NamedManifest, std::string> read_manifest(const Json& data, std::string_view origin) {
  ObjectReader top(data, std::string(origin));
  CHECK(top.only({"identifier", "commands", "default", "permissions"}));
  NamedManifest named;
  TRY(key, top.text("identifier"));
  if (key.empty()) return unexpected(top.name("identifier") + " is empty");
  named.key = key;
  auto& manifest = named.manifest;

  TRY(commands, top.texts("commands"));
  for (const auto& command : commands) {
    if (!is_command_name(command)) return unexpected(top.context() + ": bad command name \"" + command + "\"");
    auto suffix = permission_suffix(command);
    // emplace never replaces, so a second command with the same suffix would leave the first entry
    // in place.
    manifest.permissions.emplace("allow-" + suffix, rule_permission("allow-" + suffix, command, true));
    manifest.permissions.emplace("deny-" + suffix, rule_permission("deny-" + suffix, command, false));
  }
  // Each command adds two entries, so fewer than twice the command count means some emplace was
  // refused.
  if (manifest.permissions.size() != 2 * commands.size()) {
    return unexpected(top.context() + ": two commands make the same permission identifier");
  }

  if (const Json* extras = top.find("permissions")) {
    if (!extras->is_array()) return unexpected(top.name("permissions") + " must be a list");
    for (const auto& extra : *extras) {
      TRY(permission, read_extra_permission(extra, top.context()));
      // Copied before the move so the error message can still name it.
      const std::string identifier = permission.identifier;
      // An extra permission may not reuse a generated identifier: with command "go", an extra
      // "allow-go" is refused.
      if (!manifest.permissions.emplace(identifier, std::move(permission)).second) {
        return unexpected(top.context() + ": duplicate permission \"" + identifier + "\"");
      }
    }
  }

  if (top.find("default")) {
    TRY(members, top.texts("default"));
    // Named "default" with an empty description; its entries are not resolved here.
    manifest.default_set = fw::acl::PermissionSet{"default", "", std::move(members)};
  }
  return named;
}

// Moves each manifest out of the by-value vector into the map, stopping at the first repeated key.
// It then expands every default set and named set against the whole map and discards the results,
// so an entry naming an unknown permission or manifest, or a cycle, fails here.
std::expected<fw::acl::ManifestMap, std::string> collect_manifests(std::vector<NamedManifest> manifests) {
  fw::acl::ManifestMap map;
  for (auto& named : manifests) {
    const std::string key = named.key;
    if (!map.emplace(key, std::move(named.manifest)).second) {
      return unexpected("duplicate manifest key \"" + key + "\"");
    }
  }
  // Every set must expand, so a misspelt entry fails here and not only when granted.
  for (const auto& entry : map) {
    const std::string& key = entry.first;
    const fw::acl::PermissionManifest& manifest = entry.second;
    // expand needs somewhere to write; the permissions it finds are not used.
    std::vector<Expanded> ignored;
    if (manifest.default_set) CHECK(expand(map, key, "default", 0, ignored));
    for (const auto& identifier : std::views::keys(manifest.permission_sets))
      CHECK(expand(map, key, identifier, 0, ignored));
  }
  return map;
}

// Checks the capability's own fields, then expands each permission reference and merges scopes per
// command key into the allowed and denied maps. Permissions with scope values but no commands feed
// global_scopes instead. Each command key ends with one grant per admitted origin: the local grant
// first when local is true, then one grant per remote pattern in list order, all sharing the key's
// scope id.
std::expected<GrantPlanTables, std::string> resolve_capability(const fw::acl::ManifestMap& manifests,
                                                               const Json& capability, std::string_view origin) {
  ObjectReader top(capability, std::string(origin));
  CHECK(top.only({"identifier", "windows", "webviews", "local", "remote", "permissions"}));
  TRY(identifier, top.text("identifier"));
  if (identifier.empty()) return unexpected(top.name("identifier") + " is empty");
  TRY(windows, top.texts("windows"));
  TRY(webviews, top.texts("webviews"));
  TRY(local, top.flag("local", false));
  TRY(remote, top.texts("remote"));
  for (const auto& window : windows) CHECK(check_glob(window, top.context() + ": window pattern"));
  for (const auto& webview : webviews) CHECK(check_glob(webview, top.context() + ": web-view pattern"));
  for (const auto& text : remote) {
    auto parsed = fw::acl::RemoteOriginPattern::parse(text);
    if (!parsed)
      return unexpected(top.context() + ": remote origin \"" + text + "\" does not compile: " + parsed.error());
  }
  // At least one window or web view and at least one admitted origin are required, so every grant
  // built below targets something.
  if (windows.empty() && webviews.empty()) return unexpected(top.context() + ": names no window or web view");
  if (!local && remote.empty())
    return unexpected(top.context() + ": admits no page (no local pages, no remote origins)");

  const Json* references = top.find("permissions");
  // Unlike the other lists, "permissions" is required, so an absent one fails.
  if (!references || !references->is_array()) return unexpected(top.name("permissions") + " must be a list");

  // Command key -> the scope values that the references granting it add.
  std::map<std::string, ScopePlan> allowed;
  std::map<std::string, ScopePlan> denied;
  GrantPlanTables tables;
  // Compares reference texts only; two different references may still reach the same permission,
  // whose scopes then merge without repeats.
  std::set<std::string> seen_references;
  for (const auto& entry : *references) {
    std::string reference;
    ScopePlan extra;
    // A reference is either a plain text or an object whose own allow and deny scope values join
    // every permission it expands to.
    if (entry.is_string()) {
      reference = entry.get<std::string>();
    } else {
      ObjectReader object(entry, top.context() + ": permission reference");
      CHECK(object.only({"identifier", "allow", "deny"}));
      TRY(name, object.text("identifier"));
      reference = name;
      TRY(allow, object.values("allow"));
      TRY(deny, object.values("deny"));
      extra = {std::move(allow), std::move(deny)};
      CHECK(check_scope_values(extra.allow, top.context() + ": \"" + reference + "\""));
      CHECK(check_scope_values(extra.deny, top.context() + ": \"" + reference + "\""));
    }
    // The object form counts under its identifier, so a text and an object naming the same
    // permission collide.
    if (!seen_references.insert(reference).second) {
      return unexpected(top.context() + ": duplicate permission reference \"" + reference + "\"");
    }
    auto split = split_reference(reference);
    if (!split) return unexpected(top.context() + ": permission reference \"" + reference + "\" names no manifest");
    std::vector<Expanded> expanded;
    // Any expand error gets the capability's context in front; the partly filled expanded list is
    // dropped.
    if (auto done = expand(manifests, split->first, split->second, 0, expanded); !done) {
      return unexpected(top.context() + ": " + done.error());
    }
    for (const auto& [manifest_key, permission] : expanded) {
      ScopePlan scope;
      // A permission without scope lists adds nothing but the reference's extra values.
      if (permission->scope.allow) scope.allow = *permission->scope.allow;
      if (permission->scope.deny) scope.deny = *permission->scope.deny;
      const std::string where = top.context() + ": \"" + manifest_key + ":" + permission->identifier + "\"";
      CHECK(check_scope_values(scope.allow, where));
      CHECK(check_scope_values(scope.deny, where));
      // The reference's extra values follow the manifest's own values, for each permission it
      // reaches.
      add_scope(scope, extra);
      // Example: opener's "allow-default-urls" has only a url scope, so it lands in
      // global_scopes["opener"] and under no command key.
      if (permission->commands.allow.empty() && permission->commands.deny.empty()) {
        // Scope without commands widens the scope of every command of its module.
        if (!scope.allow.empty() || !scope.deny.empty())
          add_scope(tables.global_scopes[global_scope_key(manifest_key)], scope);
        continue;
      }
      // Keyed by command_key, so two permissions granting the same command merge their scopes into
      // one ScopePlan.
      for (const auto& command : permission->commands.allow)
        add_scope(allowed[command_key(manifest_key, command)], scope);
      for (const auto& command : permission->commands.deny)
        add_scope(denied[command_key(manifest_key, command)], scope);
    }
  }

  // One id per distinct scope, numbered from 1 in key order.
  auto scope_id_of = [&](const ScopePlan& scope) -> std::optional<std::uint64_t> {
    // No scope values means no id, and such grants carry an empty scope_id.
    if (scope.allow.empty() && scope.deny.empty()) return std::nullopt;
    // Linear search by equality, so equal plans share one id, even across allowed and denied keys.
    for (const auto& [id, existing] : tables.command_scopes) {
      if (existing == scope) return id;
    }
    // Ids are 1, 2, 3… in order of first use: allowed keys in map order first, then denied keys.
    const std::uint64_t id = tables.command_scopes.size() + 1;
    tables.command_scopes.emplace(id, scope);
    return id;
  };
  auto grants_for = [&](const ScopePlan& scope) {
    std::vector<GrantPlan> grants;
    const auto id = scope_id_of(scope);
    // The local grant has no remote origin; every grant gets its own copy of the window and
    // web-view lists.
    if (local) grants.push_back({id, windows, webviews, std::nullopt});
    for (const auto& text : remote) grants.push_back({id, windows, webviews, text});
    return grants;
  };
  for (const auto& [key, scope] : allowed) tables.allowed.emplace(key, grants_for(scope));
  for (const auto& [key, scope] : denied) tables.denied.emplace(key, grants_for(scope));
  // True when the application's own manifest was collected, whether or not this capability
  // references it.
  tables.has_app_acl = manifests.contains(std::string(kAppManifestKey));
  return tables;
}

}  // namespace codegen
