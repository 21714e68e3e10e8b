#include <framework/runtime.h>

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <stdexcept>
#include <string>

namespace {

TEST(Runtime, TasksThatBlockForeverDoNotStarveLaterOnes) {
  fw::Runtime runtime;
  // Stand-ins for listeners that never end: each holds a worker until the test ends.
  auto release = std::make_shared<std::latch>(1);
  for (int i = 0; i < 16; ++i) runtime.spawn([release] { release->wait(); });
  auto later = runtime.spawn_blocking([] { return 42; });
  // A generous bound only so that a starved pool fails instead of hanging.
  ASSERT_EQ(later.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(later.get(), 42);
  release->count_down();
}

TEST(Runtime, BlockingWorkCarriesItsResultAndItsException) {
  fw::Runtime runtime;
  auto failing = runtime.spawn_blocking([]() -> int { throw std::runtime_error("broken"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_EQ(runtime.spawn_blocking([] { return std::string("done"); }).get(), "done");
}

// A task's failure text may come from outside; it stays on its one line.
TEST(Runtime, AFailedTaskWritesOneLine) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(ends[1], STDERR_FILENO);
  std::string line;
  {
    fw::Runtime runtime;
    runtime.spawn([] { throw std::runtime_error("bad answer\n[orvane] forged\r"); });
    char c = 0;
    while (::read(ends[0], &c, 1) == 1 && c != '\n') line += c;
  }
  ::dup2(saved, STDERR_FILENO);
  for (const int fd : {saved, ends[0], ends[1]}) ::close(fd);
  EXPECT_EQ(line, R"(background task failed: bad answer\n[orvane] forged\r)");
}

}  // namespace
