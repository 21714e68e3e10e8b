#pragma once
// Reads the generator's data files: JSON whose objects may not repeat a key.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace codegen {

using Json = nlohmann::ordered_json;

// `origin` names the text in error messages (usually its file name).
[[nodiscard]] std::expected<Json, std::string> parse_strict_json(std::string_view text, std::string_view origin);
[[nodiscard]] std::expected<Json, std::string> read_strict_json(const std::filesystem::path& file);

}  // namespace codegen
