#include <framework/plugins/updater.h>

namespace fw::plugins::updater {

Result<> UpdaterPlugin::initialize(const AppHandle&, const nlohmann::json* settings) {
  if (!settings || settings->is_null()) return {};
  if (!settings->is_object()) return error("updater: settings must be an object");
  Settings read;
  if (const auto endpoints = settings->find("endpoints"); endpoints != settings->end()) {
    if (!endpoints->is_array()) return error("updater: \"endpoints\" must be a list of URLs");
    for (const auto& endpoint : *endpoints) {
      if (!endpoint.is_string()) return error("updater: \"endpoints\" must be a list of URLs");
      const auto& text = endpoint.get_ref<const std::string&>();
      auto parsed = url::parse(text);
      if (!parsed) return error("updater: invalid endpoint " + text + ": " + std::string(parsed.error().message));
      if (parsed->scheme() != "https") return error("updater: the endpoint " + text + " must use https");
      read.endpoints.push_back(std::move(*parsed));
    }
  }
  if (const auto pubkey = settings->find("pubkey"); pubkey != settings->end()) {
    if (!pubkey->is_string()) return error("updater: \"pubkey\" must be a text");
    read.pubkey = pubkey->get<std::string>();
  }
  settings_ = std::move(read);
  return {};
}

}  // namespace fw::plugins::updater
