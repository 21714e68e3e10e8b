/*
 * Parses JSON text through nlohmann's SAX interface, wrapping its DOM builders in DepthLimited so
 * that an array or object nested deeper than kMaxJsonDepth stops the parse. parse_json picks the
 * plain builder or the callback builder, and read runs sax_parse. read then turns the error the
 * handler recorded, or an incomplete read, into a JsonError. Both builders are made with
 * exceptions off, so failures arrive only as false returns.
 */
#include <framework/json.h>

#include <optional>
#include <string>
#include <utility>

namespace fw {
namespace {

using nlohmann::json;

// Builds the value with nlohmann's own handler, refusing the first array or object that
// would lie deeper than the limit; that stops the reader at once.
template <class Dom>
class DepthLimited {
 public:
  template <class... Arguments>
  explicit DepthLimited(Arguments&&... arguments) : dom_(std::forward<Arguments>(arguments)...) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) { return dom_.number_float(value, text); }
  bool string(json::string_t& value) { return dom_.string(value); }
  bool binary(json::binary_t& value) { return dom_.binary(value); }
  bool key(json::string_t& value) { return dom_.key(value); }
  bool start_object(std::size_t size) { return enter() && dom_.start_object(size); }
  bool end_object() {
    // Only reached for a container that enter() admitted, because a refused start stops the
    // parser, so depth_ cannot drop below zero.
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && dom_.start_array(size); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  // Keeps nlohmann's own message; the false return ends sax_parse.
  bool parse_error(std::size_t, const std::string&, const json::exception& failure) {
    error = JsonError{.too_deep = false, .message = failure.what()};
    return false;
  }

  std::optional<JsonError> error;

 private:
  bool enter() {
    // depth_ counts the containers now open. With a limit of 2, [[1]] passes, while [[[1]]] is
    // refused at its third bracket. The error is set before returning false so that read reports
    // too_deep.
    if (++depth_ <= kMaxJsonDepth) return true;
    error = JsonError{.too_deep = true,
                      .message = "the JSON document nests arrays and objects deeper than " +
                                 std::to_string(kMaxJsonDepth) + " levels"};
    return false;
  }

  Dom dom_;
  std::size_t depth_ = 0;
};

template <class Dom>
std::expected<json, JsonError> read(std::string_view text, json& value, DepthLimited<Dom>& handler) {
  const bool read_whole = json::sax_parse(text.begin(), text.end(), &handler);
  // The recorded error is checked first, so a depth or syntax failure keeps its own message rather
  // than the generic one below.
  if (handler.error) return std::unexpected(std::move(*handler.error));
  // Covers a false return from sax_parse when this handler recorded no error.
  if (!read_whole) return std::unexpected(JsonError{.too_deep = false, .message = "not a JSON document"});
  // value is the object the builder filled, since the handler was constructed with a reference to
  // it in parse_json.
  return std::move(value);
}

}  // namespace

std::expected<json, JsonError> parse_json(std::string_view text, const json::parser_callback_t& callback) {
  json value;
  if (!callback) {
    // Without a callback, the plain DOM builder fills value directly and nothing can be discarded.
    DepthLimited<nlohmann::detail::json_sax_dom_parser<json>> handler(value, /*allow_exceptions=*/false);
    return read(text, value, handler);
  }
  DepthLimited<nlohmann::detail::json_sax_dom_callback_parser<json>> handler(value, callback,
                                                                             /*allow_exceptions=*/false);
  auto read_value = read(text, value, handler);
  // As nlohmann's own reader: a document whose callback dropped the top value is null.
  if (read_value && read_value->is_discarded()) *read_value = nullptr;
  return read_value;
}

}  // namespace fw
