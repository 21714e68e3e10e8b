// The native side's own texts of the page protocol.

#include <framework/page_protocol.h>

namespace fw {

std::string page_callback_script(std::uint64_t callback_id, const nlohmann::json& data) {
  const std::string api = std::string("window.") + kPageApiObject;
  return api + "&&" + api + "." + kPageRunCallback + "(" + std::to_string(callback_id) + "," +
         data.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
}

}  // namespace fw
