// bench_update [rounds] [archive-megabytes]
//
// Each round runs, one process at a time (order alternating), the updater and the floor over the
// same signed archive served by a local HTTPS server, each installing into a fresh bundle:
// - updater: a child process that obtains the updater, checks the manifest, downloads, verifies
//   and installs (what the shell does after "Update");
// - floor: `curl -o` of the archive, `minisign -V`, `tar xzf --strip-components=1` into a folder
//   beside the bundle, then `mv` of the bundle aside and `mv` of the new one in.
// Reports the median wall time of each and their ratio, and the peak resident memory of the
// updater's process (and the largest of the floor's processes) next to the archive's size.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <minisign/testing.h>

#include <framework/backends/headless.h>
#include <framework/http/local_server.h>
#include <framework/plugins/updater.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
  double seconds = 0;
  long peak_rss_kib = 0;
  bool ok = false;
};

// Runs argv to its end; its wall time and peak resident memory.
Run run(const std::vector<std::string>& argv) {
  const auto started = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run result;
  result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  result.peak_rss_kib = usage.ru_maxrss;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!result.ok) std::fprintf(stderr, "failed: %s\n", argv[0].c_str());
  return result;
}

void write(const fs::path& file, std::string_view data) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

void make_bundle(const fs::path& bundle, std::string_view version) {
  fs::remove_all(bundle);
  write(bundle / "bundle.json",
        std::string(R"({"identifier": "com.orvane.desktop", "executable": "orvane-desktop", )") + R"("version": ")" +
            std::string(version) + "\"}");
  write(bundle / "orvane-desktop", "#!/bin/sh\n");
  fs::permissions(bundle / "orvane-desktop", fs::perms(0755));
}

