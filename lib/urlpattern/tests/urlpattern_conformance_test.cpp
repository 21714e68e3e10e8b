// Runs the web-platform-tests URL pattern data file as it stands.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <url/url.h>
#include "urlpattern/urlpattern.h"

namespace {

using nlohmann::json;
using urlpattern::Init;
using urlpattern::Options;
using urlpattern::UrlPattern;

// Links each component name to its Init field, its UrlPattern getter and its MatchResult member,
// so the checks below can loop over all eight.
struct ComponentField {
  const char* name;
  std::optional<std::string> Init::*init;
  std::string_view (UrlPattern::*pattern)() const;
  urlpattern::ComponentResult urlpattern::MatchResult::*result;
};
const std::array<ComponentField, 8> kComponents = {{
    {"protocol", &Init::protocol, &UrlPattern::protocol, &urlpattern::MatchResult::protocol},
    {"username", &Init::username, &UrlPattern::username, &urlpattern::MatchResult::username},
    {"password", &Init::password, &UrlPattern::password, &urlpattern::MatchResult::password},
    {"hostname", &Init::hostname, &UrlPattern::hostname, &urlpattern::MatchResult::hostname},
    {"port", &Init::port, &UrlPattern::port, &urlpattern::MatchResult::port},
    {"pathname", &Init::pathname, &UrlPattern::pathname, &urlpattern::MatchResult::pathname},
    {"search", &Init::search, &UrlPattern::search, &urlpattern::MatchResult::search},
    {"hash", &Init::hash, &UrlPattern::hash, &urlpattern::MatchResult::hash},
}};

// Cases this engine cannot run, with the reason. None at present.
const std::vector<std::pair<std::string, std::string>> kSkipped = {};

// The data holds lone UTF-16 surrogates, which a USVString turns into U+FFFD before the
// pattern sees them; the JSON reader refuses them, so they are replaced in the text first.
std::string replace_lone_surrogates(const std::string& text) {
  // Reads four hex digits starting at at into value. It returns false if fewer than four
  // characters remain or a character is not hex; the 99 sentinel exceeds 15 to signal that.
  auto hex4 = [&](std::size_t at, unsigned& value) {
    if (at + 4 > text.size()) return false;
    value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      char c = text[i];
      unsigned d = (c >= '0' && c <= '9')   ? unsigned(c - '0')
                   : (c >= 'a' && c <= 'f') ? unsigned(c - 'a' + 10)
                   : (c >= 'A' && c <= 'F') ? unsigned(c - 'A' + 10)
                                            : 99u;
      if (d > 15) return false;
      value = value * 16 + d;
    }
    return true;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash in the last position is copied as is, since it has no following character to
    // form an escape.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    unsigned unit = 0;
    if (text[i + 1] == 'u' && hex4(i + 2, unit) && unit >= 0xD800 && unit <= 0xDFFF) {
      unsigned next = 0;
      const bool pair = unit <= 0xDBFF && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
                        hex4(i + 8, next) && next >= 0xDC00 && next <= 0xDFFF;
      if (pair) {
        out.append(text, i, 12);
        i += 11;
      } else {
        out += "\\uFFFD";
        i += 5;
      }
      continue;
    }
    out += text[i];
    out += text[i + 1];
    ++i;
  }
  return out;
}

std::vector<json> load_cases() {
  // The directory comes from the ORVANE_WPT_DIR macro set at build time.
  std::ifstream file(std::string(ORVANE_WPT_DIR) + "/urlpatterntestdata.json");
  std::stringstream buffer;
  buffer << file.rdbuf();
  // Parsing runs without exceptions. A missing file or bad JSON gives an empty list, which the
  // Loads test reports as a failure.
  json data = json::parse(replace_lone_surrogates(buffer.str()), nullptr, false);
  if (data.is_discarded() || !data.is_array()) return {};
  return data.get<std::vector<json>>();
}

const std::vector<json>& cases() {
  // Loaded once, on first use; INSTANTIATE_TEST_SUITE_P calls this during static initialisation to
  // count the cases.
  static const std::vector<json> all = load_cases();
  return all;
}

Init init_from(const json& object) {
  Init init;
  for (const auto& f : kComponents) {
    if (object.contains(f.name)) init.*f.init = object[f.name].get<std::string>();
  }
  if (object.contains("baseURL")) init.base_url = object["baseURL"].get<std::string>();
  return init;
}

