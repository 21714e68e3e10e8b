/*
 * Turns the named arguments of a page call into typed C++ values, and builds the one-line error
 * texts sent back when they do not fit. required_arg and optional_arg find the key through
 * find_argument, which refuses a bytes payload, then read_argument converts the JSON value, with
 * integers passing read_integer's range check. Each failure is wrapped by argument_error with the
 * bare command name, and the offending value is shown through describe_json_value. The templates
 * are instantiated here for the eight argument types listed at the end.
 */
#include <framework/command_args.h>

#include <charconv>
#include <utility>
#include <variant>

#include <framework/diagnostic_text.h>

namespace fw {

namespace {

// Stripped by command_name so that error texts name "listen" rather than "plugin:event|listen".
constexpr std::string_view kPluginCommandPrefix = "plugin:";

// What the mismatch texts say was expected.
template <CommandArgument T>
constexpr std::string_view expected_kind() {
  // Integer kinds are named by sign and width. The final "any value" is reached only for
  // nlohmann::json, whose read never fails.
  if constexpr (std::same_as<T, std::string>)
    return "a string";
  else if constexpr (std::same_as<T, bool>)
    return "a boolean";
  else if constexpr (std::same_as<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::same_as<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::same_as<T, std::int32_t>)
    return "i32";
  else if constexpr (std::same_as<T, std::int64_t>)
    return "i64";
  else if constexpr (std::same_as<T, double>)
    return "f64";
  else
    return "any value";
}

// Wrong JSON kind: a string where u32 is wanted gives "invalid type: string \"7\", expected u32".
template <CommandArgument T>
std::unexpected<std::string> invalid_type(const nlohmann::json& value) {
  return error("invalid type: " + describe_json_value(value) + ", expected " + std::string(expected_kind<T>()));
}

// Right kind but out of range: -1 for u32 gives "invalid value: integer `-1`, expected u32".
template <CommandArgument T>
std::unexpected<std::string> invalid_value(const nlohmann::json& value) {
  return error("invalid value: " + describe_json_value(value) + ", expected " + std::string(expected_kind<T>()));
}

// Integers of any sign into T, refusing what does not fit.
template <std::integral T>
Result<T> read_integer(const nlohmann::json& value) {
  // is_number_integer is also true for unsigned values, so the unsigned case must come first. The
  // JSON parser stores non-negative integers as unsigned, so this branch also reads values above
  // the int64 range, such as 2^63.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // in_range compares across signedness without wrapping: 4294967296 fails for u32 and passes
    // for u64.
    if (!std::in_range<T>(number)) return invalid_value<T>(value);
    return static_cast<T>(number);
  }
  // Only signed-stored values get here: -5 passes for i32 and fails for u64.
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (!std::in_range<T>(number)) return invalid_value<T>(value);
    return static_cast<T>(number);
  }
  // Floats are refused even when whole: 3.0 for u32 is an invalid type, not a value.
  return invalid_type<T>(value);
}

// A quoted text in an argument error: quotes and backslashes escaped, control characters
// written as on a diagnostic line, so an error that quotes a page's input stays one line.
void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    // Unsigned so that UTF-8 bytes of 0x80 and up are not negative; they fall to the last branch
    // and are copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      append_escaped_code_point(out, byte);
    } else {
      out += c;
    }
  }
}

// Shortest text that reads back as the same number, never in exponent form, with a
// decimal point even when whole: 1.5, 100.0, 0.0000001.
std::string float_text(double number) {
  // The shortest fixed form of the largest double has 309 digits, and that of the smallest
  // subnormal about 327 characters, so 400 holds any finite value.
  char buffer[400];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
  std::string text(buffer, written.ec == std::errc() ? written.ptr : buffer);
  // Fixed shortest output of 100.0 is "100", which becomes "100.0"; 1.5 already has its point.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

// For example, ("listen", "handler", "x") gives "invalid args `handler` for command `listen`: x".
std::string argument_error(std::string_view command, std::string_view key, std::string_view detail) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += command;
  text += "`: ";
  text += detail;
  return text;
}

// "plugin:event|listen" gives "listen"; "greet" and a prefixed key with no bar come back whole.
std::string_view command_name(std::string_view command_key) {
  if (!command_key.starts_with(kPluginCommandPrefix)) return command_key;
  const auto bar = command_key.find('|');
  return bar == std::string_view::npos ? command_key : command_key.substr(bar + 1);
}

