/*
 * Keeps the times of recent page losses within kPeriod, at most kLossesBeforeGivingUp of them, and
 * answers reload or give up from their count. load_finished forgets them, except for the one load
 * that page_lost itself asked for.
 */
#include "page_recovery.h"

namespace fw::detail {

PageRecovery::Step PageRecovery::page_lost(Clock::time_point now) {
  while (!losses_.empty() && now - losses_.front() >= kPeriod) losses_.pop_front();
  losses_.push_back(now);
  if (losses_.size() > kLossesBeforeGivingUp) losses_.pop_front();
  own_load_pending_ = true;
  return losses_.size() >= kLossesBeforeGivingUp ? Step::GiveUp : Step::LoadInitialPage;
}

void PageRecovery::load_finished() {
  if (own_load_pending_) {
    own_load_pending_ = false;
    return;
  }
  losses_.clear();
}

}  // namespace fw::detail
