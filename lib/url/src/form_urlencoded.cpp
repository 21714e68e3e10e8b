/*
 * Decodes and encodes application/x-www-form-urlencoded text. parse_form_urlencoded splits the
 * input into name/value pairs and decodes each half with decode_form_urlencoded_component.
 * serialize_form_urlencoded percent-encodes each half and joins the results with '=' and '&'.
 */
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal.h"
#include "url/url.h"

namespace url {

std::string decode_form_urlencoded_component(std::string_view text) {
  // The input is copied only when it holds a '+', so text without one is decoded straight from the
  // caller's view.
  std::string plus_as_blank;
  if (text.find('+') != std::string_view::npos) {
    plus_as_blank.assign(text);
    for (char& c : plus_as_blank) {
      if (c == '+') c = ' ';
    }
    text = plus_as_blank;
  }
  std::string bytes;
  bytes.reserve(text.size());
  detail::append_percent_decoded(bytes, text);
  if (detail::is_valid_utf8(bytes)) return bytes;
  return utf8_with_replacement(bytes);
}

std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
  std::vector<std::pair<std::string, std::string>> output;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view piece = input.substr(start, end - start);
    // Empty pieces, such as the one in "a=1&&b" or after a trailing '&', add no pair. That input
    // gives ("a","1") and ("b",""), because a piece without '=' has an empty value.
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      const std::string_view name = piece.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      output.emplace_back(decode_form_urlencoded_component(name), decode_form_urlencoded_component(value));
    }
    start = end + 1;
  }
  return output;
}

std::string serialize_form_urlencoded(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string output;
  for (const auto& [name, value] : pairs) {
    // The '=' is always written, so the output is non-empty after the first pair and '&' goes only
    // between pairs, even when both halves are empty.
    if (!output.empty()) output.push_back('&');
    output += percent_encode(name, PercentEncodeSet::FormUrlencoded);
    output.push_back('=');
    output += percent_encode(value, PercentEncodeSet::FormUrlencoded);
  }
  return output;
}

}  // namespace url
