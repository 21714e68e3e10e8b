#pragma once
// The "updater" plugin: where to look for updates and the key that signs them.

#include <string>
#include <vector>

#include <url/url.h>

#include <framework/plugin.h>

namespace fw::plugins::updater {

struct Settings {
  std::vector<url::Url> endpoints;  // https only
  std::string pubkey;               // base64 of a minisign public-key file
};

class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  // Refuses settings that are not an object, endpoints that do not parse or are not
  // https, and a public key that is not a text.
  Result<> initialize(const AppHandle& app, const nlohmann::json* settings) override;
  const Settings& settings() const { return settings_; }

 private:
  Settings settings_;
};

}  // namespace fw::plugins::updater
