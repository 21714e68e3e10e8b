/*
 * Tests the deep-link diagnostic lines on standard error. Each call writes one line: fixed tags,
 * the event name, then the detail. Control characters in a detail are escaped, and the values of
 * the sign-in query parameters code, state and next are masked. URL lists and argument lists have
 * their own formats. Most tests capture standard error around the calls and restore it before
 * reading, so the expectations compare exactly the bytes written; others check that a closed or
 * broken standard error leaves the process running and that lines from concurrent threads stay
 * whole.
 */
#include "diagnostic_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <orvane/testing/stderr_capture.h>

namespace orvane {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Records a failure naming the text when it does not parse, but still returns a default Url so the
// calling test can carry on to its own checks.
url::Url parsed(std::string_view text) {
  auto result = url::parse(text);
  EXPECT_TRUE(result.has_value()) << text;
  return result.value_or(url::Url());
}

TEST(DiagnosticLine, HasTheFixedTagsEventAndDetail) {
  StderrCapture capture;
  log_deep_link_event(log_event::startup, "app URL reachable, reloading webview");
  log_deep_link_event(log_event::updater, "check failed: timed out");
  // Standard error is restored before the comparison, so the captured text holds only the two
  // logged lines, each ended by one newline.
  capture.restore();
  EXPECT_EQ(capture.text(),
            "[orvane-desktop][deep-link][startup] app URL reachable, reloading webview\n"
            "[orvane-desktop][deep-link][updater] check failed: timed out\n");
}

// Outside text in a detail (a server's message, an error that quotes its input) can never
// end the line early or start one of its own.
TEST(DiagnosticLine, ControlCharactersInADetailAreEscaped) {
  const struct {
    std::string detail;
    std::string written;
  } cases[] = {
      {"a\nb", R"(a\nb)"},
      {"a\r\nb", R"(a\r\nb)"},
      {"a\tb", R"(a\tb)"},
      {std::string("a\0b", 3), R"(a\0b)"},
      {"a\x01\x1b[2Kb\x1f", R"(a\u{1}\u{1b}[2Kb\u{1f})"},
      {"a\x7f", R"(a\u{7f})"},
      {"check failed: invalid patch version number \"x\n[orvane\"",
       R"(check failed: invalid patch version number "x\n[orvane")"},
      // Without controls a detail stays as it is: backslashes, quotes, C1 and other text.
      {R"(say "hi" \n \u{1})", R"(say "hi" \n \u{1})"},
      {"c1\xC2\x85 caf\xC3\xA9", "c1\xC2\x85 caf\xC3\xA9"},
  };
  // A fresh capture per case, so each comparison sees exactly one line.
  for (const auto& c : cases) {
    StderrCapture capture;
    log_deep_link_event(log_event::updater, c.detail);
    capture.restore();
    EXPECT_EQ(capture.text(), "[orvane-desktop][deep-link][updater] " + c.written + "\n") << c.written;
  }
}

// The argument list escapes its controls itself, so the line shows it unchanged.
TEST(DiagnosticLine, AnEscapedArgumentListIsWrittenUnchanged) {
  // The arguments hold a line feed and a carriage return. format_argument_list already turns them
  // into escapes, so a second escaping pass by the line writer would double the backslashes and
  // fail this comparison.
  const std::vector<std::string> args{"/usr/bin/orvane-desktop", "line\nfeed", "orvane://auth-callback?code=1\r"};
  StderrCapture capture;
  log_argument_list(log_event::single_instance, args);
  capture.restore();
  EXPECT_EQ(capture.text(), "[orvane-desktop][deep-link][single-instance] args=" + format_argument_list(args) + "\n");
}

// Keeps a duplicate of descriptor 2, closes it so the log write fails, then puts it back. The test
// passes as long as the logging call returns.
TEST(DiagnosticLine, ClosedStandardErrorIsIgnored) {
  const int saved = ::dup(STDERR_FILENO);
  ::close(STDERR_FILENO);
  log_deep_link_event(log_event::handle, "main window unavailable");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  SUCCEED();
}

// In a forked child, standard error becomes a pipe whose read end is already closed, so each write
// meets a missing reader. Two calls show the first failure leaves the next call harmless. Exit
// status 0 proves neither call ended the process, and a failed pipe() exits with 2 to keep that
// case apart. The threadsafe style runs the child in a re-executed test binary.
TEST(DiagnosticLine, StandardErrorWhoseReaderIsGoneDoesNotEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int ends[2];
        if (::pipe(ends) != 0) ::_exit(2);
        ::close(ends[0]);
        ::dup2(ends[1], STDERR_FILENO);
        log_deep_link_event(log_event::handle, "main window unavailable");
        log_deep_link_event(log_event::handle, "main window unavailable");
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Eight threads each log 200 lines whose 3000-byte detail repeats one letter of their own, from
// 'a' to 'h'.
TEST(DiagnosticLine, LinesOfManyThreadsNeverInterleave) {
  StderrCapture capture;
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const std::string detail(3000, static_cast<char>('a' + t));
      for (int i = 0; i < kLinesPerThread; ++i) log_deep_link_event(log_event::handle, detail);
    });
  }
  for (auto& thread : threads) thread.join();
  capture.restore();
  const std::vector<std::string> lines = capture.lines();
  // Exactly 1600 lines means none was lost or split into two.
  ASSERT_EQ(lines.size(), std::size_t{kThreads * kLinesPerThread});
  for (const std::string& line : lines) {
    const std::string head = "[orvane-desktop][deep-link][handle] ";
    ASSERT_TRUE(line.starts_with(head));
    const std::string detail = line.substr(head.size());
    // A line made of one repeated letter proves no other thread's bytes landed inside it.
    ASSERT_EQ(detail, std::string(3000, detail.front()));
  }
}

