#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "ipc_message.h"

// Input: the JSON text a page posts to the bridge, as the web view hands it over.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = fw::detail::parse_ipc_message(text);
  if (!message) return 0;
  if (message->command.empty()) __builtin_trap();
  // The arguments are handed to command handlers, which copy and serialise them.
  if (const auto* args = std::get_if<nlohmann::json>(&message->args)) {
    const nlohmann::json copy = *args;
    (void)copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return 0;
}
