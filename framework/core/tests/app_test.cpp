// The application's life through the headless backend: build, run events, windows,
// page calls and events.

#include <framework/acl/test_grants.h>
#include <framework/app.h>
#include <framework/backends/headless.h>
#include <framework/backends/headless/running_app.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace {

using fw::AppHandle;
using fw::RunEvent;
using testing::ElementsAre;
using testing::HasSubstr;

// Everything the tests' plugins, hooks and callbacks see, in order.
struct Journal {
  // The mutex is needed because plugins, hooks and callbacks add entries from the loop thread and
  // from worker threads while the test thread reads.
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
  // Returns a copy taken under the lock, so the caller can compare it with no lock held while
  // other threads keep adding entries.
  std::vector<std::string> read() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

// Turns a run event into the text the journal expectations compare against. For UrlsOpened, each
// link's href follows "urls" with a space before it, so two links a and b give "urls a b".
std::string describe(const RunEvent& event) {
  switch (event.kind) {
    case RunEvent::Kind::Ready:
      return "ready";
    case RunEvent::Kind::UrlsOpened: {
      std::string text = "urls";
      for (const auto& link : event.urls) text += " " + std::string(link.href());
      return text;
    }
    case RunEvent::Kind::Exit:
      return "exit " + std::to_string(event.exit_code);
  }
  // Reached only when kind holds a value other than the three handled above.
  return "?";
}

// Logs "init <name>" (plus the settings JSON when it is given) and "<name>: <event>" into the
// shared journal, so one journal shows the order across plugins. It answers only "echo", resolving
// "<name> <text>"; for text "hi" the reply is "echoer hi".
class RecordingPlugin final : public fw::Plugin {
 public:
  // initialization defaults to success. Passing an error makes initialize return it, which is how
  // the build test stops at plugin "b".
  RecordingPlugin(std::string name, Journal& journal, fw::Result<> initialization = {})
      : name_(std::move(name)), journal_(journal), initialization_(std::move(initialization)) {}
  std::string_view name() const override { return name_; }
  fw::Result<> initialize(const AppHandle&, const nlohmann::json* settings) override {
    // The run test gives settings only under "second". It expects "init first" with nothing after
    // it and "init second {"on":true}", so settings is null for a plugin that has no entry.
    journal_.add("init " + name_ + (settings ? " " + settings->dump() : ""));
    return initialization_;
  }
  void on_run_event(const AppHandle&, const RunEvent& event) override { journal_.add(name_ + ": " + describe(event)); }
  // Returning false leaves the command unclaimed; the fixture test expects "plugin:echoer|other"
  // to end as "not found".
  bool handle_command(const AppHandle&, std::string_view command, fw::PageCall& call) override {
    if (command != "echo") return false;
    call.responder.resolve(name_ + " " + call.arg("text")->get<std::string>());
    return true;
  }

 private:
  std::string name_;
  Journal& journal_;
  fw::Result<> initialization_;
};

// Serves no assets and logs only setup, so the run test can place asset setup after every plugin's
// initialize and before the setup hook.
class CountingAssets final : public fw::Assets {
 public:
  explicit CountingAssets(Journal& journal) : journal_(journal) {}
  void setup() override { journal_.add("assets setup"); }
  std::optional<std::vector<std::uint8_t>> get(std::string_view) const override { return std::nullopt; }
  void iter(const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}
  std::vector<fw::CspHash> csp_hashes(std::string_view) const override { return {}; }

 private:
  Journal& journal_;
};

// Dereferences the parse result, so it is used only with addresses that parse.
url::Url parsed(std::string_view text) { return *url::parse(text); }

// A window builder with a label and a starting address. It is used both from setup hooks and from
// the driver thread.
fw::WindowBuilder window_on(std::string label, std::string_view address) {
  fw::WindowBuilder builder;
  builder.label = std::move(label);
  builder.initial_url = parsed(address);
  return builder;
}

// The setup hook the run and exit tests share: the window "main" on https://example.com/.
fw::Result<> open_main_window(AppHandle app) {
  // A failed create_window becomes the hook's error. The death test shows that a failing setup
  // hook ends the process with code 101.
  if (auto window = app.create_window(window_on("main", "https://example.com/")); !window)
    return std::unexpected(window.error());
  return {};
}

// Keeps the journal and the backend pointer from the build, so tests can inject close requests,
// URLs and page calls into the built application.
struct Harness {
  Journal journal;
  // Null until build, or CallFixture::run_while, sets it.
  fw::headless::HeadlessBackend* backend = nullptr;

