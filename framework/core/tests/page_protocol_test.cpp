// The two ends of the wire against each other: the core page API, as embedded, runs in the
// web engine's script engine behind a stand-in message handler, and what it posts, what it
// makes of the native replies and of the native callback scripts is read back here. A name
// that drifts on either side fails these tests.

#include <framework/bridge.h>
#include <framework/page_protocol.h>
#include <framework/page_scripts.h>

#include <jsc/jsc.h>

#include <gtest/gtest.h>

#include "ipc_message.h"

namespace {

using nlohmann::json;

// One page: the global object as `window`, a message handler of the protocol's name that
// records each posted message and keeps its reply open, then the framework's scripts.
class CorePageApi : public testing::Test {
 protected:
  void SetUp() override {
    context_ = jsc_context_new();
    run("var window = globalThis; var posted = []; var replies = []; var settled = [];"
        "window.webkit = { messageHandlers: { " +
        json(fw::kPageMessageHandler).dump() +
        ": { postMessage(message) {"
        "  posted.push(JSON.stringify(message));"
        "  return new Promise((resolve) => replies.push(resolve));"
        "} } } };");
    run(fw::js::page_token_script("the-token"));
    run(fw::js::page_metadata_script("main", "main"));
    run(std::string(fw::js::core_api_script()));
  }
  void TearDown() override { g_object_unref(context_); }

  // Runs `code`; with `read`, its value as JSON text ("undefined" for none).
  std::string run(const std::string& code, bool read = false) {
    JSCValue* value = jsc_context_evaluate(context_, code.c_str(), static_cast<gssize>(code.size()));
    std::string text = "undefined";
    if (read && value && !jsc_value_is_undefined(value)) {
      char* json_text = jsc_value_to_json(value, 0);
      if (json_text) text = json_text;
      g_free(json_text);
    }
    if (JSCException* thrown = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << jsc_exception_get_message(thrown) << " in: " << code.substr(0, 200);
      jsc_context_clear_exception(context_);
    }
    if (value) g_object_unref(value);
    return text;
  }
  json read(const std::string& expression) { return json::parse(run(expression, true)); }

  // Calls core.invoke; the call's outcome lands in settled[index].
  void invoke(const std::string& arguments) {
    run("{ const index = settled.length; settled.push(null);"
        "window.__SHELL__.core.invoke(" +
        arguments +
        ").then((value) => { settled[index] = { resolved: value }; },"
        "       (value) => { settled[index] = { rejected: value }; }); }");
  }

  // What the page's last posted message reads as on the native side.
  fw::Result<fw::detail::IpcMessage> last_posted() {
    const json posted = read("posted");
    if (posted.empty()) return std::unexpected(std::string("nothing posted"));
    return fw::detail::parse_ipc_message(posted.back().get<std::string>());
  }

  // Answers the posted message `index` with `reply` (a script value) and reads the outcome.
  json answer(std::size_t index, const std::string& reply) {
    run("replies[" + std::to_string(index) + "](" + reply + ");");
    return read("settled[" + std::to_string(index) + "]");
  }

  JSCContext* context_ = nullptr;
};

TEST_F(CorePageApi, WhatThePagePostsIsReadAsTheCallItMade) {
  invoke("'plugin:probe|record', { from: 'page', n: [1, 2] }");
  auto message = last_posted();
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->command, "plugin:probe|record");
  EXPECT_EQ(std::get<json>(message->args), (json{{"from", "page"}, {"n", {1, 2}}}));
  EXPECT_EQ(message->token, "the-token");

  invoke("'upload', new Uint8Array([0, 7, 255])");
  message = last_posted();
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->command, "upload");
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(message->args), (std::vector<std::uint8_t>{0, 7, 255}));
  EXPECT_EQ(message->token, "the-token");
}

TEST_F(CorePageApi, TheReplyEnvelopeSettlesTheCallAndNoAnswerRejectsWithTheSameText) {
  const struct {
    std::string reply;  // as the backend hands it to the page
    json outcome;
  } cases[] = {
      {fw::reply_envelope(true, {{"version", "1.0.3"}}), {{"resolved", {{"version", "1.0.3"}}}}},
      {fw::reply_envelope(true, nullptr), {{"resolved", nullptr}}},
      {fw::reply_envelope(false, "Command x not found"), {{"rejected", "Command x not found"}}},
      {"undefined", {{"rejected", fw::kUnansweredRejection}}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    invoke("'c'");
    EXPECT_EQ(answer(i, cases[i].reply), cases[i].outcome) << cases[i].reply;
  }
}

TEST_F(CorePageApi, TheNativeCallbackScriptReachesTheRegisteredCallback) {
  const json id = read("window.__SHELL__.core.transformCallback((data) => { window.heard = data; })");
  const json data = {{"event", "Progress"}, {"data", "</script>\u2028\xff"}};
  run(fw::page_callback_script(id.get<std::uint64_t>(), data));
  EXPECT_EQ(read("window.heard"), json::parse(data.dump(-1, ' ', false, json::error_handler_t::replace)));
}

}  // namespace
