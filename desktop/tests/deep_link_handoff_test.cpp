/*
 * Unit tests for the hand-off helpers. parse_auth_callback_url is checked against link forms,
 * query decoding and state rules, and is_valid_auth_state is called directly on decoded states.
 * percent_encode_component and build_bootstrap_url are checked for the bootstrap address built
 * under DESKTOP_APP_URL. DeepLinkDeduper is checked with a clock passed in as a function, both for
 * its time window and under concurrent calls. The only state shared between tests is that
 * environment variable, which the bootstrap fixture clears after each test.
 */
#include "deep_link_handoff.h"

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;

// Exactly the shortest valid state, per the 15/16 boundary in StateRules.
constexpr std::string_view kState = "abcdefghijklmnop";  // 16 bytes

// expected is nullopt when the text must be rejected.
struct CallbackCase {
  std::string text;
  std::optional<AuthCallback> expected;
};

// The scheme matches in any case, but "auth-callback" must be exactly the host or the first path
// segment, in lower case; a port and deeper segments are ignored. The form without any slash, a
// match in the second segment, another scheme and a missing query are all rejected.
TEST(ParseAuthCallback, FormsOfTheLink) {
  const AuthCallback plain{"c", std::string(kState), std::nullopt};
  const std::string q = "?code=c&state=" + std::string(kState);
  const CallbackCase cases[] = {
      {"orvane://auth-callback" + q, plain},
      {"ORVANE://auth-callback" + q, plain},
      {"OrVaNe://auth-callback" + q, plain},
      {"orvane://auth-callback/any/path" + q, plain},
      {"orvane://auth-callback:99" + q, plain},
      {"orvane://elsewhere/auth-callback" + q, plain},
      {"orvane:/auth-callback" + q, plain},
      {"orvane:///auth-callback/" + q, plain},
      {"orvane://h/auth-callback/deeper" + q, plain},
      {"orvane://Auth-Callback" + q, std::nullopt},
      {"orvane://AUTH-CALLBACK" + q, std::nullopt},
      {"orvane://h/auth-callbackx" + q, std::nullopt},
      {"orvane://h/auth-callback.x" + q, std::nullopt},
      {"orvane://h/Auth-Callback" + q, std::nullopt},
      {"orvane:auth-callback" + q, std::nullopt},
      {"orvane://h/x/auth-callback" + q, std::nullopt},
      {"orvanex://auth-callback" + q, std::nullopt},
      {"https://auth-callback" + q, std::nullopt},
      {"https://h/auth-callback" + q, std::nullopt},
      {"auth-callback" + q, std::nullopt},
      {"", std::nullopt},
      {"orvane://auth-callback", std::nullopt},
  };
  for (const CallbackCase& c : cases) EXPECT_EQ(parse_auth_callback_url(c.text), c.expected) << c.text;
}

// The "#" case shows that a fragment ends the query, so a state after it is never seen. Names are
// decoded before matching and are compared case-sensitively. A code made only of whitespace,
// Unicode White_Space included, is rejected.
TEST(ParseAuthCallback, QueryValues) {
  const std::string s(kState);
  const CallbackCase cases[] = {
      // order does not matter; first of repeated names counts; other names ignored
      {"orvane://auth-callback?state=" + s + "&code=c", AuthCallback{"c", s, std::nullopt}},
      {"orvane://auth-callback?code=first&code=second&state=" + s + "&state=bad",
       AuthCallback{"first", s, std::nullopt}},
      {"orvane://auth-callback?x=1&&code=c&state=" + s + "&next=/a&next=/b", AuthCallback{"c", s, "/a"}},
      // decoding: "+" is a blank, percent escapes decoded
      {"orvane://auth-callback?code=+a%2Bb+&state=" + s, AuthCallback{" a+b ", s, std::nullopt}},
      {"orvane://auth-callback?%63ode=c&state=" + s, AuthCallback{"c", s, std::nullopt}},
      {"orvane://auth-callback?code=c&state=%61bcdefghijklmnop", AuthCallback{"c", s, std::nullopt}},
      {"orvane://auth-callback?code=c&state=" + s + "&next=", AuthCallback{"c", s, ""}},
      {"orvane://auth-callback?code=c&state=" + s + "&next", AuthCallback{"c", s, ""}},
      {"orvane://auth-callback?code=c&state=" + s + "&next=%2Fa%3Fb%3D1%26c", AuthCallback{"c", s, "/a?b=1&c"}},
      // a zero-width space is not White_Space
      {"orvane://auth-callback?code=%E2%80%8B&state=" + s, AuthCallback{"\xE2\x80\x8B", s, std::nullopt}},
      // missing values
      {"orvane://auth-callback?state=" + s, std::nullopt},
      {"orvane://auth-callback?code=c", std::nullopt},
      {"orvane://auth-callback?code=c#&state=" + s, std::nullopt},
      {"orvane://auth-callback?Code=c&state=" + s, std::nullopt},
      // blank codes
      {"orvane://auth-callback?code=&state=" + s, std::nullopt},
      {"orvane://auth-callback?code&state=" + s, std::nullopt},
      {"orvane://auth-callback?code=+++&state=" + s, std::nullopt},
      {"orvane://auth-callback?code=%20%09%0A%0D%0B%0C&state=" + s, std::nullopt},
      {"orvane://auth-callback?code=%C2%85%C2%A0%E1%9A%80%E2%80%80%E2%80%8A&state=" + s, std::nullopt},
      {"orvane://auth-callback?code=%E2%80%A8%E2%80%A9%E2%80%AF%E2%81%9F%E3%80%80&state=" + s, std::nullopt},
  };
  for (const CallbackCase& c : cases) EXPECT_EQ(parse_auth_callback_url(c.text), c.expected) << c.text;
}

