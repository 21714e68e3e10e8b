/*
 * Turns the update manifest JSON into a Manifest and works with the results. read_manifest takes
 * the version from `version` or `name` and strips leading 'v's before the semver parse. It reads
 * the optional `notes` and a `pub_date` that check_rfc3339 must accept. It then reads either a
 * `platforms` object of url and signature entries or a single top-level `url` and `signature`.
 * select_download picks the entry for the first matching key. substitute_endpoint fills the
 * placeholders of an endpoint template, with encode_version escaping the version. A field whose
 * value is null counts as absent.
 */
#include "manifest.h"

#include <array>
#include <cstdio>
#include <functional>

namespace fw::plugins::updater {
namespace {

// A value that counts as present: not missing and not null.
const nlohmann::json* field(const nlohmann::json& object, std::string_view key) {
  // A missing key and an explicit null give the same result: nullptr.
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

// `key` only names the field in the error; the value must already have been found.
Result<std::string> string_field(const nlohmann::json& value, std::string_view key) {
  if (!value.is_string()) return error("invalid type for `" + std::string(key) + "`: expected a string");
  return value.get<std::string>();
}

Result<url::Url> url_field(const nlohmann::json& value) {
  auto text = string_field(value, "url");
  if (!text) return error(text.error());
  auto parsed = url::parse(*text);
  // A string that url::parse rejects gives an error that carries the parser's message.
  if (!parsed) return error("invalid value for `url`: " + std::string(parsed.error().message));
  return std::move(*parsed);
}

// Both fields must be present before either is parsed, so a missing signature is reported even
// when the url is malformed.
Result<PlatformEntry> platform_entry(const nlohmann::json& value, const std::string& key) {
  if (!value.is_object()) return error("invalid type for the `platforms` entry `" + key + "`: expected an object");
  const auto* url = field(value, "url");
  if (!url) return error("the `platforms` entry `" + key + "` has no `url` field");
  const auto* signature = field(value, "signature");
  if (!signature) return error("the `platforms` entry `" + key + "` has no `signature` field");
  auto parsed_url = url_field(*url);
  if (!parsed_url) return error(parsed_url.error());
  auto text = string_field(*signature, "signature");
  if (!text) return error(text.error());
  return PlatformEntry{std::move(*parsed_url), std::move(*text)};
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

// Accepts, for example, "2024-02-29T12:30:00.123+05:30" or "2024-01-01 00:00:00z", and rejects
// "2023-02-29T00:00:00Z" because the day is out of range.
Result<> check_rfc3339(std::string_view text) {
  std::size_t at = 0;
  // Reads exactly `count` digits at the shared position `at`, advancing it and accumulating them
  // into `out`.
  auto digits = [&](std::size_t count, int& out) -> Result<> {
    out = 0;
    for (std::size_t i = 0; i < count; ++i, ++at) {
      if (at >= text.size()) return error("premature end of input");
      if (text[at] < '0' || text[at] > '9') return error("invalid character at offset " + std::to_string(at));
      out = out * 10 + (text[at] - '0');
    }
    return {};
  };
  // Consumes one character that must be in `allowed`.
  auto expect = [&](std::string_view allowed) -> Result<> {
    if (at >= text.size()) return error("premature end of input");
    if (allowed.find(text[at]) == std::string_view::npos) {
      return error("invalid character at offset " + std::to_string(at));
    }
    ++at;
    return {};
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The eleven steps run in order and stop at the first failure, so a bad character is reported
  // before any value is range-checked.
  for (const auto& step : std::array<std::function<Result<>()>, 11>{
           [&] { return digits(4, year); }, [&] { return expect("-"); }, [&] { return digits(2, month); },
           [&] { return expect("-"); }, [&] { return digits(2, day); }, [&] { return expect("Tt "); },
           [&] { return digits(2, hour); }, [&] { return expect(":"); }, [&] { return digits(2, minute); },
           [&] { return expect(":"); }, [&] { return digits(2, second); }}) {
    if (auto ok = step(); !ok) return ok;
  }
  static constexpr int days_in_month[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return error("month out of range");
  // February adds one day in leap years: 2024 gives 28 + 1 = 29.
  const int last_day = days_in_month[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
  if (day < 1 || day > last_day) return error("day out of range");
  // No lower checks are needed, because digits() only yields values of zero or more.
  if (hour > 23) return error("hour out of range");
  if (minute > 59) return error("minute out of range");
  if (second > 60) return error("second out of range");  // 60: a leap second
  // A fraction is optional but needs at least one digit: "12:00:00.Z" fails at the 'Z'.
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start)
      return at < text.size() ? error("invalid character at offset " + std::to_string(at))
                              : error("premature end of input");
  }
  // A zone is required: either 'Z'/'z' or a numeric offset.
  if (at >= text.size()) return error("premature end of input");
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else {
    if (auto ok = expect("+-"); !ok) return ok;
    int offset_hour = 0, offset_minute = 0;
    if (auto ok = digits(2, offset_hour); !ok) return ok;
    if (auto ok = expect(":"); !ok) return ok;
    if (auto ok = digits(2, offset_minute); !ok) return ok;
    // Offsets are limited to 23 hours and 59 minutes, e.g. "-23:59".
    if (offset_hour > 23 || offset_minute > 59) return error("offset out of range");
  }
  // Nothing may follow the zone.
  if (at != text.size()) return error("trailing input at offset " + std::to_string(at));
  return {};
}

Result<Manifest> read_manifest(const nlohmann::json& json) {
  if (!json.is_object()) return error("invalid type: the update manifest must be a JSON object");
  Manifest manifest;

  // `contains` counts a null value as present, unlike field(), so a null version fails the string
  // check rather than counting as missing.
  const bool has_version = json.contains("version");
  const bool has_name = json.contains("name");
  if (has_version && has_name) return error("duplicate field `version`");
  if (!has_version && !has_name) return error("missing field `version`");
  auto version_text = string_field(json.at(has_version ? "version" : "name"), "version");
  if (!version_text) return error(version_text.error());
  std::string_view version = *version_text;
  while (version.starts_with('v')) version.remove_prefix(1);
  auto parsed = semver::parse(version);
  if (!parsed) return error(parsed.error());
  manifest.version = std::move(*parsed);

  if (const auto* notes = field(json, "notes")) {
    auto text = string_field(*notes, "notes");
    if (!text) return error(text.error());
    manifest.notes = std::move(*text);
  }
  if (const auto* pub_date = field(json, "pub_date")) {
    auto text = string_field(*pub_date, "pub_date");
    if (!text) return error(text.error());
    if (auto valid = check_rfc3339(*text); !valid) return error("invalid value for `pub_date`: " + valid.error());
    manifest.pub_date = std::move(*text);
  }
  // With platforms present, the top-level url and signature are never read and `download` stays
  // unset.
  if (const auto* platforms = field(json, "platforms")) {
    if (!platforms->is_object()) return error("invalid type for `platforms`: expected an object");
    std::map<std::string, PlatformEntry> entries;
    for (const auto& [key, value] : platforms->items()) {
      auto entry = platform_entry(value, key);
      if (!entry) return error(entry.error());
      entries.emplace(key, std::move(*entry));
    }
    manifest.platforms = std::move(entries);
    return manifest;
  }
  // Without platforms, both top-level fields are required and form the single download.
  const auto* url = field(json, "url");
  if (!url) return error("the `url` field was not set on the updater response");
  const auto* signature = field(json, "signature");
  if (!signature) return error("the `signature` field was not set on the updater response");
  auto parsed_url = url_field(*url);
  if (!parsed_url) return error(parsed_url.error());
  auto text = string_field(*signature, "signature");
  if (!text) return error(text.error());
  manifest.download = PlatformEntry{std::move(*parsed_url), std::move(*text)};
  return manifest;
}

// Keys are tried in order and the first one found wins. With an empty list the error shows "[]".
Result<PlatformEntry> select_download(const Manifest& manifest, const std::vector<std::string>& keys) {
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): read_manifest sets `download` when there are no platforms
  if (!manifest.platforms) return *manifest.download;
  for (const auto& key : keys) {
    if (const auto found = manifest.platforms->find(key); found != manifest.platforms->end()) return found->second;
  }
  std::string list = "[";
  // For keys {"linux-x86_64", "linux"}, list becomes ["linux-x86_64", "linux"].
  for (std::size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
  list += "]";
  return error("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

// Percent-escapes control bytes, '+', DEL and every byte above 0x7F, and leaves other characters
// as they are: "1.0.0+build" becomes "1.0.0%2Bbuild".
std::string encode_version(std::string_view version) {
  std::string out;
  for (const char c : version) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x1F || byte == '+' || byte >= 0x7F) {
      char escaped[4];
      // Four bytes hold '%', two hex digits and the terminator.
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // scanned again and cannot loop.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}
}  // namespace

// Replaces both the percent-encoded and the literal brace forms of each placeholder. Only
// current_version is escaped; target, arch and bundle_type go in as given.
std::string substitute_endpoint(std::string text, const PlatformValues& values) {
  const std::string version = encode_version(values.current_version);
  for (const auto& [open, close] : {std::pair{"%7B%7B", "%7D%7D"}, std::pair{"{{", "}}"}}) {
    replace_all(text, std::string(open) + "current_version" + close, version);
    replace_all(text, std::string(open) + "target" + close, values.target);
    replace_all(text, std::string(open) + "arch" + close, values.arch);
    replace_all(text, std::string(open) + "bundle_type" + close, values.bundle_type);
  }
  return text;
}

}  // namespace fw::plugins::updater
