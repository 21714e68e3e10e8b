/*
 * Answers an asset request given as a URL or a path. normalize_asset_path strips any scheme and
 * authority, the query, the fragment and one trailing slash, then percent-decodes and repairs
 * invalid UTF-8. It then drops one leading slash, and an empty result becomes index.html.
 * serve_asset tries the exact path, the path plus .html, the path's index.html and the root
 * index.html. It answers 200 with a type taken from the matched name, or 500 with a plain-text
 * message.
 */
#include "framework/assets/serve.h"

#include <array>
#include <utility>

#include <url/url.h>

namespace fw {
namespace assets {
namespace {

// The text after the origin, when the input carries a scheme and authority.
std::string_view after_origin(std::string_view text) {
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || text.find_first_of("/?#") < scheme_end) return text;
  const std::size_t authority = scheme_end + 3;
  const std::size_t path = text.find_first_of("/?#", authority);
  return path == std::string_view::npos ? std::string_view{} : text.substr(path);
}

}  // namespace

std::string normalize_asset_path(std::string_view url_or_path) {
  std::string_view path = after_origin(url_or_path);
  path = path.substr(0, path.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = url::utf8_with_replacement(url::percent_decode(path));
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";
  return decoded;
}

std::string_view content_type_for(std::string_view asset_path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kByExtension{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".css", "text/css"},
      {".js", "application/javascript"},
      {".mjs", "application/javascript"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
  }};
  const std::size_t slash = asset_path.rfind('/');
  // Only the last segment counts, so the dot in "/assets.d/README" is ignored; the extension match
  // is exact and case-sensitive.
  const std::string_view name = slash == std::string_view::npos ? asset_path : asset_path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    for (const auto& [extension, type] : kByExtension)
      if (name.substr(dot) == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace assets

AssetResponse serve_asset(const Assets& assets, std::string_view url_or_path) {
  const std::string path = assets::normalize_asset_path(url_or_path);
  const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                              std::string("/index.html")};
  for (const std::string& candidate : candidates) {
    // A stream that fails to decode is skipped like a missing one.
    if (auto body = assets.get(candidate)) {
      return {200, std::string(assets::content_type_for(candidate)), std::move(*body)};
    }
  }
  const std::string message = "asset not found: " + path;
  return {500, "text/plain", std::vector<std::uint8_t>(message.begin(), message.end())};
}

}  // namespace fw
