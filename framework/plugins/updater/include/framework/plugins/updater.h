#pragma once
// The "updater" plugin: finds a newer signed release on the update service, downloads it,
// verifies its minisign signature and puts the new bundle in place of the running one.
//
// The bundle is the directory of the running executable (link resolved) when it holds a
// "bundle.json" naming this application's identifier; nothing else is ever replaced.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <semver/semver.h>
#include <url/url.h>
#include <nlohmann/json.hpp>

#include <framework/app.h>
#include <framework/plugin.h>
#include <framework/result.h>

namespace fw::http {
class Client;
}

namespace fw::plugins::updater {

// The plugin's page API (page/page_api.js, embedded by the build): adds its member to
// the global page-API object, and does nothing without that object.
extern const std::string_view page_api;

struct Settings {
  std::vector<url::Url> endpoints;  // https only
  std::string pubkey;               // base64 of a minisign public-key file
};

inline constexpr std::string_view kInsecureEndpointMessage =
    "The configured updater endpoint must use a secure protocol like `https`.";

// The values that pick the release archive: substituted into endpoint URLs as
// {{target}}, {{arch}} and {{bundle_type}}, and joined into the platform keys.
struct Platform {
  std::string target;       // "linux", "darwin"
  std::string arch;         // "x86_64", "aarch64"
  std::string bundle_type;  // "bundle", "app"

  // The running build's values.
  static Platform current();
  // "<target>-<arch>-<bundle_type>", then "<target>-<arch>".
  std::vector<std::string> keys() const;
};

struct UpdateOffer {
  std::string version;  // normal form
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  url::Url download_url;
  std::string signature;    // base64 text
  nlohmann::json raw_json;  // the manifest as received
  std::filesystem::path bundle_path;
};

// One header of a request, as the caller names it.
struct RequestHeader {
  std::string name;
  std::string value;
};

// The administrator step of an installation, for a bundle the user may not write: starts the
// installer program of `bundle` with the release archive (a file in a folder only this user
// can reach) and its signature text. The installer verifies the bytes it reads against the
// key built into it, unpacks them and swaps the new bundle in itself; it trusts nothing a
// user process could change. The old bundle stays at `bundle` when it fails or is cancelled.
// Runs on the main thread.
class PrivilegedMover {
 public:
  virtual ~PrivilegedMover() = default;
  [[nodiscard]] virtual Result<> install_release(const std::filesystem::path& archive, std::string_view signature,
                                                 const std::filesystem::path& bundle) = 0;
};

// `pkexec` starting the bundle's installer with the archive and the signature as separate arguments.
std::shared_ptr<PrivilegedMover> pkexec_mover();

// Progress of a download: the length when the response declares it, then each chunk.
struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> on_started;
  std::function<void(std::size_t chunk_length)> on_chunk;
};

class Updater {
 public:
  // nullopt: no update.
  [[nodiscard]] Result<std::optional<UpdateOffer>> check() const;
  // The verified bytes of the offer's archive. on_downloaded runs once, when the download is
  // complete, before verification.
  [[nodiscard]] Result<std::string> download(const UpdateOffer& offer, const std::function<void()>& on_downloaded,
                                             const DownloadEvents& events = {}) const;
  // Unpacks verified bytes and swaps the new bundle in.
  [[nodiscard]] Result<> install(const UpdateOffer& offer, std::string_view archive) const;
  // on_downloaded runs once, when the download is complete, before verification.
  [[nodiscard]] Result<> download_and_install(const UpdateOffer& offer,
                                              const std::function<void()>& on_downloaded) const;

  // Knobs for the page commands and for tests; the defaults are the shipped behaviour.
  Updater& with_headers(std::vector<RequestHeader> headers);
  Updater& with_timeout(std::optional<std::chrono::milliseconds> timeout);
  Updater& with_platform(Platform platform);
  Updater& with_privileged_mover(std::shared_ptr<PrivilegedMover> mover);

  const std::filesystem::path& bundle_path() const { return bundle_path_; }

  struct Parts {
    Settings settings;
    semver::Version current_version;
    std::string identifier;
    std::filesystem::path bundle_path;
    std::optional<AppHandle> app;  // runs the administrator step on the main thread
  };
  explicit Updater(Parts parts);

 private:
  [[nodiscard]] Result<http::Client> client(std::string_view accept, std::size_t max_body,
                                            const DownloadEvents* events) const;

  Parts parts_;
  std::filesystem::path bundle_path_;
  Platform platform_ = Platform::current();
  std::vector<RequestHeader> headers_;
  std::optional<std::chrono::milliseconds> timeout_;
  std::shared_ptr<PrivilegedMover> mover_;
};

class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  // Refuses settings that are not an object, endpoints that do not parse or are not
  // https, and a public key that is not a text.
  [[nodiscard]] Result<> initialize(const AppHandle& app, const nlohmann::json* settings) override;
  const Settings& settings() const { return settings_; }

  // "Obtain the updater": a fresh one from the settings, for the running bundle. The first one
  // obtained also removes the working folders that a stopped or failed install left.
  [[nodiscard]] Result<Updater> updater(const AppHandle& app) const;
  // The same for a bundle directory given by the caller (tests, benchmarks).
  [[nodiscard]] Result<Updater> updater_for(const AppHandle& app, const std::filesystem::path& executable) const;

  // Page commands, answered from a runtime worker: "check" (options `headers` as name/value
  // pairs, `timeout` in milliseconds) answers null or an update object with its resource id;
  // "download" (`rid`, `onEvent` channel) answers the resource id of the verified bytes,
  // reporting Started, Progress and Finished to the channel; "install" (`updateRid`,
  // `bytesRid`); "download_and_install" (`rid`, `onEvent`).
  bool handle_command(const AppHandle& app, std::string_view command, PageCall& call) override;

  // For the page commands and their tests: the executable whose folder is the bundle.
  void set_executable_for_commands(std::filesystem::path executable) { executable_ = std::move(executable); }

 private:
  // What a page holds in the application's resource table: an update object or downloaded bytes.
  struct Resource;

  Settings settings_;
  std::optional<std::filesystem::path> executable_;
  mutable std::once_flag swept_;
};

}  // namespace fw::plugins::updater
