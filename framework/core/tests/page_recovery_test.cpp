// When a window that keeps losing its page stops loading it again.

#include "page_recovery.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using fw::detail::PageRecovery;

// "L<seconds>" is a loss at that time, "F" a load that finished; the answer to each loss
// is written as "L" (load the initial page again) or "G" (give up).
std::string answers(const std::string& events) {
  PageRecovery recovery;
  std::istringstream in(events);
  std::string answered;
  for (std::string event; in >> event;) {
    if (event == "F") {
      recovery.load_finished();
      continue;
    }
    const auto at = PageRecovery::Clock::time_point{} + std::chrono::seconds(std::stoi(event.substr(1)));
    answered += recovery.page_lost(at) == PageRecovery::Step::GiveUp ? 'G' : 'L';
  }
  return answered;
}

TEST(PageRecovery, GivesUpAtTheThirdLossWithinAMinute) {
  struct Case {
    const char* name;
    const char* events;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"dies while loading", "L0 L1 L2", "LLG"},
      {"dies after its own reload finished", "L0 F L10 F L20", "LLG"},
      {"losses spread over more than a minute", "L0 L30 L60 L91 L95", "LLLLG"},
      {"a load of another page in between", "L0 F F L1 F L2 F L3", "LLLG"},
      {"the page shown after giving up does not count, the next load does", "L0 L1 L2 F F L3 L4 L5", "LLGLLG"},
      {"still failing after giving up", "L0 L1 L2 F L3", "LLGG"},
  };
  for (const Case& c : cases) EXPECT_EQ(answers(c.events), c.expected) << c.name;
}

}  // namespace