// Renders a recorded match input back into the data file's form so it can be compared as JSON: a
// string stays a string, and an Init becomes an object with only its set fields.
json input_to_json(const std::variant<std::string, Init>& input) {
  if (const auto* s = std::get_if<std::string>(&input)) return *s;
  const Init& init = std::get<Init>(input);
  json o = json::object();
  for (const auto& f : kComponents) {
    if (init.*f.init) o[f.name] = *(init.*f.init);
  }
  if (init.base_url) o["baseURL"] = *init.base_url;
  return o;
}

// The constructor call a case asks for; nullopt when the arguments name an overload that the
// API does not have (an init with a separate base URL, options before the base): the
// standard makes those errors, and here they cannot be written at all.
std::optional<std::expected<UrlPattern, std::string>> construct(const json& args) {
  // No arguments means a pattern from an empty Init.
  if (args.empty()) return UrlPattern::create(Init{});
  const json& first = args[0];
  Options options;
  if (first.is_object()) {
    // An init may be followed only by an options object; anything else there names an unsupported
    // overload.
    if (args.size() > 1 && !args[1].is_object()) return std::nullopt;
    if (args.size() > 1) options.ignore_case = args[1].value("ignoreCase", false);
    return UrlPattern::create(init_from(first), options);
  }
  std::optional<std::string> base;
  // For a string pattern, a string second argument is the base URL and a third argument is the
  // options. A non-string second argument is the options and must be the last argument.
  if (args.size() > 1) {
    if (args[1].is_string()) {
      base = args[1].get<std::string>();
      if (args.size() > 2) options.ignore_case = args[2].value("ignoreCase", false);
    } else {
      if (args.size() > 2) return std::nullopt;
      options.ignore_case = args[1].value("ignoreCase", false);
    }
  }
  return UrlPattern::create(first.get<std::string>(), base, options);
}

// The component pattern string a case expects when it does not list one.
std::string default_expectation(const json& c, const std::string& component) {
  // Resolution order: listed as exactly empty, then the init's own value, then "*" when the init
  // gives an earlier component, then the base URL's value, then "*".
  const json& args = c["pattern"];
  if (c.contains("exactly_empty_components")) {
    for (const auto& e : c["exactly_empty_components"]) {
      if (e == component) return "";
    }
  }
  if (!args.empty() && args[0].is_object() && args[0].contains(component)) {
    return args[0][component].get<std::string>();
  }
  // An init inherits from its base only the components before the first one it gives.
  if (!args.empty() && args[0].is_object()) {
    // username and password are absent from this order, so giving one of them never turns a later
    // component into "*".
    static constexpr std::array<const char*, 6> order = {"protocol", "hostname", "port", "pathname", "search", "hash"};
    for (const char* earlier : order) {
      if (component == earlier) break;
      if (args[0].contains(earlier)) return "*";
    }
  }
  std::optional<std::string> base;
  if (!args.empty() && args[0].is_object() && args[0].contains("baseURL")) {
    base = args[0]["baseURL"].get<std::string>();
  } else if (args.size() > 1 && args[1].is_string()) {
    base = args[1].get<std::string>();
  }
  // username and password are never taken from a base URL here. An unparseable base falls through
  // to "*".
  if (base && component != "username" && component != "password") {
    auto parsed = url::parse(*base);
    if (parsed) {
      if (component == "protocol") return std::string(parsed->scheme());
      if (component == "hostname") return std::string(parsed->hostname());
      if (component == "port") return std::string(parsed->port_text());
      if (component == "pathname") return std::string(parsed->pathname());
      if (component == "search") return std::string(parsed->query().value_or(""));
      if (component == "hash") return std::string(parsed->fragment().value_or(""));
    }
  }
  return "*";
}

class UrlPatternData : public testing::TestWithParam<std::size_t> {};

