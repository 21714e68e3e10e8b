// The page side, run by the real engine (WebKitGTK under the test's X display): the
// page-API scripts, the link-click rule, calls that cannot be posted, frames and the
// page's permission requests. Each page reports its findings by navigating to
// "shell://localhost/report?<JSON>", which the navigation callback reads and cancels.

#include <framework/acl/test_grants.h>
#include <framework/app.h>
#include <framework/backends/gtk.h>
#include <framework/http/local_server.h>
#include <framework/page_scripts.h>
#include <framework/plugins/deep_link.h>
#include <framework/plugins/dialog.h>
#include <framework/plugins/opener.h>
#include <framework/plugins/updater.h>
#include <framework/plugins/window_state.h>
#include <gtest/gtest.h>
#include <url/url.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <thread>

namespace {

using nlohmann::json;

// One command as a RecordingPlugin saw it: the full "plugin:<name>|<command>" string, which is the
// form kGranted and the expected lists use, and its JSON arguments.
struct Recorded {
  std::string command;
  json args;
};

// Answers every command addressed to `name`, in the order the page sends them, with
// the next of `answers` (null once they run out) and records it.
class RecordingPlugin final : public fw::Plugin {
 public:
  // `log` is held by reference, so it must outlive the plugin; the tests keep it on their stack
  // next to the PageRun.
  RecordingPlugin(std::string name, std::vector<Recorded>& log, std::deque<json> answers = {},
                  std::vector<std::string_view> scripts = {})
      : name_(std::move(name)), log_(log), answers_(std::move(answers)), scripts_(std::move(scripts)) {}
  std::string_view name() const override { return name_; }
  std::vector<std::string_view> page_scripts() const override { return scripts_; }
  bool handle_command(const fw::AppHandle&, std::string_view command, fw::PageCall& call) override {
    // Arguments that arrive as bytes instead of JSON are recorded as the string "bytes".
    const json args = std::holds_alternative<json>(call.args) ? std::get<json>(call.args) : json("bytes");
    // "probe|echo" answers with its own arguments and is not logged, so pages can use it as a
    // round trip without it showing up in the log.
    if (name_ == "probe" && command == "echo") {
      call.responder.resolve(args);
      return true;
    }
    log_.push_back({"plugin:" + name_ + "|" + std::string(command), args});
    json answer;
    if (!answers_.empty()) {
      answer = std::move(answers_.front());
      answers_.pop_front();
    }
    // A default json is null, which is the answer once `answers_` has run out.
    call.responder.resolve(std::move(answer));
    return true;
  }

 private:
  std::string name_;
  std::vector<Recorded>& log_;
  std::deque<json> answers_;
  std::vector<std::string_view> scripts_;
};

// Serves in-memory files to the app by path; it lists nothing through iter and yields no CSP
// hashes.
class PageFiles final : public fw::Assets {
 public:
  explicit PageFiles(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  void setup() override {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
    // One leading slash is dropped, so "/index.html" and "index.html" both find the key
    // "index.html".
    if (path.starts_with('/')) path.remove_prefix(1);
    const auto found = files_.find(std::string(path));
    if (found == files_.end()) return std::nullopt;
    return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
  }
  void iter(const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}
  std::vector<fw::CspHash> csp_hashes(std::string_view) const override { return {}; }

 private:
  std::map<std::string, std::string> files_;
};

// Every command the pages call, granted to local pages of window "main".
const std::vector<std::string> kGranted = {
    "plugin:probe|echo",
    "plugin:probe|record",
    "plugin:probe|fail",
    "plugin:deep-link|get_current",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:opener|open_url",
    "plugin:opener|open_path",
    "plugin:opener|reveal_item_in_dir",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|install",
    "plugin:updater|download_and_install",
    "plugin:resources|close",
    "plugin:window-state|filename",
    "plugin:window-state|restore_state",
    "plugin:window-state|save_window_state",
    "plugin:thrower|after_answer",
    "plugin:thrower|before_answer",
};

// The JSON is percent-encoded so that it survives as one query string; run() puts this script
// before all the others, so report exists even when a later script fails.
constexpr std::string_view kReporter =
    "window.report = (value) => { location.href = 'shell://localhost/report?' + "
    "encodeURIComponent(JSON.stringify(value)); };";

// One page run: fill in files, scripts and plugins, call run() once, then read report and
// navigations.
struct PageRun {
  std::map<std::string, std::string> files;  // "index.html" is opened
  std::vector<std::string_view> scripts;     // the context's page-API scripts
  std::vector<std::unique_ptr<fw::Plugin>> plugins;
  std::vector<std::string> navigations;  // every target the callback was asked about
  std::optional<json> report;

