/*
 * Tests the deep-link plugin in a headless application. They cover scheme reading from settings,
 * the order of emit, application callback and stored links for URL-opened events, and the
 * get_current page command. Harness builds the application with one window labelled main, and it
 * records the build error instead of an App when initialization fails. Events and page calls are
 * queued on the headless backend before the loop runs, followed by an exit request, and results
 * are checked after run_until_exit returns.
 */
#include <framework/plugins/deep_link.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <framework/acl/test_grants.h>
#include <framework/backends/headless.h>
#include <framework/backends/headless/running_app.h>
#include <gtest/gtest.h>

namespace fw::plugins::deep_link {
namespace {

using nlohmann::json;

// Gives an empty list both when no links are stored and when the stored list is empty, so callers
// that care about the difference check has_value separately.
std::vector<std::string> texts_of(const std::optional<std::vector<url::Url>>& urls) {
  std::vector<std::string> texts;
  if (urls)
    for (const auto& link : *urls) texts.emplace_back(link.href());
  return texts;
}

struct Harness {
  explicit Harness(const json* settings = nullptr) {
    Builder builder;
    builder.plugin(std::make_unique<DeepLinkPlugin>());
    builder.setup([](AppHandle handle) -> Result<> {
      WindowBuilder window;
      window.label = "main";
      auto created = handle.create_window(std::move(window));
      if (!created) return std::unexpected(created.error());
      return {};
    });
    AppContext context;
    // Both command names are granted to local pages, the second being one the plugin does not
    // handle.
    context.permission_authority =
        acl::testing::grant_to_local_pages({"plugin:deep-link|get_current", "plugin:deep-link|get_everything"});
    // Settings are keyed by the plugin's name, which is where initialize receives them.
    if (settings) context.settings.plugin_settings["deep-link"] = *settings;
    auto built = fw::testing::build_headless(std::move(builder), std::move(context));
    if (built) {
      backend = built->backend;
      app.emplace(std::move(built->app));
    } else {
      build_error = built.error();
    }
  }
  DeepLinkPlugin* plugin() const { return app->handle().plugin<DeepLinkPlugin>(); }

