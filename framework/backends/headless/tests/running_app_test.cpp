/*
 * Checks the following: start returns after the setup hook; the loop runs off the test thread;
 * repeated stop and wait_for_exit calls report the loop's own exit code; wait_until drains before
 * each check and gives up at its limit; a failing plugin makes start return the build error; the
 * watchdog aborts a loop that nothing ends.
 */
#include <framework/backends/headless/running_app.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace fw::testing {
namespace {

TEST(RunningApp, StartsAfterTheSetupHookAndStopsWithTheExitEvent) {
  // These counters are atomic because the setup hook and the run-event callback run on the loop
  // thread, not the test thread.
  std::atomic<int> setups{0};
  std::atomic<int> exit_code_seen{-1};
  Builder builder;
  builder.setup([&](AppHandle) -> Result<> {
    ++setups;
    return {};
  });
  auto running = RunningApp::start(std::move(builder), {.on_run_event = [&](const AppHandle&, const RunEvent& event) {
                                     if (event.kind == RunEvent::Kind::Exit) exit_code_seen = event.exit_code;
                                   }});
  ASSERT_TRUE(running) << running.error();
  EXPECT_EQ(setups, 1);
  // The loop runs on a thread of its own.
  EXPECT_NE((*running)->on_loop([](const AppHandle&) { return std::this_thread::get_id(); }),
            std::this_thread::get_id());
  EXPECT_EQ((*running)->stop(3), 3);
  // The Exit event is delivered before the loop returns, and stop joins the loop thread, so the
  // value is already stored here.
  EXPECT_EQ(exit_code_seen, 3);
  EXPECT_EQ((*running)->stop(), 3);  // already ended: the loop's own code
}

TEST(RunningApp, WaitingForTheExitGivesTheCodeOfALoopThatEndedByItselfOrNothing) {
  auto running = RunningApp::start(Builder{});
  ASSERT_TRUE(running) << running.error();
  EXPECT_EQ((*running)->wait_for_exit(50ms), std::nullopt);  // nothing asked it to end
  (*running)->handle().request_exit(4);
  EXPECT_EQ((*running)->wait_for_exit(), 4);
  EXPECT_EQ((*running)->wait_for_exit(), 4);
  // The loop has already been joined, so the code passed to stop is ignored.
  EXPECT_EQ((*running)->stop(0), 4);
}

TEST(RunningApp, WaitingUntilAConditionSeesWhatTheLoopDidAndGivesUpAtTheLimit) {
  auto running = RunningApp::start(Builder{});
  ASSERT_TRUE(running) << running.error();
  bool done = false;  // written on the loop only
  (*running)->backend().inject([&] { done = true; });
  EXPECT_TRUE((*running)->wait_until([&] { return done; }, 0ms));  // checked once, after the loop caught up
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE((*running)->wait_until([] { return false; }, 100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - before, 100ms);
}

TEST(RunningApp, AFailedBuildIsAnError) {
  Builder builder;
  class Failing final : public Plugin {
   public:
    std::string_view name() const override { return "failing"; }
    // Failing in initialize stops the build, so start returns the error before any loop thread
    // exists.
    Result<> initialize(const AppHandle&, const nlohmann::json*) override { return error("plugin refused"); }
  };
  builder.plugin(std::make_unique<Failing>());
  auto running = RunningApp::start(std::move(builder));
  ASSERT_FALSE(running);
  EXPECT_NE(running.error().find("plugin refused"), std::string::npos) << running.error();
}

TEST(RunningAppDeathTest, ALoopThatDoesNotEndInTimeEndsTheTest) {
  // The threadsafe style re-runs the test binary for the death statement, so the child does not
  // inherit threads from a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern matches the watchdog's stderr message, which prints the limit in milliseconds:
  // 200.
  EXPECT_DEATH(
      {
        auto built = build_headless(Builder{});
        // Nothing ever asks this loop to exit.
        run_until_exit(built->app, {}, 200ms);
      },
      "still ran after 200 ms");
}

}  // namespace
}  // namespace fw::testing
