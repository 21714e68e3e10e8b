#pragma once
// The one way a JSON document from outside the process is read: a page's message, the
// update service's manifest, a bundle's "bundle.json", the saved window state, a deep-link
// payload. The reader is nlohmann's (iterative), but copying, comparing and writing a
// value recurse once per level, so a document nested too deeply is refused while it is
// read, before any of that can run out of stack. One pass; nothing deeper is ever built.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace fw {

// Deepest nesting of arrays and objects a document may have ("[]" has depth 1). Real
// documents stay below ten, and the page API refuses arguments deeper than one level less
// (the message object takes one); 128 levels of recursion need a few tens of KiB of
// stack, far below what any thread of the process has.
inline constexpr std::size_t kMaxJsonDepth = 128;

struct JsonError {
  // True when the text nests deeper than kMaxJsonDepth; otherwise it is not JSON.
  bool too_deep = false;
  // The reader's own message for text that is not JSON ("[json.exception.parse_error.101]
  // ..."), or one that names the limit.
  std::string message;
};

// The document in `text`, which must be exactly one JSON value (blanks around it allowed).
// `callback` works as nlohmann's parser callback does.
[[nodiscard]] std::expected<nlohmann::json, JsonError> parse_json(
    std::string_view text, const nlohmann::json::parser_callback_t& callback = nullptr);

}  // namespace fw