  // Runs the page until it reports or 30 s pass.
  void run() {
    auto backend = fw::gtk::create_backend({});
    ASSERT_TRUE(backend) << backend.error();
    fw::Builder builder;
    // The plugins are moved into the builder, so a second run() would find only null pointers.
    for (auto& plugin : plugins) builder.plugin(std::move(plugin));
    builder.setup([this](fw::AppHandle app) -> fw::Result<> {
      fw::WindowBuilder window;
      window.label = "main";
      window.initial_url = *url::parse("shell://localhost/index.html");
      // Every navigation passes through here, including frames'; only the report URL is stopped,
      // since returning false keeps the page where it is.
      window.on_navigation = [this, app](const url::Url& target) {
        navigations.emplace_back(target.href());
        if (target.scheme() != "shell" || target.pathname() != "/report") return true;
        std::string query(target.search());
        // search() includes the leading "?", which is not part of the JSON.
        if (!query.empty()) query.erase(0, 1);
        // With exceptions off, malformed JSON gives a discarded value instead of throwing, so
        // report is still set and the later comparison fails and shows it.
        report = json::parse(url::percent_decode(query), nullptr, false);
        // Exit code 0 ends run_until_exit below.
        app.request_exit(0);
        return false;
      };
      if (auto created = app.create_window(std::move(window)); !created) return std::unexpected(created.error());
      return {};
    });
    fw::AppContext context;
    // Only the commands in kGranted get through; for example "plugin:probe|nothing" is refused
    // with "not allowed by ACL" before any plugin sees it.
    context.permission_authority = fw::acl::testing::grant_to_local_pages(kGranted);
    context.assets = std::make_unique<PageFiles>(files);
    // The reporter goes first, ahead of the run's own scripts.
    std::vector<std::string_view> all{kReporter};
    all.insert(all.end(), scripts.begin(), scripts.end());
    context.page_api_scripts = all;
    auto app = builder.build(std::move(context), std::move(*backend));
    ASSERT_TRUE(app) << app.error();
    // Read by the watchdog thread, hence atomic.
    std::atomic<bool> finished = false;
    std::thread watchdog([&finished, handle = app->handle()] {
      // 300 polls of 100 ms give the 30 s limit, and the loop stops early once finished is set, so
      // a run that reports quickly does not wait for it.
      for (int i = 0; i < 300 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Exit code 1 only ends the loop; the missing report is what fails the test.
      if (!finished) handle.request_exit(1);
    });
    (void)app->run_until_exit({});
    finished = true;
    // Joined before returning because the thread captures `finished` by reference.
    watchdog.join();
    std::string seen;
    for (const auto& target : navigations) seen += " " + target;
    // The navigations are listed to show where the page went instead of reporting.
    ASSERT_TRUE(report) << "the page did not report; navigations:" << seen;
  }
};

// The core API comes first; PluginScriptsDoNothingWithoutTheGlobalObject erases index 1 on the
// assumption that it sits first here.
std::vector<std::string_view> page_api_scripts() {
  return {fw::js::core_api_script(),     fw::plugins::deep_link::page_api, fw::plugins::dialog::page_api,
          fw::plugins::opener::page_api, fw::plugins::updater::page_api,   fw::plugins::window_state::page_api};
}

// The async wrapper lets page code await; anything it throws is reported as {error: ...}, so a
// failing page ends the run at once and the comparison shows the error instead of waiting out the
// watchdog.
std::string page(std::string_view script) {
  return "<!doctype html><body><script>(async () => {\n" + std::string(script) +
         "\n})().catch((e) => report({error: String(e)}));</script>";
}

class PageTest : public testing::Test {
 protected:
  void SetUp() override {
    // WebKitGTK needs an X display; without one every page test is skipped.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
  }
};

TEST_F(PageTest, EveryPluginFunctionSendsItsCommandAndArguments) {
  std::vector<Recorded> log;
  PageRun run;
  run.scripts = page_api_scripts();
  run.plugins.push_back(std::make_unique<RecordingPlugin>("probe", log));
  // Answers for the six dialog|message calls in order: ask gets "Yes" (true) then "Stay", the
  // custom cancel label (false); confirm gets "Cancel" (false) then "Ok" (true); the two message
  // calls get "Fine" and null.
  run.plugins.push_back(std::make_unique<RecordingPlugin>(
      "dialog", log, std::deque<json>{"Yes", "Stay", "Cancel", "Ok", "Fine", nullptr}));
  for (const char* name : {"deep-link", "opener", "updater", "window-state", "resources"})
    run.plugins.push_back(std::make_unique<RecordingPlugin>(name, log));
  run.files["index.html"] = page(R"(
    const s = window.__SHELL__;
    const r = {};
    r.echo = await s.core.invoke('plugin:probe|echo', { a: [1, 'x'] });
    r.unknown = await s.core.invoke('plugin:probe|nothing').then(() => 'resolved', (e) => e);
    r.ask = [await s.dialog.ask('Quit?'), await s.dialog.ask('Quit?', { title: 'T', okLabel: 'Go', cancelLabel: 'Stay' })];
    r.confirm = [await s.dialog.confirm('Sure?'), await s.dialog.confirm('Sure?', { kind: 'warning' })];
    await s.dialog.message('Done', { okLabel: 'Fine' });
    await s.dialog.message('Plain', 'Title');
    await s.opener.openUrl('https://a.example/');
    await s.opener.revealItemInDir('/a');
    await s.opener.revealItemInDir(['/a', '/b']);
    await s.updater.check({ headers: { 'X-One': '1' }, timeout: 5 });
    await s.updater.check({ headers: [['X-Two', '2']] });
    await s.windowState.restoreStateCurrent(s.windowState.StateFlags.ALL);
    await s.windowState.saveWindowState(1);
    await s.deepLink.getCurrent();
    r.readOnly = Object.getOwnPropertyDescriptor(s, 'dialog').writable;
    report(r);
  )");
  run.run();
  // "unknown" is refused by the grants and never reaches the probe plugin, so it appears here and
  // not in the log; echo returns its arguments unchanged.
  const json expected_report = {{"echo", {{"a", {1, "x"}}}},
                                {"unknown", "Command plugin:probe|nothing not allowed by ACL"},
                                {"ask", {true, false}},
                                {"confirm", {false, true}},
                                {"readOnly", false}};
  EXPECT_EQ(*run.report, expected_report) << run.report->dump();
  // The probe calls are missing because echo is not logged and "nothing" never arrived; the
  // expectations show, for example, that okLabel and cancelLabel turn into OkCancelCustom, a
  // string second argument becomes the title, and StateFlags.ALL is sent as 63 along with the
  // window's label.
  const std::vector<std::pair<std::string, json>> expected = {
      {"plugin:dialog|message", {{"message", "Quit?"}, {"buttons", "YesNo"}}},
      {"plugin:dialog|message",
       {{"message", "Quit?"}, {"title", "T"}, {"buttons", {{"OkCancelCustom", {"Go", "Stay"}}}}}},
      {"plugin:dialog|message", {{"message", "Sure?"}, {"buttons", "OkCancel"}}},
      {"plugin:dialog|message", {{"message", "Sure?"}, {"kind", "warning"}, {"buttons", "OkCancel"}}},
      {"plugin:dialog|message", {{"message", "Done"}, {"buttons", {{"OkCustom", "Fine"}}}}},
      {"plugin:dialog|message", {{"message", "Plain"}, {"title", "Title"}}},
      {"plugin:opener|open_url", {{"url", "https://a.example/"}}},
      {"plugin:opener|reveal_item_in_dir", {{"paths", {"/a"}}}},
      {"plugin:opener|reveal_item_in_dir", {{"paths", {"/a", "/b"}}}},
      {"plugin:updater|check", {{"headers", json::array({json::array({"X-One", "1"})})}, {"timeout", 5}}},
      {"plugin:updater|check", {{"headers", json::array({json::array({"X-Two", "2"})})}}},
      {"plugin:window-state|restore_state", {{"label", "main"}, {"flags", 63}}},
      {"plugin:window-state|save_window_state", {{"flags", 1}}},
      {"plugin:deep-link|get_current", json::object()},
  };
  // Asserted first so that the indexing below stays in range.
  ASSERT_EQ(log.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(log[i].command, expected[i].first) << i;
    EXPECT_EQ(log[i].args, expected[i].second) << i << ": " << log[i].args.dump();
  }
}

// The web context outlives a backend: a later backend in the same process serves its own
// files (the first one's handler is gone).
TEST_F(PageTest, ALaterBackendServesItsOwnFiles) {
  // A copy, not a reference, since the string literals have to be turned into std::string anyway.
  for (const std::string name : {"first", "second"}) {
    PageRun run;
    run.files["index.html"] = page("report('" + name + "');");
    run.run();
    EXPECT_EQ(*run.report, name);
  }
}

TEST_F(PageTest, PluginScriptsDoNothingWithoutTheGlobalObject) {
  std::vector<Recorded> log;
  PageRun run;
  // Errors of the scripts that follow are caught here; the last one shows that they are.
  run.scripts = {
      "window.__errors = []; window.addEventListener('error', (e) => window.__errors.push(String(e.message)));"};
  for (auto script : page_api_scripts()) run.scripts.push_back(script);
  // Index 0 is the error collector and index 1 is the core API, given the order page_api_scripts
  // returns.
  run.scripts.erase(run.scripts.begin() + 1);  // no core page API
  // If the collector works, this error must show up in the report.
  run.scripts.push_back("throw new Error('control');");
  run.plugins.push_back(std::make_unique<RecordingPlugin>("probe", log));
  run.files["index.html"] = page("report({ shell: typeof window.__SHELL__, errors: window.__errors });");
  run.run();
  // Only the control script's error: the engine reports errors of injected scripts
  // without their text.
  EXPECT_EQ(*run.report, (json{{"shell", "undefined"}, {"errors", {"Script error."}}})) << run.report->dump();
  // No plugin script sent a command without the global object.
  EXPECT_TRUE(log.empty());
}

TEST_F(PageTest, EveryCallSettlesEvenWhenItsArgumentsCannotBePosted) {
  std::vector<Recorded> log;
  PageRun run;
  run.scripts = page_api_scripts();
  run.plugins.push_back(std::make_unique<RecordingPlugin>("probe", log));
  // Each call races a 3 s timer, so a call that never settles reports "pending" instead of
  // stalling the page; nest(5000) goes past the nesting limit, while nest(100) and the same object
  // reached twice (shared, not cyclic) are accepted.
  run.files["index.html"] = page(R"(
    const call = (args) => Promise.race([
      window.__SHELL__.core.invoke('plugin:probe|echo', args).then(() => 'resolved', (e) => e),
      new Promise((settle) => setTimeout(() => settle('pending'), 3000)),
    ]);
    const nest = (depth) => { let v = 1; for (let i = 0; i < depth; ++i) v = [v]; return v; };
    const cyclic = { a: 1 }; cyclic.self = cyclic;
    const shared = { x: 1 };
    report({
      fn: await call({ f: () => 1 }),
      cyclic: await call({ c: cyclic }),
      deep: await call({ d: nest(5000) }),
      symbol: await call({ s: Symbol('s') }),
      node: await call({ n: document.body }),
      date: await call({ when: new Date(0) }),
      fine: await call({ d: nest(100), twice: [shared, shared] }),
    });
  )");
  run.run();
  const json report = *run.report;
  // Each failure comes back as a rejection whose message names the kind of value that could not be
  // sent.
  EXPECT_EQ(report["fn"], "the command arguments hold a function, which cannot be sent");
  EXPECT_EQ(report["cyclic"], "the command arguments refer to themselves");
  EXPECT_EQ(report["deep"], "the command arguments are nested too deeply");
  EXPECT_EQ(report["symbol"], "the command arguments hold a symbol, which cannot be sent");
  EXPECT_EQ(report["node"], "the command arguments hold a HTMLBodyElement, which cannot be sent");
  EXPECT_EQ(report["date"], "the command arguments hold a Date, which cannot be sent");
  EXPECT_EQ(report["fine"], "resolved");
}

// A handler that throws after answering, and one that throws before: each call settles
// once, with the first answer or the failure, and the page goes on calling.
TEST_F(PageTest, AHandlerThatThrowsSettlesItsCallOnce) {
  // Throws on every command; for "after_answer" it has already resolved the call first.
  class Thrower final : public fw::Plugin {
   public:
    std::string_view name() const override { return "thrower"; }
    bool handle_command(const fw::AppHandle&, std::string_view command, fw::PageCall& call) override {
      if (command == "after_answer") call.responder.resolve("first");
      throw std::runtime_error(std::string(command));
    }
  };
  std::vector<Recorded> log;
  PageRun run;
  run.scripts = page_api_scripts();
  run.plugins.push_back(std::make_unique<RecordingPlugin>("probe", log));
  run.plugins.push_back(std::make_unique<Thrower>());
  run.files["index.html"] = page(R"(
    const settle = (command) => window.__SHELL__.core.invoke(command).then((v) => ({ resolved: v }), (e) => ({ rejected: e }));
    report({
      after: await settle('plugin:thrower|after_answer'),
      before: await settle('plugin:thrower|before_answer'),
      next: await settle('plugin:probe|echo'),
    });
  )");
  run.run();
  // "after" keeps its first answer and ignores the throw, "before" is rejected as failed, and the
  // next call still works; invoke without arguments sends an empty object, which echo returns.
  EXPECT_EQ(*run.report, (json{{"after", {{"resolved", "first"}}},
                               {"before", {{"rejected", "Command plugin:thrower|before_answer failed"}}},
                               {"next", {{"resolved", json::object()}}}}))
      << run.report->dump();
}

TEST_F(PageTest, TheLinkClickRuleSendsExactlyTheClicksItNames) {
  std::vector<Recorded> log;
  PageRun run;
  run.scripts = {fw::js::core_api_script()};
  // A real OpenerPlugin made only to obtain its link-click script; it is never added to the app.
  const fw::plugins::opener::OpenerPlugin opener(fw::plugins::opener::Options{.link_click_script = true});
  run.plugins.push_back(std::make_unique<RecordingPlugin>("probe", log));
  // The recording "opener" receives the rule's open_url calls, logs them and answers null.
  run.plugins.push_back(std::make_unique<RecordingPlugin>("opener", log, std::deque<json>{}, opener.page_scripts()));
  run.files["index.html"] = page(R"(
    const cases = [
      ['blank', 'https://a.example/blank', '_blank', {}],
      ['ctrl', 'https://a.example/ctrl', '', { ctrlKey: true }],
      ['shift', 'https://a.example/shift', '', { shiftKey: true }],
      ['plain', 'https://a.example/plain', '', {}],
      ['meta', 'https://a.example/meta', '_blank', { metaKey: true }],
      ['alt', 'https://a.example/alt', '_blank', { altKey: true }],
      ['right', 'https://a.example/right', '_blank', { button: 2 }],
      ['prevented', 'https://a.example/prevented', '_blank', {}],
      ['http', 'http://a.example/http', '_blank', {}],
      ['mailto', 'mailto:a@b.example', '_blank', {}],
      ['tel', 'tel:+123', '_blank', {}],
      ['ftp', 'ftp://a.example/ftp', '_blank', {}],
    ];
    const prevented = {};
    // Last in the path: records what the rule did and keeps the window where it is.
    window.addEventListener('click', (e) => { prevented[e.target.closest('a').id] = e.defaultPrevented; e.preventDefault(); });
    for (const [id, href, target, options] of cases) {
      const a = document.createElement('a');
      a.id = id; a.href = href; if (target) a.target = target;
      a.appendChild(document.createElement('span'));
      document.body.appendChild(a);
      if (id === 'prevented') a.addEventListener('click', (e) => e.preventDefault());
      // Clicked on a child, as a person clicks the link's text.
      a.firstChild.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, composed: true, button: 0, ...options }));
    }
    // A round trip: every call posted before it has been handled.
    await window.__SHELL__.core.invoke('plugin:probe|echo');
    report(prevented);
  )");
  // The run ends only after the echo round trip in the page, which follows every click.
  run.run();
  std::vector<std::string> opened;
  for (const auto& entry : log) {
    EXPECT_EQ(entry.command, "plugin:opener|open_url");
    opened.push_back(entry.args.value("url", ""));
  }
  // In click order: _blank, a ctrl or shift click, and http, mailto and tel links are sent; a
  // plain same-window click, meta, alt, the right button and ftp are not, and neither is the link
  // the page had already prevented.
  EXPECT_EQ(opened,
            (std::vector<std::string>{"https://a.example/blank", "https://a.example/ctrl", "https://a.example/shift",
                                      "http://a.example/http", "mailto:a@b.example", "tel:+123"}));
  const json report = *run.report;
  // defaultPrevented is true for each link the rule sent, and for "prevented", which the page's
  // own handler cancelled.
  for (const char* sent : {"blank", "ctrl", "shift", "http", "mailto", "tel", "prevented"})
    EXPECT_EQ(report.value(sent, false), true) << sent;
  // The rule left the default alone for these, so the window-level listener saw it still allowed.
  for (const char* left : {"plain", "meta", "alt", "right", "ftp"}) EXPECT_EQ(report.value(left, true), false) << left;
}

