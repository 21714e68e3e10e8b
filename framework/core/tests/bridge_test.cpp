// The command bridge: typed arguments and their rejection texts, and the access check
// in front of every handler.

#include <framework/command_args.h>

#include <framework/acl/test_grants.h>
#include <framework/app.h>
#include <framework/backends/headless.h>
#include <framework/backends/headless/running_app.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace {

// A PageCall with only a command and args set, which is enough for the argument readers.
fw::PageCall call_with(std::string command, nlohmann::json args) {
  fw::PageCall call;
  call.command = std::move(command);
  call.args = std::move(args);
  return call;
}

// The prefix of every rejection for argument "url" of command "open_oauth_url"; the detail follows
// it.
constexpr std::string_view kUrlError = "invalid args `url` for command `open_oauth_url`: ";

// Each non-string kind is named in the rejection. Integers show their value; floats are written in
// decimal with ".0" on whole numbers and no exponent, so 1e-7 gives "0.0000001"; an array is a
// "sequence" and an object a "map".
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
  // One text covers every way of lacking the key: args that are not an object, or an object
  // without the key. The match is exact, so "URL" does not count.
  const std::string missing = std::string(kUrlError) + "command open_oauth_url missing required key url";
  for (const nlohmann::json& args : {nlohmann::json::object(), nlohmann::json{{"URL", "x"}},
                                     nlohmann::json::array({"url"}), nlohmann::json("url"), nlohmann::json()}) {
    auto got = fw::required_arg<std::string>(call_with("open_oauth_url", args), "url");
    ASSERT_FALSE(got.has_value()) << args;
    EXPECT_EQ(got.error(), missing) << args;
  }

  fw::PageCall bytes = call_with("open_oauth_url", {});
  // Args held as raw bytes instead of JSON get their own text, from required_arg and optional_arg
  // alike.
  bytes.args = std::vector<std::uint8_t>{'{', '}'};
  const std::string bytes_error =
      std::string(kUrlError) +
      "command open_oauth_url expected a value for key url but the IPC call used a bytes payload";
  EXPECT_EQ(fw::required_arg<std::string>(bytes, "url").error(), bytes_error);
  EXPECT_EQ(fw::optional_arg<std::string>(bytes, "url").error(), bytes_error);
}

// Values of the matching kind come back unchanged. 4294967295 is the largest u32, the integer 2
// reads as a double 2.0, a json target takes any value, and an absent optional is nullopt rather
// than an error.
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
  // The argument name is always "v", matching the case table below.
  auto read = fw::required_arg<T>(call, "v");
  return read ? std::string("accepted") : read.error();
}

// "invalid value" means the right kind out of range; "invalid type" means the wrong kind. The
// expected name (u32, i32, f64, a boolean) comes from the target type.
TEST(CommandArgs, NumbersOutOfRangeAndOtherKindsNameWhatWasExpected) {
  struct Case {
    nlohmann::json value;
    // Points at an instantiation of outcome, so one table covers several target types.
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
    // Only the part after "|" names the command in the text: "plugin:demo|run" appears as `run`.
    EXPECT_EQ(c.read(call_with("plugin:demo|run", {{"v", c.value}})), "invalid args `v` for command `run`: " + c.detail)
        << c.value;
  }
  // Optional arguments: null means absent, another kind is still refused.
  EXPECT_EQ(fw::optional_arg<std::uint32_t>(call_with("plugin:demo|run", {{"v", nullptr}}), "v").value(), std::nullopt);
  EXPECT_EQ(fw::optional_arg<std::uint32_t>(call_with("plugin:demo|run", {{"v", -1}}), "v").error(),
            "invalid args `v` for command `run`: invalid value: integer `-1`, expected u32");
}

// --- the access check in front of the handlers ---

// Answers "plugin:probe|scope" with the allowed scope values it was handed.
class ScopeProbe final : public fw::Plugin {
 public:
  // Logs the page URL of each "scope" call it handles and answers with the allow list of the scope
  // attached to the call, or "no scope" when none is attached.
  explicit ScopeProbe(std::vector<std::string>& handled) : handled_(handled) {}
  std::string_view name() const override { return "probe"; }
  bool handle_command(const fw::AppHandle&, std::string_view command, fw::PageCall& call) override {
    if (command != "scope") return false;
    handled_.push_back(call.page_url);
    // call.scope is filled by the access check from the grant that admitted the call.
    call.responder.resolve(call.scope ? nlohmann::json(call.scope->allow) : nlohmann::json("no scope"));
    return true;
  }

