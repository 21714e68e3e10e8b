#pragma once
// The build-time configuration the application hands to the framework, whole, once.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <semver/semver.h>
#include <url/url.h>
#include <nlohmann/json.hpp>

#include <framework/assets.h>

namespace fw {

namespace acl {
class PermissionAuthority;  // defined by the access-check module
}

// Settings by plugin name; a plugin without an entry runs with its defaults.
using PluginSettings = std::unordered_map<std::string, nlohmann::json>;

// A window the framework creates by itself before the setup hook runs.
struct DeclaredWindow {
  std::string label;
  std::string url;  // parsed when the window is created
  std::string title;
  double width = 800;
  double height = 600;
};

struct AssetProtocolSettings {
  bool enabled = false;
  std::vector<std::string> allowed_paths;
};

struct SecuritySettings {
  std::optional<std::string> content_security_policy;
  std::optional<std::string> development_content_security_policy;
  bool keep_content_security_policies_unchanged = false;
  AssetProtocolSettings asset_protocol;
  std::optional<std::filesystem::path> isolation_dir;
  bool freeze_prototype = false;
  std::optional<std::map<std::string, std::string>> extra_response_headers;
  std::vector<std::string> capabilities;
};

struct ApplicationSettings {
  std::vector<DeclaredWindow> declared_windows;
  SecuritySettings security;
  bool tray_icon = false;
  bool global_page_api = false;
};

struct BuildSettings {
  std::optional<url::Url> development_url;
  std::optional<std::filesystem::path> frontend_dir;
  std::optional<std::string> build_command;
  std::optional<std::string> development_command;
  std::optional<std::string> bundling_command;
  std::optional<std::string> runner;
  std::vector<std::string> features;
  std::vector<std::filesystem::path> extra_watched_folders;
};

struct RpmPackageSettings {
  std::string release = "1";
};

struct MacosPackageSettings {
  std::string minimum_system_version = "10.13";
};

struct IosPackageSettings {
  std::string minimum_system_version = "13.0";
};

struct BundleSettings {
  std::vector<std::string> icons;
  std::vector<std::string> targets;
  std::optional<std::string> publisher;
  std::optional<std::string> homepage;
  std::vector<std::string> resources;
  std::optional<std::string> copyright;
  std::optional<std::string> license;
  std::optional<std::string> category;
  std::optional<std::string> short_description;
  std::optional<std::string> long_description;
  std::vector<std::string> extra_executables;
  RpmPackageSettings rpm;
  MacosPackageSettings macos;
  IosPackageSettings ios;
};

struct AppSettings {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-DNS; names per-user directories and sockets
  std::optional<std::string> schema;
  std::optional<std::string> main_executable_name;
  ApplicationSettings app;
  BuildSettings build;
  BundleSettings bundle;
  PluginSettings plugin_settings;
};

struct PackageDetails {
  std::string name;
  semver::Version version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// Pixels row by row, four bytes each: red, green, blue, alpha. Refers to static data.
struct Icon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppContext {
  AppSettings settings;
  PackageDetails package_details;
  std::optional<Icon> app_icon;
  std::optional<Icon> window_icon;
  std::shared_ptr<const acl::PermissionAuthority> permission_authority;
  std::unique_ptr<Assets> assets;
  // Added, in order, at document start to the top frame of every web view.
  std::span<const std::string_view> page_api_scripts;
};

}  // namespace fw
