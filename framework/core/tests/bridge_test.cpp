// The command bridge: typed arguments and their rejection texts, and the access check
// in front of every handler.

#include <framework/command_args.h>

#include <gtest/gtest.h>

#include <limits>

namespace {

fw::PageCall call_with(std::string command, nlohmann::json args) {
  fw::PageCall call;
  call.command = std::move(command);
  call.args = std::move(args);
  return call;
}

constexpr std::string_view kUrlError = "invalid args `url` for command `open_oauth_url`: ";

TEST(CommandArgs, TextArgumentRejectionsNameTheKindGiven) {
  struct Case {
    nlohmann::json url;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {nullptr, "invalid type: null, expected a string"},
      {true, "invalid type: boolean `true`, expected a string"},
      {false, "invalid type: boolean `false`, expected a string"},
      {5, "invalid type: integer `5`, expected a string"},
      {-3, "invalid type: integer `-3`, expected a string"},
      {std::numeric_limits<std::uint64_t>::max(), "invalid type: integer `18446744073709551615`, expected a string"},
      {1.5, "invalid type: floating point `1.5`, expected a string"},
      {100.0, "invalid type: floating point `100.0`, expected a string"},
      {1e-7, "invalid type: floating point `0.0000001`, expected a string"},
      {nlohmann::json::array({"https://a.example"}), "invalid type: sequence, expected a string"},
      {nlohmann::json::object({{"href", "https://a.example"}}), "invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    auto got = fw::required_arg<std::string>(call_with("open_oauth_url", {{"url", c.url}}), "url");
    ASSERT_FALSE(got.has_value()) << c.url;
    EXPECT_EQ(got.error(), std::string(kUrlError) + c.detail);
  }
}

TEST(CommandArgs, MissingKeysAndBytesPayloadsAreRefusedWithTheirOwnTexts) {
  const std::string missing = std::string(kUrlError) + "command open_oauth_url missing required key url";
  for (const nlohmann::json& args : {nlohmann::json::object(), nlohmann::json{{"URL", "x"}},
                                     nlohmann::json::array({"url"}), nlohmann::json("url"), nlohmann::json()}) {
    auto got = fw::required_arg<std::string>(call_with("open_oauth_url", args), "url");
    ASSERT_FALSE(got.has_value()) << args;
    EXPECT_EQ(got.error(), missing) << args;
  }

  fw::PageCall bytes = call_with("open_oauth_url", {});
  bytes.args = std::vector<std::uint8_t>{'{', '}'};
  const std::string bytes_error = std::string(kUrlError) +
                                  "command open_oauth_url expected a value for key url but the IPC call used a bytes payload";
  EXPECT_EQ(fw::required_arg<std::string>(bytes, "url").error(), bytes_error);
  EXPECT_EQ(fw::optional_arg<std::string>(bytes, "url").error(), bytes_error);
}

TEST(CommandArgs, ValuesOfTheRightKindAreTakenAsTheyStand) {
  const auto call = call_with("plugin:demo|run", {{"text", "a\"b"},
                                                  {"flag", false},
                                                  {"count", 4294967295u},
                                                  {"offset", -7},
                                                  {"ratio", 2},
                                                  {"anything", {{"x", 1}}}});
  EXPECT_EQ(fw::required_arg<std::string>(call, "text").value(), "a\"b");
  EXPECT_EQ(fw::required_arg<bool>(call, "flag").value(), false);
  EXPECT_EQ(fw::required_arg<std::uint32_t>(call, "count").value(), 4294967295u);
  EXPECT_EQ(fw::required_arg<std::int64_t>(call, "offset").value(), -7);
  EXPECT_EQ(fw::required_arg<double>(call, "ratio").value(), 2.0);
  EXPECT_EQ(fw::required_arg<nlohmann::json>(call, "anything").value(), (nlohmann::json{{"x", 1}}));
  EXPECT_EQ(fw::optional_arg<std::string>(call, "absent").value(), std::nullopt);
}

// The rejection text of reading argument "v" as T, or "accepted".
template <fw::CommandArgument T>
std::string outcome(const fw::PageCall& call) {
  auto read = fw::required_arg<T>(call, "v");
  return read ? std::string("accepted") : read.error();
}

TEST(CommandArgs, NumbersOutOfRangeAndOtherKindsNameWhatWasExpected) {
  struct Case {
    nlohmann::json value;
    std::string (*read)(const fw::PageCall&);
    std::string detail;
  };
  constexpr auto u32 = &outcome<std::uint32_t>;
  constexpr auto i32 = &outcome<std::int32_t>;
  constexpr auto boolean = &outcome<bool>;
  constexpr auto f64 = &outcome<double>;
  const std::vector<Case> cases = {
      {-3, u32, "invalid value: integer `-3`, expected u32"},
      {4294967296u, u32, "invalid value: integer `4294967296`, expected u32"},
      {1.5, u32, "invalid type: floating point `1.5`, expected u32"},
      {"7", u32, "invalid type: string \"7\", expected u32"},
      {2147483648u, i32, "invalid value: integer `2147483648`, expected i32"},
      {-2147483649ll, i32, "invalid value: integer `-2147483649`, expected i32"},
      {1, boolean, "invalid type: integer `1`, expected a boolean"},
      {"tab\there\n\x01", boolean, "invalid type: string \"tab\\there\\n\\u{1}\", expected a boolean"},
      {nullptr, f64, "invalid type: null, expected f64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.read(call_with("plugin:demo|run", {{"v", c.value}})),
              "invalid args `v` for command `run`: " + c.detail)
        << c.value;
  }
  // Optional arguments: null means absent, another kind is still refused.
  EXPECT_EQ(fw::optional_arg<std::uint32_t>(call_with("plugin:demo|run", {{"v", nullptr}}), "v").value(), std::nullopt);
  EXPECT_EQ(fw::optional_arg<std::uint32_t>(call_with("plugin:demo|run", {{"v", -1}}), "v").error(),
            "invalid args `v` for command `run`: invalid value: integer `-1`, expected u32");
}

}  // namespace
