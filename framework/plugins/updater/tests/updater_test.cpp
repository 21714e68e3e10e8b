/*
 * Tests the updater plugin end to end against a local HTTPS service that runs in-process.
 * `UpdaterTest` creates one temporary tree, one TLS identity and two signing key pairs per suite
 * run. Each test gets a fresh server, which hands every request to the `UpdateService` path table,
 * and a fresh fake bundle whose executable holds "old". `updater()` builds an App whose settings
 * point at that server and takes an `Updater` for the fake bundle. `serve_release()` builds, signs
 * and serves an archive, then checks a manifest to get the offer that later download and install
 * calls consume. Page commands run through the headless backend, and the administrator path runs
 * in a forked child.
 */
#include <framework/plugins/updater.h>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <minisign/minisign.h>
#include <minisign/testing.h>

#include <framework/acl/test_grants.h>
#include <framework/backends/headless.h>
#include <framework/backends/headless/running_app.h>
#include <framework/command_args.h>
#include <framework/http/local_server.h>
#include <framework/json.h>
#include <framework/testing/scoped_env.h>

#include "archive_builder.h"
#include "manifest.h"

namespace fw::plugins::updater {
namespace {

namespace fs = std::filesystem;
using http::testing::Answer;
using http::testing::LocalServer;
using http::testing::ReceivedRequest;
using http::testing::response_text;
using nlohmann::json;

// Gives the error text, or a fixed marker when the result holds a value, so one EXPECT_EQ or
// stream message covers both outcomes. `error()` is only read on failure.
template <class T>
std::string error_of(const Result<T>& result) {
  return result ? "(no error)" : result.error();
}

// Creates the parent folders first, so callers can name a file deep inside a fresh tree. The
// temporary stream is flushed and closed at the end of the statement, so the file is complete
// before the next line reads it.
void write(const fs::path& file, std::string_view data) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << data;
}

// Pins the platform so lookup keys do not depend on the machine running the test. With this triple
// the updater looks for "darwin-x86_64-app" and then "darwin-x86_64".
const Platform kDarwin{"darwin", "x86_64", "app"};

// The update service: answers by request path; everything else is 404.
class UpdateService {
 public:
  // Replaces any earlier answer for the same path, so a test can change what an endpoint returns
  // partway through, as the tampered archive does.
  void set(std::string path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[std::move(path)] = std::move(answer);
  }
  // Sends the manifest's dump with a JSON content type and status 200.
  void set_json(std::string path, const json& manifest) {
    set(std::move(path), {.bytes = response_text(200, {{"Content-Type", "application/json"}}, manifest.dump())});
  }
  // Runs on the server's threads, so the map is read under the lock and the answer is returned as
  // a copy. The full target, query included, is tried first, then the part before '?'. For
  // example, "/latest.json?x=1" falls back to "/latest.json". A target without '?' gives npos to
  // substr, which keeps the whole target.
  Answer answer(const ReceivedRequest& request) {
    std::lock_guard lock(mutex_);
    const std::string path = request.target.substr(0, request.target.find('?'));
    auto found = answers_.find(request.target);
    if (found == answers_.end()) found = answers_.find(path);
    if (found == answers_.end()) return {.bytes = response_text(404, {}, "nothing here")};
    return found->second;
  }

