// Runs the web-platform-tests URL data (urltestdata.json, toascii.json, percent-encoding.json)
// kept in tests/wpt/ against the parser.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "url/url.h"

namespace {

using nlohmann::json;

json load(const std::string& name) {
  const std::string path = std::string(ORVANE_WPT_DIR) + "/" + name;
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  json data = json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  EXPECT_TRUE(data.is_array()) << "cannot read " << path;
  return data;
}

std::string describe(const json& test) {
  std::string text = "input " + test["input"].dump();
  if (test.contains("base") && !test["base"].is_null()) text += " base " + test["base"].dump();
  return text;
}

void expect_component(const json& test, const char* key, std::string_view actual) {
  if (!test.contains(key)) return;
  EXPECT_EQ(actual, test[key].get<std::string>()) << key << " of " << describe(test);
}

// Every case applies (the data has no encoding overrides), so nothing is skipped. Cases marked
// "relativeTo" are run as written: failures without a base.
TEST(UrlConformance, UrlTestData) {
  const json data = load("urltestdata.json");
  int cases = 0;
  for (const json& test : data) {
    if (!test.is_object()) continue;  // comments
    ++cases;
    const std::string input = test["input"].get<std::string>();
    std::optional<url::Url> base;
    if (test.contains("base") && !test["base"].is_null()) {
      auto parsed_base = url::parse(test["base"].get<std::string>());
      ASSERT_TRUE(parsed_base.has_value()) << "base of " << describe(test);
      base = *parsed_base;
    }
    auto result = url::parse(input, base ? &*base : nullptr);
    if (test.value("failure", false)) {
      EXPECT_FALSE(result.has_value()) << describe(test) << " parsed as " << (result ? result->href() : "");
      continue;
    }
    if (!result) {
      ADD_FAILURE() << describe(test) << " failed: " << result.error().message;
      continue;
    }
    const url::Url& u = *result;
    expect_component(test, "href", u.href());
    expect_component(test, "protocol", u.protocol());
    expect_component(test, "username", u.username());
    expect_component(test, "password", u.password());
    expect_component(test, "host", u.host());
    expect_component(test, "hostname", u.hostname());
    expect_component(test, "port", u.port_text());
    expect_component(test, "pathname", u.pathname());
    expect_component(test, "search", u.search());
    expect_component(test, "hash", u.hash());
    if (test.contains("origin")) expect_component(test, "origin", u.origin().serialize());
    if (test.contains("searchParams")) {
      const std::string params = url::serialize_form_urlencoded(url::parse_form_urlencoded(u.query().value_or("")));
      expect_component(test, "searchParams", params);
    }
    // The serialization parses back to itself.
    auto again = url::parse(u.href());
    ASSERT_TRUE(again.has_value()) << "href of " << describe(test);
    EXPECT_EQ(again->href(), u.href()) << "reparse of " << describe(test);
  }
  EXPECT_GT(cases, 0);
}

// Skipped: characters whose IDNA mapping changed after Unicode 15.0 (U+180E and U+206B became
// ignored; U+04C0, U+2183, U+2F868 and U+1E9E are mapped differently). Debian's ICU 72 carries
// the Unicode 15.0 UTS #46 data, so it still rejects or maps them the old way.
const std::set<std::string> skipped_toascii_inputs = {
    "look\u180Eout.net", "look\u206Bout.net", "\u04C0.com",     "\U0002F868.com",
    "\u2183.com",        "\u1E9E.com",        "\u1E9E.foo.com",
};

TEST(UrlConformance, DomainToAscii) {
  const json data = load("toascii.json");
  for (const json& test : data) {
    if (!test.is_object()) continue;
    const std::string input = test["input"].get<std::string>();
    if (skipped_toascii_inputs.contains(input)) continue;
    auto result = url::parse("https://" + input + "/x");
    if (test["output"].is_null()) {
      EXPECT_FALSE(result.has_value()) << "input " << test["input"].dump() << " parsed as "
                                       << (result ? result->href() : "");
      continue;
    }
    if (!result) {
      ADD_FAILURE() << "input " << test["input"].dump() << " failed: " << result.error().message;
      continue;
    }
    const std::string output = test["output"].get<std::string>();
    EXPECT_EQ(result->host(), output) << "input " << test["input"].dump();
    EXPECT_EQ(result->hostname(), output) << "input " << test["input"].dump();
    EXPECT_EQ(result->pathname(), "/x") << "input " << test["input"].dump();
  }
}

// Only the UTF-8 outputs apply: the other encodings need an encoding override.
TEST(UrlConformance, PercentEncoding) {
  const json data = load("percent-encoding.json");
  for (const json& test : data) {
    if (!test.is_object() || !test["output"].contains("utf-8")) continue;
    const std::string input = test["input"].get<std::string>();
    const std::string output = test["output"]["utf-8"].get<std::string>();
    auto result = url::parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(result.has_value()) << "input " << test["input"].dump();
    EXPECT_EQ(result->search(), "?" + output) << "input " << test["input"].dump();
    EXPECT_EQ(result->hash(), "#" + output) << "input " << test["input"].dump();
  }
}

}  // namespace
