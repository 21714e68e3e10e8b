/*
 * Table-driven tests of the second-launch message. Encoding writes the working directory, two zero
 * bytes, then the arguments joined by single zeros. Decoding splits that stream back, and it only
 * returns nullopt for ill-formed UTF-8. Input without a separator decodes to an empty directory
 * and one empty argument. Round trips confirm that empty arguments survive, and the last test
 * checks that `replace_invalid_utf8` makes one substitution per maximal ill-formed sequence.
 */
#include "framework/plugins/single_instance/second_launch_message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fw::plugins::single_instance {
namespace {

using namespace std::string_literals;

struct EncodeCase {
  std::string name;
  std::string cwd;
  std::vector<std::string> args;
  std::string bytes;
};

TEST(SecondLaunchMessage, EncodesWorkingDirectorySeparatorAndArguments) {
  // The `s` suffix keeps embedded zero bytes; a plain literal would end at the first zero. Per the
  // cases, a directory that is not UTF-8 is sent empty, while a bad byte in an argument is
  // replaced.
  const std::vector<EncodeCase> cases = {
      {"path only", "/home/ann", {"/usr/bin/orvane-desktop"}, "/home/ann\0\0/usr/bin/orvane-desktop"s},
      {"deep link", "/", {"/bin/o", "orvane://auth-callback?code=1"}, "/\0\0/bin/o\0orvane://auth-callback?code=1"s},
      {"empty argument in the middle", "/w", {"/bin/o", "", "x"}, "/w\0\0/bin/o\0\0x"s},
      {"cwd not UTF-8 is sent empty", "/tmp/\xff\xfe", {"/bin/o"}, "\0\0/bin/o"s},
      {"unreadable cwd", "", {"/bin/o"}, "\0\0/bin/o"s},
      {"argument not UTF-8 gets U+FFFD",
       "/w",
       {"/bin/o",
        "a\xff"
        "b"},
       "/w\0\0/bin/o\0a\xEF\xBF\xBD"
       "b"s},
      {"multibyte text kept", "/home/\xC3\xA9t\xC3\xA9", {"\xE2\x82\xAC"}, "/home/\xC3\xA9t\xC3\xA9\0\0\xE2\x82\xAC"s},
      {"no arguments", "/w", {}, "/w\0\0"s},
  };
  // Streaming the name labels which case failed.
  for (const auto& c : cases) {
    EXPECT_EQ(encode_second_launch_message(c.cwd, c.args), c.bytes) << c.name;
  }
}

struct DecodeCase {
  std::string name;
  std::string bytes;
  std::optional<SecondLaunchMessage> expected;
};

TEST(SecondLaunchMessage, DecodesTheStreamAsTheSenderWroteIt) {
  // The split happens at the first pair of zeros: "\0\0\0a" leaves "\0a" after the separator,
  // which splits at its zero into "" and "a". A single zero is not a separator.
  const std::vector<DecodeCase> cases = {
      {"plain", "/w\0\0/bin/o\0orvane://x"s, SecondLaunchMessage{"/w", {"/bin/o", "orvane://x"}}},
      {"no separator", "garbage"s, SecondLaunchMessage{"", {""}}},
      {"single zero is no separator", "a\0b"s, SecondLaunchMessage{"", {""}}},
      {"empty stream", ""s, SecondLaunchMessage{"", {""}}},
      {"separator only", "\0\0"s, SecondLaunchMessage{"", {""}}},
      {"empty cwd then empty first argument", "\0\0\0a"s, SecondLaunchMessage{"", {"", "a"}}},
      {"empty argument in the middle", "/w\0\0a\0\0b"s, SecondLaunchMessage{"/w", {"a", "", "b"}}},
      {"trailing zero gives a last empty argument", "/w\0\0a\0"s, SecondLaunchMessage{"/w", {"a", ""}}},
      {"multibyte", "/h/\xC3\xA9\0\0\xF0\x9F\x98\x80"s, SecondLaunchMessage{"/h/\xC3\xA9", {"\xF0\x9F\x98\x80"}}},
      {"invalid byte", "\xff\0\0a"s, std::nullopt},
      {"encoded surrogate", "/w\0\0\xED\xA0\x80"s, std::nullopt},
      {"overlong slash", "/w\0\0\xC0\xAF"s, std::nullopt},
      {"truncated sequence at the end", "/w\0\0\xE2\x82"s, std::nullopt},
      {"beyond U+10FFFF", "/w\0\0\xF4\x90\x80\x80"s, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_second_launch_message(c.bytes), c.expected) << c.name;
  }
}

// Leading, trailing and repeated empty arguments must decode back exactly. For example, {"/bin/o",
// ""} encodes with a trailing zero, which decodes as the final empty argument.
TEST(SecondLaunchMessage, RoundTripsArgumentsWithEmptyPieces) {
  const std::vector<std::vector<std::string>> lists = {
      {"/bin/o"}, {"/bin/o", ""}, {"/bin/o", "", ""}, {"", "a", ""}, {"/bin/o", "orvane://a?b=c&d", "--flag"}};
  for (const auto& args : lists) {
    const auto decoded = decode_second_launch_message(encode_second_launch_message("/srv", args));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->cwd, "/srv");
    EXPECT_EQ(decoded->args, args);
  }
}

TEST(SecondLaunchMessage, ReplacesEachMaximalIllFormedSequence) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ok", "ok"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                              // truncated 4-byte sequence: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                      // never-valid lead, then a lone trail byte
      {"a\xED\xA0\x80z", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},  // surrogate: three replacements
  };
  for (const auto& [input, output] : cases) {
    EXPECT_EQ(replace_invalid_utf8(input), output);
    // Replacement must always produce valid UTF-8, so its output is fed back through the
    // validator.
    EXPECT_TRUE(is_valid_utf8(replace_invalid_utf8(input)));
  }
}

}  // namespace
}  // namespace fw::plugins::single_instance