TEST_P(UrlPatternData, Case) {
  const json& c = cases()[GetParam()];
  // The dumped case text labels failures and serves as the key in kSkipped.
  const std::string text = c.dump();
  SCOPED_TRACE(text);
  for (const auto& [skipped, reason] : kSkipped) {
    if (skipped == text) GTEST_SKIP() << reason;
  }
  const bool expect_error = c.contains("expected_obj") && c["expected_obj"] == "error";
  auto made = construct(c["pattern"]);
  // An unsupported overload counts as a pass only when the case expects construction to fail.
  if (!made) {
    EXPECT_TRUE(expect_error) << "an overload the API does not offer, yet the case expects success";
    return;
  }
  if (expect_error) {
    EXPECT_FALSE(made->has_value()) << "pattern was accepted";
    return;
  }
  ASSERT_TRUE(made->has_value()) << made->error();
  const UrlPattern& pattern = **made;

  for (const auto& f : kComponents) {
    const std::string name = f.name;
    // A pattern string the case lists is compared as given; otherwise default_expectation derives
    // it.
    std::string expected = c.contains("expected_obj") && c["expected_obj"].contains(name)
                               ? c["expected_obj"][name].get<std::string>()
                               : default_expectation(c, name);
    EXPECT_EQ((pattern.*f.pattern)(), expected) << "pattern string of " << name;
  }

  if (!c.contains("inputs")) return;
  const json& inputs = c["inputs"];
  const json& expected_match = c["expected_match"];
  std::optional<urlpattern::MatchResult> result;
  bool tested = false;
  // No inputs means matching an empty Init. An init input with a separate base URL cannot be
  // expressed through the API, so it must be expected to fail.
  if (inputs.empty()) {
    tested = pattern.test(Init{});
    result = pattern.exec(Init{});
  } else if (inputs[0].is_object()) {
    if (inputs.size() > 1) {
      EXPECT_EQ(expected_match, "error") << "an init with a base URL cannot be passed";
      return;
    }
    tested = pattern.test(init_from(inputs[0]));
    result = pattern.exec(init_from(inputs[0]));
  } else {
    std::optional<std::string> base;
    if (inputs.size() > 1) base = inputs[1].get<std::string>();
    tested = pattern.test(inputs[0].get<std::string>(), base);
    result = pattern.exec(inputs[0].get<std::string>(), base);
  }
  // Matching never reports errors here, so a case expecting an error match fails at this point.
  ASSERT_NE(expected_match, "error");
  // test and exec must agree: a null expected match means neither succeeds.
  EXPECT_EQ(tested, !expected_match.is_null());
  if (expected_match.is_null()) {
    EXPECT_FALSE(result.has_value());
    return;
  }
  ASSERT_TRUE(result.has_value());

  json expected_inputs = expected_match.contains("inputs") ? expected_match["inputs"] : inputs;
  // exec(Init{}) records the empty Init, which input_to_json renders as {}, so the default
  // expected inputs become one empty object.
  if (inputs.empty() && !expected_match.contains("inputs")) expected_inputs = json::array({json::object()});
  json actual_inputs = json::array();
  for (const auto& in : result->inputs) actual_inputs.push_back(input_to_json(in));
  EXPECT_EQ(actual_inputs, expected_inputs) << "inputs";

  for (const auto& f : kComponents) {
    const std::string name = f.name;
    json expected;
    if (expected_match.contains(name)) {
      expected = expected_match[name];
    } else {
      // A component the case does not list is expected to have empty input and, unless it is
      // listed as exactly empty, a single group "0" holding "".
      expected = {{"input", ""}, {"groups", json::object()}};
      bool exactly_empty = false;
      if (c.contains("exactly_empty_components")) {
        for (const auto& e : c["exactly_empty_components"]) exactly_empty = exactly_empty || e == name;
      }
      if (!exactly_empty) expected["groups"]["0"] = "";
    }
    const auto& actual = (*result).*f.result;
    // Unmatched groups are written as JSON null so they compare equal to the data file's null
    // values.
    json got = {{"input", actual.input}, {"groups", json::object()}};
    for (const auto& [group, value] : actual.groups) {
      got["groups"][group] = value ? json(*value) : json(nullptr);
    }
    EXPECT_EQ(got, expected) << "match of " << name;
  }
}

// Names tests by index, so a failure can be traced to its position in the data file.
std::string case_name(const testing::TestParamInfo<std::size_t>& info) { return "case_" + std::to_string(info.param); }

INSTANTIATE_TEST_SUITE_P(Wpt, UrlPatternData, testing::Range<std::size_t>(0, cases().size()), case_name);

// Guards against an empty or unreadable data file, which would otherwise instantiate no cases and
// pass silently.
TEST(UrlPatternDataFile, Loads) { EXPECT_GT(cases().size(), 300u); }

}  // namespace
