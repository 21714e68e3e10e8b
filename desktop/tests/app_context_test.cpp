/*
 * Builds one application context per suite from a fresh asset table and checks it against fixed
 * expected values. The areas covered are settings, package details, plugin settings, icons, page
 * scripts, embedded assets, permission manifests, the resolved grant table and the authority's
 * access and URL-scope answers. Every test reads the same static context through the fixture's
 * accessors. Google Test creates it in SetUpTestSuite before the first test and deletes it in
 * TearDownTestSuite after the last one. The tests only read it, so they can run in any order.
 */
#include <orvane/context.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <framework/acl/authority.h>
#include <framework/acl/url_scope.h>
#include <gtest/gtest.h>
#include <orvane/asset_table.h>

namespace orvane {
namespace {

// The grant-table test compares this list, in this order, with the keys of the resolved allowed
// commands, and it also asserts the list is sorted. A new key must therefore go in its sorted
// place. The declared size must match the number of strings, because a std::array pads missing
// initializers with empty views.
constexpr std::array<std::string_view, 106> kGrantedKeys = {
    "open_oauth_url",
    "plugin:app|bundle_type",
    "plugin:app|framework_version",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:deep-link|get_current",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:opener|open_url",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window-state|filename",
    "plugin:window-state|restore_state",
    "plugin:window-state|save_window_state",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
    "retry_connection",
};

// Fixture whose only state is the static context pointer shared by every test in the suite.
class AppContextTest : public ::testing::Test {
 protected:
  // The context is heap-allocated once so that the costly build, including the permission tables,
  // is not repeated for each test.
  static void SetUpTestSuite() { context_ = new fw::AppContext(build_app_context(make_asset_table())); }
  static void TearDownTestSuite() {
    delete context_;
    context_ = nullptr;
  }
  // These accessors dereference context_ unchecked, so they are only valid between SetUpTestSuite
  // and TearDownTestSuite.
  static const fw::AppContext& context() { return *context_; }
  // Dereferences the context's permission_authority member, so a context built without one would
  // fail here for every test that uses it.
  static const fw::acl::PermissionAuthority& authority() { return *context_->permission_authority; }
  static const fw::acl::PermissionTables& tables() { return authority().tables(); }

