/*
 * Turns a page's "message" call into a MessageDialog, shows it through the backend on the main
 * thread, and answers with the pressed label. read_message_call first fetches every argument, then
 * checks kind and buttons, wrapping their errors with the command and argument names. All of this
 * happens before any dialog is shown. button_labels maps the named forms to fixed labels and takes
 * the custom forms' labels from the page.
 */
#include <framework/plugins/dialog.h>

#include <memory>

#include <framework/command_args.h>

namespace fw::plugins::dialog {

namespace {

Result<MessageDialog::Kind> read_kind(const std::string& text) {
  if (text == "info") return MessageDialog::Kind::Info;
  if (text == "warning") return MessageDialog::Kind::Warning;
  if (text == "error") return MessageDialog::Kind::Error;
  return error("unknown variant `" + text + "`, expected one of `info`, `warning`, `error`");
}

// A count of 1 takes a bare string, and larger counts need an array of exactly that many strings.
// For example, {"OkCancelCustom": ["Go"]} fails with "expected a list of 2 labels".
Result<std::vector<std::string>> custom_labels(const nlohmann::json& value, std::size_t count) {
  if (count == 1) {
    if (!value.is_string()) return error("invalid type: " + describe_json_value(value) + ", expected a string");
    return std::vector<std::string>{value.get<std::string>()};
  }
  if (!value.is_array() || value.size() != count)
    return error("invalid value: " + describe_json_value(value) + ", expected a list of " + std::to_string(count) +
                 " labels");
  std::vector<std::string> labels;
  for (const auto& label : value) {
    if (!label.is_string()) return error("invalid type: " + describe_json_value(label) + ", expected a string");
    labels.push_back(label.get<std::string>());
  }
  return labels;
}

Result<MessageDialog> read_message_call(const PageCall& call) {
  auto text = required_arg<std::string>(call, "message");
  if (!text) return std::unexpected(text.error());
  auto title = optional_arg<std::string>(call, "title");
  if (!title) return std::unexpected(title.error());
  auto kind = optional_arg<std::string>(call, "kind");
  if (!kind) return std::unexpected(kind.error());
  auto buttons = optional_arg<nlohmann::json>(call, "buttons");
  if (!buttons) return std::unexpected(buttons.error());

  // The defaults are an Info dialog with a single Ok button, and an empty title when title is
  // absent or null.
  MessageDialog dialog{
      .title = title->value_or(""), .message = std::move(*text), .kind = MessageDialog::Kind::Info, .buttons = {"Ok"}};
  const std::string_view command = command_name(call.command);
  if (const std::optional<std::string>& name = *kind) {
    auto read = read_kind(*name);
    // argument_error wraps read_kind's reason with the names, giving for example "invalid args
    // `kind` for command `message`" as the tests expect.
    if (!read) return error(argument_error(command, "kind", read.error()));
    dialog.kind = *read;
  }
  if (const std::optional<nlohmann::json>& list = *buttons) {
    auto labels = button_labels(*list);
    if (!labels) return error(argument_error(command, "buttons", labels.error()));
    dialog.buttons = std::move(*labels);
  }
  return dialog;
}

}  // namespace

Result<std::vector<std::string>> button_labels(const nlohmann::json& buttons) {
  if (buttons.is_string()) {
    const auto& form = buttons.get_ref<const std::string&>();
    if (form == "Ok") return std::vector<std::string>{"Ok"};
    if (form == "OkCancel") return std::vector<std::string>{"Ok", "Cancel"};
    if (form == "YesNo") return std::vector<std::string>{"Yes", "No"};
    if (form == "YesNoCancel") return std::vector<std::string>{"Yes", "No", "Cancel"};
  } else if (buttons.is_object() && buttons.size() == 1) {
    const auto entry = buttons.begin();
    if (entry.key() == "OkCustom") return custom_labels(entry.value(), 1);
    if (entry.key() == "OkCancelCustom") return custom_labels(entry.value(), 2);
    if (entry.key() == "YesNoCancelCustom") return custom_labels(entry.value(), 3);
  }
  return error("invalid value: " + describe_json_value(buttons) +
               ", expected one of `Ok`, `OkCancel`, `YesNo`, `YesNoCancel`, `OkCustom`, `OkCancelCustom`, "
               "`YesNoCancelCustom`");
}

// The backend's result, or an error from answer_on_main_thread, is returned unchanged.
Result<std::optional<std::string>> DialogPlugin::message(const AppHandle& app, MessageDialog dialog) const {
  return app.answer_on_main_thread(
      [&]() -> Result<std::optional<std::string>> { return app.backend().show_message_dialog(dialog); });
}

bool DialogPlugin::handle_command(const AppHandle& app, std::string_view command, PageCall& call) {
  if (command != "message") return false;
  auto dialog = read_message_call(call);
  if (!dialog) {
    call.responder.reject(dialog.error());
    return true;
  }
  // Page calls arrive on the main thread: the dialog runs in a nested loop.
  auto pressed = message(app, std::move(*dialog));
  // A dialog ended without a button yields an empty optional, which the page receives as null.
  if (!pressed)
    call.responder.reject(pressed.error());
  else if (const std::optional<std::string>& label = *pressed)
    call.responder.resolve(*label);
  else
    call.responder.resolve(nullptr);
  return true;
}

}  // namespace fw::plugins::dialog
