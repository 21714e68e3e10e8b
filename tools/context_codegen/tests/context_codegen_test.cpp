/*
 * Checks the model layer end to end on small inline manifests and capabilities. It also checks the
 * strict JSON reader, the emitter's page-API arguments and literal output, and the drawn icon.
 * Helpers turn JSON text into values and manifest maps, so each test states its data inline.
 * Failure cases are tables whose expected text must appear as a substring of the error.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cpp_emitter.h"
#include "model.h"
#include "strict_json.h"
#include "window_icon.h"

namespace codegen {
namespace {

using ::testing::HasSubstr;

// EXPECT rather than ASSERT, so a bad text records a failure but still returns a null Json for the
// caller to carry on with.
Json json_of(std::string_view text) {
  auto parsed = parse_strict_json(text, "test");
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed ? *parsed : Json();
}

// Builds the manifest map from manifest texts, or returns the first error.
std::expected<fw::acl::ManifestMap, std::string> manifests_of(const std::vector<std::string_view>& texts) {
  std::vector<NamedManifest> manifests;
  for (auto text : texts) {
    auto manifest = read_manifest(json_of(text), "manifest.json");
    if (!manifest) return std::unexpected(manifest.error());
    manifests.push_back(std::move(*manifest));
  }
  return collect_manifests(std::move(manifests));
}

// Three commands give six generated permissions; the default set names two of them by their
// hyphenated identifiers.
constexpr std::string_view kWindowManifest = R"({
  "identifier": "core:window",
  "commands": ["close", "set_as_windows_menu_for_nsapp", "title"],
  "default": ["allow-title", "allow-set-as-windows-menu-for-nsapp"]
})";
// No commands; its default set reaches core:window's default through a colon reference, so
// "core:default" expands across manifests.
constexpr std::string_view kCoreManifest = R"({"identifier": "core", "default": ["core:window:default"]})";
// allow-default-urls has a url scope and no commands, so a capability granting it fills
// global_scopes["opener"].
constexpr std::string_view kOpenerManifest = R"({
  "identifier": "opener",
  "commands": ["open_url"],
  "default": ["allow-open-url", "allow-default-urls"],
  "permissions": [{"identifier": "allow-default-urls", "scope": {"allow": [{"url": "https://*"}]}}]
})";
// Keyed by kAppManifestKey, so its commands resolve to bare command keys.
constexpr std::string_view kAppManifest = R"({
  "identifier": "__app-acl__",
  "permissions": [{"identifier": "allow-shell", "commands": {"allow": ["retry_connection"]}},
                  {"identifier": "deny-shell", "commands": {"deny": ["open_oauth_url"]}}]
})";

// Each capability built here admits local pages and two remote origins, so each command key gets
// three grants unless remote is overridden.
std::string capability_with(std::string_view permissions, std::string_view windows = R"(["main"])",
                            std::string_view remote = R"(["http://localhost:3000", "https://*"])") {
  return std::string(R"({"identifier": "main", "windows": )") + std::string(windows) +
         R"(, "local": true, "remote": )" + std::string(remote) + R"(, "permissions": )" + std::string(permissions) +
         "}";
}

TEST(Manifests, EveryCommandGetsAnAllowingAndADenyingPermission) {
  auto manifests = manifests_of({kWindowManifest, kCoreManifest});
  ASSERT_TRUE(manifests) << manifests.error();
  const auto& window = manifests->at("core:window");
  ASSERT_EQ(window.permissions.size(), 6u);
  const auto& allow = window.permissions.at("allow-set-as-windows-menu-for-nsapp");
  EXPECT_EQ(allow.identifier, "allow-set-as-windows-menu-for-nsapp");
  EXPECT_EQ(allow.commands.allow, std::vector<std::string>{"set_as_windows_menu_for_nsapp"});
  EXPECT_TRUE(allow.commands.deny.empty());
  const auto& deny = window.permissions.at("deny-close");
  EXPECT_TRUE(deny.commands.allow.empty());
  EXPECT_EQ(deny.commands.deny, std::vector<std::string>{"close"});
  // Generated permissions set nothing beyond the identifier and one command list.
  EXPECT_FALSE(deny.description || deny.scope.allow || deny.scope.deny || deny.platforms || deny.version);
  ASSERT_TRUE(window.default_set);
  EXPECT_EQ(window.default_set->identifier, "default");
  EXPECT_EQ(window.default_set->permissions,
            (std::vector<std::string>{"allow-title", "allow-set-as-windows-menu-for-nsapp"}));
  EXPECT_TRUE(manifests->at("core").permissions.empty());
}

TEST(Capability, ResolvesIntoOneGrantPerOriginForEveryCommandKey) {
  auto manifests = manifests_of({kWindowManifest, kCoreManifest, kOpenerManifest, kAppManifest});
  ASSERT_TRUE(manifests) << manifests.error();
  auto tables = resolve_capability(
      *manifests,
      json_of(capability_with(
          R"(["core:default", {"identifier": "opener:allow-open-url", "allow": [{"url": "https://a.example/**"}]},
                                  "opener:allow-default-urls", "__app-acl__:allow-shell", "__app-acl__:deny-shell"])")),
      "main.json");
  ASSERT_TRUE(tables) << tables.error();

  std::vector<std::string> keys;
  for (const auto& [key, grants] : tables->allowed) keys.push_back(key);
  // std::map byte order: "plugin:opener|…" sorts before "plugin:window|…", and both sort before
  // "retry_connection".
  EXPECT_EQ(keys, (std::vector<std::string>{"plugin:opener|open_url", "plugin:window|set_as_windows_menu_for_nsapp",
                                            "plugin:window|title", "retry_connection"}));
  const auto& title = tables->allowed.at("plugin:window|title");
  // The local grant comes first, then the two remotes in the order given.
  ASSERT_EQ(title.size(), 3u);
  EXPECT_FALSE(title[0].remote);
  EXPECT_EQ(title[1].remote, "http://localhost:3000");
  EXPECT_EQ(title[2].remote, "https://*");
  EXPECT_EQ(title[0].windows, std::vector<std::string>{"main"});
  // title has no scope values, so it has no id.
  EXPECT_FALSE(title[0].scope_id);

  // Only open_url carries scope values, from its reference's url, so it alone gets id 1 in all
  // three grants.
  for (const auto& grant : tables->allowed.at("plugin:opener|open_url")) EXPECT_EQ(grant.scope_id, 1u);
  ASSERT_EQ(tables->command_scopes.size(), 1u);
  EXPECT_EQ(tables->command_scopes.at(1).allow.at(0)["url"], "https://a.example/**");
  // A permission with a scope and no command widens its plugin's scope, not a command's.
  ASSERT_TRUE(tables->global_scopes.contains("opener"));
  EXPECT_EQ(tables->global_scopes.at("opener").allow.at(0)["url"], "https://*");

  // deny-shell puts the bare app command into denied.
  ASSERT_TRUE(tables->denied.contains("open_oauth_url"));
  EXPECT_TRUE(tables->has_app_acl);
}

TEST(Capability, FaultsInTheDataFailWithAMessageNamingThem) {
  struct Case {
    std::string_view what;
    std::vector<std::string_view> manifests;
    std::string capability;
    std::string_view message;
  };
  // Some cases fail while collecting: "default set naming nothing" fails in collect_manifests
  // before the empty capability is resolved.
  const std::vector<Case> cases = {
      {"unknown permission",
       {kWindowManifest},
       capability_with(R"(["core:window:allow-fly"])"),
       "unknown permission \"core:window:allow-fly\""},
      {"unknown manifest", {kWindowManifest}, capability_with(R"(["core:tray:default"])"), "no manifest \"core:tray\""},
      {"reference without manifest", {kWindowManifest}, capability_with(R"(["default"])"), "names no manifest"},
      {"default set naming nothing",
       {R"({"identifier": "x", "commands": ["go"], "default": ["allow-stop"]})"},
       capability_with("[]"),
       "unknown permission \"x:allow-stop\""},
      {"manifest given twice",
       {kWindowManifest, kWindowManifest},
       capability_with("[]"),
       "duplicate manifest key \"core:window\""},
      {"extra permission clashing with a made one",
       {R"({"identifier": "x", "commands": ["go"], "permissions": [{"identifier": "allow-go"}]})"},
       capability_with("[]"),
       "duplicate permission \"allow-go\""},
      {"command listed twice",
       {R"({"identifier": "x", "commands": ["go", "go"]})"},
       capability_with("[]"),
       "duplicate entry \"go\""},
      {"bad window glob",
       {kWindowManifest},
       capability_with("[]", R"(["[main"])"),
       "window pattern \"[main\" does not compile"},
      {"bad remote origin",
       {kWindowManifest},
       capability_with("[]", R"(["main"])", R"(["https://(oops"])"),
       "remote origin \"https://(oops\" does not compile"},
      {"bad url scope",
       {kOpenerManifest},
       capability_with(R"([{"identifier": "opener:allow-open-url", "allow": [{"url": "https://[x"}]}])"),
       "url pattern \"https://[x\" does not compile"},
      {"misspelt capability key",
       {kWindowManifest},
       R"({"identifier": "main", "window": ["main"], "permissions": []})",
       "unknown key \"window\""},
      {"reference given twice",
       {kWindowManifest},
       capability_with(R"(["core:window:default", "core:window:default"])"),
       "duplicate permission reference"},
  };
  // Each case fails either in manifests_of or in resolve_capability; the message must appear in
  // whichever error comes first.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what));
    auto manifests = manifests_of(c.manifests);
    std::string error;
    if (!manifests) {
      error = manifests.error();
    } else {
      auto tables = resolve_capability(*manifests, json_of(c.capability), "main.json");
      ASSERT_FALSE(tables);
      error = tables.error();
    }
    EXPECT_THAT(error, HasSubstr(c.message));
  }
}

TEST(StrictJson, ARepeatedKeyIsAnError) {
  // The repeat sits inside a nested object; the next check shows that keys are tracked per object.
  auto repeated = parse_strict_json(R"({"a": {"b": 1, "b": 2}})", "app.json");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error(), "app.json: duplicate key \"b\"");
  EXPECT_TRUE(parse_strict_json(R"({"a": {"b": 1}, "c": {"b": 2}})", "app.json"));
  EXPECT_FALSE(parse_strict_json("{", "app.json"));
}

TEST(AppConfig, ReadsEveryKnownValueAndRefusesOthers) {
  auto config = read_app_config(json_of(R"({
    "product_name": "P", "version": "1.2.3", "identifier": "com.example.p",
    "app": {"global_page_api": true},
    "build": {"development_url": "http://localhost:1/", "frontend_dir": "../web"},
    "bundle": {"icons": ["a.png", "b.png"]},
    "plugins": {"updater": {"endpoints": ["https://u.example/x.json"], "pubkey": "k"}, "deep-link": {}},
    "package": {"authors": "A", "description": "D", "name": "p"}})"),
                                "app.json");
  ASSERT_TRUE(config) << config.error();
  EXPECT_TRUE(config->global_page_api);
  EXPECT_FALSE(config->freeze_prototype);
  EXPECT_EQ(config->bundle_icons, (std::vector<std::string>{"a.png", "b.png"}));
  ASSERT_EQ(config->plugin_settings.size(), 2u);
  EXPECT_EQ(config->plugin_settings[0].first, "updater");
  // Plugin values keep their member order too, because Json is ordered.
  EXPECT_EQ(config->plugin_settings[0].second.begin().key(), "endpoints");

  // Each bad text has every required member, so only the named fault can fail it.
  for (auto [text, message] : {std::pair{R"({"product_name": "P", "version": "1.0", "identifier": "i",
                                           "build": {"development_url": "http://x/", "frontend_dir": "d"},
                                           "package": {"authors": "A", "description": "D", "name": "p"}})",
                                         "\"version\" is no semantic version"},
                               {R"({"product_name": "P", "version": "1.0.0", "identifier": "i",
                                           "build": {"development_url": "http://[x/", "frontend_dir": "d"},
                                           "package": {"authors": "A", "description": "D", "name": "p"}})",
                                "\"development_url\" is no URL"}}) {
    auto bad = read_app_config(json_of(text), "app.json");
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error(), HasSubstr(message));
  }

  // The unknown key is reported even though the version and required sections are missing, because
  // the key check runs first.
  auto unknown = read_app_config(json_of(R"({"product_name": "P", "colour": "red"})"), "app.json");
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error(), HasSubstr("unknown key \"colour\""));
}

TEST(PageApis, AreListedAfterTheCoreScriptByPluginNameWhateverTheOrderGiven) {
  PageApis page_apis;
  for (std::string_view argument :
       {"window-state=fw::plugins::window_state::page_api", "dialog=fw::plugins::dialog::page_api",
        "deep-link=fw::plugins::deep_link::page_api"}) {
    auto added = add_page_api(page_apis, argument);
    ASSERT_TRUE(added) << added.error();
  }
  EmitOptions options{
      .declaring_header = "context.h", .framework_page_scripts = true, .page_apis = page_apis, .source_files = {}};
  const std::string source = emit_context_source(AppConfig{}, {}, GrantPlanTables{}, draw_window_icon(), options);
  EXPECT_THAT(source, HasSubstr("namespace fw::plugins::window_state {  // the page API of \"window-state\"\n"
                                "extern const std::string_view page_api;\n}"));
  // The arguments came as window-state, dialog, deep-link; the array lists the core script, then
  // the three by name, four entries in all.
  EXPECT_THAT(source, HasSubstr("kPageApiScripts[4] = {\n    fw::js::core_api_script(),\n"
                                "    fw::plugins::deep_link::page_api,\n    fw::plugins::dialog::page_api,\n"
                                "    fw::plugins::window_state::page_api,\n};"));
}

TEST(PageApis, ABadArgumentIsRefusedWithItsReason) {
  struct Case {
    std::string_view argument;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"dialog", "--page-api wants NAME=SCRIPT, got \"dialog\""},
      {"=fw::x::page_api", "--page-api wants NAME=SCRIPT"},
      {"dialog=page_api", "\"page_api\" is not a qualified C++ name"},
      {"dialog=fw::dialog::page_api; int x", "is not a qualified C++ name"},
      {"dialog=fw::dialog::", "is not a qualified C++ name"},
      {"opener=fw::opener::page_api", "--page-api names opener twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.argument));
    // Each case starts from a one-entry map holding opener, so a refused argument must leave the
    // size at one, and "opener" can test the repeat.
    PageApis page_apis{{"opener", "fw::plugins::opener::page_api"}};
    auto added = add_page_api(page_apis, c.argument);
    ASSERT_FALSE(added);
    EXPECT_THAT(added.error(), HasSubstr(c.message));
    EXPECT_EQ(page_apis.size(), 1u);
  }
}

TEST(CppLiteral, KeepsEveryByte) {
  EXPECT_EQ(cpp_literal("plain"), "\"plain\"");
  EXPECT_EQ(cpp_literal("a\"b\\c\nd"), R"("a\"b\\c\012d")");
  // Octal escapes take three digits, so a following digit stays itself.
  EXPECT_EQ(cpp_literal("\x01"
                        "7\xc3\xa9"),
            R"("\0017\303\251")");
}

TEST(WindowIcon, IsAnOpaqueRoundedSquareWithTransparentCorners) {
  const auto icon = draw_window_icon();
  auto alpha = [&](int x, int y) { return icon[static_cast<std::size_t>((y * kIconSize + x) * 4 + 3)]; };
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(alpha(x, y), 0);
  // (16, 1) lies on the straight top edge, away from the rounded corners, so all its samples are
  // inside.
  EXPECT_EQ(alpha(16, 1), 255);
  EXPECT_EQ(alpha(1, 16), 255);
  // The samples of pixel column 8 lie 7.1 to 7.9 units from the centre, inside the 6-to-10 ring,
  // so the first channel is the accent's.
  const auto* centre_of_ring = &icon[(16 * kIconSize + 8) * 4];  // on the accent ring
  EXPECT_EQ(centre_of_ring[0], 0xf5);
  const auto* middle = &icon[(16 * kIconSize + 16) * 4];  // inside the ring: background
  EXPECT_EQ((std::array{middle[0], middle[1], middle[2]}), (std::array<std::uint8_t, 3>{0xf7, 0xf7, 0xf4}));
}

// The theme's sizes are the same artwork: the 32-pixel one is the window icon itself.
TEST(WindowIcon, OtherSizesScaleTheSameArtwork) {
  const auto window_icon = draw_window_icon();
  // At 32 pixels, draw_icon must match the window icon byte for byte.
  EXPECT_EQ(draw_icon(kIconSize), std::vector<std::uint8_t>(window_icon.begin(), window_icon.end()));
  for (const int size : {48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    const auto icon = draw_icon(size);
    ASSERT_EQ(icon.size(), static_cast<std::size_t>(size * size * 4));
    auto pixel = [&](int x, int y) { return &icon[static_cast<std::size_t>((y * size + x) * 4)]; };
    for (auto [x, y] : {std::pair{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}})
      EXPECT_EQ(pixel(x, y)[3], 0);
    // size / 4 maps to artwork unit 8, the same ring position as at 32 pixels; at 48 pixels, pixel
    // 12 covers units 8 to about 8.7.
    EXPECT_EQ(pixel(size / 4, size / 2)[0], 0xf5);  // on the ring
    EXPECT_EQ(pixel(size / 2, size / 2)[3], 255);
    EXPECT_EQ(pixel(size / 2, size / 2)[0], 0xf7);  // inside it
  }
}

}  // namespace
}  // namespace codegen
