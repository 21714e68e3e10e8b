/*
 * Builds the scripts a web view runs before its page. The core page API is returned as embedded,
 * while the token and metadata scripts serialize their values to JSON and define a frozen global
 * holding them.
 */
#include "framework/page_scripts.h"

#include <string>

#include <nlohmann/json.hpp>

namespace fw::js {
namespace embedded {
extern const std::string_view core;
}  // namespace embedded

std::string_view core_api_script() { return embedded::core; }

std::string page_token_script(std::string_view token) {
  const nlohmann::json value{{"token", std::string(token)}};
  return "Object.defineProperty(window, '__SHELL_IPC__', { value: Object.freeze(" +
         value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "), configurable: true });";
}

std::string page_metadata_script(std::string_view window_label, std::string_view webview_label) {
  // JSON text is a valid JavaScript literal, so labels cannot break out of the script.
  const nlohmann::json metadata{{"windowLabel", std::string(window_label)},
                                {"webviewLabel", std::string(webview_label)}};
  // This global is defined without configurable: true, so the page cannot redefine or delete it,
  // unlike __SHELL_IPC__.
  return "Object.defineProperty(window, '__SHELL_METADATA__', { value: Object.freeze(" +
         metadata.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ") });";
}

}  // namespace fw::js
