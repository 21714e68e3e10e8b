#include <framework/plugins/updater.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace fw::plugins::updater {
namespace fs = std::filesystem;

Platform Platform::current() {
#if defined(__x86_64__)
  constexpr const char* arch = "x86_64";
#elif defined(__aarch64__)
  constexpr const char* arch = "aarch64";
#elif defined(__i386__)
  constexpr const char* arch = "i686";
#elif defined(__arm__)
  constexpr const char* arch = "armv7";
#else
#error "unknown architecture"
#endif
#if defined(__APPLE__)
  return {"darwin", arch, "app"};
#else
  return {"linux", arch, "bundle"};
#endif
}

std::vector<std::string> Platform::keys() const {
  return {target + "-" + arch + "-" + bundle_type, target + "-" + arch};
}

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
      if (parsed->scheme() != "https") return error(std::string(kInsecureEndpointMessage));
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

Result<std::string> read_bundle_executable(const fs::path& directory, std::string_view identifier) {
  const fs::path file = directory / "bundle.json";
  std::ifstream in(file, std::ios::binary);
  if (!in) return error("not an application bundle: " + file.string() + " is missing");
  std::stringstream text;
  text << in.rdbuf();
  auto json = nlohmann::json::parse(text.str(), nullptr, false);
  if (json.is_discarded() || !json.is_object())
    return error("not an application bundle: " + file.string() + " is not a JSON object");
  const auto id = json.find("identifier");
  if (id == json.end() || !id->is_string() || id->get_ref<const std::string&>() != identifier) {
    return error("not an application bundle of " + std::string(identifier) + ": " + file.string() +
                 " names another identifier");
  }
  const auto executable = json.find("executable");
  if (executable == json.end() || !executable->is_string() || executable->get_ref<const std::string&>().empty() ||
      executable->get_ref<const std::string&>().find('/') != std::string::npos) {
    return error("not an application bundle: " + file.string() + " names no executable");
  }
  return executable->get<std::string>();
}

Result<Updater> UpdaterPlugin::updater(const AppHandle& app) const {
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return error(ec.message());
  return updater_for(app, executable);
}

Result<Updater> UpdaterPlugin::updater_for(const AppHandle& app, const fs::path& executable) const {
  if (settings_.endpoints.empty()) return error("Updater does not have any endpoints set.");
  const fs::path directory = executable.parent_path();
  if (directory.empty()) return error("Failed to determine updater package extract path.");
  const std::string& identifier = app.context().settings.identifier;
  if (auto bundle = read_bundle_executable(directory, identifier); !bundle) return error(bundle.error());
  return Updater(Updater::Parts{settings_, app.context().package_details.version, identifier, directory, app});
}

Updater::Updater(Parts parts) : parts_(std::move(parts)), bundle_path_(parts_.bundle_path), mover_(pkexec_mover()) {}

Updater& Updater::with_headers(std::vector<RequestHeader> headers) {
  headers_ = std::move(headers);
  return *this;
}
Updater& Updater::with_timeout(std::optional<std::chrono::milliseconds> timeout) {
  timeout_ = timeout;
  return *this;
}
Updater& Updater::with_platform(Platform platform) {
  platform_ = std::move(platform);
  return *this;
}
Updater& Updater::with_privileged_mover(std::shared_ptr<PrivilegedMover> mover) {
  mover_ = std::move(mover);
  return *this;
}

Result<std::optional<UpdateOffer>> Updater::check() const { return error("the update check is not built yet"); }

Result<std::string> Updater::download(const UpdateOffer&, std::function<void()>, const DownloadEvents&) const {
  return error("the update download is not built yet");
}

Result<> Updater::install(const UpdateOffer&, std::string_view) const {
  return error("the update installation is not built yet");
}

Result<> Updater::download_and_install(const UpdateOffer& offer, std::function<void()> on_downloaded) const {
  auto bytes = download(offer, std::move(on_downloaded));
  if (!bytes) return error(bytes.error());
  return install(offer, *bytes);
}

namespace {
class PkexecMover final : public PrivilegedMover {
 public:
  Result<> move_into_place(const fs::path&, const fs::path&) override {
    return error("Failed to move the new app into place");
  }
};
}  // namespace

std::shared_ptr<PrivilegedMover> pkexec_mover() { return std::make_shared<PkexecMover>(); }

}  // namespace fw::plugins::updater