// Scalars show their value, numbers in backquotes and strings quoted and escaped; containers and
// binary are named by kind alone.
std::string describe_json_value(const nlohmann::json& value) {
  using Kind = nlohmann::json::value_t;
  switch (value.type()) {
    case Kind::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Kind::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Kind::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Kind::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case Kind::string: {
      std::string text = "string \"";
      append_escaped(text, value.get_ref<const std::string&>());
      text += '"';
      return text;
    }
    case Kind::array:
      return "sequence";
    case Kind::object:
      return "map";
    case Kind::binary:
      return "byte array";
    // Null and discarded leave the switch and read as "null".
    case Kind::null:
    case Kind::discarded:
      break;
  }
  return "null";
}

template <CommandArgument T>
Result<T> read_argument(const nlohmann::json& value) {
  // Taken as is; this is the one type whose read cannot fail.
  if constexpr (std::same_as<T, nlohmann::json>) {
    return value;
  } else if constexpr (std::same_as<T, std::string>) {
    if (!value.is_string()) return invalid_type<T>(value);
    return value.get<std::string>();
  } else if constexpr (std::same_as<T, bool>) {
    if (!value.is_boolean()) return invalid_type<T>(value);
    return value.get<bool>();
  } else if constexpr (std::same_as<T, double>) {
    // is_number also accepts integers, so 3 reads as 3.0 for f64.
    if (!value.is_number()) return invalid_type<T>(value);
    return value.get<double>();
  } else {
    return read_integer<T>(value);
  }
}

namespace {

// The value under `key`, nullptr when absent, or the rejection for a bytes payload.
Result<const nlohmann::json*> find_argument(const PageCall& call, std::string_view key) {
  const std::string_view command = command_name(call.command);
  // A bytes payload has no keys, so every keyed read on it fails with this text, optional ones
  // included.
  if (std::holds_alternative<std::vector<std::uint8_t>>(call.args)) {
    return error(argument_error(command, key,
                                "command " + std::string(command) + " expected a value for key " + std::string(key) +
                                    " but the IPC call used a bytes payload"));
  }
  return call.arg(key);
}

}  // namespace

template <CommandArgument T>
Result<T> required_arg(const PageCall& call, std::string_view key) {
  auto found = find_argument(call, key);
  // This error is already wrapped by argument_error and is passed on unchanged.
  if (!found) return std::unexpected(std::move(found.error()));
  const std::string_view command = command_name(call.command);
  // Absent key, e.g. "invalid args `handler` for command `listen`: command listen missing required
  // key handler".
  if (!*found) {
    return error(
        argument_error(command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
  }
  // An explicit null reaches the reader here and fails for every type but json, whereas
  // optional_arg treats null as absent.
  auto value = read_argument<T>(**found);
  if (!value) return error(argument_error(command, key, value.error()));
  return value;
}

template <CommandArgument T>
Result<std::optional<T>> optional_arg(const PageCall& call, std::string_view key) {
  auto found = find_argument(call, key);
  if (!found) return std::unexpected(std::move(found.error()));
  // Absent and null both give an empty optional; a present value of the wrong kind still fails.
  if (!*found || (*found)->is_null()) return std::optional<T>();
  auto value = read_argument<T>(**found);
  if (!value) return error(argument_error(command_name(call.command), key, value.error()));
  return std::optional<T>(std::move(*value));
}

// NOLINTBEGIN(bugprone-macro-parentheses): T is a type, in template arguments, where parentheses cannot go
#define FW_COMMAND_ARGUMENT(T)                                           \
  template Result<T> read_argument<T>(const nlohmann::json&);            \
  template Result<T> required_arg<T>(const PageCall&, std::string_view); \
  template Result<std::optional<T>> optional_arg<T>(const PageCall&, std::string_view);

// One instantiation of all three readers per supported argument type.
FW_COMMAND_ARGUMENT(std::string)
FW_COMMAND_ARGUMENT(bool)
FW_COMMAND_ARGUMENT(std::uint32_t)
FW_COMMAND_ARGUMENT(std::uint64_t)
FW_COMMAND_ARGUMENT(std::int32_t)
FW_COMMAND_ARGUMENT(std::int64_t)
FW_COMMAND_ARGUMENT(double)
FW_COMMAND_ARGUMENT(nlohmann::json)
// NOLINTEND(bugprone-macro-parentheses)

#undef FW_COMMAND_ARGUMENT

}  // namespace fw
