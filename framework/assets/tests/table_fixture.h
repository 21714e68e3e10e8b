#pragma once
// Builds an EmbeddedAssetTable at test time from (path, content) pairs, the way the
// generator does, and owns the storage the table refers to.

#include <brotli/encode.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/assets/embedded_table.h"
#include "framework/assets/perfect_hash_builder.h"

namespace fw::assets::testing {

inline std::vector<std::uint8_t> brotli_encode(std::string_view content) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 64);
  std::size_t size = out.size();
  BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, content.size(),
                        reinterpret_cast<const std::uint8_t*>(content.data()), &size, out.data());
  out.resize(size);
  return out;
}

class TableFixture {
 public:
  // Stored bytes may be given raw (to plant a corrupt stream) or compressed from content.
  struct File {
    std::string path;
    std::vector<std::uint8_t> stored;
  };

  static File compressed(std::string path, std::string_view content) {
    return {std::move(path), brotli_encode(content)};
  }

  TableFixture(const TableFixture&) = delete;
  TableFixture& operator=(const TableFixture&) = delete;

  explicit TableFixture(std::vector<File> files) : files_(std::move(files)) {
    std::vector<std::string_view> paths;
    for (const File& file : files_) {
      paths.push_back(file.path);
      entries_.push_back({file.path, std::span<const std::uint8_t>(file.stored)});
    }
    if (auto layout = find_perfect_hash(paths, 7)) {
      hash_key_ = layout->hash_key;
      pairs_ = std::move(layout->pairs);
    }
  }

  EmbeddedAssetTable table(std::span<const CspHash> global = {}, EmbeddedAssetTable::CspMap pages = {}) const {
    return EmbeddedAssetTable(EmbeddedAssetTable::AssetMap(hash_key_, pairs_, entries_), global, pages);
  }

 private:
  std::vector<File> files_;  // fixed after construction: entries_ point into it
  std::vector<PerfectHashEntry<std::span<const std::uint8_t>>> entries_;
  std::uint64_t hash_key_ = 0;
  std::vector<DisplacementPair> pairs_;
};

}  // namespace fw::assets::testing
