#pragma once
// The "dialog" plugin: native message dialogs.

#include <framework/plugin.h>

namespace fw::plugins::dialog {

class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
};

}  // namespace fw::plugins::dialog
