/*
 * Checks how parse_ipc_message turns a command message's JSON text into a command name, arguments
 * and token, and which texts it refuses with which error. Arguments arrive either as a JSON value
 * from "args" or as a byte list from "bytes", held in one variant that the tests read with
 * std::get. Each failure is an unexpected result whose error text is compared word for word,
 * including the size and depth limits.
 */
#include "ipc_message.h"

#include <gtest/gtest.h>

#include <framework/json.h>

namespace {

using fw::detail::parse_ipc_message;

TEST(IpcMessage, ReadsCommandArgumentsAndToken) {
  auto message = parse_ipc_message(R"({"cmd":"open_oauth_url","args":{"url":"https://x"},"token":"t"})");
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->command, "open_oauth_url");
  // args is a variant, so std::get throws std::bad_variant_access if the message held bytes
  // instead; gtest then reports the test as failed.
  EXPECT_EQ(std::get<nlohmann::json>(message->args)["url"], "https://x");
  EXPECT_EQ(message->token, "t");
}

TEST(IpcMessage, BytesPayload) {
  auto message = parse_ipc_message(R"({"cmd":"c","bytes":[0,1,255]})");
  ASSERT_TRUE(message) << message.error();
  // 255 is the largest value a byte list may hold; the malformed cases show that 256 and -1 are
  // refused.
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(message->args), (std::vector<std::uint8_t>{0, 1, 255}));
}

TEST(IpcMessage, MalformedMessagesAreErrors) {
  // 200 arrays under args, plus the message object around them, are far past the 128-level limit
  // that ArgumentsNestedUpToTheLimitAreRead pins down exactly.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"not json", "invalid command message: not JSON"},
      {"[1]", "invalid command message: not an object"},
      {R"({"args":{}})", "invalid command message: no command name"},
      {R"({"cmd":5})", "invalid command message: no command name"},
      {R"({"cmd":""})", "invalid command message: no command name"},
      {R"({"cmd":"c","bytes":[256]})", "invalid command message: bytes holds a value that is not a byte"},
      {R"({"cmd":"c","bytes":[-1]})", "invalid command message: bytes holds a value that is not a byte"},
      {R"({"cmd":"c","bytes":"ab"})", "invalid command message: bytes is not a list"},
      {R"({"cmd":"c","args":)" + deep + "}", "invalid command message: nested too deeply"},
      {std::string(fw::detail::kMaxIpcMessageBytes + 1, ' '), "invalid command message: too large"},
  };
  for (const auto& c : cases) {
    auto message = parse_ipc_message(c.text);
    // Only the first 40 characters are printed, because the too-large case is longer than
    // kMaxIpcMessageBytes.
    ASSERT_FALSE(message) << c.text.substr(0, 40);
    EXPECT_EQ(message.error(), c.error);
  }
}

// The message object is one level: arguments may nest one level less than the limit.
TEST(IpcMessage, ArgumentsNestedUpToTheLimitAreRead) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const std::string prefix = R"({"cmd":"c","args":)";
  // With a limit of 128, 127 arrays under args plus the message object make 128 levels, which is
  // accepted; 128 arrays make 129 levels, which is refused.
  EXPECT_TRUE(parse_ipc_message(prefix + nested(fw::kMaxJsonDepth - 1) + "}"));
  auto deeper = parse_ipc_message(prefix + nested(fw::kMaxJsonDepth) + "}");
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error(), "invalid command message: nested too deeply");
}

TEST(IpcMessage, BracketsInsideStringsDoNotCountAsNesting) {
  // 300 brackets inside a string value would exceed the depth limit if they were counted, so
  // acceptance shows that the depth check skips string contents.
  const std::string text = R"({"cmd":"c","args":{"s":")" + std::string(300, '[') + R"("}})";
  EXPECT_TRUE(parse_ipc_message(text));
}

}  // namespace