  // Builds through the headless test helper and reports a failed build with its error text.
  fw::App build(fw::Builder builder, fw::AppContext context = {}) {
    auto built = fw::testing::build_headless(std::move(builder), std::move(context));
    EXPECT_TRUE(built.has_value()) << built.error();
    backend = built->backend;
    return std::move(built->app);
  }
};

// Plugins initialize in registration order, then assets, then the setup hook. Each run event goes
// to every plugin in registration order before it reaches the callback.
TEST(AppRun, RunEventsReachPluginsInOrderThenTheCallbackAndExitReturnsTheCode) {
  Harness h;
  fw::AppContext context;
  context.assets = std::make_unique<CountingAssets>(h.journal);
  // Settings are keyed by plugin name, so only "second" receives a settings object in initialize.
  context.settings.plugin_settings.emplace("second", nlohmann::json{{"on", true}});
  fw::Builder builder;
  builder.plugin(std::make_unique<RecordingPlugin>("first", h.journal));
  builder.plugin(std::make_unique<RecordingPlugin>("second", h.journal));
  builder.setup([&](AppHandle app) {
    h.journal.add("setup");
    return open_main_window(app);
  });
  fw::App app = h.build(std::move(builder), std::move(context));

  // run_until_exit returns the code that was passed to request_exit, here 7.
  const int code = fw::testing::run_until_exit(app, [&](const AppHandle& handle, const RunEvent& event) {
    h.journal.add("callback: " + describe(event));
    if (event.kind == RunEvent::Kind::Ready) {
      // "not a url" is dropped before delivery: the expected journal lists only the two addresses
      // that parse, in their injected order.
      h.backend->inject_urls_opened({"orvane://auth-callback?code=1", "not a url", "https://example.com/x"});
    } else if (event.kind == RunEvent::Kind::UrlsOpened) {
      // An exit requested while handling UrlsOpened still produces an Exit event with code 7 for
      // the plugins and then for the callback.
      handle.request_exit(7);
    }
  });

  EXPECT_EQ(code, 7);
  EXPECT_THAT(h.journal.read(), ElementsAre("init first", "init second {\"on\":true}", "assets setup", "setup",
                                            "first: ready", "second: ready", "callback: ready",
                                            "first: urls orvane://auth-callback?code=1 https://example.com/x",
                                            "second: urls orvane://auth-callback?code=1 https://example.com/x",
                                            "callback: urls orvane://auth-callback?code=1 https://example.com/x",
                                            "first: exit 7", "second: exit 7", "callback: exit 7"));
}

// With no exit request at all, closing the one window ends the loop. By the time Exit arrives,
// window("main") no longer finds it.
TEST(AppRun, ClosingTheOnlyWindowEndsTheLoopWithStatusZero) {
  Harness h;
  fw::Builder builder;
  builder.setup(open_main_window);
  fw::App app = h.build(std::move(builder));
  const int code = fw::testing::run_until_exit(app, [&](const AppHandle& handle, const RunEvent& event) {
    // Only a close request is injected; nothing calls request_exit.
    if (event.kind == RunEvent::Kind::Ready) h.backend->inject_close_request("main");
    if (event.kind == RunEvent::Kind::Exit)
      h.journal.add("exit, main window " + std::string(handle.window("main") ? "open" : "gone"));
  });
  EXPECT_EQ(code, 0);
  EXPECT_THAT(h.journal.read(), ElementsAre("exit, main window gone"));
}

// A restart requested from a worker ends the loop through the ordinary Exit events with code 0 and
// sets restart_requested. The worker's request_restart call is expected never to return.
TEST(AppRun, ARestartFromAWorkerLeavesThroughTheExitPathAndParksTheWorker) {
  Harness h;
  fw::Builder builder;
  builder.plugin(std::make_unique<RecordingPlugin>("first", h.journal));
  builder.setup(open_main_window);
  // Shared ownership keeps the flag alive for the worker, which is still blocked in
  // request_restart when the test's frame ends.
  auto worker_returned = std::make_shared<std::atomic<bool>>(false);
  const auto on_run_event = [&](const AppHandle& handle, const RunEvent& event) {
    if (event.kind == RunEvent::Kind::Ready)
      handle.runtime().spawn([handle, worker_returned] {
        handle.request_restart();
        *worker_returned = true;
      });
    h.journal.add("callback: " + describe(event));
  };
  auto running = fw::testing::RunningApp::start(std::move(builder), {.on_run_event = on_run_event});
  ASSERT_TRUE(running) << running.error();
  EXPECT_EQ((*running)->wait_for_exit(), 0) << "the restart did not end the loop";
  EXPECT_TRUE((*running)->restart_requested());
  EXPECT_THAT(h.journal.read(),
              ElementsAre("init first", "first: ready", "callback: ready", "first: exit 0", "callback: exit 0"));
  // The pause gives a worker that did return time to set the flag before it is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(*worker_returned);
}

// Work that holds the exit keeps the process until it is done: the loop ends and the exit
// event comes as usual, then the exit path waits for the last hold.
TEST(AppExitHold, TheExitPathWaitsAfterTheExitEventUntilTheLastHoldIsDropped) {
  // Only the Exit event is logged, so the first journal entry marks the moment the loop finished
  // delivering it.
  Journal journal;
  fw::testing::RunningApp::Options options;
  options.on_run_event = [&](const AppHandle&, const RunEvent& event) {
    if (event.kind == RunEvent::Kind::Exit) journal.add("exit event");
  };
  auto running = fw::testing::RunningApp::start(fw::Builder{}, std::move(options));
  ASSERT_TRUE(running.has_value()) << running.error();
  const AppHandle handle = (*running)->handle();
  // Two independent holds, both taken while the loop runs; each one alone must keep the exit path
  // waiting.
  auto first = handle.hold_exit();
  auto second = handle.hold_exit();
  ASSERT_TRUE(first && second);
  std::optional<fw::ExitHold> moved(std::move(*first));  // the moved-from hold holds nothing

  // stop blocks until the last hold is dropped, so it runs on another thread while this one drops
  // the holds.
  auto stopped = std::async(std::launch::async, [&] {
    const int code = (*running)->stop(3);
    journal.add("loop returned");
    return code;
  });
  // Polls for up to 1000 × 10 ms = 10 s for the exit event, and stops early once the journal has
  // an entry.
  for (int i = 0; i < 1000 && journal.read().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_THAT(journal.read(), ElementsAre("exit event"));
  // first now holds only a moved-from hold, so replacing it releases nothing. second is released,
  // but moved still holds, so stop must still be pending 200 ms later.
  first = fw::error("dropped");
  second = fw::error("dropped");
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // Logged before moved is reset, so the journal order proves that stop returned only after the
  // last hold went away.
  journal.add("last hold dropped");
  moved.reset();
  // stop returns the code it was given, 3, once the wait ends.
  EXPECT_EQ(stopped.get(), 3);
  EXPECT_THAT(journal.read(), ElementsAre("exit event", "last hold dropped", "loop returned"));

  // The wait is over: no hold is taken any more, and a restart asked for now is not done.
  const auto late = handle.hold_exit();
  // Once the exit path is past its wait, hold_exit refuses with an error instead of handing out a
  // hold.
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error(), "the application is ending");
  EXPECT_TRUE(handle.quitting());
  // request_restart reports false: the application is already quitting.
  EXPECT_FALSE(handle.request_restart());
}

// A hold that is never dropped delays stop by the configured limit and then prints a warning to
// stderr. The 10 s bound only catches a wait that would not end.
TEST(AppExitHold, AHoldThatIsNeverDroppedDelaysTheExitByTheLimitOnly) {
  fw::Builder builder;
  // Caps how long the exit path waits for holds; here 300 ms.
  builder.exit_hold_limit(std::chrono::milliseconds(300));
  auto running = fw::testing::RunningApp::start(std::move(builder));
  ASSERT_TRUE(running.has_value()) << running.error();
  auto stuck = (*running)->handle().hold_exit();
  ASSERT_TRUE(stuck.has_value());
  testing::internal::CaptureStderr();
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ((*running)->stop(0), 0);
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("ending with work in progress after waiting 300 ms for it"));
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(10));
  // Destroys the running application while stuck still exists, showing that a hold may outlive the
  // application it came from.
  running->reset();  // the hold outlives the application
}

