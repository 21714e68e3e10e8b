/*
 * Tests the dialog plugin against a running headless application whose backend records the dialogs
 * it was asked to show, with their parent window label. Direct calls to message run on a worker
 * thread through std::async, while page calls go through inject_page_call. A responder set on the
 * backend picks the last button; without one, the headless dialog is dismissed. The table test
 * checks button forms and kinds, and confirms that malformed calls are rejected before any dialog
 * is recorded.
 */
#include <framework/plugins/dialog.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <framework/acl/test_grants.h>
#include <framework/backends/headless.h>
#include <framework/backends/headless/running_app.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fw::plugins::dialog {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A running application with the windows "first" and "main" (created in that order) and
// the dialog plugin.
std::unique_ptr<testing::RunningApp> start_app() {
  // The creation order matters: with no focused window, the dialog's parent falls back to "first".
  Builder builder;
  builder.plugin(std::make_unique<DialogPlugin>());
  builder.setup([](AppHandle handle) -> Result<> {
    for (const char* label : {"first", "main"}) {
      WindowBuilder window;
      window.label = label;
      if (auto created = handle.create_window(std::move(window)); !created) return std::unexpected(created.error());
    }
    return {};
  });
  testing::RunningApp::Options options;
  options.context.permission_authority = acl::testing::grant_to_local_pages({"plugin:dialog|message"});
  auto running = testing::RunningApp::start(std::move(builder), std::move(options));
  // On failure the test is marked failed and nullptr is returned.
  EXPECT_TRUE(running.has_value()) << running.error();
  return running ? std::move(*running) : nullptr;
}

DialogPlugin& plugin_of(const testing::RunningApp& running) { return *running.handle().plugin<DialogPlugin>(); }

MessageDialog update_dialog() {
  return MessageDialog{.title = "Update available",
                       .message = "Orvane 1.0.3 is available.",
                       .kind = MessageDialog::Kind::Info,
                       .buttons = {"Update", "Later"}};
}

TEST(MessageDialogFromAWorker, IsAskedOnTheMainThreadAndAnswersThePressedLabel) {
  auto running = start_app();
  bool asked_on_main_thread = false;
  // Records whether the backend was asked on the main thread, and answers the last button,
  // "Later".
  running->backend().set_dialog_responder([&](const MessageDialog& dialog) -> std::optional<std::string> {
    asked_on_main_thread = running->handle().is_main_thread();
    return dialog.buttons.back();
  });
  // message blocks until the dialog ends, so the test calls it from a worker thread.
  auto answer =
      std::async(std::launch::async, [&] { return plugin_of(*running).message(running->handle(), update_dialog()); });
  auto pressed = answer.get();
  ASSERT_TRUE(pressed.has_value()) << pressed.error();
  EXPECT_EQ(*pressed, std::optional<std::string>("Later"));
  EXPECT_TRUE(asked_on_main_thread);

  const auto asked = running->backend().asked_dialogs();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].dialog.title, "Update available");
  EXPECT_EQ(asked[0].dialog.message, "Orvane 1.0.3 is available.");
  EXPECT_EQ(asked[0].dialog.kind, MessageDialog::Kind::Info);
  EXPECT_THAT(asked[0].dialog.buttons, ElementsAre("Update", "Later"));
  // No window has focus: the first one created is the parent.
  EXPECT_EQ(asked[0].parent_label, "first");
}

TEST(MessageDialogFromAWorker, TheFocusedWindowIsTheParent) {
  auto running = start_app();
  // Focusing main makes it the parent even though first was created earlier.
  ASSERT_TRUE(running->handle().window("main")->set_focus().has_value());
  (void)std::async(std::launch::async, [&] {
    return plugin_of(*running).message(running->handle(), update_dialog());
  }).get();
  ASSERT_EQ(running->backend().asked_dialogs().size(), 1u);
  EXPECT_EQ(running->backend().asked_dialogs()[0].parent_label, "main");
}

TEST(MessageDialogFromAWorker, ADialogEndedWithoutAButtonAnswersNothing) {
  auto running = start_app();
  // No responder: the headless dialog is dismissed.
  auto pressed = std::async(std::launch::async, [&] {
                   return plugin_of(*running).message(running->handle(), update_dialog());
                 }).get();
  ASSERT_TRUE(pressed.has_value());
  EXPECT_EQ(*pressed, std::nullopt);
}

TEST(MessageDialogFromAWorker, FailsOnceTheLoopHasEnded) {
  auto running = start_app();
  // Once stopped, message returns an error without reaching the backend, so calling it on this
  // thread does not block.
  running->stop();
  auto pressed = plugin_of(*running).message(running->handle(), update_dialog());
  ASSERT_FALSE(pressed.has_value());
  EXPECT_THAT(pressed.error(), HasSubstr("event loop has ended"));
  EXPECT_TRUE(running->backend().asked_dialogs().empty());
}

