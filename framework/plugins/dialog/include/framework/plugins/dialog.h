#pragma once
// The "dialog" plugin: native message dialogs.

#include <string_view>

#include <framework/plugin.h>

namespace fw::plugins::dialog {

// The plugin's page API: adds its member to the global page-API object, and does
// nothing without that object. Static text.
std::string_view page_api_script();

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
};

}  // namespace fw::plugins::dialog
