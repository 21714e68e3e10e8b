// handle_deep_link_urls for one auth callback, on the event loop's thread as the deep-link
// listener and the run-event callback call it. Standard error goes to /dev/null, and the
// display backend does nothing, so the figure is the shell's and the framework's own work.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <framework/app.h>
#include <framework/backend.h>

#include "deep_link_handoff.h"
#include "main_window.h"

namespace {

// Runs the loop's first work and returns; every window operation succeeds at once.
class NullBackend final : public fw::Backend {
 public:
  int run(std::function<void()> started) override {
    main_thread_ = std::this_thread::get_id();
    if (started) started();
    return 0;
  }
  void quit(int) override {}
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  bool post(std::function<void()> task) override {
    if (is_main_thread()) task();
    return true;
  }
  void set_urls_opened_hook(std::function<void(std::vector<std::string>)>) override {}
  fw::Result<> create_window(fw::WindowOptions) override { return {}; }
  fw::Result<> destroy_window(std::string_view) override { return {}; }
  fw::Result<> navigate(std::string_view, const url::Url&) override { return {}; }
  fw::Result<> show(std::string_view) override { return {}; }
  fw::Result<> unminimize(std::string_view) override { return {}; }
  fw::Result<> set_focus(std::string_view) override { return {}; }
  fw::Result<> evaluate_script(std::string_view, std::string_view) override { return {}; }
  fw::Result<> open_with_system_handler(std::string_view) override { return {}; }

 private:
  std::thread::id main_thread_;
};

void BM_HandleOneAuthCallback(benchmark::State& state, const fw::AppHandle& app) {
  const auto link =
      url::parse("orvane://auth-callback?code=4f1c2a9be07d&state=Zx8mQ2pLr7Tn4Kw9sV3yB6dH&next=%2Fdashboard");
  // Each call sees a clock 3 seconds on, so the same link is accepted every time.
  auto now = std::chrono::steady_clock::now();
  const orvane::MonotonicClock clock = [&now] { return now += std::chrono::seconds(3); };
  orvane::DeepLinkDeduper deduper;
  for (auto _ : state) orvane::handle_deep_link_urls(app, {*link}, deduper, clock);
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("DESKTOP_APP_URL", "https://app.orvane.example", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // Reports go to standard output; the diagnostic lines to /dev/null.
  const int null_fd = ::open("/dev/null", O_WRONLY);
  if (null_fd >= 0) ::dup2(null_fd, STDERR_FILENO);

  fw::Builder builder;
  builder.setup([](fw::AppHandle app) -> fw::Result<> {
    if (auto created = orvane::create_main_window(app); !created) return created;
    benchmark::RegisterBenchmark("handle_deep_link_urls/one_callback", [app](benchmark::State& state) {
      BM_HandleOneAuthCallback(state, app);
    })->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return {};
  });
  auto built = builder.build(fw::AppContext{}, std::make_unique<NullBackend>());
  if (!built) return 1;
  return built->run_until_exit({});
}
