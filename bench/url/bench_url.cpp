// Parsing speed over the web-platform-tests URL inputs and over URLs the shell sees every day.
// Reports ns per URL and heap allocations per URL (the result's own buffer counts as one).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "url/url.h"

namespace {
// Counts every call to the replaced operator new below, across the whole process; run reads it
// before and after its timed loop.
std::atomic<std::size_t> allocations{0};
}  // namespace

// Every heap allocation in the program passes through here and bumps the counter. A zero-byte
// request asks malloc for one byte so a usable pointer still comes back, and a failed malloc
// throws bad_alloc as the standard requires.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both delete forms free with free(), matching the malloc above.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// A case with no base is parsed as an absolute URL.
struct Case {
  std::string input;
  std::optional<url::Url> base;
};

// The file is parsed with exceptions off, so an unreadable or malformed file yields an empty list
// and run skips the benchmark. Entries that are not objects are passed over, and a case whose base
// fails to parse is dropped.
std::vector<Case> load_test_data() {
  std::ifstream file(std::string(ORVANE_WPT_DIR) + "/urltestdata.json", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  const auto data = nlohmann::json::parse(text.str(), nullptr, false);
  std::vector<Case> cases;
  if (!data.is_array()) return cases;
  for (const auto& test : data) {
    if (!test.is_object()) continue;
    Case c{test["input"].get<std::string>(), std::nullopt};
    if (test.contains("base") && test["base"].is_string()) {
      auto base = url::parse(test["base"].get<std::string>());
      if (!base) continue;
      c.base = *base;
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

std::vector<Case> application_urls() {
  const char* texts[] = {
      "https://app.orvane.com",
      "https://app.orvane.com/",
      "https://app.orvane.com/workspace/42/boards/roadmap?view=kanban&filter=assignee%3Ame",
      "https://app.orvane.com/api/desktop-auth/bootstrap?code=4%2F0AbCdEf-GhIj&state=Zx9_k.Lm~3-Qr7sT&next=%2Fsettings",
      "https://app.orvane.com/settings/profile#security",
      "https://accounts.google.com/o/oauth2/v2/auth?client_id=123.apps&redirect_uri=orvane%3A%2F%2Fauth-callback"
      "&response_type=code&scope=openid%20email&state=Zx9_k.Lm~3-Qr7sT",
      "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=abc&response_mode=query",
      "https://cdn.orvane.com/assets/app.3f9c2d.js",
      "orvane://auth-callback?code=4%2F0AbCdEf-GhIj&state=Zx9_k.Lm~3-Qr7sT",
      "orvane://auth-callback?code=abc&state=Zx9_k.Lm~3-Qr7sT&next=%2Fworkspace%2F42",
      "orvane:/auth-callback/done?code=abc&state=Zx9_k.Lm~3-Qr7sT",
      "shell://localhost/offline.html",
      "http://shell.localhost/offline.html",
      "about:blank",
  };
  std::vector<Case> cases;
  for (const char* text : texts) cases.push_back(Case{text, std::nullopt});
  return cases;
}

void run(benchmark::State& state, const std::vector<Case>& cases) {
  // Returning here also keeps the per-URL counters below from dividing by zero.
  if (cases.empty()) {
    state.SkipWithError("no input");
    return;
  }
  std::size_t bytes = 0;
  for (const Case& c : cases) bytes += c.input.size();
  // The baseline is taken before the loop, so allocations made while building the cases are not
  // counted.
  const std::size_t before = allocations.load();
  for (auto _ : state) {
    for (const Case& c : cases) {
      // The base is passed by address into the optional, or nullptr when the case has none.
      auto result = url::parse(c.input, c.base ? &*c.base : nullptr);
      benchmark::DoNotOptimize(result);
    }
  }
  const auto urls = static_cast<double>(state.iterations() * cases.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cases.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  // kIsRate divides by elapsed time and kInvert flips it into seconds per URL: 1,000,000 URLs in
  // 0.05 s report 50 ns.
  state.counters["time_per_url"] = benchmark::Counter(urls, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_url"] = static_cast<double>(allocations.load() - before) / urls;
}

void BM_UrlTestData(benchmark::State& state) {
  // Static, so the file is read once rather than on every run of the benchmark.
  static const std::vector<Case> cases = load_test_data();
  run(state, cases);
}

void BM_ApplicationUrls(benchmark::State& state) {
  static const std::vector<Case> cases = application_urls();
  run(state, cases);
}

void BM_FormUrlencodedCallbackQuery(benchmark::State& state) {
  const std::string query = "code=4%2F0AbCdEf-GhIj&state=Zx9_k.Lm~3-Qr7sT&next=%2Fworkspace%2F42";
  for (auto _ : state) benchmark::DoNotOptimize(url::parse_form_urlencoded(query));
  // Each iteration parses one query, so items equal iterations.
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_UrlTestData);
BENCHMARK(BM_ApplicationUrls);
BENCHMARK(BM_FormUrlencodedCallbackQuery);
BENCHMARK_MAIN();