// The user quit while an update installed: the quit wins over the restart asked for after it.
TEST(AppExitHold, ARestartAskedForAfterTheLastWindowClosedIsNotDone) {
  // The loop ends because the last window closed while a hold was taken. A restart requested later
  // by the worker, which still holds the exit, returns false and leaves restart_requested false.
  Harness h;
  fw::Builder builder;
  builder.setup(open_main_window);
  fw::App app = h.build(std::move(builder));
  // Both live in shared pointers because the worker spawned at Exit uses them after the callback
  // has returned.
  auto hold = std::make_shared<std::optional<fw::ExitHold>>();
  auto restarted = std::make_shared<std::promise<bool>>();
  const int code = fw::testing::run_until_exit(app, [&](const AppHandle& handle, const RunEvent& event) {
    if (event.kind == RunEvent::Kind::Ready) {
      // The hold is taken before the close request, so the exit path waits for the worker's reset.
      hold->emplace(std::move(handle.hold_exit().value()));
      h.backend->inject_close_request("main");
    }
    if (event.kind == RunEvent::Kind::Exit)
      handle.runtime().spawn([handle, hold, restarted] {
        restarted->set_value(handle.request_restart());
        hold->reset();
      });
  });
  EXPECT_EQ(code, 0);
  // get blocks until the worker has stored its result.
  EXPECT_FALSE(restarted->get_future().get());
  EXPECT_FALSE(app.restart_requested());
}

