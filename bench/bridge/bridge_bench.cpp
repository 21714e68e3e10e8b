// A page message from arrival at the framework to its answer: reading the message, the
// view's token, the access check against the application's tables, the dispatch to the
// event module's "unlisten" and the reply envelope.

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <framework/app.h>
#include <framework/backend.h>
#include <orvane/asset_table.h>
#include <orvane/context.h>

namespace {

// A backend without a display: the loop is the benchmark's own body, on the calling thread.
class BenchBackend final : public fw::Backend {
 public:
  // The body is handed the hooks and page token that the last create_window call stored; if no
  // window was created before run, it gets default-constructed ones.
  explicit BenchBackend(std::function<void(const fw::WebViewHooks&, const std::string& token)> body)
      : body_(std::move(body)) {}
  // Calls `started` before the body, and whatever the body does is the whole run, after which 0 is
  // returned as the exit code.
  int run(std::function<void()> started) override {
    started();
    body_(hooks_, token_);
    return 0;
  }
  void quit(int) override {}
  bool is_main_thread() const override { return true; }
  // Runs each task at once on the calling thread and reports it as accepted, matching
  // is_main_thread always answering true.
  bool post(std::function<void()> task) override {
    task();
    return true;
  }
  void set_urls_opened_hook(std::function<void(std::vector<std::string>)>) override {}
  // Keeps only the hooks and token of the most recent window; an earlier window's are overwritten.
  fw::Result<> create_window(fw::WindowOptions spec) override {
    hooks_ = std::move(spec.hooks);
    token_ = std::move(spec.page_token);
    return {};
  }
  fw::Result<> destroy_window(std::string_view) override { return {}; }
  fw::Result<> navigate(std::string_view, const url::Url&) override { return {}; }
  fw::Result<> show(std::string_view) override { return {}; }
  fw::Result<> unminimize(std::string_view) override { return {}; }
  fw::Result<> set_focus(std::string_view) override { return {}; }
  fw::Result<> evaluate_script(std::string_view, std::string_view) override { return {}; }
  fw::Result<> open_with_system_handler(std::string_view) override { return {}; }

 private:
  std::function<void(const fw::WebViewHooks&, const std::string&)> body_;
  fw::WebViewHooks hooks_;
  std::string token_;
};

// The timing loop lives inside the backend's body, so it runs from within run_until_exit after the
// setup hook has created the "main" window; the lambda captures state, command and page_url by
// reference.
void BM_PageCall(benchmark::State& state, std::string command, std::string page_url, bool admitted) {
  auto body = [&](const fw::WebViewHooks& hooks, const std::string& token) {
    // The message text is built once, outside the loop, so each iteration times only the
    // page_message path and its reply.
    const std::string text = nlohmann::json{{"cmd", command}, {"args", {{"eventId", 1}}}, {"token", token}}.dump();
    // Only the envelope's opening is checked: an admitted call starts {"ok":true and a refused one
    // {"ok":false.
    const std::string_view expected = admitted ? R"({"ok":true)" : R"({"ok":false)";
    bool answered_as_expected = true;
    for (auto _ : state) {
      // Mismatches are folded into one flag with &= and reported after the loop, so no iteration
      // pays for the error path.
      hooks.page_message(fw::PageMessage{.text = text, .page_url = page_url, .reply = [&](std::string envelope) {
                                           answered_as_expected &= envelope.starts_with(expected);
                                         }});
    }
    if (!answered_as_expected) state.SkipWithError("a call was answered other than expected");
  };
  fw::Builder builder;
  builder.setup([](fw::AppHandle app) -> fw::Result<> {
    fw::WindowBuilder window;
    window.label = "main";
    if (auto created = app.create_window(std::move(window)); !created) return std::unexpected(created.error());
    return {};
  });
  auto app = builder.build(orvane::build_app_context(orvane::make_asset_table()), std::make_unique<BenchBackend>(body));
  if (!app) {
    state.SkipWithError(app.error().c_str());
    return;
  }
  (void)app->run_until_exit({});
}

BENCHMARK_CAPTURE(BM_PageCall, admitted_https_page, "plugin:event|unlisten", "https://app.orvane.com/workspace?id=7",
                  true);
BENCHMARK_CAPTURE(BM_PageCall, admitted_local_page, "plugin:event|unlisten", "shell://localhost/offline.html", true);
BENCHMARK_CAPTURE(BM_PageCall, refused_http_page, "plugin:event|unlisten", "http://localhost:3001/", false);

}  // namespace

BENCHMARK_MAIN();
