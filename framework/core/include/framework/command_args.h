#pragma once
// Typed arguments of page calls, taken by key from the call's JSON object, and the
// rejection texts a page receives when one is missing or of the wrong kind:
//   invalid args `url` for command `open_oauth_url`: command open_oauth_url missing required key url
//   invalid args `url` for command `open_oauth_url`: invalid type: integer `5`, expected a string

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <framework/page_call.h>
#include <framework/result.h>

namespace fw {

// The kinds an argument can be read as. nlohmann::json takes any value as it stands.
template <class T>
concept CommandArgument = std::same_as<T, std::string> || std::same_as<T, bool> || std::same_as<T, std::uint32_t> ||
    std::same_as<T, std::uint64_t> || std::same_as<T, std::int32_t> || std::same_as<T, std::int64_t> ||
    std::same_as<T, double> || std::same_as<T, nlohmann::json>;

// "invalid args `<key>` for command `<command>`: <detail>"
std::string argument_error(std::string_view command, std::string_view key, std::string_view detail);

// The name a command goes by in argument errors: the part after "|" of a plugin's
// "plugin:<name>|<command>" key, else the key itself.
std::string_view command_name(std::string_view command_key);

// How the JSON reader names a value it did not expect: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// Reads `value` as T. The error is the reader's mismatch text, e.g.
// "invalid type: map, expected a string" or "invalid value: integer `-3`, expected u32".
template <CommandArgument T>
[[nodiscard]] Result<T> read_argument(const nlohmann::json& value);

// The argument `key` of `call` as T, or the full rejection text: missing key, bytes
// payload instead of a JSON object, or a value of another kind (null included).
template <CommandArgument T>
[[nodiscard]] Result<T> required_arg(const PageCall& call, std::string_view key);

// Like required_arg, but an absent key or null gives nothing.
template <CommandArgument T>
[[nodiscard]] Result<std::optional<T>> optional_arg(const PageCall& call, std::string_view key);

}  // namespace fw