// The updater's side, in a process of its own so its memory is its own.
int updater_child(const std::string& endpoint, const std::string& pubkey, const fs::path& executable) {
  fw::Builder builder;
  builder.plugin(std::make_unique<fw::plugins::updater::UpdaterPlugin>());
  fw::AppContext context;
  context.settings.identifier = "com.orvane.desktop";
  context.package_details.version = semver::parse("1.0.2").value();
  context.settings.plugin_settings["updater"] = {{"endpoints", {endpoint}}, {"pubkey", pubkey}};
  auto app = builder.build(std::move(context), std::make_unique<fw::headless::HeadlessBackend>());
  if (!app) return std::fprintf(stderr, "%s\n", app.error().c_str()), 1;
  auto handle = app->handle();
  auto updater = handle.plugin<fw::plugins::updater::UpdaterPlugin>()->updater_for(handle, executable);
  if (!updater) return std::fprintf(stderr, "%s\n", updater.error().c_str()), 1;
  auto offer = updater->check();
  if (!offer || !*offer) return std::fprintf(stderr, "check: %s\n", offer ? "no update" : offer.error().c_str()), 1;
  auto installed = updater->download_and_install(**offer, [] {});
  if (!installed) return std::fprintf(stderr, "install: %s\n", installed.error().c_str()), 1;
  return 0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--updater") return updater_child(argv[2], argv[3], argv[4]);
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::size_t megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 50;

  char pattern[] = "/tmp/bench-update-XXXXXX";
  const fs::path dir = mkdtemp(pattern);
  // Incompressible content, so the archive is about as large as the bundle.
  const fs::path release = dir / "release" / "orvane-desktop";
  make_bundle(release, "1.0.3");
  {
    std::mt19937_64 random(42);
    std::string blob(megabytes << 20, '\0');
    for (std::size_t i = 0; i + 8 <= blob.size(); i += 8) {
      const auto value = random();
      std::memcpy(blob.data() + i, &value, 8);
    }
    write(release / "libshell.so", blob);
  }
  const fs::path archive_file = dir / "release.tar.gz";
  if (!run({"tar", "czf", archive_file, "-C", release.parent_path(), "orvane-desktop"}).ok) return 1;
  auto keys = minisign::testing::generate_key_pair(dir / "key");
  if (!keys) return std::fprintf(stderr, "%s\n", keys.error().c_str()), 1;
  auto signature = minisign::testing::sign_file(*keys, archive_file);
  if (!signature) return std::fprintf(stderr, "%s\n", signature.error().c_str()), 1;
  const fs::path signature_file = archive_file.string() + ".minisig";
  const std::string archive = minisign::testing::read_file(archive_file).value();

  fs::create_directories(dir / "tls");
  auto identity = fw::http::testing::make_self_signed_identity((dir / "tls").string(), "127.0.0.1");
  if (!identity) return std::fprintf(stderr, "%s\n", identity.error().c_str()), 1;
  setenv("SSL_CERT_FILE", identity->certificate_file.c_str(), 1);
  fw::http::testing::NoProxyEnvironment no_proxy;
  std::string manifest;
  auto server = fw::http::testing::LocalServer::start(
      [&](const fw::http::testing::ReceivedRequest& request) {
        if (request.target == "/latest.json")
          return fw::http::testing::Answer{.bytes = fw::http::testing::response_text(200, {}, manifest)};
        return fw::http::testing::Answer{.bytes = fw::http::testing::response_text(200, {}, archive)};
      },
      *identity);
  if (!server) return std::fprintf(stderr, "%s\n", server.error().c_str()), 1;
  manifest = nlohmann::json{{"version", "1.0.3"}, {"url", (*server)->url("/release.tar.gz")}, {"signature", *signature}}
                 .dump();

  std::vector<double> ours, floor;
  long our_rss = 0, floor_rss = 0;
  const std::string self = fs::read_symlink("/proc/self/exe");
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms up
    for (int turn = 0; turn < 2; ++turn) {
      const bool updater_turn = (turn == 0) == (round % 2 == 0);
      const fs::path place = dir / ("install-" + std::to_string(round) + "-" + std::to_string(turn));
      const fs::path bundle = place / "orvane-desktop";
      make_bundle(bundle, "1.0.2");
      if (updater_turn) {
        Run r = run(
            {self, "--updater", (*server)->url("/latest.json"), keys->public_key_base64, bundle / "orvane-desktop"});
        if (!r.ok) return 1;
        if (round > 0) ours.push_back(r.seconds), our_rss = std::max(our_rss, r.peak_rss_kib);
      } else {
        const fs::path downloaded = place / "download.tar.gz";
        const fs::path fresh = place / "orvane-new-bundle";
        fs::create_directories(fresh);
        double seconds = 0;
        long rss = 0;
        for (const auto& step : std::vector<std::vector<std::string>>{
                 {"curl", "-sSf", "--cacert", identity->certificate_file, "-o", downloaded,
                  (*server)->url("/release.tar.gz")},
                 {"minisign", "-Vq", "-p", keys->public_key_file, "-x", signature_file, "-m", downloaded},
                 {"tar", "xzf", downloaded, "-C", fresh, "--strip-components=1"},
                 {"mv", "-T", bundle, place / "orvane-old-bundle"},
                 {"mv", "-T", fresh, bundle}}) {
          Run r = run(step);
          if (!r.ok) return 1;
          seconds += r.seconds;
          rss = std::max(rss, r.peak_rss_kib);
        }
        if (round > 0) floor.push_back(seconds), floor_rss = std::max(floor_rss, rss);
      }
      if (!fs::exists(bundle / "libshell.so")) return std::fprintf(stderr, "bundle not replaced\n"), 1;
      fs::remove_all(place);
    }
  }
  std::printf("archive: %.1f MB (%zu bytes), %d rounds\n", archive.size() / 1e6, archive.size(), rounds);
  std::printf("updater  check+download+verify+install: median %.3f s, peak RSS %.1f MB\n", median(ours),
              our_rss / 1024.0);
  std::printf("floor    curl+minisign+tar+mv:          median %.3f s, largest peak RSS %.1f MB\n", median(floor),
              floor_rss / 1024.0);
  std::printf("ratio updater/floor: %.2fx\n", median(ours) / median(floor));
  fs::remove_all(dir);
  return 0;
}
