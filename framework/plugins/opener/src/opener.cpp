#include <framework/plugins/opener.h>

#include <framework/page_scripts.h>

namespace fw::plugins::opener {

std::vector<std::string_view> OpenerPlugin::page_scripts() const {
  if (!options_.link_click_script) return {};
  return {js::opener_link_click_script()};
}

Result<> open_with_system_handler(const AppHandle& app, std::string_view text) {
  return app.backend().open_with_system_handler(text);
}

}  // namespace fw::plugins::opener
