#pragma once
// The "dialog" plugin: native message dialogs, for native code and for pages
// ("plugin:dialog|message").

#include <optional>
#include <string>
#include <string_view>

#include <framework/app.h>
#include <framework/backend.h>
#include <framework/plugin.h>
#include <framework/result.h>

namespace fw::plugins::dialog {

// The plugin's page API (page/page_api.js, embedded by the build): adds its member to
// the global page-API object, and does nothing without that object.
extern const std::string_view page_api;

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }

  // Shows `dialog` on the main thread, modal for the focused window (else the first
  // window), and blocks the calling thread until it ends; from the main thread the loop
  // keeps running meanwhile. The pressed button's label, or nothing when the dialog ended
  // without a button. An error when the event loop has ended.
  [[nodiscard]] Result<std::optional<std::string>> message(const AppHandle& app, MessageDialog dialog) const;

  // "message": `message`, optional `title`, `kind` ("info", "warning", "error") and
  // `buttons` ("Ok", "OkCancel", "YesNo", "YesNoCancel", {"OkCustom": label},
  // {"OkCancelCustom": [ok, cancel]}, {"YesNoCancelCustom": [yes, no, cancel]}).
  // Resolves with the pressed button's label, or null.
  bool handle_command(const AppHandle& app, std::string_view command, PageCall& call) override;
};

// The labels of a page's `buttons` value, in order; the error names what is wrong.
[[nodiscard]] Result<std::vector<std::string>> button_labels(const nlohmann::json& buttons);

}  // namespace fw::plugins::dialog
