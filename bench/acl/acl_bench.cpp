#include <benchmark/benchmark.h>

#include <framework/acl/authority.h>
#include <orvane/asset_table.h>
#include <orvane/context.h>

namespace {

// What a second copy pays before it can forward its arguments and exit.
void BM_BuildAppContext(benchmark::State& state) {
  for (auto _ : state) {
    auto context = orvane::build_app_context(orvane::make_asset_table());
    benchmark::DoNotOptimize(context.permission_authority.get());
  }
}
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMicrosecond);

// One page call's check: a remote page calling the scoped command, and the offline page
// calling a bare one.
void BM_AccessCheck(benchmark::State& state, std::string_view command, std::string_view page_url) {
  const auto context = orvane::build_app_context(orvane::make_asset_table());
  const fw::acl::Caller caller{"main", "main", page_url};
  for (auto _ : state) {
    auto answer = context.permission_authority->check(command, caller);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK_CAPTURE(BM_AccessCheck, remote_scoped, "plugin:opener|open_url", "https://app.orvane.com/workspace?id=7");
BENCHMARK_CAPTURE(BM_AccessCheck, local_bare, "retry_connection", "shell://localhost/offline.html");
BENCHMARK_CAPTURE(BM_AccessCheck, refused, "plugin:window|close", "http://localhost:3001/");

}  // namespace