 private:
  // Guards `answers_` between the test thread calling `set` and the server threads calling
  // `answer`.
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
};

// Every test here needs TLS, signing keys and a bundle on disk. The suite-wide pieces are built
// once; the server, bundle, app and environment are built per test.
class UpdaterTest : public ::testing::Test {
 protected:
  // The pid in the folder name keeps concurrent runs of the binary apart. The statics are heap
  // objects that live for the whole run. An ASSERT that fails here returns early and leaves the
  // later pointers null, which is why the environment members check them before use.
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("updater-test-" + std::to_string(::getpid())));
    // Clears anything left behind by an earlier run that had the same pid.
    fs::remove_all(*dir_);
    fs::create_directories(*dir_ / "tls");
    fs::create_directories(*dir_ / "tmp");
    auto identity = http::testing::make_self_signed_identity((*dir_ / "tls").string(), "127.0.0.1");
    ASSERT_TRUE(identity) << identity.error();
    identity_ = new http::testing::TlsIdentity(*identity);
    // The public half of this pair goes into the updater settings unless a test passes its own
    // key.
    auto keys = minisign::testing::generate_key_pair(*dir_ / "key");
    ASSERT_TRUE(keys) << keys.error();
    keys_ = new minisign::testing::KeyPair(*keys);
    // A second pair whose signatures the updater must refuse as coming from a different key.
    auto other = minisign::testing::generate_key_pair(*dir_ / "other-key");
    ASSERT_TRUE(other) << other.error();
    other_keys_ = new minisign::testing::KeyPair(*other);
  }
  // Removing the root also removes every per-test bundle folder and every signed file.
  static void TearDownTestSuite() { fs::remove_all(*dir_); }

  // A new server per test means `requests()` only shows this test's traffic. The handler captures
  // `this` and forwards to `service_`.
  void SetUp() override {
    auto server = LocalServer::start([this](const ReceivedRequest& r) { return service_.answer(r); }, *identity_);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    // The counter gives every SetUp call its own bundle, even when a test calls SetUp again
    // itself. Each new bundle starts with the executable text "old" and version 1.0.2.
    bundle_ = *dir_ / ("app-" + std::to_string(counter_++)) / "orvane-desktop";
    write(bundle_ / "bundle.json",
          R"({"identifier": "com.orvane.desktop", "executable": "orvane-desktop", "version": "1.0.2"})");
    write(bundle_ / "orvane-desktop", "old");
    // Taken after the server has started, so the server's own threads are part of the baseline.
    threads_before_ = thread_count();
  }

  // Background tasks may still be ending after their call was answered; a worker that is
  // still ending at exit holds per-thread TLS state that the leak check would report.
  void TearDown() override {
    // The app is dropped first so its background work begins to end before the wait starts.
    app_.reset();
    // Polls every 5 ms for at most 10 seconds. Running out of time does not fail the test; it only
    // stops waiting.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (thread_count() > threads_before_ && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // Each entry under /proc/self/task is one thread of this process. If the directory cannot be
  // opened, the iterator is the end iterator and the count is 0.
  static std::size_t thread_count() {
    std::error_code failed;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/task", failed), {}));
  }

  // The identifier and the 1.0.2 version must match the fake bundle's bundle.json and the
  // manifests used in version comparisons. The build error is returned unchanged so the settings
  // tests can compare its text.
  Result<App> build(json settings) {
    Builder builder;
    builder.plugin(std::make_unique<UpdaterPlugin>());
    AppContext context;
    context.settings.identifier = "com.orvane.desktop";
    context.package_details.version = semver::parse("1.0.2").value();
    context.settings.plugin_settings["updater"] = std::move(settings);
    return builder.build(std::move(context), std::make_unique<headless::HeadlessBackend>());
  }

  // An updater for the fake bundle, asking the given endpoints (paths on the local service).
  Result<Updater> updater(std::vector<std::string> endpoints, std::string pubkey = {}) {
    // Entries that already start with "https:", such as the unreachable port, are kept as they
    // are. Other entries are turned into URLs on this test's server.
    json list = json::array();
    for (const auto& endpoint : endpoints)
      list.push_back(endpoint.starts_with("https:") ? endpoint : server_->url(endpoint));
    // An empty pubkey argument means the suite's own key, so signatures from `keys_` verify.
    auto app = build({{"endpoints", list}, {"pubkey", pubkey.empty() ? keys_->public_key_base64 : pubkey}});
    if (!app) return error(app.error());
    // The Updater comes from this App's handle, so the App is kept in the fixture. Emplacing
    // destroys the App from any earlier call.
    app_.emplace(std::move(*app));
    auto handle = app_->handle();
    return handle.plugin<UpdaterPlugin>()->updater_for(handle, bundle_ / "orvane-desktop");
  }

  // The defaults describe a valid newer-or-not release at the local download path. `update`
  // overwrites top-level keys, so `{"signature", s}` replaces the default signature.
  json manifest(std::string version, json extra = json::object()) {
    json m = {{"version", version},
              {"notes", "Fixes"},
              {"pub_date", "2024-05-01T12:00:00Z"},
              {"url", server_->url("/download/app.tar.gz")},
              {"signature", "c2ln"}};
    m.update(extra);
    return m;
  }

  // A valid manifest whose unknown key "x" holds `depth` arrays, one inside the other.
  std::string nested_manifest(std::size_t depth) {
    // A dumped object ends in '}'. Popping it lets the key be appended. With depth 2 the text ends
    // in `,"x":[[]]}`, and the enclosing object adds one more nesting level.
    std::string text = manifest("1.0.3").dump();
    text.pop_back();
    return text + R"(,"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  }
  // Sends the body text exactly as given, for bodies that are built as strings rather than json
  // values.
  Answer json_answer(std::string body) {
    return {.bytes = response_text(200, {{"Content-Type", "application/json"}}, body)};
  }

  // An outer failure is an error from the check itself. An empty inner optional means the check
  // found no update.
  Result<std::optional<UpdateOffer>> check_with(const json& m, const Platform& platform = kDarwin) {
    service_.set_json("/latest.json", m);
    auto made = updater({"/latest.json"});
    if (!made) return error(made.error());
    made->with_platform(platform);
    return made->check();
  }

  // A signed release archive served at /download/app.tar.gz; the offer that points at it.
  UpdateOffer serve_release(bool legacy = false, const minisign::testing::KeyPair* signer = nullptr) {
    // The archive holds one top folder with a bundle.json at version 1.0.3 and an executable whose
    // text is "new". A successful install therefore changes the bundle's executable from "old" to
    // "new".
    archive_ = testing::make_tar_gz({
        {"orvane-desktop/", testing::Entry::Kind::Directory, "", 0755},
        {"orvane-desktop/bundle.json", testing::Entry::Kind::File,
         R"({"identifier": "com.orvane.desktop", "executable": "orvane-desktop", "version": "1.0.3"})"},
        {"orvane-desktop/orvane-desktop", testing::Entry::Kind::File, "new", 0755},
    });
    // `legacy` selects which of the two signature algorithms is used. A null signer means the
    // suite key, so the signature verifies against the configured pubkey.
    auto signature =
        minisign::testing::sign_data(signer ? *signer : *keys_, *dir_ / "release.tar.gz", archive_, legacy);
    EXPECT_TRUE(signature) << signature.error();
    service_.set("/download/app.tar.gz", {.bytes = response_text(200, {}, archive_)});
    // `value_or("")` lets the helper go on after a failed EXPECT, so the test reports every
    // failure instead of crashing.
    auto offer = check_with(manifest("1.0.3", {{"signature", signature.value_or("")}}));
    EXPECT_TRUE(offer && *offer) << error_of(offer);
    // Returns an empty offer on failure, so callers keep running and report their own failed
    // expectations.
    return offer && *offer ? **offer : UpdateOffer{};
  }

  static inline fs::path* dir_ = nullptr;
  static inline http::testing::TlsIdentity* identity_ = nullptr;
  static inline minisign::testing::KeyPair* keys_ = nullptr;
  static inline minisign::testing::KeyPair* other_keys_ = nullptr;
  // Never reset, so bundle folders stay unique for the whole suite run.
  static inline int counter_ = 0;
  std::size_t threads_before_ = 0;
  http::testing::NoProxyEnvironment no_proxy_;
  // The sweep of leftover working folders looks there; other processes' installs stay out of it.
  fw::testing::ScopedEnv temp_{"TMPDIR", dir_ ? std::optional((*dir_ / "tmp").string()) : std::nullopt};
  // Makes the updater's HTTPS client trust the self-signed local certificate. Members initialize
  // before SetUp runs, so both variables are set before any server starts or any request is sent.
  fw::testing::ScopedEnv trust_{"SSL_CERT_FILE", identity_ ? std::optional(identity_->certificate_file) : std::nullopt};
  UpdateService service_;
  std::unique_ptr<LocalServer> server_;
  // Holds the App that the latest `updater()` call built. TearDown drops it before waiting for
  // threads.
  std::optional<App> app_;
  fs::path bundle_;
  // The bytes of the last archive served. Download tests compare against it and the tamper case
  // appends to it.
  std::string archive_;
};

TEST_F(UpdaterTest, SettingsRefuseEndpointsThatAreNotHttps) {
  // One plain-http entry makes the whole list fail to build, even though the other entry is https.
  auto app =
      build({{"endpoints", {"https://ok.example/latest.json", "http://plain.example/latest.json"}}, {"pubkey", "k"}});
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "The configured updater endpoint must use a secure protocol like `https`.");
  // The same settings without the http entry build.
  EXPECT_TRUE(build({{"endpoints", {"https://ok.example/latest.json"}}, {"pubkey", "k"}}));
}

