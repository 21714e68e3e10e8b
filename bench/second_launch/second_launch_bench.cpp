// Milliseconds for one second launch, end to end, as a user's browser makes it after
// sign-in: process start, connect, peer check, send, exit 0. The benchmark itself is the
// running instance and drains what arrives. Beside it, the floor: a C program linking
// only the C library that does the same. Repetitions of the two are interleaved in
// random order, so both see the same load.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <framework/plugins/single_instance/channel.h>

extern char** environ;

namespace {

using fw::plugins::single_instance::claim_or_forward;
using fw::plugins::single_instance::ListeningSocket;
using fw::plugins::single_instance::single_instance_socket_path;
using fw::plugins::single_instance::StartupRole;

const std::string kSocketPath = single_instance_socket_path("com.orvane.desktop");
const std::string kAuthCallback = "orvane://auth-callback?code=abc&state=0123456789abcdef";

// Claimed once for the whole run; the listener thread serves for the life of the process.
const ListeningSocket* running_instance() {
  static const ListeningSocket* listener = []() -> const ListeningSocket* {
    auto outcome = claim_or_forward(kSocketPath, "");
    if (outcome.role != StartupRole::running_instance) return nullptr;
    auto* socket = new ListeningSocket(std::move(outcome.listener));
    std::thread([socket] {
      fw::plugins::single_instance::serve_connections(
          *socket, {}, [](auto message) { benchmark::DoNotOptimize(message.args.size()); });
    }).detach();
    return socket;
  }();
  return listener;
}

std::vector<std::string> environment() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with("ORVANE_BACKEND=")) continue;
    env.emplace_back(*entry);
  }
  env.emplace_back("ORVANE_BACKEND=headless");
  return env;
}

int run_to_exit(const std::vector<std::string>& argv, std::vector<std::string>& env) {
  std::vector<char*> argv_pointers;
  for (const auto& a : argv) argv_pointers.push_back(const_cast<char*>(a.c_str()));
  argv_pointers.push_back(nullptr);
  std::vector<char*> env_pointers;
  for (auto& e : env) env_pointers.push_back(e.data());
  env_pointers.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, argv_pointers.data(), env_pointers.data()) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void measure(benchmark::State& state, const std::vector<std::string>& argv) {
  if (running_instance() == nullptr) {
    state.SkipWithError(("cannot listen on " + kSocketPath + " (is a copy running?)").c_str());
    return;
  }
  auto env = environment();
  for (auto _ : state) {
    if (run_to_exit(argv, env) != 0) {
      state.SkipWithError("the launch did not end with status 0");
      return;
    }
  }
}

void BM_SecondLaunch(benchmark::State& state) { measure(state, {ORVANE_DESKTOP_BIN, kAuthCallback}); }
void BM_FloorConnectAndWrite(benchmark::State& state) {
  measure(state, {FLOOR_CLIENT_BIN, kSocketPath, kAuthCallback});
}

#define LAUNCHES(name)                \
  BENCHMARK(name)                     \
      ->Unit(benchmark::kMillisecond) \
      ->UseRealTime()                 \
      ->Iterations(10)                \
      ->Repetitions(15)               \
      ->ReportAggregatesOnly(true)
LAUNCHES(BM_SecondLaunch);
LAUNCHES(BM_FloorConnectAndWrite);

}  // namespace

int main(int argc, char** argv) {
  // Interleaved unless the command line says otherwise (a later flag wins).
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args(argv, argv + argc);
  args.insert(args.begin() + 1, interleave.data());
  // Another build of the program beside them, to compare one change with the last.
  if (const char* other = std::getenv("SECOND_LAUNCH_OTHER_BIN"); other && *other) {
    benchmark::RegisterBenchmark("BM_SecondLaunchOfOtherBuild",
                                 [program = std::string(other)](benchmark::State& state) {
                                   measure(state, {program, kAuthCallback});
                                 })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(10)
        ->Repetitions(15)
        ->ReportAggregatesOnly(true);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
