/*
 * Turns the JSON text a page posts over the command bridge into an IpcMessage. The raw size is
 * checked first, then the text goes through the depth-limited parse_json, then the command name,
 * the optional token and the arguments are read. A "bytes" list wins over "args" and becomes a
 * byte vector. With neither key, args is an empty JSON object. Every rejection goes through
 * invalid(), so all errors share one prefix.
 */
#include "ipc_message.h"

#include <framework/json.h>

namespace fw::detail {
namespace {

std::unexpected<std::string> invalid(std::string_view why) {
  return std::unexpected("invalid command message: " + std::string(why));
}

}  // namespace

Result<IpcMessage> parse_ipc_message(std::string_view json_text) {
  // Checked on the raw text, so an oversized message is refused before any parsing work.
  if (json_text.size() > kMaxIpcMessageBytes) return invalid("too large");
  auto parsed = parse_json(json_text);
  if (!parsed) return invalid(parsed.error().too_deep ? "nested too deeply" : "not JSON");
  nlohmann::json& message = *parsed;
  if (!message.is_object()) return invalid("not an object");
  auto cmd = message.find(kMessageCommandKey);
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return invalid("no command name");

  IpcMessage result;
  result.command = cmd->get<std::string>();
  // A token that is missing or is not a string leaves the field empty; that is not an error.
  if (auto token = message.find(kMessageTokenKey); token != message.end() && token->is_string())
    result.token = token->get<std::string>();

  if (auto bytes = message.find(kMessageBytesKey); bytes != message.end()) {
    if (!bytes->is_array()) return invalid("bytes is not a list");
    std::vector<std::uint8_t> payload;
    payload.reserve(bytes->size());
    for (const auto& byte : *bytes) {
      // Only non-negative integers get as far as the range test: is_number_unsigned already
      // refuses -1 and 1.5, and 256 fails the > 255 check.
      if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255)
        return invalid("bytes holds a value that is not a byte");
      payload.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
    }
    result.args = std::move(payload);
  } else if (auto args = message.find(kMessageArgsKey); args != message.end()) {
    result.args = std::move(*args);
  } else {
    // Without "bytes" or "args", handlers still see a JSON object, so PageCall::arg answers
    // nullptr rather than failing.
    result.args = nlohmann::json::object();
  }
  return result;
}

}  // namespace fw::detail