// Initialization stops at the first plugin whose initialize fails: "c" is never initialized, and
// build returns "b refuses" unchanged.
TEST(AppBuild, StopsAtTheFirstPluginThatFailsAndReturnsItsError) {
  Journal journal;
  fw::Builder builder;
  builder.plugin(std::make_unique<RecordingPlugin>("a", journal));
  builder.plugin(std::make_unique<RecordingPlugin>("b", journal, fw::error("b refuses")));
  builder.plugin(std::make_unique<RecordingPlugin>("c", journal));
  // Built directly with an empty context and a fresh headless backend, bypassing the test helper.
  auto app = builder.build({}, std::make_unique<fw::headless::HeadlessBackend>());
  ASSERT_FALSE(app.has_value());
  EXPECT_EQ(app.error(), "b refuses");
  EXPECT_THAT(journal.read(), ElementsAre("init a", "init b"));
}

// An error from the setup hook ends the process with code 101, with the error on stderr and no run
// event delivered.
TEST(AppRunDeathTest, AFailingSetupHookIsFatalAndDeliversNoExitEvent) {
  // The threadsafe style re-executes the test binary for the death test, instead of forking a
  // process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Journal journal;
        fw::Builder builder;
        builder.setup([](AppHandle) -> fw::Result<> { return fw::error("no main window"); });
        auto app = builder.build({}, std::make_unique<fw::headless::HeadlessBackend>());
        fw::testing::run_until_exit(*app, [](const AppHandle&, const RunEvent& event) {
          // Printing any event would put "event" on stderr and fail the Not matcher.
          std::fprintf(stderr, "event %s\n", describe(event).c_str());
        });
      },
      testing::ExitedWithCode(101), testing::AllOf(HasSubstr("no main window"), testing::Not(HasSubstr("event"))));
}

