/*
 * Parses JSON text with nlohmann's parser while a callback tracks the keys of each open object. A
 * key repeated within one object is refused, instead of one value silently replacing the other.
 * read_strict_json loads a whole file and hands its text over.
 */
#include "strict_json.h"

#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace codegen {

std::expected<Json, std::string> parse_strict_json(std::string_view text, std::string_view origin) {
  // A repeated key would silently replace the first value; refuse it instead.
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  // One key set per open object on a stack, so the same key in sibling or nested objects is fine;
  // only the first repeat is remembered, and returning true keeps every value.
  auto watch = [&](int, Json::parse_event_t event, Json& value) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(value.get<std::string>()).second &&
            duplicate.empty()) {
          duplicate = value.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  // With exceptions off, a syntax error yields a discarded value instead of a throw; it is checked
  // before the duplicate.
  Json parsed = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::unexpected(std::string(origin) + ": not valid JSON");
  if (!duplicate.empty()) return std::unexpected(std::string(origin) + ": duplicate key \"" + duplicate + "\"");
  return parsed;
}

std::expected<Json, std::string> read_strict_json(const std::filesystem::path& file) {
  // Binary mode keeps the bytes unchanged; an empty file fails later as invalid JSON.
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(file.string() + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return parse_strict_json(text.str(), file.string());
}

}  // namespace codegen