// The decoded state must be 16 to 256 bytes of letters, digits, ".", "_", "~" and "-". The fully
// escaped case shows that validity is judged after percent decoding.
TEST(ParseAuthCallback, StateRules) {
  struct StateCase {
    std::string encoded;
    bool valid;
  };
  const StateCase cases[] = {
      {std::string(15, 'a'), false},    {std::string(16, 'a'), true},
      {std::string(256, 'Z'), true},    {std::string(257, 'Z'), false},
      {"AZaz09._~-AZaz09._~-", true},   {"abcdefghijklmno+", false},  // blank
      {"abcdefghijklmno%20", false},                                  // blank
      {"abcdefghijklmno%2B", false},                                  // "+"
      {"abcdefghijklmno%25", false},                                  // "%"
      {"abcdefghijklmno%2F", false},                                  // "/"
      {"abcdefghijklmno%C3%A9", false},                               // non-ASCII
      {"abcdefghijklmno%00", false},    {"%61%62%63%64%65%66%67%68%69%6A%6B%6C%6D%6E%6F%70", true},
  };
  for (const StateCase& c : cases) {
    const std::string text = "orvane://auth-callback?code=c&state=" + c.encoded;
    EXPECT_EQ(parse_auth_callback_url(text).has_value(), c.valid) << c.encoded;
  }
  // is_valid_auth_state takes the already decoded value directly.
  EXPECT_FALSE(is_valid_auth_state(""));
  EXPECT_FALSE(is_valid_auth_state(" abcdefghijklmnop"));  // nothing is trimmed
  EXPECT_TRUE(is_valid_auth_state(std::string(256, '~')));
}

// Escapes use upper-case hex and work byte by byte, so a multi-byte UTF-8 character becomes one
// escape per byte and an embedded NUL is escaped rather than ending the input.
TEST(PercentEncodeComponent, KeepsUnreservedAndEscapesEveryOtherByte) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {" ", "%20"},
      {"+", "%2B"},
      {"/", "%2F"},
      {"/a?b=1&c=2#f", "%2Fa%3Fb%3D1%26c%3D2%23f"},
      {"%", "%25"},
      {"\xC3\xA9", "%C3%A9"},
      {"\xE2\x82\xAC", "%E2%82%AC"},
      {std::string_view("\x00\xFF", 2), "%00%FF"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode_component(in), out) << in;
}

// Clears the variable after each test so that values set by the cases do not reach later tests.
class BootstrapUrl : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("DESKTOP_APP_URL"); }
};