TEST_F(PageTest, PermissionRequestsOfThePageAreDenied) {
  std::vector<Recorded> log;
  PageRun run;
  run.plugins.push_back(std::make_unique<RecordingPlugin>("probe", log));
  run.files["index.html"] = page(R"(
    const settle = (promise) => Promise.race([promise.then(() => 'granted', (e) => 'denied'),
                                             new Promise((done) => setTimeout(() => done('pending'), 5000))]);
    const media = (constraints) => navigator.mediaDevices && navigator.mediaDevices.getUserMedia
      ? settle(navigator.mediaDevices.getUserMedia(constraints)) : Promise.resolve('denied');
    const location = navigator.geolocation
      ? settle(new Promise((ok, fail) => navigator.geolocation.getCurrentPosition(ok, fail))) : Promise.resolve('denied');
    const notifications = typeof Notification === 'undefined' ? 'denied'
      : await Notification.requestPermission();
    report({ camera: await media({ video: true }), microphone: await media({ audio: true }),
             location: await location, notifications });
  )");
  // Each request is raced against 5 s, so an unanswered request would report "pending" instead of
  // "denied".
  run.run();
  EXPECT_EQ(*run.report,
            (json{{"camera", "denied"}, {"microphone", "denied"}, {"location", "denied"}, {"notifications", "denied"}}))
      << run.report->dump();
}

