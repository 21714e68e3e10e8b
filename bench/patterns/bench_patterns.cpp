// Start-up cost of the permission tables' patterns (318 remote-origin patterns, 424 window
// globs) and the cost of one access check's matches.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "glob/glob.h"
#include "semver/semver.h"
#include "urlpattern/urlpattern.h"

namespace {

// Every one of the 106 command keys carries all three origins, giving 106 × 3 = 318 remote-origin
// patterns.
constexpr std::array<std::string_view, 3> kOrigins = {"http://localhost:3000", "http://127.0.0.1:3000", "https://*"};
constexpr int kCommandKeys = 106;
// Four window globs per key give 106 × 4 = 424 globs.
constexpr int kGrantsPerKey = 4;

// As the access check builds a remote-origin pattern from its text.
urlpattern::Init remote_origin_init(std::string_view text) {
  // The process aborts on text that does not parse.
  auto init = urlpattern::parse_constructor_string(text);
  if (!init) std::abort();
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  return *init;
}

// All 318 patterns are compiled from scratch in every iteration, each wrapped in a shared_ptr as
// the tables hold them; items processed are counted as 318 per iteration.
void BM_CompileRemoteOrigins(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::shared_ptr<const urlpattern::UrlPattern>> patterns;
    patterns.reserve(kCommandKeys * kOrigins.size());
    for (int key = 0; key < kCommandKeys; ++key) {
      for (std::string_view origin : kOrigins) {
        auto p = urlpattern::UrlPattern::create(remote_origin_init(origin));
        patterns.push_back(std::make_shared<const urlpattern::UrlPattern>(std::move(*p)));
      }
    }
    benchmark::DoNotOptimize(patterns.data());
  }
  state.SetItemsProcessed(state.iterations() * kCommandKeys * static_cast<long>(kOrigins.size()));
}
BENCHMARK(BM_CompileRemoteOrigins)->Unit(benchmark::kMicrosecond);

// The cache starts empty in every iteration and the 106 keys repeat the same three inits, so the
// gap to the uncached version shows what reusing repeated inits saves.
void BM_CompileRemoteOriginsCached(benchmark::State& state) {
  for (auto _ : state) {
    urlpattern::PatternCache cache;
    std::vector<std::shared_ptr<const urlpattern::UrlPattern>> patterns;
    patterns.reserve(kCommandKeys * kOrigins.size());
    for (int key = 0; key < kCommandKeys; ++key) {
      for (std::string_view origin : kOrigins) patterns.push_back(*cache.get(remote_origin_init(origin)));
    }
    benchmark::DoNotOptimize(patterns.data());
  }
  state.SetItemsProcessed(state.iterations() * kCommandKeys * static_cast<long>(kOrigins.size()));
}
BENCHMARK(BM_CompileRemoteOriginsCached)->Unit(benchmark::kMicrosecond);

// All 424 globs are the same text "main".
void BM_CompileWindowGlobs(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<glob::Pattern> globs;
    globs.reserve(kCommandKeys * kGrantsPerKey);
    for (int i = 0; i < kCommandKeys * kGrantsPerKey; ++i) globs.push_back(*glob::Pattern::compile("main"));
    benchmark::DoNotOptimize(globs.data());
  }
  state.SetItemsProcessed(state.iterations() * kCommandKeys * kGrantsPerKey);
}
BENCHMARK(BM_CompileWindowGlobs)->Unit(benchmark::kMicrosecond);

// Everything the tables compile at start-up: 318 remote-origin patterns, 424 globs and the
// package version.
void BM_CompileAllTablePatterns(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::shared_ptr<const urlpattern::UrlPattern>> patterns;
    std::vector<glob::Pattern> globs;
    for (int key = 0; key < kCommandKeys; ++key) {
      // Each key adds one glob here and one more per origin, 1 + 3 = 4, so 106 keys give 424 globs
      // next to 318 patterns.
      globs.push_back(*glob::Pattern::compile("main"));
      for (std::string_view origin : kOrigins) {
        globs.push_back(*glob::Pattern::compile("main"));
        auto p = urlpattern::UrlPattern::create(remote_origin_init(origin));
        patterns.push_back(std::make_shared<const urlpattern::UrlPattern>(std::move(*p)));
      }
    }
    // The package version is parsed once per iteration, beside the patterns.
    auto version = semver::parse("1.0.2");
    benchmark::DoNotOptimize(patterns.data());
    benchmark::DoNotOptimize(globs.data());
    benchmark::DoNotOptimize(version);
  }
}
BENCHMARK(BM_CompileAllTablePatterns)->Unit(benchmark::kMicrosecond);

// The pattern is compiled once, before the loop, so only test is timed.
void BM_MatchPageUrl(benchmark::State& state, std::string_view origin, std::string_view page) {
  auto pattern = urlpattern::UrlPattern::create(remote_origin_init(origin));
  for (auto _ : state) benchmark::DoNotOptimize(pattern->test(page));
}
BENCHMARK_CAPTURE(BM_MatchPageUrl, https_admitted, "https://*",
                  "https://app.orvane.example/workspace/42?tab=files#top");
BENCHMARK_CAPTURE(BM_MatchPageUrl, localhost_admitted, "http://localhost:3000",
                  "http://localhost:3000/workspace/42?tab=files");
// The page's scheme is https against the pattern's http, so this case times a miss.
BENCHMARK_CAPTURE(BM_MatchPageUrl, localhost_refused, "http://localhost:3000",
                  "https://app.orvane.example/workspace/42");

void BM_MatchRegexPattern(benchmark::State& state) {
  // A wildcard subdomain and an :id group restricted to digits by a regular expression, tested
  // against a page whose id is 42.
  auto pattern = urlpattern::UrlPattern::create("https://*.orvane.example/workspace/:id(\\d+)/*");
  for (auto _ : state) {
    benchmark::DoNotOptimize(pattern->test("https://app.orvane.example/workspace/42/files?tab=1"));
  }
}
BENCHMARK(BM_MatchRegexPattern);

// Compiled once; each iteration times one exact match of "main" against "main".
void BM_MatchWindowGlob(benchmark::State& state) {
  auto pattern = glob::Pattern::compile("main");
  for (auto _ : state) benchmark::DoNotOptimize(pattern->matches("main"));
}
BENCHMARK(BM_MatchWindowGlob);

}  // namespace