TEST_F(UpdaterTest, ObtainingTheUpdaterNeedsEndpointsAndOurBundle) {
  // An empty endpoint list still builds. The refusal only comes when an updater is requested.
  auto app = build({{"endpoints", json::array()}, {"pubkey", "k"}});
  ASSERT_TRUE(app);
  auto handle = app->handle();
  EXPECT_EQ(error_of(handle.plugin<UpdaterPlugin>()->updater_for(handle, bundle_ / "orvane-desktop")),
            "Updater does not have any endpoints set.");

  auto made = updater({"/latest.json"});
  ASSERT_TRUE(made) << made.error();
  // The bundle path reported is the folder that holds the executable, not the executable itself.
  EXPECT_EQ(made->bundle_path(), bundle_);

  auto plugin = app_->handle().plugin<UpdaterPlugin>();
  // A folder with no bundle.json is refused first. A bundle.json that names another identifier is
  // refused next.
  const fs::path build_tree = *dir_ / "build-tree";
  write(build_tree / "orvane-desktop", "exe");
  EXPECT_EQ(error_of(plugin->updater_for(app_->handle(), build_tree / "orvane-desktop")),
            "not an application bundle: " + (build_tree / "bundle.json").string() + " is missing");
  write(build_tree / "bundle.json", R"({"identifier": "com.other.app", "executable": "orvane-desktop"})");
  EXPECT_EQ(error_of(plugin->updater_for(app_->handle(), build_tree / "orvane-desktop")),
            "not an application bundle of com.orvane.desktop: " + (build_tree / "bundle.json").string() +
                " names another identifier");
  // The test executable's own folder is a build tree, never a bundle.
  EXPECT_FALSE(plugin->updater(app_->handle()));
}

TEST_F(UpdaterTest, TheDecisionFollowsVersionPrecedenceThenBuildMetadata) {
  struct Case {
    std::string version;
    bool update;
  };
  for (const Case& c :
       {Case{"1.0.2", false}, Case{"v1.0.2", false}, Case{"1.0.3", true}, Case{"1.0.3-beta.1", true},
        Case{"1.0.2-rc.1", false}, Case{"1.0.2+2", true}, Case{"vv2.0.0", true}, Case{"1.0.1", false}}) {
    SCOPED_TRACE(c.version);
    auto result = check_with(manifest(c.version));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->has_value(), c.update);
    if (*result) {
      // The offered version is the normalised text. For example, "v1.0.2+2" would be reported as
      // the parsed form of "1.0.2+2".
      EXPECT_EQ((*result)->version,
                semver::parse(c.version.substr(c.version.find_first_not_of('v'))).value().to_string());
      EXPECT_EQ((*result)->current_version, "1.0.2");
      EXPECT_EQ((*result)->notes, "Fixes");
      EXPECT_EQ((*result)->pub_date, "2024-05-01T12:00:00Z");
      EXPECT_EQ((*result)->bundle_path, bundle_);
      // `raw_json` is the served manifest exactly, with unread fields kept.
      EXPECT_EQ((*result)->raw_json, manifest(c.version));
    }
  }
}

TEST_F(UpdaterTest, PlatformEntriesArePickedByTheRunningTriple) {
  const json entry = {{"url", "https://cdn.example/darwin.tar.gz"}, {"signature", "c2ln"}};
  // Only the short key is present, so the lookup falls back from the key that includes the bundle
  // type.
  auto only_short = check_with(manifest("1.0.3", {{"platforms", {{"darwin-x86_64", entry}}}}));
  ASSERT_TRUE(only_short && *only_short) << error_of(only_short);
  EXPECT_EQ((*only_short)->download_url.href(), "https://cdn.example/darwin.tar.gz");

  const json both = {{"darwin-x86_64", entry},
                     {"darwin-x86_64-app", {{"url", "https://cdn.example/app.tar.gz"}, {"signature", "YXBw"}}},
                     {"linux-x86_64-bundle", {{"url", "https://cdn.example/linux.tar.gz"}, {"signature", "bGlu"}}}};
  // When both keys are present, the key with the bundle type wins; the signature is checked too,
  // to show the whole entry was taken.
  auto full = check_with(manifest("1.0.3", {{"platforms", both}}));
  ASSERT_TRUE(full && *full) << error_of(full);
  EXPECT_EQ((*full)->download_url.href(), "https://cdn.example/app.tar.gz");
  EXPECT_EQ((*full)->signature, "YXBw");
  // A different triple selects its own entry from the same manifest.
  auto linux_build = check_with(manifest("1.0.3", {{"platforms", both}}), {"linux", "x86_64", "bundle"});
  ASSERT_TRUE(linux_build && *linux_build) << error_of(linux_build);
  EXPECT_EQ((*linux_build)->download_url.href(), "https://cdn.example/linux.tar.gz");

  // Looked up even when the release is not newer.
  for (const std::string version : {"1.0.3", "1.0.2"}) {
    // The error lists the keys in the order they were tried, full key first.
    EXPECT_EQ(error_of(check_with(manifest(version, {{"platforms", {{"windows-x86_64", entry}}}}))),
              "None of the fallback platforms `[\"darwin-x86_64-app\", \"darwin-x86_64\"]` were found in the "
              "response `platforms` object");
  }
  // On the machine that runs these tests, the current platform is linux with bundle type "bundle".
  EXPECT_EQ(Platform::current().keys(), (std::vector<std::string>{"linux-" + Platform::current().arch + "-bundle",
                                                                  "linux-" + Platform::current().arch}));
}

