// One reachability probe (a fresh client, HEAD, 5-second limit) against a local server, beside
// `curl -I` against the same server: the spawned command is the floor to compare with.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>

#include "framework/http.h"
#include "framework/http/local_server.h"

// Lets posix_spawnp hand curl this process's own environment.
extern char** environ;

namespace {

using fw::http::testing::Answer;
using fw::http::testing::LocalServer;

// Started on first use and shared by both benchmarks for the whole process; it answers every
// request with a 200 response, and the process aborts if the server cannot start.
std::unique_ptr<LocalServer>& server() {
  static std::unique_ptr<LocalServer> instance = [] {
    auto started = LocalServer::start([](const fw::http::testing::ReceivedRequest&) {
      return Answer{.bytes = fw::http::testing::response_text(200)};
    });
    if (!started) std::abort();
    return std::move(*started);
  }();
  return instance;
}

// Creating the client inside the loop makes every iteration pay for a fresh client as well as the
// HEAD request, which is what one probe costs; any error or a non-200 status skips the benchmark.
void BM_probe(benchmark::State& state) {
  const fw::http::testing::NoProxyEnvironment direct;
  const std::string url = server()->url();
  for (auto _ : state) {
    auto client = fw::http::Client::create({.timeout = std::chrono::seconds(5)});
    if (!client) {
      state.SkipWithError(client.error().c_str());
      return;
    }
    auto response = client->head(url);
    if (!response || response->status != 200) {
      state.SkipWithError("probe failed");
      return;
    }
    benchmark::DoNotOptimize(response->status);
  }
}
BENCHMARK(BM_probe)->Unit(benchmark::kMillisecond);

// The strings in args must outlive argv, which holds pointers into them; -o /dev/null drops the
// output, --noproxy "*" and --max-time 5 match the probe's direct connection and 5-second limit.
void BM_curl_command(benchmark::State& state) {
  const std::string url = server()->url();
  std::string command = "curl";
  std::string args[] = {"-I", "-s", "-o", "/dev/null", "--noproxy", "*", "--max-time", "5", url};
  std::vector<char*> argv{command.data()};
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("curl could not be started");
      return;
    }
    int status = 0;
    // A child that did not exit normally, or exited non-zero, counts as a failed run.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
      return;
    }
  }
}
BENCHMARK(BM_curl_command)->Unit(benchmark::kMillisecond);

}  // namespace