TEST(MessagePageCommand, ButtonFormsKindsAndTheAnswer) {
  struct Case {
    const char* name;
    json args;
    std::vector<std::string> buttons;  // as shown; empty: rejected
    MessageDialog::Kind kind = MessageDialog::Kind::Info;
    std::string rejection = {};
  };
  // Rejected cases leave buttons empty and give a substring of the expected rejection. Accepted
  // cases expect the last button's label back, because the responder picks it.
  const std::vector<Case> cases = {
      {"no buttons", {{"message", "m"}}, {"Ok"}},
      {"Ok", {{"message", "m"}, {"buttons", "Ok"}}, {"Ok"}},
      {"OkCancel", {{"message", "m"}, {"buttons", "OkCancel"}}, {"Ok", "Cancel"}},
      {"YesNo",
       {{"message", "m"}, {"buttons", "YesNo"}, {"kind", "warning"}},
       {"Yes", "No"},
       MessageDialog::Kind::Warning},
      {"YesNoCancel",
       {{"message", "m"}, {"buttons", "YesNoCancel"}, {"kind", "error"}},
       {"Yes", "No", "Cancel"},
       MessageDialog::Kind::Error},
      {"OkCustom", {{"message", "m"}, {"buttons", {{"OkCustom", "Fine"}}}}, {"Fine"}},
      {"OkCancelCustom", {{"message", "m"}, {"buttons", {{"OkCancelCustom", {"Go", "Stop"}}}}}, {"Go", "Stop"}},
      {"YesNoCancelCustom",
       {{"message", "m"}, {"buttons", {{"YesNoCancelCustom", {"A", "B", "C"}}}}, {"kind", "info"}},
       {"A", "B", "C"}},
      {"null title and kind", {{"message", "m"}, {"title", nullptr}, {"kind", nullptr}}, {"Ok"}},
      {"unknown form",
       {{"message", "m"}, {"buttons", "Maybe"}},
       {},
       {},
       "invalid args `buttons` for command `message`"},
      {"custom of the wrong length",
       {{"message", "m"}, {"buttons", {{"OkCancelCustom", {"Go"}}}}},
       {},
       {},
       "invalid args `buttons` for command `message`"},
      {"unknown kind", {{"message", "m"}, {"kind", "question"}}, {}, {}, "invalid args `kind` for command `message`"},
      {"no message", {{"title", "t"}}, {}, {}, "missing required key message"},
  };
  auto running = start_app();
  running->backend().set_dialog_responder(
      [](const MessageDialog& dialog) -> std::optional<std::string> { return dialog.buttons.back(); });
  for (const Case& c : cases) {
    // Counting recorded dialogs before each call shows whether this call reached the backend:
    // rejected calls add none and accepted ones add exactly one.
    const std::size_t before = running->backend().asked_dialogs().size();
    auto answer = running->backend()
                      .inject_page_call("main", "plugin:dialog|message", c.args, std::string(acl::testing::kLocalPage))
                      .get();
    const auto asked = running->backend().asked_dialogs();
    if (c.buttons.empty()) {
      EXPECT_FALSE(answer.resolved) << c.name;
      EXPECT_THAT(answer.value.dump(), HasSubstr(c.rejection)) << c.name;
      EXPECT_EQ(asked.size(), before) << c.name;
      continue;
    }
    EXPECT_TRUE(answer.resolved) << c.name << ": " << answer.value.dump();
    EXPECT_EQ(answer.value, json(c.buttons.back())) << c.name;
    ASSERT_EQ(asked.size(), before + 1) << c.name;
    EXPECT_EQ(asked.back().dialog.buttons, c.buttons) << c.name;
    EXPECT_EQ(asked.back().dialog.kind, c.kind) << c.name;
    EXPECT_EQ(asked.back().dialog.message, "m") << c.name;
  }
}

// Without a responder the dialog is dismissed, and the page gets null rather than a button label.
TEST(MessagePageCommand, ADismissedDialogResolvesWithNull) {
  auto running = start_app();
  auto answer = running->backend()
                    .inject_page_call("main", "plugin:dialog|message", {{"message", "m"}, {"buttons", "OkCancel"}},
                                      std::string(acl::testing::kLocalPage))
                    .get();
  EXPECT_TRUE(answer.resolved);
  EXPECT_TRUE(answer.value.is_null());
}

}  // namespace
}  // namespace fw::plugins::dialog