TEST_F(UpdaterTest, TheEndpointLoop) {
  // Nothing listens on this port, so the request fails before any HTTP status arrives.
  const std::string unreachable = "https://127.0.0.1:" + std::to_string(http::testing::unused_port()) + "/latest.json";
  service_.set("/none", {.bytes = response_text(204)});
  service_.set("/broken", {.bytes = response_text(500, {}, "oops")});
  service_.set("/not-json", {.bytes = response_text(200, {}, "<html>")});
  service_.set_json("/invalid", {{"version", "1.0.3"}});
  service_.set_json("/valid", manifest("1.0.3"));
  // The manifest object takes one level of the limit.
  service_.set("/nested-to-the-limit", json_answer(nested_manifest(kMaxJsonDepth - 1)));
  service_.set("/nested-deeper", json_answer(nested_manifest(kMaxJsonDepth)));
  service_.set("/nested-a-million", json_answer(nested_manifest(1'000'000)));
  const std::string too_deep = "invalid update manifest: the JSON document nests arrays and objects deeper than " +
                               std::to_string(kMaxJsonDepth) + " levels";
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    std::string outcome;  // "update", "none", or the error
  };
  // Each case shows one rule. A 204 ends the loop with no update, and a non-2xx status moves to
  // the next endpoint. An invalid manifest or a request error is kept as the result unless a later
  // endpoint succeeds. A body that is not JSON stops the loop at once.
  const std::vector<Case> cases = {
      {"204 ends the loop", {"/none", "/valid"}, "none"},
      {"request error, then 204", {unreachable, "/none"}, "none"},
      {"other statuses move on", {"/broken", "/missing", "/valid"}, "update"},
      {"an invalid manifest is remembered, a valid one forgets it", {"/invalid", "/valid"}, "update"},
      {"an invalid manifest alone", {"/invalid"}, "the `url` field was not set on the updater response"},
      {"a body that is not JSON fails at once", {"/not-json", "/valid"}, "[json.exception.parse_error.101]"},
      {"a manifest nested to the limit", {"/nested-to-the-limit"}, "update"},
      {"a manifest nested deeper is invalid", {"/nested-deeper"}, too_deep},
      {"a manifest nested a million levels is invalid", {"/nested-a-million"}, too_deep},
      {"a manifest nested too deeply is remembered, a valid one forgets it", {"/nested-a-million", "/valid"}, "update"},
      {"statuses only", {"/broken", "/missing"}, "Could not fetch a valid release JSON from the remote"},
      {"a request error is remembered", {unreachable, "/broken"}, "Couldn't connect to server"},
  };
  // Each case builds its own app and updater, so no state from one case reaches the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = updater(c.endpoints);
    ASSERT_TRUE(made) << made.error();
    auto result = made->check();
    if (c.outcome == "update") {
      EXPECT_TRUE(result && *result) << error_of(result);
    } else if (c.outcome == "none") {
      EXPECT_TRUE(result && !*result) << error_of(result);
    } else {
      // Only the start is compared, because texts such as the parse error and the connection error
      // carry more detail after it.
      EXPECT_TRUE(error_of(result).starts_with(c.outcome)) << error_of(result);
    }
  }
  // The endpoint after a 204 or a body that is not JSON is never asked.
  for (const auto& request : server_->requests()) EXPECT_NE(request.target, "/latest.json");
}

TEST_F(UpdaterTest, EndpointNamesAreReplacedInBothForms) {
  // If an endpoint were substituted wrongly, its request would get the 404 fallback and the check
  // would end in an error instead of "no update".
  service_.set("/desktop/darwin/x86_64/1.0.2", {.bytes = response_text(204)});
  // Registered with its query, so only the exact substituted target matches in `UpdateService`.
  service_.set("/q?target=darwin&arch=x86_64&v=1.0.2&kind=app", {.bytes = response_text(204)});
  for (const std::string path : {"/desktop/{{target}}/{{arch}}/{{current_version}}",
                                 "/q?target={{target}}&arch={{arch}}&v={{current_version}}&kind={{bundle_type}}"}) {
    auto made = updater({path});
    ASSERT_TRUE(made) << made.error();
    made->with_platform(kDarwin);
    auto result = made->check();
    EXPECT_TRUE(result && !*result) << path << ": " << error_of(result);
  }
  // '+' is percent-encoded as %2B so build metadata survives in a URL.
  EXPECT_EQ(encode_version("1.0.2-rc.1+build.5"), "1.0.2-rc.1%2Bbuild.5");
  // Control bytes and each byte of a multibyte UTF-8 character become uppercase %XX escapes.
  EXPECT_EQ(encode_version("1.0\x01\x7f\xc3\xa9"), "1.0%01%7F%C3%A9");
  // The percent-encoded form of the braces is replaced too, and both places get the encoded
  // version.
  EXPECT_EQ(substitute_endpoint("https://u.example/%7B%7Bcurrent_version%7D%7D?v={{current_version}}",
                                {"1.0.2+7", "linux", "aarch64", "bundle"}),
            "https://u.example/1.0.2%2B7?v=1.0.2%2B7");
}

TEST_F(UpdaterTest, RequestHeadersAndUserAgent) {
  service_.set("/none", {.bytes = response_text(204)});
  auto made = updater({"/none"});
  ASSERT_TRUE(made);
  // The first check uses the default headers. The second check runs after custom headers are set.
  ASSERT_TRUE(made->check());
  made->with_headers({{"accept", "application/vnd.release+json"}, {"X-Channel", "beta"}});
  ASSERT_TRUE(made->check());
  auto requests = server_->requests();
  // Exactly two requests, because the server is new for this test.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "orvane-updater/1.0.2");
  // The caller's "accept" replaces the default Accept, even though its name is written in lower
  // case.
  EXPECT_EQ(requests[1].header("Accept"), "application/vnd.release+json");
  EXPECT_EQ(requests[1].header("X-Channel"), "beta");
}

// Neither request has a time limit; keep-alive probes are what end one whose peer vanished.
TEST_F(UpdaterTest, BothRequestsProbeTheirConnection) {
  // The handler runs on server threads, so `seen` is guarded.
  std::mutex mutex;
  std::map<std::string, std::optional<http::testing::SocketKeepAlive>> seen;
  std::atomic<std::uint16_t> port{0};
  auto server = LocalServer::start(
      [&](const ReceivedRequest& request) {
        {
          std::lock_guard lock(mutex);
          // Records the keep-alive settings of the client socket connected to this port at the
          // time each target is asked.
          seen[request.target] = http::testing::client_keep_alive(port);
        }
        if (request.target == "/latest.json") {
          json m = manifest("1.0.3");
          // The download URL points back at the same server, so both requests are recorded here.
          m["url"] = "https://127.0.0.1:" + std::to_string(port) + "/app.tar.gz";
          return json_answer(m.dump());
        }
        return Answer{.bytes = response_text(200, {}, "not an archive")};
      },
      *identity_);
  ASSERT_TRUE(server) << server.error();
  port = (*server)->port();
  auto made = updater({(*server)->url("/latest.json")});
  ASSERT_TRUE(made) << made.error();
  auto offer = made->check();
  ASSERT_TRUE(offer && *offer) << error_of(offer);
  // The download still fails, on verification, but only after its request was made and recorded.
  EXPECT_FALSE(made->download(**offer, {}));  // "c2ln" is no signature
  // Both requests must show the same probe settings.
  const http::testing::SocketKeepAlive expected{
      .enabled = true, .idle_seconds = 30, .interval_seconds = 10, .probes = 3};
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen["/latest.json"], expected);
  EXPECT_EQ(seen["/app.tar.gz"], expected);
}

TEST_F(UpdaterTest, DownloadVerifiesBothAlgorithmsAndInstalls) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "pre-hashed");
    // A second SetUp gives this pass a new server and a new bundle that again holds "old".
    SetUp();
    const UpdateOffer offer = serve_release(legacy);
    auto made = updater({"/latest.json"});
    ASSERT_TRUE(made);
    int downloaded = 0;
    // The callback counts completed downloads and must run exactly once before installing.
    auto installed = made->download_and_install(offer, [&] { ++downloaded; });
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(downloaded, 1);
    // `>>` reads the first word of the file, which is the executable's whole content here.
    std::ifstream in(bundle_ / "orvane-desktop");
    std::string content;
    in >> content;
    EXPECT_EQ(content, "new");
    // The download is the last request, and it asks for octet-stream rather than JSON.
    const auto download = server_->requests().back();
    EXPECT_EQ(download.target, "/download/app.tar.gz");
    EXPECT_EQ(download.header("Accept"), "application/octet-stream");
  }
}