 private:
  // An inline static, so the pointer needs no out-of-class definition.
  static inline fw::AppContext* context_ = nullptr;
};

// Returns keys in the map's iteration order, so comparing against a literal vector also checks
// that order. For an ordered map that is sorted key order.
template <class Map>
std::vector<typename Map::key_type> keys_of(const Map& map) {
  std::vector<typename Map::key_type> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

// Standard base64 with padding; nothing else is expected here.
std::string base64_decode(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    // Padding ends the input; any characters after the first '=' are ignored.
    if (c == '=') break;
    const auto at = kAlphabet.find(c);
    // Any character outside the alphabet, including whitespace or a newline, gives an empty result
    // that looks the same as empty input.
    if (at == std::string_view::npos) return {};
    buffer = (buffer << 6) | static_cast<std::uint32_t>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // After bits -= 8, the pending byte sits just above the remaining bits. Example: after two
      // characters, 12 bits are pending, one byte is taken from bits 4..11, and 4 bits stay
      // pending.
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

TEST_F(AppContextTest, SettingsAndPackageDetails) {
  const auto& settings = context().settings;
  EXPECT_EQ(settings.product_name, "Orvane");
  EXPECT_EQ(settings.version, "1.0.2");
  EXPECT_EQ(settings.identifier, "com.orvane.desktop");
  EXPECT_TRUE(settings.app.declared_windows.empty());
  EXPECT_TRUE(settings.app.global_page_api);
  EXPECT_FALSE(settings.app.security.freeze_prototype);
  // ASSERT rather than EXPECT, because the next line dereferences the optional URL.
  ASSERT_TRUE(settings.build.development_url);
  EXPECT_EQ(settings.build.development_url->href(), "http://localhost:3000/");
  EXPECT_EQ(settings.build.frontend_dir, std::filesystem::path("../src"));
  EXPECT_EQ(settings.bundle.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
  EXPECT_EQ(settings.bundle.macos.minimum_system_version, "10.13");

  const auto& details = context().package_details;
  EXPECT_EQ(details.name, "Orvane");
  EXPECT_EQ(details.version, *semver::parse("1.0.2"));
  // A plain release version: no pre-release tag and no build metadata.
  EXPECT_TRUE(details.version.pre.empty() && details.version.build.empty());
  EXPECT_EQ(details.authors, "Orvane");
  EXPECT_EQ(details.description, "Orvane desktop shell");
  EXPECT_EQ(details.package_name, "orvane-desktop");
}

TEST_F(AppContextTest, PluginSettingsHoldTheSchemeEndpointAndKey) {
  const auto& plugins = context().settings.plugin_settings;
  // Exactly the deep-link and updater entries; any other plugin settings would fail here.
  ASSERT_EQ(plugins.size(), 2u);
  EXPECT_EQ(plugins.at("deep-link"), nlohmann::json::parse(R"({"desktop": {"schemes": ["orvane"]}})"));

  const auto& updater = plugins.at("updater");
  // The updater object holds exactly two keys, endpoints and pubkey.
  ASSERT_EQ(updater.size(), 2u);
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  // Only the scheme, path and empty query and fragment are checked; the endpoint's host is not
  // compared.
  auto endpoint = url::parse(updater.at("endpoints")[0].get<std::string>());
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->scheme(), "https");
  EXPECT_EQ(endpoint->pathname(), "/desktop/latest.json");
  EXPECT_TRUE(endpoint->search().empty() && endpoint->hash().empty());

  const auto pubkey = updater.at("pubkey").get<std::string>();
  // 152 base64 characters decode to 152 / 4 * 3 = 114 bytes, with no padding.
  EXPECT_EQ(pubkey.size(), 152u);
  const std::string key_file = base64_decode(pubkey);
  ASSERT_EQ(key_file.size(), 114u);
  // The decoded key file is two lines of 57 bytes each. Line one is bytes 0-56 and ends in a
  // newline at 56. Line two is bytes 57-113 and ends at 113.
  EXPECT_EQ(key_file[56], '\n');
  EXPECT_EQ(key_file[113], '\n');
  EXPECT_TRUE(key_file.starts_with("untrusted comment: "));
  // Takes the second line without its newline: 56 base64 characters decode to 56 / 4 * 3 = 42
  // bytes.
  const std::string key = base64_decode(std::string_view(key_file).substr(57, 56));
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST_F(AppContextTest, IconScriptsAndAssets) {
  // The context has a window icon but no separate app icon.
  EXPECT_FALSE(context().app_icon);
  ASSERT_TRUE(context().window_icon);
  const auto& icon = *context().window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 x 32 pixels at 4 bytes each (RGBA) is 4096 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Pixel indices 0, 31, 992 and 1023 are the four corners. Their alpha byte, at index * 4 + 3,
  // must be fully transparent.
  for (std::size_t corner : {0u, 31u, 31u * 32u, 32u * 32u - 1u}) EXPECT_EQ(icon.rgba[corner * 4 + 3], 0) << corner;
  // Pixel 16 * 32 + 1 = 513 is row 16, column 1, near the left edge of the middle row. Its alpha
  // at byte 2055 must be fully opaque.
  EXPECT_EQ(icon.rgba[(16 * 32 + 1) * 4 + 3], 255);

  // Each script calls into its own module, which shows the order.
  const std::array<std::string_view, 6> markers = {"window.__SHELL__", "plugin:deep-link|", "plugin:dialog|",
                                                   "plugin:opener|",   "plugin:updater|",   "plugin:window-state|"};
  // The script list must have exactly one entry per marker, and script i must contain marker i, so
  // both the count and the order are fixed.
  ASSERT_EQ(context().page_api_scripts.size(), markers.size());
  for (std::size_t i = 0; i < markers.size(); ++i) {
    EXPECT_NE(context().page_api_scripts[i].find(markers[i]), std::string_view::npos) << i;
  }

  ASSERT_TRUE(context().assets);
  // boxed collects the context's assets, and fresh collects those of a newly made table, as path
  // and stored-byte pairs.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> boxed, fresh;
  // A factory that builds a collector for either vector. The inner lambda holds the vector by
  // reference and copies each stored span into it.
  auto into = [](auto& list) {
    return [&list](std::string_view path, std::span<const std::uint8_t> stored) {
      list.emplace_back(std::string(path), std::vector<std::uint8_t>(stored.begin(), stored.end()));
    };
  };
  context().assets->iter(into(boxed));
  make_asset_table().iter(into(fresh));
  EXPECT_FALSE(boxed.empty());
  // Equal vectors mean the context holds the same paths, in the same order, with identical stored
  // bytes as a fresh table.
  EXPECT_EQ(boxed, fresh);
}

TEST_F(AppContextTest, ManifestsFollowTheAllowDenyRule) {
  // The full set of manifest keys; __app-acl__ sorts first because '_' is below 'c'.
  EXPECT_EQ(keys_of(tables().manifests),
            (std::vector<std::string>{"__app-acl__", "core", "core:app", "core:event", "core:image", "core:menu",
                                      "core:path", "core:resources", "core:tray", "core:webview", "core:window",
                                      "deep-link", "dialog", "opener", "updater", "window-state"}));
  // Own permission counts per manifest. core has none of its own; its default set points at the
  // other core manifests' sets.
  const std::map<std::string, std::size_t> permission_counts = {
      {"core", 0},       {"core:app", 30},      {"core:event", 8}, {"core:image", 10},   {"core:menu", 44},
      {"core:path", 16}, {"core:resources", 2}, {"core:tray", 24}, {"core:webview", 36}, {"core:window", 156},
      {"deep-link", 8},  {"dialog", 10},        {"opener", 7},     {"updater", 8},       {"window-state", 6}};
  std::size_t modules = 0, plugins = 0;
  for (const auto& [key, expected] : permission_counts) {
    const auto& manifest = tables().manifests.at(key);
    EXPECT_EQ(manifest.permissions.size(), expected) << key;
    (key.starts_with("core") ? modules : plugins) += manifest.permissions.size();
    // No manifest declares named permission sets or a global scope schema.
    EXPECT_TRUE(manifest.permission_sets.empty() && !manifest.global_scope_schema) << key;
    ASSERT_TRUE(manifest.default_set) << key;
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_TRUE(manifest.default_set->description.empty());
    for (const auto& [identifier, permission] : manifest.permissions) {
      SCOPED_TRACE(key + ":" + identifier);
      EXPECT_EQ(permission.identifier, identifier);
      EXPECT_FALSE(permission.description || permission.platforms || permission.version);
      // Each permission's identifier starts with allow- or deny-. The prefix picks which command
      // list must hold its command and which must stay empty.
      const bool allow = identifier.starts_with("allow-");
      ASSERT_TRUE(allow || identifier.starts_with("deny-"));
      const auto& granted = allow ? permission.commands.allow : permission.commands.deny;
      const auto& other = allow ? permission.commands.deny : permission.commands.allow;
      EXPECT_TRUE(other.empty());
      // allow-default-urls has no commands, only a URL scope, which is checked after the loop.
      if (identifier == "allow-default-urls") continue;
      ASSERT_EQ(granted.size(), 1u);
      // The naming rule: the single command with '_' replaced by '-', after the prefix. For
      // example, command set_icon must be named allow-set-icon or deny-set-icon.
      std::string suffix = granted[0];
      std::ranges::replace(suffix, '_', '-');
      const bool by_rule = identifier == (allow ? "allow-" : "deny-") + suffix;
      // The dialog manifest has ask and confirm permissions that grant the message command, so
      // they break the naming rule and are let through here.
      const bool dialog_alias = key == "dialog" && granted[0] == "message";
      EXPECT_TRUE(by_rule || dialog_alias);
      // No ordinary permission carries a scope; only allow-default-urls does.
      EXPECT_FALSE(permission.scope.allow || permission.scope.deny);
    }
    // Default-set members must be unique allow- permissions of the same manifest. The continue
    // skips every member of core, whose entries name other manifests' sets.
    for (const auto& member : manifest.default_set->permissions) {
      if (key == "core") continue;
      EXPECT_TRUE(member.starts_with("allow-") && manifest.permissions.contains(member)) << key << " " << member;
      EXPECT_EQ(std::ranges::count(manifest.default_set->permissions, member), 1) << member;
    }
  }
  EXPECT_EQ(modules, 326u);
  EXPECT_EQ(plugins, 39u);

  // opener's allow-default-urls grants no command, only an allow scope of four URL patterns, and
  // has no deny twin.
  const auto& urls = tables().manifests.at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.commands.allow.empty() && urls.commands.deny.empty());
  ASSERT_TRUE(urls.scope.allow);
  EXPECT_EQ(
      nlohmann::json(*urls.scope.allow),
      nlohmann::json::parse(R"([{"url": "mailto:*"}, {"url": "tel:*"}, {"url": "http://*"}, {"url": "https://*"}])"));
  EXPECT_FALSE(urls.scope.deny);
  EXPECT_FALSE(tables().manifests.at("opener").permissions.contains("deny-default-urls"));
  for (auto alias : {"allow-ask", "allow-confirm", "deny-ask", "deny-confirm"}) {
    EXPECT_TRUE(tables().manifests.at("dialog").permissions.contains(alias)) << alias;
  }

  // The shell's own manifest has no default set and one permission that allows the two non-plugin
  // commands, which sit first and last in kGrantedKeys.
  const auto& app = tables().manifests.at("__app-acl__");
  EXPECT_FALSE(app.default_set);
  ASSERT_EQ(app.permissions.size(), 1u);
  EXPECT_EQ(app.permissions.at("allow-shell-commands").commands.allow,
            (std::vector<std::string>{"open_oauth_url", "retry_connection"}));
}

TEST_F(AppContextTest, DefaultSetsKeepTheirOwnOrder) {
  // Dereferences default_set unchecked, so it must not be called with __app-acl__, which has none.
  auto members = [](std::string_view key) { return tables().manifests.at(std::string(key)).default_set->permissions; };
  // core's set lists the other core manifests' default sets in declared order, not sorted order.
  EXPECT_EQ(members("core"),
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(members("core:event"),
            (std::vector<std::string>{"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}));
  EXPECT_EQ(members("core:path").front(), "allow-resolve-directory");
  EXPECT_EQ(members("core:resources"), std::vector<std::string>{"allow-close"});
  EXPECT_EQ(members("core:window").back(), "allow-internal-toggle-maximize");
  EXPECT_EQ(members("core:webview"),
            (std::vector<std::string>{"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                                      "allow-internal-toggle-devtools"}));
  EXPECT_EQ(members("deep-link"), std::vector<std::string>{"allow-get-current"});
  EXPECT_EQ(members("dialog"), (std::vector<std::string>{"allow-message", "allow-save", "allow-open"}));
  EXPECT_EQ(members("opener"),
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
  EXPECT_EQ(members("updater"),
            (std::vector<std::string>{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
  std::size_t core_total = 0;
  // rfind(':') strips the trailing set name: "core:path:default" becomes "core:path", whose
  // default set size is added. The nine sets together hold 92 members.
  for (const auto& entry : members("core")) core_total += members(entry.substr(0, entry.rfind(':'))).size();
  EXPECT_EQ(core_total, 92u);
}

TEST_F(AppContextTest, GrantTableHasFourGrantsForEachOfTheKeys) {
  const auto& resolved = tables().resolved;
  // The allowed-command keys must equal kGrantedKeys exactly, in the same order.
  EXPECT_EQ(keys_of(resolved.allowed_commands), std::vector<std::string>(kGrantedKeys.begin(), kGrantedKeys.end()));
  EXPECT_TRUE(std::ranges::is_sorted(kGrantedKeys));
  for (const auto& [key, grants] : resolved.allowed_commands) {
    SCOPED_TRACE(key);
    // Four grants per command, one for each origin below, in that order.
    ASSERT_EQ(grants.size(), 4u);
    // Entry 0 is unused for text; grant 0 must be the local origin, and grants 1 to 3 are remote
    // patterns.
    const std::array<std::string_view, 4> origins = {"", "http://localhost:3000", "http://127.0.0.1:3000", "https://*"};
    for (std::size_t i = 0; i < grants.size(); ++i) {
      const auto& grant = grants[i];
      if (i == 0) {
        EXPECT_TRUE(std::holds_alternative<fw::acl::LocalOrigin>(grant.origin));
      } else {
        ASSERT_TRUE(std::holds_alternative<fw::acl::RemoteOriginPattern>(grant.origin));
        EXPECT_EQ(std::get<fw::acl::RemoteOriginPattern>(grant.origin).text(), origins[i]);
      }
      // Each grant is limited to the window labelled main, with no webview restriction.
      ASSERT_EQ(grant.windows.size(), 1u);
      EXPECT_EQ(grant.windows[0].text(), "main");
      EXPECT_TRUE(grant.webviews.empty());
      // Only open_url carries a command scope, id 1; every other grant has none.
      EXPECT_EQ(grant.scope_id, key == "plugin:opener|open_url" ? std::optional<std::uint64_t>(1) : std::nullopt);
    }
  }
  EXPECT_TRUE(resolved.denied_commands.empty());
  EXPECT_TRUE(resolved.global_scopes.empty());
  EXPECT_TRUE(resolved.has_app_acl);
  // The resolved tables hold exactly one command scope, id 1.
  ASSERT_EQ(keys_of(resolved.command_scopes), std::vector<std::uint64_t>{1});
  // The seven URL patterns that open_url may open. They are unrelated to the caller origins above.
  EXPECT_EQ(nlohmann::json(resolved.command_scopes.at(1).allow), nlohmann::json::parse(R"([
      {"url": "https://accounts.google.com/**"}, {"url": "https://*.google.com/**"},
      {"url": "https://login.microsoftonline.com/**"}, {"url": "https://login.live.com/**"},
      {"url": "https://appleid.apple.com/**"}, {"url": "http://localhost:4002/**"}, {"url": "http://localhost:4003/**"}])"));
  EXPECT_TRUE(resolved.command_scopes.at(1).deny.empty());
  // The authority reports the same single scope id as the resolved tables.
  EXPECT_EQ(authority().scope_ids(), std::set<std::uint64_t>{1});
}

TEST_F(AppContextTest, AccessCheckAnswersEveryCaller) {
  // A calling page URL, the window label, and whether the granted commands should admit that
  // caller.
  struct Caller {
    std::string_view page, window;
    bool admitted;
  };
  const Caller callers[] = {
      {"shell://localhost/offline.html", "main", true},
      {"http://localhost:3000/any/path?x=1#y", "main", true},
      {"http://127.0.0.1:3000", "main", true},
      {"https://app.orvane.com/workspace", "main", true},
      {"https://example.org/", "main", true},
      {"http://localhost:3001", "main", false},
      {"http://localhost:4002", "main", false},
      {"http://example.org/", "main", false},
      {"file:///home/user/page.html", "main", false},
      {"orvane://auth-callback?code=1", "main", false},
      {"shell://localhost/offline.html", "settings", false},
      {"https://app.orvane.com/", "other", false},
  };
  // A sample of keys from kGrantedKeys. 424 lists keys absent from it, which every caller must be
  // refused.
  const std::string_view granted[] = {"retry_connection", "open_oauth_url", "plugin:updater|download_and_install",
                                      "plugin:opener|open_url", "plugin:window|title"};
  const std::string_view never[] = {"plugin:window|close", "plugin:deep-link|register",
                                    "plugin:opener|reveal_item_in_dir", "open_settings", "plugin:single-instance|x"};
  for (const auto& caller : callers) {
    for (auto key : granted) {
      // The window label is passed in both of the first two positions, followed by the page URL.
      auto answer = authority().check(key, {caller.window, caller.window, caller.page});
      EXPECT_EQ(answer.has_value(), caller.admitted) << key << " from " << caller.page << " in " << caller.window;
      if (answer) {
        // The four origins do not overlap, so an admitted caller matches exactly one grant.
        EXPECT_EQ(answer->grants.size(), 1u);
      } else {
        // A refusal's text names the command in a fixed format, whatever the reason for the
        // refusal.
        EXPECT_EQ(answer.error(), "Command " + std::string(key) + " not allowed by ACL");
      }
    }
    for (auto key : never) {
      auto answer = authority().check(key, {caller.window, caller.window, caller.page});
      ASSERT_FALSE(answer) << key << " from " << caller.page;
      EXPECT_EQ(answer.error(), "Command " + std::string(key) + " not allowed by ACL");
    }
  }
}

TEST_F(AppContextTest, OpenUrlKeepsToItsScope) {
  auto admitted = authority().check("plugin:opener|open_url", {"main", "main", "https://app.orvane.com/"});
  ASSERT_TRUE(admitted);
  // open_url is the command with scope id 1, so its admitted answer carries a scope to
  // dereference.
  const auto& scope = *admitted->scope;
  for (auto url :
       {"https://accounts.google.com/o/oauth2/auth?client_id=x", "https://mail.google.com/a/b",
        "https://login.microsoftonline.com/common/oauth2", "https://login.live.com/oauth20_authorize.srf",
        "https://appleid.apple.com/auth/authorize", "http://localhost:4002/callback", "http://localhost:4003/"}) {
    EXPECT_TRUE(fw::acl::check_url_scope(scope, url)) << url;
  }
  // google.com itself is not matched by *.google.com, and a host that only begins with
  // accounts.google.com does not match either. mailto and tel appear only in opener's default-urls
  // scope, not in this command scope, so they are refused too.
  for (auto url : {"https://example.org/", "mailto:x", "tel:1", "https://google.com/", "http://localhost:4004/",
                   "https://accounts.google.com.evil.example/"}) {
    auto refused = fw::acl::check_url_scope(scope, url);
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error(), "Not allowed to open url " + std::string(url));
  }
}

}  // namespace
}  // namespace orvane