 private:
  std::vector<std::string>& handled_;
};

// Starts `builder` on a loop of its own, with the windows `labels` opened by its setup and
// `authority` deciding which calls are admitted.
fw::Result<std::unique_ptr<fw::testing::RunningApp>> start_with_windows(
    fw::Builder builder, std::shared_ptr<const fw::acl::PermissionAuthority> authority,
    std::vector<std::string> labels = {"main"}) {
  // labels is moved into the hook, which runs during start after this frame has handed it over.
  builder.setup([labels = std::move(labels)](fw::AppHandle app) -> fw::Result<> {
    for (const auto& label : labels) {
      fw::WindowBuilder window;
      window.label = label;
      if (auto created = app.create_window(std::move(window)); !created) return std::unexpected(created.error());
    }
    return {};
  });
  fw::testing::RunningApp::Options options;
  options.context.permission_authority = std::move(authority);
  return fw::testing::RunningApp::start(std::move(builder), std::move(options));
}

// Runs an application with one window "main" and the given tables, answers the calls
// and stops. `handled` lists the page URLs whose calls reached a handler.
std::vector<fw::headless::PageCallAnswer> answers_for(std::shared_ptr<const fw::acl::PermissionAuthority> authority,
                                                      const std::vector<std::pair<std::string, std::string>>& calls,
                                                      std::vector<std::string>& handled) {
  // ScopeProbe answers "plugin:probe|scope", and the app handler answers "own"; both log the page
  // URL of each call they handle.
  fw::Builder builder;
  builder.plugin(std::make_unique<ScopeProbe>(handled));
  builder.command_handler([&handled](const fw::AppHandle&, fw::PageCall& call) {
    if (call.command != "own") return false;
    handled.push_back(call.page_url);
    call.responder.resolve(nullptr);
    return true;
  });
  auto running = start_with_windows(std::move(builder), std::move(authority));
  EXPECT_TRUE(running.has_value()) << running.error();
  // On a failed start it still returns one default answer per call, so callers can index the
  // result without going out of range.
  if (!running) return std::vector<fw::headless::PageCallAnswer>(calls.size());
  std::vector<std::future<fw::headless::PageCallAnswer>> pending;
  // Every call is injected before the drain, which lets the loop process them all before the
  // futures are read.
  for (const auto& [command, page] : calls)
    pending.push_back((*running)->backend().inject_page_call("main", command, {}, page));
  (*running)->drain();
  std::vector<fw::headless::PageCallAnswer> answers;
  for (auto& answer : pending) answers.push_back(answer.get());
  return answers;
}

constexpr std::string_view kLocal = fw::acl::testing::kLocalPage;

// With a null authority, every call is refused as "not allowed by ACL", plugin commands and app
// commands alike, and no handler runs.
TEST(AccessCheck, WithoutTablesNothingReachesAHandler) {
  std::vector<std::string> handled;
  const auto answers =
      answers_for(nullptr, {{"own", std::string(kLocal)}, {"plugin:probe|scope", std::string(kLocal)}}, handled);
  EXPECT_EQ(answers[0].value, "Command own not allowed by ACL");
  EXPECT_EQ(answers[1].value, "Command plugin:probe|scope not allowed by ACL");
  EXPECT_FALSE(answers[0].resolved || answers[1].resolved);
  EXPECT_THAT(handled, testing::IsEmpty());
}