TEST_F(UpdaterTest, DownloadFailuresLeaveTheBundleAlone) {
  auto expect_untouched = [&] {
    std::ifstream in(bundle_ / "orvane-desktop");
    std::string content;
    in >> content;
    EXPECT_EQ(content, "old");
  };
  UpdateOffer offer = serve_release();
  auto made = updater({"/latest.json"});
  ASSERT_TRUE(made);

  int downloaded = 0;
  UpdateOffer missing = offer;
  // A 404 ends the call before any bytes arrive, so the callback does not run.
  missing.download_url = url::parse(server_->url("/download/missing.tar.gz")).value();
  EXPECT_EQ(error_of(made->download_and_install(missing, [&] { ++downloaded; })),
            "`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(downloaded, 0);

  // One appended byte breaks the signature. The callback count rising to 1 shows the callback runs
  // after the download and before verification.
  service_.set("/download/app.tar.gz", {.bytes = response_text(200, {}, archive_ + "x")});
  EXPECT_EQ(error_of(made->download_and_install(offer, [&] { ++downloaded; })), minisign::kVerificationFailedMessage);
  EXPECT_EQ(downloaded, 1);

  // The archive is re-signed with the other pair. The pubkey is unchanged, so the key mismatch is
  // reported rather than a bad signature.
  const UpdateOffer other = serve_release(false, other_keys_);
  EXPECT_EQ(error_of(made->download_and_install(other, {})), minisign::kDifferentKeyMessage);

  UpdateOffer garbled = offer;
  // A signature that does not decode fails in the decoder, before any comparison, and its text is
  // passed through unchanged.
  garbled.signature = "not base64!";
  EXPECT_EQ(error_of(made->download_and_install(garbled, {})), "Invalid symbol 0x20, offset 3.");
  expect_untouched();

  // A signed release that holds no bundle of this application is no installation.
  const std::string foreign = testing::make_tar_gz({
      {"orvane-desktop/bundle.json", testing::Entry::Kind::File,
       R"({"identifier": "com.other.app", "executable": "orvane-desktop"})"},
      {"orvane-desktop/orvane-desktop", testing::Entry::Kind::File, "new", 0755},
  });
  // Signed with the right key, so the refusal comes from the bundle check and not from
  // verification.
  auto signature = minisign::testing::sign_data(*keys_, *dir_ / "foreign.tar.gz", foreign);
  ASSERT_TRUE(signature) << signature.error();
  service_.set("/download/app.tar.gz", {.bytes = response_text(200, {}, foreign)});
  UpdateOffer other_app = offer;
  other_app.signature = *signature;
  EXPECT_TRUE(error_of(made->download_and_install(other_app, {}))
                  .starts_with("the update holds no usable bundle: not an application bundle of com.orvane.desktop: "));
  expect_untouched();
}

TEST_F(UpdaterTest, DownloadEventsReportLengthAndChunks) {
  const UpdateOffer offer = serve_release();
  auto made = updater({"/latest.json"});
  ASSERT_TRUE(made);
  std::optional<std::uint64_t> length;
  std::size_t received = 0;
  int started = 0;
  // `download` returns the bytes without installing them, so the bundle is untouched here.
  auto bytes = made->download(offer, {},
                              {.on_started =
                                   [&](std::optional<std::uint64_t> declared) {
                                     ++started;
                                     length = declared;
                                   },
                               .on_chunk = [&](std::size_t chunk) { received += chunk; }});
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, archive_);
  EXPECT_EQ(started, 1);
  // The declared length comes from the response, and the chunk sizes add up to the same number of
  // bytes.
  EXPECT_EQ(length, archive_.size());
  EXPECT_EQ(received, archive_.size());
}

