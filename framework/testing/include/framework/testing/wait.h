#pragma once
// Waiting in tests: a condition is checked until it holds or the limit passes, so that a
// test that would hang fails in seconds instead.

#include <chrono>
#include <functional>
#include <thread>

namespace fw::testing {

// Checks `condition` every `step` until it holds (true) or `limit` has passed (false);
// it is checked at least once, and once more when the limit has passed.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                       std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

}  // namespace fw::testing
