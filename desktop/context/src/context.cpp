#include <orvane/context.h>

#include <pthread.h>

#include <cstdio>
#include <memory>
#include <string>

#include <framework/page_scripts.h>
#include <semver/semver.h>
#include <url/url.h>

namespace orvane {

void stop_context_construction(std::string_view what, std::string_view error, std::source_location where) {
  std::fprintf(stderr, "%.*s failed: %.*s (at %s:%u in %s)\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(error.size()), error.data(), where.file_name(), where.line(), where.function_name());
  std::fflush(stderr);
  pthread_exit(nullptr);
}

fw::AppContext build_app_context(AssetTable assets) {
  fw::AppSettings settings;
  settings.product_name = "Orvane";
  settings.version = "1.0.2";
  settings.identifier = "com.orvane.desktop";

  settings.app.global_page_api = true;

  auto development_url = url::parse("http://localhost:3000/");
  if (!development_url) stop_context_construction("parsing the development URL", development_url.error().message);
  settings.build.development_url = std::move(*development_url);
  settings.build.frontend_dir = "../src";

  settings.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};

  nlohmann::json deep_link = nlohmann::json::object();
  deep_link["desktop"]["schemes"] = nlohmann::json::array({"orvane"});
  settings.plugin_settings.emplace("deep-link", std::move(deep_link));
  nlohmann::json updater = nlohmann::json::object();
  updater["endpoints"] = nlohmann::json::array({"https://updates.orvane.com/desktop/latest.json"});
  updater["pubkey"] =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEU1N0JFRUNCQjk5RDk0MzcKUldRM2xKMjV5KzU3NWZ3MXVwdy9sN2No"
      "TzR5a0RLaG0wczRyZ2twY2hDditVM2xaQngzLzVMOVUK";
  settings.plugin_settings.emplace("updater", std::move(updater));

  auto boxed_assets = std::make_unique<AssetTable>(std::move(assets));

  auto version = semver::parse("1.0.2");
  if (!version) stop_context_construction("parsing the package version", version.error());
  fw::PackageDetails package{
      .name = "Orvane",
      .version = std::move(*version),
      .authors = "Orvane",
      .description = "Orvane desktop shell",
      .package_name = "orvane-desktop",
  };

  fw::AppContext context;
  context.settings = std::move(settings);
  context.package_details = std::move(package);
  context.assets = std::move(boxed_assets);
  context.page_api_scripts = fw::js::page_api_scripts();
  return context;
}

}  // namespace orvane
