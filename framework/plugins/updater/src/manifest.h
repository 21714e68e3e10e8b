#pragma once
// The release manifest the update service answers with, read and validated.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <semver/semver.h>
#include <url/url.h>
#include <nlohmann/json.hpp>

#include <framework/result.h>

namespace fw::plugins::updater {

struct PlatformEntry {
  url::Url url;
  std::string signature;
};

struct Manifest {
  semver::Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // as received; checked as RFC 3339
  // Present when the manifest has "platforms"; the top-level url and signature are then unused.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> download;  // the top-level url and signature, without "platforms"
};

[[nodiscard]] Result<Manifest> read_manifest(const nlohmann::json& json);

// Checks an RFC 3339 date-time ("1985-04-12T23:20:50.52Z"); the error says what is wrong.
[[nodiscard]] Result<> check_rfc3339(std::string_view text);

// The download for the first platform key present, else the "None of the fallback platforms" error.
[[nodiscard]] Result<PlatformEntry> select_download(const Manifest& manifest, const std::vector<std::string>& keys);

// The version text for an endpoint URL: bytes 0x00-0x1F, "+", 0x7F and above 0x7F percent-encoded.
std::string encode_version(std::string_view version);

struct PlatformValues {
  std::string_view current_version;
  std::string_view target;
  std::string_view arch;
  std::string_view bundle_type;
};
// Replaces the four names, first in their percent-encoded path form, then in braces.
std::string substitute_endpoint(std::string text, const PlatformValues& values);

}  // namespace fw::plugins::updater
