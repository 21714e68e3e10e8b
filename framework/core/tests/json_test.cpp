/*
 * Checks fw::parse_json against nlohmann::json::parse. Documents up to kMaxJsonDepth levels must
 * come out equal to the library's own result. Deeper ones must fail with too_deep set and a fixed
 * message, and any other bad text must fail with exactly the message that the library's exception
 * carries. A parser callback that is passed through must still see the document's events and must
 * not lift the depth limit.
 */
#include <framework/json.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;

// `depth` arrays, one inside the other, around `inner`.
std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(ParseJson, DocumentsUpToTheLimitAreRead) {
  const std::size_t limit = fw::kMaxJsonDepth;
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"arrays at the limit", nested(limit, "1")},
      {"objects and arrays at the limit", R"({"a":)" + nested(limit - 1) + "}"},
      {"one level after another", "[" + nested(limit - 1) + "," + nested(limit - 1) + "]"},
      {"brackets in a text", R"({"s":")" + std::string(1000, '[') + R"("})"},
      {"a scalar", " 5 "},
  };
  // Each accepted document is compared with nlohmann's own parse of the same text. The two sibling
  // arrays, each 128 levels deep, show that depth is counted along one path and not summed across
  // siblings.
  for (const auto& c : cases) {
    const auto read = fw::parse_json(c.text);
    ASSERT_TRUE(read) << c.name << ": " << read.error().message;
    EXPECT_EQ(*read, json::parse(c.text)) << c.name;
  }
}

TEST(ParseJson, DeeperDocumentsAreRefusedAsTooDeep) {
  const std::size_t limit = fw::kMaxJsonDepth;
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"arrays one past the limit", nested(limit + 1)},
      {"an object one past the limit", nested(limit, "{}")},
      {"a million levels under an unknown key", R"({"version":"1.0.3","x":)" + nested(1'000'000) + "}"},
      // Refused where the limit is crossed, before the missing end is seen.
      {"unfinished", std::string(limit + 1, '[')},
  };
  for (const auto& c : cases) {
    const auto read = fw::parse_json(c.text);
    ASSERT_FALSE(read) << c.name;
    EXPECT_TRUE(read.error().too_deep) << c.name;
    // The fixed message names 128, so this test also pins kMaxJsonDepth at 128.
    EXPECT_EQ(read.error().message, "the JSON document nests arrays and objects deeper than 128 levels") << c.name;
  }
}

TEST(ParseJson, TextThatIsNotJsonHasTheReadersMessage) {
  // Each text fails for a reason other than depth: it is empty, unclosed, has a trailing comma,
  // has text after the value, is a cut-off literal, or has one closing bracket too many after
  // three balanced levels.
  for (const std::string& text : std::vector<std::string>{"", "{", "[1,]", "{} x", "tru", nested(3) + "]"}) {
    const auto read = fw::parse_json(text);
    ASSERT_FALSE(read) << text;
    EXPECT_FALSE(read.error().too_deep) << text;
    std::string thrown;
    try {
      // The expected message is whatever nlohmann's parse throws for the same text. If it threw
      // nothing, thrown stays empty and the comparison fails.
      const json unreached = json::parse(text);
    } catch (const json::exception& failure) {
      thrown = failure.what();
    }
    EXPECT_EQ(read.error().message, thrown);
  }
}

TEST(ParseJson, TheCallbackSeesTheDocumentAndTheLimitStillHolds) {
  int keys = 0;
  // Returning true keeps every value, so the document is read in full while the callback counts
  // key events.
  const json::parser_callback_t count_keys = [&](int, json::parse_event_t event, json&) {
    if (event == json::parse_event_t::key) ++keys;
    return true;
  };
  const auto read = fw::parse_json(R"({"a": 1, "b": {"c": 2}})", count_keys);
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)["b"]["c"], 2);
  // There are three keys: a, b, and c inside b.
  EXPECT_EQ(keys, 3);

  // Even with a callback set, 128 arrays under one object key make 129 levels and are refused.
  const auto deep = fw::parse_json(R"({"a":)" + nested(fw::kMaxJsonDepth) + "}", count_keys);
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().too_deep);

  const json::parser_callback_t drop_all = [](int, json::parse_event_t, json&) { return false; };
  // A callback that drops everything leaves a null document rather than an error; parse_json
  // passes that result through.
  EXPECT_EQ(fw::parse_json("[1]", drop_all), json(nullptr));  // as nlohmann's reader answers
}

}  // namespace
