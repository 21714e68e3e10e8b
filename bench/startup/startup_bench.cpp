// What start-up costs up to the ready event on the headless backend.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <framework/backends/headless.h>
#include <orvane/asset_table.h>
#include <orvane/context.h>

#include "startup.h"

extern char** environ;

namespace {

void no_task(const fw::AppHandle&) {}

// Builder, context thread, build (plugins included), setup with the main window and
// three task starts, the ready event, and the exit path. The tasks are empty: they run
// off the main thread and would outlive the iteration.
void BM_StartupToReadyInProcess(benchmark::State& state) {
  ::setenv("DESKTOP_APP_URL", "http://127.0.0.1:9/", 1);
  const std::string identifier = "com.orvane.startup-bench-" + std::to_string(::getpid());
  // The window-state file that each exit writes goes to a folder of this run.
  const auto config_home = std::filesystem::temp_directory_path() / identifier;
  ::setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
  constexpr orvane::StartupTask tasks[] = {no_task, no_task, no_task};
  for (auto _ : state) {
    fw::Builder builder = orvane::make_builder();
    builder.setup([&](fw::AppHandle app) { return orvane::setup_shell_with(std::move(app), tasks); });
    auto context = orvane::run_on_context_thread([] { return orvane::build_app_context(orvane::make_asset_table()); });
    if (!context || !*context) {
      state.SkipWithError("the context was not built");
      break;
    }
    (*context)->settings.identifier = identifier;
    auto app = builder.build(std::move(**context), std::make_unique<fw::headless::HeadlessBackend>());
    if (!app) {
      state.SkipWithError(app.error().c_str());
      break;
    }
    app->run_until_exit([](const fw::AppHandle& handle, const fw::RunEvent& event) {
      if (event.kind == fw::RunEvent::Kind::Ready) handle.request_exit(0);
    });
  }
  ::unsetenv("XDG_CONFIG_HOME");
  std::filesystem::remove_all(config_home);
}
BENCHMARK(BM_StartupToReadyInProcess)->Unit(benchmark::kMicrosecond);

// The context thread alone: its start and join around build_app_context.
void BM_ContextThread(benchmark::State& state) {
  for (auto _ : state) {
    auto context = orvane::run_on_context_thread([] { return orvane::build_app_context(orvane::make_asset_table()); });
    benchmark::DoNotOptimize(context);
  }
}
BENCHMARK(BM_ContextThread)->Unit(benchmark::kMicrosecond);

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The shipped executable from its start until its trace shows the main window, which
// setup_shell creates just before the ready event. Needs no other copy running: a
// second copy would hand over and end without a window.
void BM_ProcessStartToMainWindow(benchmark::State& state) {
  const auto trace = std::filesystem::temp_directory_path() / ("orvane-startup-bench-" + std::to_string(::getpid()));
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    if (!text.starts_with("ORVANE_") && !text.starts_with("DESKTOP_APP_URL=")) environment.emplace_back(text);
  }
  environment.push_back("ORVANE_BACKEND=headless");
  environment.push_back("ORVANE_HEADLESS_TRACE=" + trace.string());
  environment.push_back("DESKTOP_APP_URL=http://127.0.0.1:9/");
  std::vector<char*> env_pointers;
  for (auto& entry : environment) env_pointers.push_back(entry.data());
  env_pointers.push_back(nullptr);
  std::string program = ORVANE_DESKTOP_BIN;
  char* argv[] = {program.data(), nullptr};

  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);

  for (auto _ : state) {
    std::filesystem::remove(trace);
    pid_t child = 0;
    if (posix_spawn(&child, program.c_str(), &quiet, nullptr, argv, env_pointers.data()) != 0) {
      state.SkipWithError("the executable did not start");
      break;
    }
    bool window = false;
    int status = 0;
    while (!(window = read_file(trace).find("create-window main") != std::string::npos)) {
      if (::waitpid(child, &status, WNOHANG) == child) break;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    state.PauseTiming();
    if (window) {
      ::kill(child, SIGTERM);
      ::waitpid(child, &status, 0);
    }
    state.ResumeTiming();
    if (!window) {
      state.SkipWithError("the executable ended without a window (is another copy running?)");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&quiet);
  std::filesystem::remove(trace);
}
BENCHMARK(BM_ProcessStartToMainWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
