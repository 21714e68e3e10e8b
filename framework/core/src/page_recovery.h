#pragma once
// What a window does when it loses its page without being asked (its web process ended,
// or the engine left the page for a redirect it refused): load its initial page again,
// unless that keeps happening. A page that takes the window down at every load would
// otherwise be loaded again forever.

#include <chrono>
#include <deque>

namespace fw::detail {

class PageRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kLossesBeforeGivingUp = 3;
  static constexpr Clock::duration kPeriod = std::chrono::minutes(1);

  enum class Step { LoadInitialPage, GiveUp };

  // The page is gone; at the third loss within a period the window gives up.
  [[nodiscard]] Step page_lost(Clock::time_point now);
  // A load of the top page finished without failing: the losses are forgotten, unless it
  // is the window's own load after a loss, which a page that dies once loaded also
  // finishes.
  void load_finished();

 private:
  std::deque<Clock::time_point> losses_;
  bool own_load_pending_ = false;
};

}  // namespace fw::detail