// Input text and the exact text expected after masking.
struct MaskCase {
  std::string_view text;
  std::string_view masked;
};

// Only the value after a name's first "=" becomes [redacted]; names and separators keep their raw
// bytes. Names are compared after form-urlencoded decoding and after the parser drops tab, LF and
// CR. So "%63ode" and "%6\t3ode" both count as code. "co+de" decodes to "co de", "co%09de" keeps
// its tab, and "Code" and "codex" differ, so all of these stay.
TEST(SignInValueMask, ReplacesOnlyTheValuesOfCodeStateAndNext) {
  const MaskCase cases[] = {
      {"orvane://auth-callback?code=abc&state=xyz&next=%2Fhome",
       "orvane://auth-callback?code=[redacted]&state=[redacted]&next=[redacted]"},
      {"orvane://auth-callback?state=s&lang=de&code=c",
       "orvane://auth-callback?state=[redacted]&lang=de&code=[redacted]"},
      // names count after form-urlencoded decoding
      {"orvane://x?%63ode=c&st%61te=s&%6E%65%78%74=n",
       "orvane://x?%63ode=[redacted]&st%61te=[redacted]&%6E%65%78%74=[redacted]"},
      {"orvane://x?co+de=c&Code=c&codex=c", "orvane://x?co+de=c&Code=c&codex=c"},
      // a tab, line feed or carriage return inside a name is dropped by the URL parser, so
      // the name counts as the hand-off reads it; an escaped one stays part of the name
      {"orvane://x?co\tde=c&s\nt\rate=s&%6\t3ode=c&\nnext=n",
       "orvane://x?co\tde=[redacted]&s\nt\rate=[redacted]&%6\t3ode=[redacted]&\nnext=[redacted]"},
      {"orvane://x?co%09de=c&co\001de=c", "orvane://x?co%09de=c&co\001de=c"},
      // a pair without "=" stays; everything after the first "=" goes
      {"orvane://x?code&state=a=b", "orvane://x?code&state=[redacted]"},
      {"orvane://x?code=", "orvane://x?code=[redacted]"},
      {"orvane://x?&&code=c&", "orvane://x?&&code=[redacted]&"},
      // the query ends at the first "#"
      {"orvane://x?code=c#state=s", "orvane://x?code=[redacted]#state=s"},
      {"orvane://x#code=c", "orvane://x#code=c"},
      {"https://app.example/api/desktop-auth/bootstrap?code=a%20b&state=0123456789abcdef&next=%2F",
       "https://app.example/api/desktop-auth/bootstrap?code=[redacted]&state=[redacted]&next=[redacted]"},
      {"/usr/bin/orvane-desktop", "/usr/bin/orvane-desktop"},
      {"", ""},
  };
  // The failure message shows the input, since several cases differ only by invisible bytes.
  for (const MaskCase& c : cases) EXPECT_EQ(mask_sign_in_values(c.text), c.masked) << c.text;
}

