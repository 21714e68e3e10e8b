#include "ipc_message.h"

namespace fw::detail {
namespace {

std::unexpected<std::string> invalid(std::string_view why) {
  return std::unexpected("invalid command message: " + std::string(why));
}

// Deepest nesting of arrays and objects, counted without parsing, so that a deeply
// nested message is refused before any recursive work.
std::size_t nesting_depth(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        deepest = std::max(deepest, ++depth);
        break;
      case ']':
      case '}':
        if (depth) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

}  // namespace

Result<IpcMessage> parse_ipc_message(std::string_view json_text) {
  if (json_text.size() > kMaxIpcMessageBytes) return invalid("too large");
  if (nesting_depth(json_text) > kMaxIpcNesting) return invalid("nested too deeply");
  auto message = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return invalid("not JSON");
  if (!message.is_object()) return invalid("not an object");
  auto cmd = message.find(kMessageCommandKey);
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return invalid("no command name");

  IpcMessage result;
  result.command = cmd->get<std::string>();
  if (auto token = message.find(kMessageTokenKey); token != message.end() && token->is_string())
    result.token = token->get<std::string>();

  if (auto bytes = message.find(kMessageBytesKey); bytes != message.end()) {
    if (!bytes->is_array()) return invalid("bytes is not a list");
    std::vector<std::uint8_t> payload;
    payload.reserve(bytes->size());
    for (const auto& byte : *bytes) {
      if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255)
        return invalid("bytes holds a value that is not a byte");
      payload.push_back(static_cast<std::uint8_t>(byte.get<std::uint64_t>()));
    }
    result.args = std::move(payload);
  } else if (auto args = message.find(kMessageArgsKey); args != message.end()) {
    result.args = std::move(*args);
  } else {
    result.args = nlohmann::json::object();
  }
  return result;
}

}  // namespace fw::detail