TEST(AccessCheck, AdmittedCallsCarryTheirGrantsScopeAndRefusedOnesRunNothing) {
  // "plugin:probe|scope": a local grant with scope 1 and an https grant with scope 2.
  fw::acl::ResolvedTables tables;
  // Both grants apply only to windows whose label matches "main".
  auto main_window = std::vector<glob::Pattern>{glob::Pattern::compile("main").value()};
  // A local-origin grant carrying scope 1 and a grant for any https origin carrying scope 2.
  tables.allowed_commands["plugin:probe|scope"] = {
      fw::acl::CommandGrant{.scope_id = 1, .windows = main_window, .webviews = {}, .origin = fw::acl::LocalOrigin{}},
      fw::acl::CommandGrant{.scope_id = 2,
                            .windows = main_window,
                            .webviews = {},
                            .origin = fw::acl::RemoteOriginPattern::parse("https://*").value()},
  };
  // "other" and "own" get the same two grants, so any difference in their answers comes from the
  // handlers.
  tables.allowed_commands["plugin:probe|other"] = tables.allowed_commands["plugin:probe|scope"];
  tables.allowed_commands["own"] = tables.allowed_commands["plugin:probe|scope"];
  // Each scope id maps to its allow values; the probe answers with the scope of the grant that
  // matched.
  tables.command_scopes[1] = fw::acl::GrantScope{{{{"url", "local"}}}, {}};
  tables.command_scopes[2] = fw::acl::GrantScope{{{{"url", "remote"}}}, {}};
  tables.has_app_acl = true;
  auto authority = std::make_shared<const fw::acl::PermissionAuthority>(fw::acl::ManifestMap{}, std::move(tables));

  std::vector<std::string> handled;
  const auto answers = answers_for(authority,
                                   {{"plugin:probe|scope", std::string(kLocal)},
                                    {"plugin:probe|scope", "https://a.example/x"},
                                    {"plugin:probe|scope", "http://a.example/x"},
                                    {"plugin:probe|other", "https://a.example/x"},
                                    {"own", "https://a.example/x"},
                                    {"own", "http://a.example/x"},
                                    {"unknown", std::string(kLocal)}},
                                   handled);
  // The local page matches the local grant and the https page the remote one. The http page
  // matches neither and is refused.
  EXPECT_EQ(answers[0].value, nlohmann::json::parse(R"([{"url": "local"}])"));
  EXPECT_EQ(answers[1].value, nlohmann::json::parse(R"([{"url": "remote"}])"));
  EXPECT_EQ(answers[2].value, "Command plugin:probe|scope not allowed by ACL");
  // Admitted, but no handler claims it, so it ends as not found: the access check runs before
  // dispatch.
  EXPECT_EQ(answers[3].value, "Command plugin:probe|other not found");
  EXPECT_TRUE(answers[4].resolved);
  EXPECT_EQ(answers[5].value, "Command own not allowed by ACL");
  // A command with no table entry is refused by the access check; it never gets as far as "not
  // found".
  EXPECT_EQ(answers[6].value, "Command unknown not allowed by ACL");
  // Only admitted calls that a handler claimed are logged: answers 0, 1 and 4.
  EXPECT_THAT(handled, testing::ElementsAre(std::string(kLocal), "https://a.example/x", "https://a.example/x"));
}

}  // namespace

// --- the messages a frame can post ---

TEST(PageMessages, EveryMalformedOrForeignMessageIsRefusedAndNothingRuns) {
  // Builds the raw text a frame would post: command, args and a token.
  auto message = [](nlohmann::json args, std::string token) {
    return nlohmann::json{{"cmd", "plugin:probe|scope"}, {"args", std::move(args)}, {"token", std::move(token)}}.dump();
  };
  // Large enough that a message carrying it is refused as too large.
  const std::string ten_megabytes(10'000'000, 'x');
  using Text = std::function<std::string(const std::string& own, const std::string& other)>;
  const struct {
    std::string what;
    Text text;
    std::string rejection;
  } cases[] = {
      {"not JSON", [](auto&, auto&) { return "{cmd:"; }, "invalid command message: not JSON"},
      {"not an object", [](auto&, auto&) { return "[\"plugin:probe|scope\"]"; },
       "invalid command message: not an object"},
      {"a command of the wrong type",
       [](auto& own, auto&) {
         // cmd is a number here, so no command name can be read.
         return nlohmann::json{{"cmd", 7}, {"token", own}}.dump();
       },
       "invalid command message: no command name"},
      {"bytes of the wrong type",
       [](auto& own, auto&) {
         // The second element of bytes is a string, not a byte.
         return nlohmann::json{{"cmd", "plugin:probe|scope"}, {"bytes", {1, "2"}}, {"token", own}}.dump();
       },
       "invalid command message: bytes holds a value that is not a byte"},
      {"no token",
       [](auto&, auto&) {
         return nlohmann::json{{"cmd", "plugin:probe|scope"}}.dump();
       },
       "invalid command message: not sent by the page's own API"},
      {"a token of the wrong type",
       [](auto&, auto&) {
         return nlohmann::json{{"cmd", "plugin:probe|scope"}, {"token", 1}}.dump();
       },
       "invalid command message: not sent by the page's own API"},
      {"a guessed token", [&](auto&, auto&) { return message({}, std::string(32, '0')); },
       "invalid command message: not sent by the page's own API"},
      {"another view's token", [&](auto&, auto& other) { return message({}, other); },
       "invalid command message: not sent by the page's own API"},
      {"10 MB of arguments",
       [&](auto& own, auto&) {
         return message({{"v", ten_megabytes}}, own);
       },
       "invalid command message: too large"},
  };

  std::vector<std::string> handled;
  fw::Builder builder;
  builder.plugin(std::make_unique<ScopeProbe>(handled));
  auto running = start_with_windows(
      std::move(builder), fw::acl::testing::grant_to_local_pages({"plugin:probe|scope"}, "*"), {"main", "other"});
  ASSERT_TRUE(running.has_value()) << running.error();
  fw::headless::HeadlessBackend& backend = (*running)->backend();
  std::vector<std::future<fw::headless::PageCallAnswer>> answers;
  const auto windows = backend.windows();
  // Tokens issued to each window; they are 32 characters long and differ between views.
  const std::string own = windows.at(0).page_token, other = windows.at(1).page_token;
  EXPECT_EQ(own.size(), 32u);
  EXPECT_NE(own, other);
  // Each raw message is posted into "main" as if from a local page.
  for (const auto& c : cases)
    answers.push_back(backend.inject_page_message("main", c.text(own, other), std::string(kLocal)));
  // The same call through the page API is admitted.
  answers.push_back(backend.inject_page_call("main", "plugin:probe|scope", {}, std::string(kLocal)));
  (*running)->drain();
  // One answer per case plus the final call through the page API.
  ASSERT_EQ(answers.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto got = answers[i].get();
    EXPECT_FALSE(got.resolved) << cases[i].what;
    EXPECT_EQ(got.value, cases[i].rejection) << cases[i].what;
  }
  EXPECT_TRUE(answers.back().get().resolved);
  // Only the call through the page API reached the handler; every raw message was refused before
  // dispatch.
  EXPECT_THAT(handled, testing::ElementsAre(std::string(kLocal)));
}

