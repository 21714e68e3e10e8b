#pragma once
// The page-to-native message of the command bridge, as the core page API posts it:
// {"cmd": text, "args": <json>, "token": text} or {"cmd": text, "bytes": [0..255, ...], "token": text}.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include <framework/page_protocol.h>
#include <framework/result.h>

namespace fw::detail {

struct IpcMessage {
  std::string command;
  std::variant<nlohmann::json, std::vector<std::uint8_t>> args;
  std::string token;
};

// Keeps one hostile page from exhausting the process; the nesting limit is the one of
// every document from outside (framework/json.h).
inline constexpr std::size_t kMaxIpcMessageBytes = std::size_t{4} * 1024 * 1024;

// Reads the JSON text of one posted message; every malformed message is an error.
[[nodiscard]] Result<IpcMessage> parse_ipc_message(std::string_view json_text);

}  // namespace fw::detail
