// The GTK main loop as the framework's event loop: work handed to it from any thread runs
// on the main thread, whether the loop runs yet or not.

#include <framework/backends/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

TEST(GtkMainLoop, WorkFromAWorkerRunsOnTheMainThreadEvenBeforeTheLoopRuns) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display (scripts/test starts Xvfb)";
  auto created = fw::gtk::create_backend({});
  ASSERT_TRUE(created) << created.error();
  fw::Backend& backend = **created;
  const std::thread::id main_thread = std::this_thread::get_id();

  std::thread::id ran_on;
  std::thread early([&] {
    EXPECT_FALSE(backend.is_main_thread());
    EXPECT_TRUE(backend.post([&] {
      ran_on = std::this_thread::get_id();
      backend.quit(7);
    }));
  });
  early.join();
  EXPECT_EQ(ran_on, std::thread::id()) << "ran on the worker";

  // On the main thread, work runs at once.
  bool at_once = false;
  EXPECT_TRUE(backend.post([&] { at_once = true; }));
  EXPECT_TRUE(at_once);

  EXPECT_EQ(backend.run({}), 7);
  EXPECT_EQ(ran_on, main_thread);

  // Once the loop has ended, work from a worker is refused, not run there.
  std::thread late([&] { EXPECT_FALSE(backend.post([&] { ran_on = std::this_thread::get_id(); })); });
  late.join();
  EXPECT_EQ(ran_on, main_thread);
}

}  // namespace