// A small application with one window and a command handler that knows "greet".
struct CallFixture : testing::Test {
  Harness h;
  // Filled in SetUp and moved into RunningApp::start by run_while, so each test may call run_while
  // only once.
  fw::testing::RunningApp::Options options;
  fw::Builder builder;
  // The target of every navigation the callback was asked about. It is written on the loop thread
  // and read after run_while has stopped the loop.
  std::vector<std::string> navigations_seen;
  std::unique_ptr<fw::testing::RunningApp> running;  // kept after the loop ends, for its backend

  void SetUp() override {
    builder.plugin(std::make_unique<RecordingPlugin>("echoer", h.journal));
    // The app-level handler answers only "greet", with "hello " and the calling window's label.
    // The match is exact, so "Greet" ends as not found.
    builder.command_handler([](const AppHandle&, fw::PageCall& call) {
      if (call.command != "greet") return false;
      call.responder.resolve("hello " + call.window_label);
      return true;
    });
    builder.setup([this](AppHandle handle) -> fw::Result<> {
      auto builder_for_main = window_on("main", "https://example.com/");
      builder_for_main.on_navigation = [this](const url::Url& target) {
        navigations_seen.emplace_back(target.href());
        return target.hostname() == "example.com";
      };
      if (auto window = handle.create_window(std::move(builder_for_main)); !window)
        return std::unexpected(window.error());
      return {};
    });
    // Every command the tests call is granted to the window's local pages.
    options.context.permission_authority =
        fw::acl::testing::grant_to_local_pages({"greet", "Greet", "plugin:echoer|echo", "plugin:echoer|other",
                                                "plugin:nobody|echo", "plugin:echoer", "plugin:event|listen"});
  }

  // Injects a call into window "main" as if from a local page; the returned future settles when
  // the call is answered or refused.
  std::future<fw::headless::PageCallAnswer> call(std::string command, nlohmann::json args) {
    return h.backend->inject_page_call("main", std::move(command), std::move(args),
                                       std::string(fw::acl::testing::kLocalPage));
  }

  // Runs the loop while `drive` works from this thread; the loop ends after it.
  void run_while(const std::function<void(AppHandle)>& drive) {
    // Starting consumes builder and options, which is why a fixture test can run the loop only
    // once.
    auto started = fw::testing::RunningApp::start(std::move(builder), std::move(options));
    ASSERT_TRUE(started) << started.error();
    running = std::move(*started);
    // Points the harness at the running app's backend, so call() and the injections reach it.
    h.backend = &running->backend();
    // drive runs on the test thread, not the loop thread; that is what the thread tests rely on.
    drive(running->handle());
    // Stops only after drive returns. running is kept, so its backend can still be inspected after
    // the loop ends.
    running->stop();
  }
};

// "plugin:<name>|<cmd>" goes to plugin <name>, and a bare name goes to the app handler. An unknown
// plugin, an unclaimed command or a plugin prefix without "|cmd" all end as "Command X not found".
TEST_F(CallFixture, PageCallsGoToTheirPluginOrTheHandlerAndTheRestIsNotFound) {
  struct Case {
    std::string command;
    bool resolved;
    nlohmann::json value;
  };
  const std::vector<Case> cases = {
      {"plugin:echoer|echo", true, "echoer hi"},
      {"greet", true, "hello main"},
      {"Greet", false, "Command Greet not found"},
      {"plugin:echoer|other", false, "Command plugin:echoer|other not found"},
      {"plugin:nobody|echo", false, "Command plugin:nobody|echo not found"},
      {"plugin:echoer", false, "Command plugin:echoer not found"},
  };
  run_while([&](AppHandle) {
    for (const auto& c : cases) {
      // Waiting on each answer before the next call keeps the cases one at a time.
      auto answer = call(c.command, {{"text", "hi"}}).get();
      EXPECT_EQ(answer.resolved, c.resolved) << c.command;
      EXPECT_EQ(answer.value, c.value) << c.command;
    }
  });
}

