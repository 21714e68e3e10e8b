#pragma once
// The asset protocol's answer to one request, shared by every backend: path
// normalisation, the fallback lookups, and the 200 / 500 responses.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.h"

namespace fw {

// Where the asset protocol serves the embedded files; pages loaded from there count as local
// callers of the access check.
inline constexpr std::string_view kAssetScheme = "shell";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kAssetOrigin = "shell://localhost";
static_assert(kAssetOrigin.size() == kAssetScheme.size() + 3 + kAssetHost.size() &&
              kAssetOrigin.starts_with(kAssetScheme) && kAssetOrigin.ends_with(kAssetHost));

struct AssetResponse {
  int status;
  std::string content_type;
  std::vector<std::uint8_t> body;
};

// Answers a request for `url_or_path`: a full URL under the asset origin
// ("shell://localhost/offline.html?x") or the text after the origin ("/offline.html?x").
// Every input gets an answer: the file with status 200, or status 500 "asset not found".
AssetResponse serve_asset(const Assets& assets, std::string_view url_or_path);

namespace assets {

// The path the lookups start from: no query or fragment, one trailing "/" removed,
// percent-decoded (invalid UTF-8 becomes U+FFFD), one leading "/" removed, "" -> "index.html".
std::string normalize_asset_path(std::string_view url_or_path);

// The content type served for the file found at `asset_path`.
std::string_view content_type_for(std::string_view asset_path);

}  // namespace assets

}  // namespace fw
