#include "framework/page_scripts.h"

#include <array>
#include <string>

#include <nlohmann/json.hpp>

namespace fw::js {
namespace embedded {
extern const std::string_view core;
extern const std::string_view deep_link;
extern const std::string_view dialog;
extern const std::string_view opener;
extern const std::string_view updater;
extern const std::string_view window_state;
extern const std::string_view opener_link_click;
}  // namespace embedded

std::span<const std::string_view> page_api_scripts() {
  static const std::array<std::string_view, 6> scripts{
      embedded::core,   embedded::deep_link, embedded::dialog,
      embedded::opener, embedded::updater,   embedded::window_state,
  };
  return scripts;
}

std::string_view opener_link_click_script() { return embedded::opener_link_click; }

std::string page_metadata_script(std::string_view window_label, std::string_view webview_label) {
  // JSON text is a valid JavaScript literal, so labels cannot break out of the script.
  const nlohmann::json metadata{{"windowLabel", std::string(window_label)},
                                {"webviewLabel", std::string(webview_label)}};
  return "Object.defineProperty(window, '__SHELL_METADATA__', { value: Object.freeze(" +
         metadata.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ") });";
}

}  // namespace fw::js