TEST_F(CallFixture, NavigationsAreDecidedByTheCallbackWithTheParsedTarget) {
  run_while([&](AppHandle) {
    EXPECT_TRUE(h.backend->inject_navigation("main", "HTTPS://EXAMPLE.com/a").get());
    // The callback returns false here, so the backend records the address as refused.
    EXPECT_FALSE(h.backend->inject_navigation("main", "https://other.example/").get());
    // Not a URL: nothing to judge, the callback is not asked.
    EXPECT_TRUE(h.backend->inject_navigation("main", "http://[::1").get());
  });
  EXPECT_THAT(navigations_seen, ElementsAre("https://example.com/", "https://example.com/a", "https://other.example/"));
  const auto main = h.backend->windows().at(0);
  // History keeps the text exactly as injected for allowed navigations, the unparsed one included;
  // refused targets appear only in refused.
  EXPECT_THAT(main.history, ElementsAre("https://example.com/", "HTTPS://EXAMPLE.com/a", "http://[::1"));
  EXPECT_THAT(main.refused, ElementsAre("https://other.example/"));
}

// Window operations called from the driver thread report success and are recorded by the backend
// in call order. run_on_main_thread runs its function on the loop thread.
TEST_F(CallFixture, WindowOperationsFromAnyThreadRunOnTheMainThreadInOrder) {
  run_while([&](AppHandle handle) {
    const auto window = handle.window("main");
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->show());
    EXPECT_TRUE(window->unminimize());
    EXPECT_TRUE(window->set_focus());
    std::promise<bool> on_main;
    EXPECT_TRUE(handle.run_on_main_thread([&] {
      // Sent from the main thread, an operation runs at once and reports its result.
      EXPECT_TRUE(handle.window("main")->navigate(parsed("https://example.com/b")));
      EXPECT_EQ(h.backend->window("main")->history.back(), "https://example.com/b");
      on_main.set_value(handle.is_main_thread());  // last: the driver goes on once it is set
    }));
    // Blocks until the queued function has run; true shows it ran on the main thread.
    EXPECT_TRUE(on_main.get_future().get());
    // The driver is not the main thread, so the operations above were sent across threads.
    EXPECT_FALSE(handle.is_main_thread());
  });
  EXPECT_THAT(h.backend->windows().at(0).operations, ElementsAre("show", "unminimize", "focus"));
}

TEST_F(CallFixture, WindowOperationsAnswerTheSameFromEveryThread) {
  // A handle taken while the window was open, used once it has closed.
  std::vector<fw::Result<>> from_main, from_worker;
  // Five operations on one window, gathered in order so both threads can be compared index by
  // index.
  auto operations = [](const fw::Window& window) {
    return std::vector<fw::Result<>>{window.show(), window.unminimize(), window.set_focus(),
                                     window.navigate(parsed("https://example.com/c")), window.close()};
  };
  run_while([&](AppHandle handle) {
    auto other = handle.create_window(window_on("other", "https://example.com/"));
    ASSERT_TRUE(other);
    // Closed at once, so `other` refers to a window that no longer exists for every operation
    // below.
    ASSERT_TRUE(other->close());
    from_worker = operations(*other);
    std::promise<void> done;
    ASSERT_TRUE(handle.run_on_main_thread([&] {
      from_main = operations(*other);
      done.set_value();
    }));
    // Waits for the main-thread results before drive returns and the loop is stopped.
    done.get_future().wait();
  });
  ASSERT_EQ(from_worker.size(), from_main.size());
  for (std::size_t i = 0; i < from_main.size(); ++i) {
    // Each of the five operations fails on a closed window, whichever thread calls it.
    ASSERT_FALSE(from_worker[i]) << i;
    ASSERT_FALSE(from_main[i]) << i;
    EXPECT_EQ(from_worker[i].error(), "window \"other\" not found") << i;
    EXPECT_EQ(from_main[i].error(), from_worker[i].error()) << i;
  }
  // The closed window stays listed by the backend at index 1, with nothing recorded for it.
  EXPECT_THAT(h.backend->windows().at(1).operations, testing::IsEmpty());
}