// What frames can do: every navigation of a frame passes the navigation callback; a frame
// of another origin reaches the message handler but nothing it posts runs, whatever
// token it guesses; a frame of the same origin has no page API of its own (the scripts
// are the top frame's), and what it calls through its parent's is the top page's call.
TEST_F(PageTest, FramesPassTheNavigationCallbackAndOnlyTheTopPageCalls) {
  // Posts straight to the shell_ipc handler three times, with no token, with a guessed token and
  // as a bare string, then sends the replies and its own view of __SHELL__ to the parent.
  const std::string frame_page = R"(<!doctype html><script>
    const handlers = window.webkit && window.webkit.messageHandlers;
    const channel = handlers && handlers.shell_ipc;
    const post = (message) => channel
      ? Promise.resolve(channel.postMessage(message)).then((reply) => reply, (e) => 'failed: ' + e)
      : Promise.resolve('no handler');
    Promise.all([
      post({ cmd: 'plugin:probe|record', args: { from: 'frame' } }),
      post({ cmd: 'plugin:probe|record', args: { from: 'frame' }, token: '0123456789abcdef0123456789abcdef' }),
      post('plugin:probe|record'),
    ]).then((replies) => parent.postMessage(JSON.stringify({ shell: typeof window.__SHELL__, replies }), '*'));
  </script>)";
  auto other_origin = fw::http::testing::LocalServer::start([&](const fw::http::testing::ReceivedRequest&) {
    return fw::http::testing::Answer{
        .bytes = fw::http::testing::response_text(200, {{"Content-Type", "text/html"}}, frame_page)};
  });
  ASSERT_TRUE(other_origin) << other_origin.error();
  const std::string frame_url = (*other_origin)->url("/frame.html");

  std::vector<Recorded> log;
  PageRun run;
  run.scripts = page_api_scripts();
  run.plugins.push_back(std::make_unique<RecordingPlugin>("probe", log));
  // Has no API of its own and calls through the parent's, then tells the parent with the message
  // 'same'.
  run.files["same.html"] = R"(<!doctype html><script>
    window.ownApi = typeof window.__SHELL__;
    parent.__SHELL__.core.invoke('plugin:probe|record', { from: 'same' }).then(() => parent.postMessage('same', '*'));
  </script>)";
  // The page waits for both frames' messages, one 'same' and one JSON string from the foreign
  // frame, before reporting.
  run.files["index.html"] = page(R"(
    const heard = [];
    const both = new Promise((done) => window.addEventListener('message', (e) => {
      heard.push(e.data);
      if (heard.length === 2) done();
    }));
    for (const src of ['shell://localhost/same.html', ')" +
                                 frame_url + R"(']) {
      const frame = document.createElement('iframe');
      frame.src = src;
      document.body.appendChild(frame);
    }
    await both;
    const same = document.querySelector('iframe').contentWindow.ownApi;
    report({ same, other: JSON.parse(heard.find((m) => m !== 'same')) });
  )");
  run.run();
  // Both frame loads went through the navigation callback, not only the top page.
  EXPECT_NE(std::find(run.navigations.begin(), run.navigations.end(), "shell://localhost/same.html"),
            run.navigations.end());
  EXPECT_NE(std::find(run.navigations.begin(), run.navigations.end(), frame_url), run.navigations.end());

  const json report = *run.report;
  EXPECT_EQ(report["same"], "undefined") << report.dump();
  EXPECT_EQ(report["other"]["shell"], "undefined");
  // The object messages are refused for lacking the page's token, the bare string for not being an
  // object.
  const std::string refused = "invalid command message: not sent by the page's own API";
  // The engine offers the handler to every frame; what a foreign frame posts is refused.
  EXPECT_EQ(report["other"]["replies"], (json{{{"ok", false}, {"value", refused}},
                                              {{"ok", false}, {"value", refused}},
                                              {{"ok", false}, {"value", "invalid command message: not an object"}}}))
      << report.dump();
  // Only the same-origin frame's call through the top page's API ran.
  ASSERT_EQ(log.size(), 1u);
  // The single logged call is the same-origin frame's, made through the top page's API.
  EXPECT_EQ(log[0].args, (json{{"from", "same"}}));
}