// A handler that keeps no responder and answers nothing still settles the call.
TEST(PageMessages, AHandlerThatDropsTheCallStillAnswersOnce) {
  fw::Builder builder;
  builder.command_handler([](const fw::AppHandle&, fw::PageCall& call) {
    // The responder is moved into a local and destroyed without answering. The call is still
    // settled with kUnansweredRejection.
    fw::Responder dropped = std::move(call.responder);
    return true;
  });
  auto running = start_with_windows(std::move(builder), fw::acl::testing::grant_to_local_pages({"own"}));
  ASSERT_TRUE(running.has_value()) << running.error();
  auto answer = (*running)->backend().inject_page_call("main", "own", {}, std::string(kLocal));
  (*running)->drain();
  const auto got = answer.get();
  EXPECT_FALSE(got.resolved);
  EXPECT_EQ(got.value, fw::kUnansweredRejection);
}

// Handlers that throw: what they answered first stands and is the only answer; one that
// had not answered fails the call. The application goes on answering.
TEST(PageMessages, AHandlerThatThrowsIsAnsweredExactlyOnce) {
  class Thrower final : public fw::Plugin {
   public:
    std::string_view name() const override { return "thrower"; }
    bool handle_command(const fw::AppHandle&, std::string_view command, fw::PageCall& call) override {
      if (command == "after_answer") {
        // Answers and then throws; the answer already sent stands and the throw adds no second
        // one.
        call.responder.resolve("first");
        throw std::runtime_error("after the answer");
      }
      // Throwing before any answer fails the call with "Command <name> failed".
      if (command == "before_answer") throw std::runtime_error("before the answer");
      if (command == "holding_the_answer") {
        // The responder, moved out, is destroyed during unwinding without answering, so the call
        // gets kUnansweredRejection.
        fw::Responder kept = std::move(call.responder);
        // Throws a plain int, not a std::exception.
        throw 7;
      }
      // Any other command is unclaimed and ends as not found.
      return false;
    }
  };
  const struct {
    std::string command;
    bool resolved;
    nlohmann::json value;
  } cases[] = {
      {"plugin:thrower|after_answer", true, "first"},
      {"plugin:thrower|before_answer", false, "Command plugin:thrower|before_answer failed"},
      {"plugin:thrower|holding_the_answer", false, fw::kUnansweredRejection},
      {"plugin:thrower|fine", false, "Command plugin:thrower|fine not found"},
  };

  fw::Builder builder;
  builder.plugin(std::make_unique<Thrower>());
  std::vector<std::string> granted;
  // Every case's command is granted, so each outcome comes from the plugin and not from the access
  // check.
  for (const auto& c : cases) granted.push_back(c.command);
  auto running = start_with_windows(std::move(builder), fw::acl::testing::grant_to_local_pages(granted));
  ASSERT_TRUE(running.has_value()) << running.error();
  fw::headless::HeadlessBackend* backend = &(*running)->backend();
  std::vector<std::future<fw::headless::PageCallAnswer>> answers;
  for (const auto& c : cases) answers.push_back(backend->inject_page_call("main", c.command, {}, std::string(kLocal)));
  (*running)->drain();
  // The loop survived the throws and stops normally with code 0.
  EXPECT_EQ((*running)->stop(), 0);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto got = answers[i].get();
    EXPECT_EQ(got.resolved, cases[i].resolved) << cases[i].command;
    EXPECT_EQ(got.value, cases[i].value) << cases[i].command;
  }
  // The backend logs no second answer for any call.
  EXPECT_THAT(backend->actions(), testing::Not(testing::Contains(testing::StartsWith("page-call-answered-again"))));
}