  headless::HeadlessBackend* backend = nullptr;
  std::optional<App> app;
  std::string build_error;
};

TEST(DeepLinkSettings, SchemesFromOneProtocolOrAList) {
  struct Case {
    json settings;
    std::vector<std::string> schemes;
    bool builds;
  };
  // Each case builds its own Harness, and failing cases expect no App and a non-empty build error.
  // Extra protocol keys such as name and role are ignored. A protocol without schemes, or settings
  // without a desktop key, yields no schemes.
  const Case cases[] = {
      {json::parse(R"({"desktop": {"schemes": ["orvane"]}})"), {"orvane"}, true},
      {json::parse(R"({"desktop": [{"schemes": ["a"]}, {"schemes": ["b", "c"], "name": "n", "role": "Viewer"}]})"),
       {"a", "b", "c"},
       true},
      {json::parse(R"({"desktop": {"domains": []}})"), {}, true},
      {json::parse(R"({})"), {}, true},
      {json::parse(R"({"desktop": {"schemes": "orvane"}})"), {}, false},
      {json::parse(R"({"desktop": {"schemes": [1]}})"), {}, false},
      {json::parse(R"({"desktop": 5})"), {}, false},
      {json::parse(R"({"desktop": [5]})"), {}, false},
      {json::parse(R"([1])"), {}, false},
  };
  for (const Case& c : cases) {
    Harness harness(&c.settings);
    ASSERT_EQ(harness.app.has_value(), c.builds) << c.settings.dump();
    if (c.builds) {
      EXPECT_EQ(harness.plugin()->schemes(), c.schemes) << c.settings.dump();
    } else {
      EXPECT_FALSE(harness.build_error.empty());
    }
  }
}

TEST(DeepLinkRunEvent, EmitsTheNewUrlsBeforeTheCallbackThenKeepsThem) {
  Harness harness;
  ASSERT_TRUE(harness.app);
  const AppHandle app = harness.app->handle();
  DeepLinkPlugin* plugin = harness.plugin();

  struct Emitted {
    json payload;
    std::vector<std::string> current_then;
    bool current_present;
  };
  std::vector<Emitted> emitted;
  std::vector<std::string> seen;  // order of listener and callback
  // The listener samples get_current at emit time, recording the texts and whether any links were
  // stored yet.
  on_open_url(app, [&](const std::string& payload) {
    auto current = plugin->get_current();
    emitted.push_back({json::parse(payload), texts_of(current.value()), current.value().has_value()});
    seen.push_back("listener");
  });

  // Two events are queued, three texts and then none; the expected payload holds only two links,
  // with the second one's scheme in lower case.
  harness.backend->inject_urls_opened({"orvane://auth-callback?code=1&state=s", "not a url", "ORVANE://b"});
  harness.backend->inject_urls_opened({});
  // The exit request is queued after both events, so both are handled before run_until_exit
  // returns.
  harness.backend->inject([app] { app.request_exit(0); });

  std::vector<std::vector<std::string>> current_at_callback;
  const int code = fw::testing::run_until_exit(*harness.app, [&](const AppHandle&, const RunEvent& event) {
    if (event.kind != RunEvent::Kind::UrlsOpened) return;
    seen.push_back("callback");
    current_at_callback.push_back(texts_of(plugin->get_current().value()));
  });
  EXPECT_EQ(code, 0);

  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].payload, json::parse(R"(["orvane://auth-callback?code=1&state=s", "orvane://b"])"));
  EXPECT_FALSE(emitted[0].current_present);  // replaced only after the emit
  EXPECT_EQ(emitted[1].payload, json::array());
  // At the second emit, the stored links are still those of the first event.
  EXPECT_EQ(emitted[1].current_then, (std::vector<std::string>{"orvane://auth-callback?code=1&state=s", "orvane://b"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"listener", "callback", "listener", "callback"}));
  ASSERT_EQ(current_at_callback.size(), 2u);
  EXPECT_EQ(current_at_callback[0], (std::vector<std::string>{"orvane://auth-callback?code=1&state=s", "orvane://b"}));
  // The empty event stores an empty list rather than clearing the links, so get_current still has
  // a value afterwards.
  EXPECT_TRUE(current_at_callback[1].empty());
  EXPECT_TRUE(plugin->get_current().value().has_value());
}

TEST(DeepLinkCommand, GetCurrentAnswersNullThenTheLinks) {
  Harness harness;
  ASSERT_TRUE(harness.app);
  const AppHandle app = harness.app->handle();
  const std::string local_page(acl::testing::kLocalPage);
  // Page calls and the URL event are queued in order, so the first call is answered before any
  // links exist and the second after them.
  auto before = harness.backend->inject_page_call("main", "plugin:deep-link|get_current", json::object(), local_page);
  harness.backend->inject_urls_opened({"orvane://auth-callback?code=1", "https://example.com/x"});
  auto after = harness.backend->inject_page_call("main", "plugin:deep-link|get_current", json::object(), local_page);
  auto unknown =
      harness.backend->inject_page_call("main", "plugin:deep-link|get_everything", json::object(), local_page);
  harness.backend->inject([app] { app.request_exit(0); });
  fw::testing::run_until_exit(*harness.app);

  const auto first = before.get();
  EXPECT_TRUE(first.resolved);
  EXPECT_TRUE(first.value.is_null());
  const auto second = after.get();
  EXPECT_TRUE(second.resolved);
  EXPECT_EQ(second.value, json::parse(R"(["orvane://auth-callback?code=1", "https://example.com/x"])"));
  const auto third = unknown.get();
  EXPECT_FALSE(third.resolved);
  // The rejection text for a command the plugin declines.
  EXPECT_EQ(third.value, "Command plugin:deep-link|get_everything not found");
}

}  // namespace
}  // namespace fw::plugins::deep_link