// A message posted around the page API reaches the same reader as every other: nesting
// beyond the limit is refused before anything else looks at the message.
TEST_F(PageTest, AMessagePostedAroundTheApiIsReadWithTheDepthLimit) {
  std::vector<Recorded> log;
  PageRun run;
  run.scripts = page_api_scripts();
  run.plugins.push_back(std::make_unique<RecordingPlugin>("probe", log));
  // Posts around the API with nested arrays: nest(127) is still read whole, while nest(128) and
  // nest(5000) are not, so the limit falls between the first two.
  run.files["index.html"] = page(R"(
    const channel = window.webkit.messageHandlers.shell_ipc;
    const nest = (depth) => { let v = 1; for (let i = 0; i < depth; ++i) v = [v]; return v; };
    const post = (depth) => Promise.resolve(channel.postMessage({ cmd: 'plugin:probe|record', args: nest(depth) }))
      .then((reply) => reply, (e) => 'failed: ' + e);
    report({ limit: await post(127), deeper: await post(128), far: await post(5000) });
  )");
  run.run();
  const json report = *run.report;
  // The same refusal for 128 and for 5000 levels; the depth check fires before the token check.
  const json deep = {{"ok", false}, {"value", "invalid command message: nested too deeply"}};
  // Read whole, then refused for want of the page's token.
  EXPECT_EQ(report["limit"],
            (json{{"ok", false}, {"value", "invalid command message: not sent by the page's own API"}}))
      << report.dump();
  EXPECT_EQ(report["deeper"], deep) << report.dump();
  EXPECT_EQ(report["far"], deep) << report.dump();
  // None of the three messages reached the probe plugin.
  EXPECT_TRUE(log.empty());
}

}  // namespace