// A plugin channel reaches the page that made the call and no later one: not the page a
// reload brings, not a new window of the same label, even when that page registered a
// callback of the same id.
TEST(PageChannels, MessagesReachOnlyThePageThatMadeTheCall) {
  class Keeper final : public fw::Plugin {
   public:
    explicit Keeper(std::vector<fw::PageChannel>& kept) : kept_(kept) {}
    std::string_view name() const override { return "keeper"; }
    bool handle_command(const fw::AppHandle& app, std::string_view command, fw::PageCall& call) override {
      if (command != "keep") return false;
      // A channel to the page that made this call, using callback id 5.
      kept_.push_back(app.page_channel(call, 5));
      call.responder.resolve(nullptr);
      return true;
    }

   private:
    std::vector<fw::PageChannel>& kept_;
  };
  std::vector<fw::PageChannel> kept;  // filled on the loop, read once the call is answered
  fw::Builder builder;
  builder.plugin(std::make_unique<Keeper>(kept));
  // "other" keeps the loop running while "main" is closed and opened again.
  auto running = start_with_windows(std::move(builder), fw::acl::testing::grant_to_local_pages({"plugin:keeper|keep"}),
                                    {"main", "other"});
  ASSERT_TRUE(running) << running.error();
  auto& app = **running;
  // Makes one "keep" call from the current page of "main" and waits for its answer.
  auto keep = [&] {
    const auto answer = app.backend().inject_page_call("main", "plugin:keeper|keep", {}, std::string(kLocal)).get();
    EXPECT_TRUE(answer.resolved) << answer.value;
  };
  // What reached the pages of every window labelled "main", in order.
  auto delivered = [&] {
    // Draining first lets pending sends run on the loop before the scripts are read.
    app.drain();
    std::vector<std::string> scripts;
    for (const auto& window : app.backend().windows())
      for (const auto& script : window.scripts_run) scripts.push_back(script);
    return scripts;
  };
  // The script a send of {"n": n} is expected to run for callback id 5.
  const auto script = [](int n) { return fw::page_callback_script(5, {{"n", n}}); };

  keep();
  ASSERT_EQ(kept.size(), 1u);
  kept[0].send({{"n", 1}});
  EXPECT_THAT(delivered(), testing::ElementsAre(script(1)));

  // A reload is another page.
  ASSERT_TRUE(app.backend().inject_navigation("main", std::string(kLocal)).get());
  kept[0].send({{"n", 2}});
  keep();
  ASSERT_EQ(kept.size(), 2u);
  // The channel taken after the reload reaches the new page.
  kept[1].send({{"n", 3}});
  EXPECT_THAT(delivered(), testing::ElementsAre(script(1), script(3)));

  // So is the page of a new window of the same label.
  ASSERT_TRUE(app.on_loop([](const fw::AppHandle& handle) { return handle.window("main")->close(); }));
  fw::WindowBuilder again;
  again.label = "main";
  // A new window with the same label; neither earlier channel may reach its page.
  ASSERT_TRUE(app.handle().create_window(std::move(again)));
  kept[1].send({{"n", 4}});
  fw::PageChannel().send({{"n", 5}});  // a channel to no page
  // Neither 4 nor 5 is delivered; only the two earlier scripts remain.
  EXPECT_THAT(delivered(), testing::ElementsAre(script(1), script(3)));
}