TEST_F(CallFixture, AWindowRequestedFromAWorkerAsTheLoopEndsFailsInsteadOfWaiting) {
  run_while([&](AppHandle handle) {
    // Requests the exit and then at once asks for a window from the driver thread.
    handle.request_exit(0);
    const auto late = handle.create_window(window_on("late", "https://example.com/"));
    ASSERT_FALSE(late);
    // create_window returns an error rather than blocking on a loop that will not run it.
    EXPECT_EQ(late.error(), "the event loop has ended");
  });
}

TEST_F(CallFixture, AnswersFromTheMainThreadReachEveryThreadAndAnErrorOnceTheLoopHasEnded) {
  const auto answering_thread = []() -> fw::Result<std::thread::id> { return std::this_thread::get_id(); };
  const auto refusal = []() -> fw::Result<int> { return fw::error("no such thing"); };
  run_while([&](AppHandle handle) {
    // Runs the function on the loop and hands its Result back to the calling thread, so the id is
    // the loop thread's id.
    const auto from_worker = handle.answer_on_main_thread(answering_thread);
    ASSERT_TRUE(from_worker) << from_worker.error();
    EXPECT_NE(*from_worker, std::this_thread::get_id());
    // An error returned by the function reaches the caller unchanged.
    EXPECT_EQ(handle.answer_on_main_thread(refusal).error(), "no such thing");
    // On the main thread the work runs at once: queued, it would wait for itself.
    std::promise<std::pair<fw::Result<std::thread::id>, std::thread::id>> on_main;
    ASSERT_TRUE(handle.run_on_main_thread([&] {
      // Called on the loop thread itself, the function runs inline and the answer comes back
      // before set_value.
      on_main.set_value({handle.answer_on_main_thread(answering_thread), std::this_thread::get_id()});
    }));
    const auto [inline_answer, main_thread] = on_main.get_future().get();
    ASSERT_TRUE(inline_answer);
    EXPECT_EQ(*inline_answer, main_thread);
    // Both answers name the same loop thread.
    EXPECT_EQ(*inline_answer, *from_worker);

    // Queued behind the exit, or refused after it: an error either way, never a throw.
    handle.request_exit(0);
    // Once an exit is requested, the call returns an error instead of waiting or throwing.
    const auto late = handle.answer_on_main_thread(answering_thread);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), "the event loop has ended");
  });
}

TEST_F(CallFixture, EmitCallsNativeListenersOnTheEmittingThreadAndReachesPageListeners) {
  run_while([&](AppHandle handle) {
    std::vector<std::pair<std::string, std::thread::id>> heard;
    // A native listener for "news"; it receives the payload as JSON text.
    const auto id = handle.listen(
        "news", [&](const std::string& payload) { heard.emplace_back(payload, std::this_thread::get_id()); });
    // Registers a page listener for "news" with callback id 4 through the event plugin.
    auto listened = call("plugin:event|listen", {{"event", "news"}, {"handler", 4}}).get();
    ASSERT_TRUE(listened.resolved) << listened.value;

    // The payload holds "</script>" and U+2028, so the checks below can see how the page script
    // escapes it.
    handle.emit("news", nlohmann::json::array({"</script>\u2028"}));
    handle.unlisten(id);
    // Sent after unlisten, so it reaches only the page listener; heard keeps a single entry.
    handle.emit("news", 2);

    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, "[\"</script>\u2028\"]");
    // The native listener ran on the thread that called emit, not on the loop.
    EXPECT_EQ(heard[0].second, std::this_thread::get_id());

    // The page listener's deliveries run on the loop; a round trip waits for them.
    (void)call("plugin:echoer|echo", {{"text", ""}}).get();
    const auto scripts = h.backend->window("main")->scripts_run;
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_THAT(scripts[0], HasSubstr("__runCallback(4,"));
    EXPECT_THAT(scripts[0], HasSubstr("\\u2028"));
    EXPECT_THAT(scripts[1], HasSubstr("\"payload\":2"));
  });
}

}  // namespace