// One link goes through all three value forms. None of the secret values may appear anywhere in
// the output. Checking "SECRETSTATE" rather than the full value also catches a partly masked
// state.
TEST(SignInValueMask, EveryValueFormOfALineIsMasked) {
  const std::string link = "orvane://auth-callback?code=SECRETCODE&state=SECRETSTATE123456&next=SECRETNEXT&x=keep";
  // The second URL has no query, so the list mixes a masked entry with one that has nothing to
  // mask.
  const std::vector<url::Url> urls{parsed(link), parsed("orvane://auth-callback")};
  const std::vector<std::string> args{"/usr/bin/orvane-desktop", link};

  StderrCapture capture;
  log_url(log_event::handle, "url=", link);
  log_url_list(log_event::on_open_url, urls);
  log_argument_list(log_event::single_instance, args);
  capture.restore();

  const std::string text = capture.text();
  for (std::string_view secret : {"SECRETCODE", "SECRETSTATE", "SECRETNEXT"}) EXPECT_THAT(text, Not(HasSubstr(secret)));
  const std::vector<std::string> lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "[orvane-desktop][deep-link][handle] url=orvane://auth-callback?code=[redacted]&state=[redacted]"
            "&next=[redacted]&x=keep");
  // The list line shows each URL's components as quoted fields. Only substrings are checked: the
  // masked query, the scheme and the host.
  EXPECT_TRUE(lines[1].starts_with("[orvane-desktop][deep-link][on_open_url] urls=[")) << lines[1];
  EXPECT_THAT(lines[1], HasSubstr("\"code=[redacted]&state=[redacted]&next=[redacted]&x=keep\""));
  EXPECT_THAT(lines[1], HasSubstr("\"orvane\""));
  EXPECT_THAT(lines[1], HasSubstr("\"auth-callback\""));
  EXPECT_EQ(lines[2],
            "[orvane-desktop][deep-link][single-instance] args=[\"/usr/bin/orvane-desktop\", "
            "\"orvane://auth-callback?code=[redacted]&state=[redacted]&next=[redacted]&x=keep\"]");
}

// An empty list prints "[]". Each URL is rendered by url::to_debug_string with its masked query
// passed in. The raw query keeps its percent-encoding and "+", so "d%C3%A9+x" is not decoded.
TEST(UrlListForm, ShowsComponentsInOrderAndTheRawQuery) {
  EXPECT_EQ(format_url_list({}), "[]");

  const url::Url a = parsed("orvane://auth-callback/p?lang=d%C3%A9+x&code=1#frag");
  const url::Url b = parsed("https://example.com/");
  const std::vector<url::Url> urls{a, b};
  const std::string masked_a = url::to_debug_string(a, "lang=d%C3%A9+x&code=[redacted]");
  EXPECT_EQ(format_url_list(urls), "[" + masked_a + ", " + url::to_debug_string(b) + "]");
  EXPECT_THAT(masked_a, HasSubstr("lang=d%C3%A9+x"));
}

TEST(ArgumentListForm, QuotesAndEscapes) {
  EXPECT_EQ(format_argument_list({}), "[]");
  const std::vector<std::string> args{
      "plain",           "",           "say \"hi\"", "back\\slash", "line\nfeed\ttab\r", std::string("nul\0x", 5),
      "esc\x1b del\x7f", "c1\xC2\x85", "caf\xC3\xA9"};
  EXPECT_EQ(format_argument_list(args),
            R"(["plain", "", "say \"hi\"", "back\\slash", "line\nfeed\ttab\r", "nul\0x", "esc\u{1b} del\u{7f}", )"
            "\"c1\\u{85}\", \"caf\xC3\xA9\"]");
}

}  // namespace
}  // namespace orvane
