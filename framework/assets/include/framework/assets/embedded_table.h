#pragma once
// The asset table embedded in an executable: Brotli-compressed files in a perfect-hash
// map, plus content-security hashes. It refers to static data only, so copying or
// dropping it frees nothing; it is read-only and safe to read from any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "framework/assets.h"
#include "framework/assets/perfect_hash.h"

namespace fw {

class EmbeddedAssetTable final : public Assets {
 public:
  // Path -> one Brotli stream holding the whole file.
  using AssetMap = PerfectHashMap<std::span<const std::uint8_t>>;
  // HTML asset path -> its own content-security hashes.
  using CspMap = PerfectHashMap<std::span<const CspHash>>;

  EmbeddedAssetTable(AssetMap asset_map, std::span<const CspHash> global_csp_hashes, CspMap page_csp_hashes)
      : asset_map_(asset_map), global_csp_hashes_(global_csp_hashes), page_csp_hashes_(page_csp_hashes) {}

  void setup() override {}
  // Decodes into a new buffer on every call; a stream that does not decode counts as absent.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override;
  void iter(
      const std::function<void(std::string_view path, std::span<const std::uint8_t> stored)>& visit) const override;
  std::vector<CspHash> csp_hashes(std::string_view path) const override;

  const AssetMap& asset_map() const { return asset_map_; }
  std::span<const CspHash> global_csp_hashes() const { return global_csp_hashes_; }
  const CspMap& page_csp_hashes() const { return page_csp_hashes_; }

 private:
  AssetMap asset_map_;
  std::span<const CspHash> global_csp_hashes_;
  CspMap page_csp_hashes_;
};

namespace assets {

// The bytes of one complete Brotli stream, or nothing when it is corrupt, truncated or
// followed by extra bytes.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

}  // namespace assets

}  // namespace fw
