/*
 * Implements the update plugin and the Updater it hands out. Settings read at initialization
 * supply the endpoints and public key, and updater_for ties them to the running bundle's folder.
 * An Updater is configured through its chained with_ methods; check then asks each endpoint for a
 * manifest and turns a newer release for this platform into an UpdateOffer. download fetches the
 * offer's archive through the same client setup and verifies its minisign signature against the
 * configured key, and install hands the verified bytes to install_bundle while application exit is
 * held. download_and_install runs these two in that order.
 */
#include <framework/plugins/updater.h>

#include <algorithm>
#include <cctype>
#include <compare>
#include <future>
#include <system_error>

#include <minisign/minisign.h>

#include <framework/http.h>
#include <framework/json.h>
#include <framework/process.h>

#include "install.h"
#include "manifest.h"

#ifndef ORVANE_UPDATER_VERSION
// Fallback for the version sent in the User-Agent header when the build defines none.
#define ORVANE_UPDATER_VERSION "0"
#endif

namespace fw::plugins::updater {
namespace fs = std::filesystem;

// Chosen at compile time: the architecture name follows the compiler's target macro, and an
// unknown one stops the build; Apple builds pair "darwin" with "app", all others "linux" with
// "bundle".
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

// Platform keys from most to least specific, tried in that order by select_download:
// "linux-x86_64-bundle", then "linux-x86_64".
std::vector<std::string> Platform::keys() const {
  return {target + "-" + arch + "-" + bundle_type, target + "-" + arch};
}

// Missing or null settings leave the current settings in place and succeed. Everything is read
// into a local Settings first, so an invalid or non-https endpoint or a non-text key returns an
// error without touching settings_.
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

// Finds the running executable through the /proc/self/exe link; if the link cannot be read, its
// error is returned.
Result<Updater> UpdaterPlugin::updater(const AppHandle& app) const {
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return error(ec.message());
  return updater_for(app, executable);
}

Result<Updater> UpdaterPlugin::updater_for(const AppHandle& app, const fs::path& executable) const {
  // Fails before touching the filesystem when no endpoint is set. The bundle is the folder holding
  // the executable, and read_bundle_executable must accept it for this identifier before an
  // Updater is made.
  if (settings_.endpoints.empty()) return error("Updater does not have any endpoints set.");
  const fs::path directory = executable.parent_path();
  if (directory.empty()) return error("Failed to determine updater package extract path.");
  const std::string& identifier = app.context().settings.identifier;
  if (auto bundle = fw::read_bundle_executable(directory, identifier); !bundle) return error(bundle.error());
  // Before any install of this run can begin.
  std::call_once(swept_, [&] { remove_leftover_working_dirs(directory, identifier); });
  return Updater(Updater::Parts{settings_, app.context().package_details.version, identifier, directory, app});
}

// The privileged mover defaults to pkexec_mover(); with_privileged_mover can replace it.
Updater::Updater(Parts parts) : parts_(std::move(parts)), bundle_path_(parts_.bundle_path), mover_(pkexec_mover()) {}

// Each with_ method replaces its setting and returns the same Updater, so calls chain; headers
// replace any set earlier rather than adding to them.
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

namespace {

// Response-body caps passed to the HTTP client: one for manifest JSON, a larger one for release
// archives.
constexpr std::size_t kMaxManifestBytes = std::size_t{16} << 20;   // 16 MiB
constexpr std::size_t kMaxDownloadBytes = std::size_t{512} << 20;  // 512 MiB
constexpr std::string_view kUserAgent = "orvane-updater/" ORVANE_UPDATER_VERSION;
// No request has a time limit of its own, so a peer that vanished (a laptop that changed
// networks mid-download) would hold the update task for ever; after 30 s of silence and
// three unanswered probes 10 s apart, the request fails instead.
constexpr http::KeepAlive kKeepAlive{
    .idle = std::chrono::seconds(30), .interval = std::chrono::seconds(10), .probes = 3};

// ASCII case-insensitive equality; differing lengths compare unequal, so "accept" matches "Accept"
// but "Accepts" does not.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

// Builds a fresh client for one request. Caller headers are sent as given, and the Accept and
// User-Agent defaults are added only when no caller header has that name in any case, so a
// caller's "accept: text/plain" replaces "application/json".
Result<http::Client> Updater::client(std::string_view accept, std::size_t max_body,
                                     const DownloadEvents* events) const {
  http::Options options;
  options.timeout = timeout_;
  options.keep_alive = kKeepAlive;
  options.max_body_bytes = max_body;
  bool has_accept = false;
  bool has_agent = false;
  for (const auto& header : headers_) {
    has_accept = has_accept || same_name(header.name, "Accept");
    has_agent = has_agent || same_name(header.name, "User-Agent");
    options.headers.push_back({header.name, header.value});
  }
  if (!has_accept) options.headers.push_back({"Accept", std::string(accept)});
  if (!has_agent) options.headers.push_back({"User-Agent", std::string(kUserAgent)});
  // Progress callbacks are wired only when at least one is set; `events` is captured by pointer,
  // so it must outlive the client.
  if (events && (events->on_started || events->on_chunk)) {
    options.on_body_chunk = [events, started = false](int status, std::optional<std::uint64_t> length,
                                                      std::size_t chunk) mutable {
      // Non-2xx bodies such as error pages report no progress; on_started fires once, before the
      // first 2xx chunk, with the length when known.
      if (status < 200 || status > 299) return;
      if (!started && events->on_started) events->on_started(length);
      started = true;
      if (events->on_chunk) events->on_chunk(chunk);
    };
  }
  return http::Client::create(std::move(options));
}

// Tries endpoints in order and stops at the first usable manifest; each endpoint's placeholders
// are filled with the current version, target, arch and bundle type before parsing.
Result<std::optional<UpdateOffer>> Updater::check() const {
  const std::string current = parts_.current_version.to_string();
  const PlatformValues values{current, platform_.target, platform_.arch, platform_.bundle_type};
  std::optional<std::string> remembered;
  std::optional<std::pair<Manifest, nlohmann::json>> found;
  for (const auto& endpoint : parts_.settings.endpoints) {
    auto address = url::parse(substitute_endpoint(std::string(endpoint.href()), values));
    if (!address) return error(std::string(address.error().message));
    auto client = this->client("application/json", kMaxManifestBytes, nullptr);
    if (!client) return error(client.error());
    auto response = client->get(address->href());
    // A failed request is remembered and the next endpoint is tried; a later success clears it.
    if (!response) {
      remembered = response.error();
      continue;
    }
    // 204 means no update and ends the check at once, without asking later endpoints.
    if (response->status == 204) return std::nullopt;
    // Other non-2xx statuses move on without recording anything, so an earlier error still stands:
    // one endpoint failing to connect and the next answering 404 reports the connection error.
    if (response->status < 200 || response->status > 299) continue;
    auto json = parse_json(response->body);
    // Nested deeper than any manifest: JSON, but not a valid manifest.
    if (!json && json.error().too_deep) {
      remembered = "invalid update manifest: " + json.error().message;
      continue;
    }
    // Any other parse failure ends the check at once instead of trying the next endpoint.
    if (!json) return error(json.error().message);
    auto manifest = read_manifest(*json);
    if (!manifest) {
      remembered = manifest.error();
      continue;
    }
    remembered.reset();
    found.emplace(std::move(*manifest), std::move(*json));
    break;
  }
  // A remembered error wins over the generic message; if every endpoint answered non-2xx, only the
  // generic message is left.
  if (remembered) return error(*remembered);
  if (!found) return error("Could not fetch a valid release JSON from the remote");
  Manifest& manifest = found->first;
  nlohmann::json& json = found->second;

  const bool newer = std::is_gt(semver::compare_with_build(manifest.version, parts_.current_version));
  // The download is chosen before the version test, so a manifest without an entry for this
  // platform is an error even when it offers nothing newer.
  auto download = select_download(manifest, platform_.keys());
  if (!download) return error(download.error());
  // Only a strictly greater version becomes an offer; an equal or older one gives none.
  if (!newer) return std::nullopt;
  return UpdateOffer{
      .version = manifest.version.to_string(),
      .current_version = current,
      .notes = std::move(manifest.notes),
      .pub_date = std::move(manifest.pub_date),
      .download_url = std::move(download->url),
      .signature = std::move(download->signature),
      .raw_json = std::move(json),
      .bundle_path = bundle_path_,
  };
}

// The body is capped at kMaxDownloadBytes and held whole in memory. on_downloaded runs once the
// bytes have arrived and before the signature is checked, and the bytes returned are exactly those
// verified.
Result<std::string> Updater::download(const UpdateOffer& offer, const std::function<void()>& on_downloaded,
                                      const DownloadEvents& events) const {
  auto client = this->client("application/octet-stream", kMaxDownloadBytes, &events);
  if (!client) return error(client.error());
  auto response = client->get(offer.download_url.href());
  if (!response) return error(response.error());
  if (response->status < 200 || response->status > 299) {
    std::string status = std::to_string(response->status);
    if (!response->reason.empty()) status += " " + response->reason;
    return error("`Download request failed with status: " + status + "`");
  }
  if (on_downloaded) on_downloaded();
  // A malformed key or signature fails here, after the download, with the library's error.
  auto key = minisign::PublicKey::from_base64(parts_.settings.pubkey);
  if (!key) return error(key.error());
  auto signature = minisign::Signature::from_base64(offer.signature);
  if (!signature) return error(signature.error());
  if (auto verified = minisign::verify(*key, *signature, response->body); !verified) return error(verified.error());
  return std::move(response->body);
}

// Exit is held for the whole install when an app is attached, and released when `hold` goes out of
// scope on return.
Result<> Updater::install(const UpdateOffer& offer, std::string_view archive) const {
  // Quitting meanwhile waits for the swap instead of cutting it off.
  std::optional<ExitHold> hold;
  if (parts_.app) {
    auto held = parts_.app->hold_exit();
    if (!held) return error(held.error());
    hold.emplace(std::move(*held));
  }
  InstallSteps steps;
  steps.identifier = parts_.identifier;
  steps.signature = offer.signature;
  steps.mover = mover_.get();
  if (parts_.app) {
    // Steps that must run on the main thread are forwarded to the app; without an app,
    // on_main_thread stays unset.
    steps.on_main_thread = [app = *parts_.app](std::function<Result<>()> step) {
      return app.answer_on_main_thread(step);
    };
  }
  // Installs into the bundle path recorded in the offer when check made it.
  return install_bundle(archive, offer.bundle_path, steps);
}

// Uses default download events, so no progress is reported; a download or verification error
// returns before any install step.
Result<> Updater::download_and_install(const UpdateOffer& offer, const std::function<void()>& on_downloaded) const {
  auto bytes = download(offer, on_downloaded);
  if (!bytes) return error(bytes.error());
  return install(offer, *bytes);
}

}  // namespace fw::plugins::updater
