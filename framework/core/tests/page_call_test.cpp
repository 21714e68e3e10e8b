/*
 * Checks fw::Responder and fw::PageCall::arg. A Responder answers through its callback at most
 * once, and it rejects with kUnansweredRejection if it is destroyed or overwritten while still
 * unanswered. PageCall::arg looks up a named argument only when the call's args hold a JSON
 * object.
 */
#include <framework/page_call.h>

#include <gtest/gtest.h>

namespace {

// Records each answer a Responder gives, as its resolved flag and value, so tests can count the
// answers and inspect them.
struct Answers {
  std::vector<std::pair<bool, nlohmann::json>> received;
  fw::Responder responder() {
    return fw::Responder([this](bool resolved, nlohmann::json value) { received.emplace_back(resolved, value); });
  }
};

TEST(Responder, AnswersExactlyOnce) {
  Answers answers;
  {
    fw::Responder responder = answers.responder();
    responder.resolve(1);
    // This reject comes after resolve and must be ignored; only the one answer is recorded below.
    responder.reject("late");
    EXPECT_FALSE(responder.pending());
  }
  ASSERT_EQ(answers.received.size(), 1u);
  EXPECT_EQ(answers.received[0], std::make_pair(true, nlohmann::json(1)));
}

TEST(Responder, AnUnansweredResponderRejectsWhenDestroyedOrReplaced) {
  Answers answers;
  {
    fw::Responder first = answers.responder();
    fw::Responder moved = std::move(first);  // the moved-from one owes nothing
    // Assigning over the unanswered Responder makes it reject. The new one then leaves scope
    // unanswered and rejects too, so there are two answers.
    moved = answers.responder();             // the replaced one rejects
  }
  ASSERT_EQ(answers.received.size(), 2u);
  for (const auto& [resolved, value] : answers.received) {
    EXPECT_FALSE(resolved);
    EXPECT_EQ(value, fw::kUnansweredRejection);
  }
}

TEST(PageCall, ArgumentsAreFoundOnlyInAJsonObject) {
  fw::PageCall call;
  call.args = nlohmann::json{{"url", "https://example.com"}};
  ASSERT_NE(call.arg("url"), nullptr);
  EXPECT_EQ(*call.arg("url"), "https://example.com");
  EXPECT_EQ(call.arg("missing"), nullptr);
  // An array that holds the key's name is not an object, so the lookup finds nothing.
  call.args = nlohmann::json::array({"url"});
  EXPECT_EQ(call.arg("url"), nullptr);
  call.args = std::vector<std::uint8_t>{1, 2};
  EXPECT_EQ(call.arg("url"), nullptr);
}

}  // namespace