TEST_F(UpdaterTest, PageCommandsCheckDownloadAndInstall) {
  const UpdateOffer offer = serve_release();
  // Serves the offer's own manifest, so the page's check sees the signed release.
  service_.set_json("/latest.json", offer.raw_json);
  Builder builder;
  builder.plugin(std::make_unique<UpdaterPlugin>());
  // Page calls target the window "main", so it must exist before any call is made.
  builder.setup([](AppHandle handle) -> Result<> {
    WindowBuilder window;
    window.label = "main";
    auto created = handle.create_window(std::move(window));
    if (!created) return std::unexpected(created.error());
    return {};
  });
  fw::testing::RunningApp::Options options;
  AppContext& context = options.context;
  context.settings.identifier = "com.orvane.desktop";
  context.package_details.version = semver::parse("1.0.2").value();
  context.settings.plugin_settings["updater"] = {{"endpoints", {server_->url("/latest.json")}},
                                                 {"pubkey", keys_->public_key_base64}};
  // Besides the updater commands, the page may close resources, which this test uses to free the
  // bytes.
  context.permission_authority =
      acl::testing::grant_to_local_pages({"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                                          "plugin:updater|download_and_install", "plugin:resources|close"});
  auto app = fw::testing::RunningApp::start(std::move(builder), std::move(options));
  ASSERT_TRUE(app) << app.error();
  auto* backend = &(*app)->backend();
  auto* plugin = (*app)->handle().plugin<UpdaterPlugin>();
  // Commands act on the fake bundle, because the test executable's own folder is not a bundle.
  plugin->set_executable_for_commands(bundle_ / "orvane-desktop");
  // Injects a call from the local page and blocks until the command answers.
  auto call = [&](std::string command, json args) {
    return backend
        ->inject_page_call("main", "plugin:updater|" + command, std::move(args), std::string(acl::testing::kLocalPage))
        .get();
  };

  // Headers travel as a list of name and value pairs, and the timeout is in milliseconds.
  auto checked = call("check", {{"headers", json::array({json::array({"X-Channel", "beta"})})}, {"timeout", 30000}});
  ASSERT_TRUE(checked.resolved) << checked.value;
  EXPECT_EQ(checked.value["version"], "1.0.3");
  EXPECT_EQ(checked.value["currentVersion"], "1.0.2");
  EXPECT_EQ(checked.value["body"], "Fixes");
  EXPECT_EQ(checked.value["rawJson"], offer.raw_json);
  EXPECT_EQ(server_->requests().back().header("X-Channel"), "beta");
  // The offer is kept by the app under this resource id, and later commands refer to it by number.
  const auto rid = checked.value["rid"].get<std::uint32_t>();

  // 7 is the page callback that receives download events. The answer's value is the id of the
  // downloaded bytes.
  auto downloaded = call("download", {{"rid", rid}, {"onEvent", 7}});
  ASSERT_TRUE(downloaded.resolved) << downloaded.value;
  auto installed = call("install", {{"updateRid", rid}, {"bytesRid", downloaded.value}});
  ASSERT_TRUE(installed.resolved) << installed.value;
  std::ifstream in(bundle_ / "orvane-desktop");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "new");

  auto unknown = call("install", {{"updateRid", rid}, {"bytesRid", 999}});
  EXPECT_FALSE(unknown.resolved);
  EXPECT_EQ(unknown.value, "no downloaded bytes with resource id 999");
  auto close = [&](json resource_id) {
    return backend
        ->inject_page_call("main", "plugin:resources|close", {{"rid", std::move(resource_id)}},
                           std::string(acl::testing::kLocalPage))
        .get();
  };
  // Closing frees the bytes. The second close finds no such resource and fails.
  EXPECT_TRUE(close(downloaded.value).resolved);
  auto closed_twice = close(downloaded.value);
  EXPECT_FALSE(closed_twice.resolved);
  EXPECT_EQ(closed_twice.value, "no resource with id " + downloaded.value.dump());

  // The offer's id is still valid after install and after closing the bytes, so it can be
  // downloaded again.
  auto both = call("download_and_install", {{"rid", rid}, {"onEvent", 8}});
  EXPECT_TRUE(both.resolved) << both.value;
  auto bad_headers = call("check", {{"headers", "X-Channel: beta"}});
  EXPECT_FALSE(bad_headers.resolved);
  EXPECT_EQ(bad_headers.value,
            "invalid args `headers` for command `check`: invalid type: string \"X-Channel: beta\", expected a list of "
            "name and value pairs");
  // A manifest no page could be handed: refused before its value is copied into the answer.
  service_.set("/latest.json", json_answer(nested_manifest(1'000'000)));
  auto deep = call("check", json::object());
  EXPECT_FALSE(deep.resolved);
  EXPECT_EQ(deep.value, "invalid update manifest: the JSON document nests arrays and objects deeper than " +
                            std::to_string(kMaxJsonDepth) + " levels");

  (*app)->stop();
  // The channel got Started with the length, the chunks, and Finished, in that order.
  const auto window = backend->windows().at(0);
  std::vector<std::string> events;
  std::size_t progress = 0;
  // Each event is a script that calls callback 7 with a JSON message. The message runs from the
  // first ",{" up to the last ");".
  for (const auto& script : window.scripts_run) {
    if (script.find("__runCallback(7,") == std::string::npos) continue;
    const auto start = script.find(",{") + 1;
    const json message = json::parse(script.substr(start, script.rfind(");") - start));
    if (message["event"] == "Progress") {
      progress += message["data"]["chunkLength"].get<std::size_t>();
      // Progress entries that follow each other are collapsed into one, while their sizes are
      // still summed, so the list has exactly three entries.
      if (events.back() == "Progress") continue;
    }
    if (message["event"] == "Started") {
      EXPECT_EQ(message["data"]["contentLength"], archive_.size());
    }
    events.push_back(message["event"]);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
  EXPECT_EQ(progress, archive_.size());
}

// The updater and a window "main" whose local page may call its commands, the loop running.
std::unique_ptr<fw::testing::RunningApp> start_page_app(const json& settings, const fs::path& executable) {
  Builder builder;
  builder.plugin(std::make_unique<UpdaterPlugin>());
  builder.setup([](AppHandle handle) -> Result<> {
    WindowBuilder window;
    window.label = "main";
    if (auto created = handle.create_window(std::move(window)); !created) return std::unexpected(created.error());
    return {};
  });
  fw::testing::RunningApp::Options options;
  AppContext& context = options.context;
  context.settings.identifier = "com.orvane.desktop";
  context.package_details.version = semver::parse("1.0.2").value();
  context.settings.plugin_settings["updater"] = settings;
  context.permission_authority =
      acl::testing::grant_to_local_pages({"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                                          "plugin:updater|download_and_install"});
  // The context is moved into the options, because RunningApp takes it from there.
  auto running = fw::testing::RunningApp::start(std::move(builder), {.context = std::move(context)});
  EXPECT_TRUE(running) << running.error();
  if (!running) return nullptr;
  (*running)->handle().plugin<UpdaterPlugin>()->set_executable_for_commands(executable);
  return std::move(*running);
}

// Blocks until the command answers and returns whether it resolved, along with its value.
headless::PageCallAnswer page_call(const fw::testing::RunningApp& app, const std::string& command, json args) {
  return app.backend()
      .inject_page_call("main", "plugin:updater|" + command, std::move(args), std::string(acl::testing::kLocalPage))
      .get();
}

// Every argument the commands take is read as other commands read theirs, with the
// command's name in the text; a timeout no 64-bit count of milliseconds holds is refused.
TEST_F(UpdaterTest, PageCommandArgumentsAreRefusedWithTheCommandsName) {
  // Served so that "check" resolves and gives a real offer id for the download cases.
  serve_release();
  auto app = start_page_app({{"endpoints", {server_->url("/latest.json")}}, {"pubkey", keys_->public_key_base64}},
                            bundle_ / "orvane-desktop");
  ASSERT_TRUE(app);
  const auto checked = page_call(*app, "check", json::object());
  ASSERT_TRUE(checked.resolved) << checked.value;
  const json rid = checked.value["rid"];
  // The accepted range runs from 0 to the largest signed 64-bit value.
  const std::string to = ", expected milliseconds from 0 to 9223372036854775807";
  const struct {
    std::string command;
    json args;
    std::string rejection;
  } cases[] = {
      {"check",
       {{"headers", "X-Channel: beta"}},
       "invalid args `headers` for command `check`: invalid type: string \"X-Channel: beta\", expected a list of name "
       "and value pairs"},
      {"check",
       {{"headers", json::array({json::array({"X-Channel", 1})})}},
       "invalid args `headers` for command `check`: invalid value: sequence, expected a name and value pair of "
       "strings"},
      {"check",
       {{"timeout", "30000"}},
       "invalid args `timeout` for command `check`: invalid type: string \"30000\", expected f64"},
      {"check",
       {{"timeout", "NaN"}},
       "invalid args `timeout` for command `check`: invalid type: string \"NaN\", expected f64"},
      {"check", {{"timeout", -1}}, "invalid args `timeout` for command `check`: invalid value: integer `-1`" + to},
      // (the reader writes the number out in full)
      {"check",
       {{"timeout", 1e300}},
       "invalid args `timeout` for command `check`: invalid value: " + describe_json_value(1e300) + to},
      {"check",
       {{"timeout", 0x1p63}},
       "invalid args `timeout` for command `check`: invalid value: floating point `9223372036854775808.0`" + to},
      {"download",
       {{"rid", rid}, {"timeout", -0.5}},
       "invalid args `timeout` for command `download`: invalid value: floating point `-0.5`" + to},
      {"download",
       {{"rid", rid}, {"onEvent", "7"}},
       "invalid args `onEvent` for command `download`: invalid type: string \"7\", expected u64"},
      {"download", json::object(),
       "invalid args `rid` for command `download`: command download missing required key rid"},
      {"download_and_install",
       {{"rid", -1}},
       "invalid args `rid` for command `download_and_install`: invalid value: integer `-1`, expected u32"},
      {"install",
       {{"updateRid", rid}},
       "invalid args `bytesRid` for command `install`: command install missing required key bytesRid"},
      {"install",
       {{"updateRid", "1"}, {"bytesRid", 2}},
       "invalid args `updateRid` for command `install`: invalid type: string \"1\", expected u32"},
  };
  for (const auto& c : cases) {
    const auto answer = page_call(*app, c.command, c.args);
    EXPECT_FALSE(answer.resolved) << c.command << " " << c.args;
    EXPECT_EQ(answer.value, c.rejection) << c.command << " " << c.args;
  }
  // The largest timeout that fits is taken.
  const auto patient = page_call(*app, "check", {{"timeout", 9.2e18}});
  EXPECT_TRUE(patient.resolved) << patient.value;
}

// A download's events go to the page that asked for it: after a reload the new page hears
// nothing of them, though its callback may have the same id.
TEST_F(UpdaterTest, DownloadEventsStopWhenThePageChanges) {
  serve_release();
  auto app = start_page_app({{"endpoints", {server_->url("/latest.json")}}, {"pubkey", keys_->public_key_base64}},
                            bundle_ / "orvane-desktop");
  ASSERT_TRUE(app);
  const auto checked = page_call(*app, "check", json::object());
  ASSERT_TRUE(checked.resolved) << checked.value;
  // Queued right behind the call: the page goes before the first event could be sent.
  auto downloading = app->backend().inject_page_call("main", "plugin:updater|download",
                                                     {{"rid", checked.value["rid"]}, {"onEvent", 7}},
                                                     std::string(acl::testing::kLocalPage));
  // The navigation's future is waited on, so the reload has happened before the download's answer
  // is read.
  ASSERT_TRUE(app->backend().inject_navigation("main", std::string(acl::testing::kLocalPage)).get());
  const auto downloaded = downloading.get();
  EXPECT_TRUE(downloaded.resolved) << downloaded.value;
  // Runs pending loop work, so any event still bound for the page would have run by now.
  app->drain();
  // Two entries: the first load and the reload.
  EXPECT_EQ(app->window("main").history.size(), 2u);
  // No callback scripts ran, because events from the old page's download did not reach the new
  // page.
  EXPECT_TRUE(app->window("main").scripts_run.empty());
}

// A folder the user may not write, for real: the bundle's folder is read-only, and root's
// child installs as another user. The archive goes to the administrator step as a file in the
// temporary folder, with its signature; the step runs on the main thread while the installing
// worker waits, and a cancelled step leaves the old bundle in place. A step the loop will not
// run fails the install at once instead of waiting for an answer that never comes: when the
// loop has already ended (the user quit while the exit path waits for the installation), or
// when the step is queued behind the loop's exit.
TEST(UpdaterUnwritableFolder, AsksTheAdministratorOnTheMainThreadWhileTheLoopRuns) {
  // Running lets the administrator step run. Ended means the Exit event has already been delivered
  // when the install starts. ExitQueued puts the step behind an exit request that is already
  // waiting.
  enum class Loop { Running, Ended, ExitQueued };
  struct Case {
    const char* name;
    Loop loop;
  };
  for (const Case& c : {Case{"loop running", Loop::Running}, Case{"loop ended", Loop::Ended},
                        Case{"step queued behind the exit", Loop::ExitQueued}}) {
    // Only a running loop reaches the administrator.
    const bool asks = c.loop == Loop::Running;
    const fs::path root = fs::temp_directory_path() / ("updater-unwritable-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path bundle = root / "orvane-desktop";
    write(bundle / "bundle.json", R"({"identifier": "com.orvane.desktop", "executable": "orvane-desktop"})");
    write(bundle / "orvane-desktop", "old");
    // No one but root may write it; root's child installs as another user.
    fs::permissions(root, fs::perms(0555));
    // The working directories then go to a temporary folder of this test's own.
    const fs::path scratch = root.string() + "-tmp";
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    // Full permissions, so the child can still write here after it drops to another user.
    fs::permissions(scratch, fs::perms::all);
    const std::string archive = testing::make_tar_gz(
        {{"b/bundle.json", testing::Entry::Kind::File, R"({"identifier": "com.orvane.desktop", "executable": "x"})"},
         {"b/x", testing::Entry::Kind::File, "new", 0755}});

    // The child can drop privileges and end its own loop without touching the test process. It
    // reports its outcome through its exit code.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(30);  // a wait that never ends fails the test instead of hanging it
      ::setenv("TMPDIR", scratch.c_str(), 1);
      // When run as root, the child drops supplementary groups, then the group, then the user, in
      // that order. Otherwise the read-only folder would still be writable. Exit code 10 means a
      // step failed.
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(10);
      // Records whether it was asked, on which thread, and with what arguments, then declines.
      struct Administrator final : PrivilegedMover {
        std::optional<AppHandle> app;
        bool asked = false;
        bool on_main = false;
        fs::path asked_archive, asked_bundle;
        std::string asked_signature;
        Result<> install_release(const fs::path& archive_file, std::string_view signature,
                                 const fs::path& target) override {
          asked = true;
          on_main = app->is_main_thread();
          asked_archive = archive_file;
          asked_signature = signature;
          asked_bundle = target;
          return error("Request dismissed");
        }
      };
      Builder builder;
      builder.plugin(std::make_unique<UpdaterPlugin>());
      AppContext context;
      context.settings.identifier = "com.orvane.desktop";
      context.package_details.version = semver::parse("1.0.2").value();
      // The endpoint is never contacted, because the install is given the archive bytes directly.
      context.settings.plugin_settings["updater"] = {{"endpoints", {"https://u.example/latest.json"}}, {"pubkey", "k"}};
      auto app = builder.build(std::move(context), std::make_unique<headless::HeadlessBackend>());
      if (!app) _exit(11);
      const AppHandle handle = app->handle();
      auto made = handle.plugin<UpdaterPlugin>()->updater_for(handle, bundle / "orvane-desktop");
      if (!made) _exit(12);
      auto administrator = std::make_shared<Administrator>();
      administrator->app = handle;
      made->with_privileged_mover(administrator);
      // The signature text is checked later to show it reaches the step unchanged.
      const UpdateOffer offer{.version = "1.0.3",
                              .current_version = "1.0.2",
                              .notes = {},
                              .pub_date = {},
                              .download_url = url::parse("https://u.example/a.tar.gz").value(),
                              .signature = "c2lnbmF0dXJl",
                              .raw_json = {},
                              .bundle_path = bundle};
      std::promise<void> exited;
      auto exit_delivered = exited.get_future();
      // Keeps the exit path waiting, as an installation under way does.
      std::optional<ExitHold> quitting;
      // The hold keeps the exit path waiting, as a running installation would. Releasing it lets
      // the exit finish.
      if (c.loop == Loop::Ended) quitting.emplace(std::move(handle.hold_exit().value()));
      // The exit is requested before the loop starts, so the loop ends once it reaches it.
      if (c.loop != Loop::Running) handle.request_exit(0);  // the loop ends when it reaches this
      // This thread runs the loop and is the main thread; the install runs on a worker.
      Result<> installed;
      std::thread installer([&] {
        // In the Ended case, the install starts only after the Exit event has been delivered.
        if (c.loop == Loop::Ended) exit_delivered.wait();
        installed = made->install(offer, archive);
        // The installer releases the hold, then asks the main thread to exit. The second request
        // is what ends a loop that is still running.
        quitting.reset();
        (void)handle.run_on_main_thread([handle] { handle.request_exit(0); });
      });
      // Time for the installer to queue its step behind the exit; a step queued once the loop
      // has ended is refused, with the same outcome.
      if (c.loop == Loop::ExitQueued) std::this_thread::sleep_for(std::chrono::milliseconds(200));
      (void)app->run_until_exit([&](const AppHandle&, const RunEvent& event) {
        if (event.kind == RunEvent::Kind::Exit) exited.set_value();
      });
      installer.join();
      if (installed || installed.error() != "Failed to move the new app into place") _exit(13);
      if (administrator->asked != asks || administrator->on_main != asks) _exit(14);
      if (asks && (administrator->asked_bundle != bundle || administrator->asked_signature != "c2lnbmF0dXJl" ||
                   administrator->asked_archive.parent_path().parent_path() != scratch)) {
        _exit(15);
      }
      // the working directories are gone
      std::error_code unreadable;
      // An empty scratch folder shows the working folders were removed, and a read error counts as
      // leftovers.
      if (!fs::is_empty(scratch, unreadable) || unreadable) _exit(16);
      _exit(0);
    }
    int status = 0;
    // The child's exit status carries the code of the first check that failed.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << c.name << ": ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << c.name << ": 10 privileges, 11 build, 12 updater, 13 result, 14 asked or thread, 15 paths, 16 leftovers";
    std::ifstream in(bundle / "orvane-desktop");
    std::string content;
    in >> content;
    EXPECT_EQ(content, "old") << c.name;
    // Write permission is restored first, because otherwise the folder's contents cannot be
    // removed.
    fs::permissions(root, fs::perms(0755));
    fs::remove_all(root);
    fs::remove_all(scratch);
  }
}

TEST(UpdateManifest, ValidationTexts) {
  const json download = {{"url", "https://cdn.example/a.tar.gz"}, {"signature", "c2ln"}};
  // Starts from a valid manifest. The marker "<remove>" erases a key instead of setting it.
  auto with = [&](json extra) {
    json m = download;
    m["version"] = "1.0.3";
    for (auto& [key, value] : extra.items()) {
      if (value.is_string() && value == "<remove>") {
        m.erase(key);
      } else {
        m[key] = value;
      }
    }
    return m;
  };
  struct Case {
    const char* name;
    json manifest;
    std::string error;  // empty: valid
  };
  // "name" stands in for "version" only when "version" is absent, and giving both is a duplicate.
  // Explicit nulls count as absent, and unknown keys are ignored. An accepted pub_date may have a
  // leap second, a fraction and a numeric offset, but a missing zone is refused. With "platforms",
  // the top-level url may be left out, but each entry needs its own url and signature.
  const std::vector<Case> cases = {
      {"plain", with({}), ""},
      {"name for version", with({{"version", "<remove>"}, {"name", "1.0.3"}}), ""},
      {"both", with({{"name", "1.0.3"}}), "duplicate field `version`"},
      {"no version", with({{"version", "<remove>"}}), "missing field `version`"},
      {"bad version", with({{"version", "1.0"}}), semver::parse("1.0").error()},
      {"nulls are absent", with({{"notes", nullptr}, {"pub_date", nullptr}, {"platforms", nullptr}}), ""},
      {"unknown keys", with({{"channel", 7}}), ""},
      {"pub_date", with({{"pub_date", "2024-02-29T23:59:60.5+05:30"}}), ""},
      {"bad pub_date", with({{"pub_date", "2023-02-29T10:00:00Z"}}), "invalid value for `pub_date`: day out of range"},
      {"pub_date without zone", with({{"pub_date", "2024-05-01T12:00:00"}}),
       "invalid value for `pub_date`: premature end of input"},
      {"no url", with({{"url", "<remove>"}}), "the `url` field was not set on the updater response"},
      {"null url", with({{"url", nullptr}}), "the `url` field was not set on the updater response"},
      {"no signature", with({{"signature", "<remove>"}}), "the `signature` field was not set on the updater response"},
      {"bad url", with({{"url", "not a url"}}), "invalid value for `url`: relative URL without a base"},
      {"platforms replace url", with({{"url", "<remove>"}, {"platforms", {{"linux-x86_64", download}}}}), ""},
      {"entry without url", with({{"platforms", {{"linux-x86_64", {{"signature", "c2ln"}}}}}}),
       "the `platforms` entry `linux-x86_64` has no `url` field"},
      {"entry without signature", with({{"platforms", {{"linux-x86_64", {{"url", "https://a.example/"}}}}}}),
       "the `platforms` entry `linux-x86_64` has no `signature` field"},
      {"not an object", json::array(), "invalid type: the update manifest must be a JSON object"},
      {"notes not text", with({{"notes", 3}}), "invalid type for `notes`: expected a string"},
  };
  for (const Case& c : cases) {
    // The manifest is read straight from a json value, with no network involved. An empty expected
    // text means it is valid.
    auto read = read_manifest(c.manifest);
    EXPECT_EQ(read ? "" : read.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace fw::plugins::updater