// Trailing slashes on the app URL collapse to one and a base path is kept. Values are
// percent-encoded, and next is appended only when it is neither empty nor blank; it is never
// trimmed, so " x " becomes %20x%20.
TEST_F(BootstrapUrl, UnderTheApplicationUrl) {
  struct Case {
    std::string_view app_url;
    AuthCallback callback;
    std::string_view expected;
  };
  const std::string s(kState);
  const Case cases[] = {
      {"https://app.example",
       {"c", s, std::nullopt},
       "https://app.example/api/desktop-auth/bootstrap?code=c&state=abcdefghijklmnop"},
      {"https://app.example/",
       {"c", s, std::nullopt},
       "https://app.example/api/desktop-auth/bootstrap?code=c&state=abcdefghijklmnop"},
      {"https://app.example///",
       {"c", s, std::nullopt},
       "https://app.example/api/desktop-auth/bootstrap?code=c&state=abcdefghijklmnop"},
      {"https://app.example/base/",
       {"c", s, std::nullopt},
       "https://app.example/base/api/desktop-auth/bootstrap?code=c&state=abcdefghijklmnop"},
      {"http://localhost:3000",
       {" a b ", s, std::nullopt},
       "http://localhost:3000/api/desktop-auth/bootstrap?code=%20a%20b%20&state=abcdefghijklmnop"},
      {"https://app.example",
       {"c", s, ""},
       "https://app.example/api/desktop-auth/bootstrap?code=c&state=abcdefghijklmnop"},
      {"https://app.example",
       {"c", s, " \t\xE3\x80\x80"},
       "https://app.example/api/desktop-auth/bootstrap?code=c&state=abcdefghijklmnop"},
      {"https://app.example",
       {"c", s, "/a?b=1&c=2"},
       "https://app.example/api/desktop-auth/bootstrap?code=c&state=abcdefghijklmnop&next=%2Fa%3Fb%3D1%26c%3D2"},
      {"https://app.example",
       {"c+d", s, " x "},
       "https://app.example/api/desktop-auth/bootstrap?code=c%2Bd&state=abcdefghijklmnop&next=%20x%20"},
  };
  for (const Case& c : cases) {
    ::setenv("DESKTOP_APP_URL", std::string(c.app_url).c_str(), 1);
    EXPECT_EQ(build_bootstrap_url(c.callback), c.expected) << c.app_url;
  }
}

// Time is measured from the last accepted call, so 2999 ms later is still a duplicate and 3000 ms
// is not. In the first timeline, 4000 ms is accepted because 4000 ms have passed since 0, while
// 6000 ms is rejected because only 2000 ms have passed since 4000.
TEST(DeepLinkDeduperTest, WindowIsJustUnderThreeSeconds) {
  const MonotonicInstant t0{std::chrono::hours(1)};
  struct Step {
    std::chrono::milliseconds at;
    std::string_view url;
    bool accepted;
  };
  const std::vector<std::vector<Step>> timelines = {
      // a duplicate does not refresh the time of acceptance
      {{0ms, "orvane://a", true},
       {2000ms, "orvane://a", false},
       {4000ms, "orvane://a", true},
       {6000ms, "orvane://a", false},
       {8000ms, "orvane://a", true}},
      {{0ms, "orvane://a", true}, {2999ms, "orvane://a", false}, {5999ms, "orvane://a", true}},
      {{0ms, "orvane://a", true}, {2900ms, "orvane://a", false}},
      {{0ms, "orvane://a", true}, {3000ms, "orvane://a", true}},
      // only one URL is remembered
      {{0ms, "orvane://a", true},
       {100ms, "orvane://b", true},
       {200ms, "orvane://a", true},
       {300ms, "orvane://b", true}},
      // byte-for-byte comparison
      {{0ms, "orvane://a", true}, {100ms, "orvane://A", true}},
      // a clock that went back counts as no time at all
      {{5000ms, "orvane://a", true}, {0ms, "orvane://a", false}},
  };
  for (std::size_t i = 0; i < timelines.size(); ++i) {
    DeepLinkDeduper deduper;
    // The clock is passed as a function, so each step supplies its own instant.
    for (const Step& step : timelines[i])
      EXPECT_EQ(deduper.accept(step.url, [&] { return t0 + step.at; }), step.accepted)
          << "timeline " << i << " at " << step.at.count();
  }
}

// Sixteen threads offer the same URL at the same instant; exactly one may report acceptance, so
// the check and the record must happen as one step.
TEST(DeepLinkDeduperTest, OfSimultaneousCallsExactlyOneAccepts) {
  DeepLinkDeduper deduper;
  const MonotonicInstant now = std::chrono::steady_clock::now();
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] {
      // The counter is atomic because the threads increment it concurrently.
      if (deduper.accept("orvane://auth-callback?code=c", [now] { return now; })) ++accepted;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(accepted.load(), 1);
}

}  // namespace
}  // namespace orvane
