/*
 * Turns stored Brotli streams back into asset bytes and answers CSP hash lookups. get finds the
 * stream by exact path and decodes it afresh on every call. Any stream that is corrupt, cut short
 * or followed by extra bytes comes back as nullopt, just like a missing path. iter hands out the
 * still-compressed bytes in table order.
 */
#include "framework/assets/embedded_table.h"

#include <brotli/decode.h>

#include <memory>

namespace fw {
namespace assets {

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  // The first guess is four times the input plus 64 bytes, and it doubles each time the decoder
  // runs out of room; a 10-byte stream tries 104, then 208, then 416.
  std::size_t chunk = stream.size() * 4 + 64;
  for (;;) {
    const std::size_t used = out.size();
    out.resize(used + chunk);
    std::size_t available_out = chunk;
    // Taken after the resize, since growing out may move its buffer.
    std::uint8_t* next_out = out.data() + used;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.resize(used + chunk - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Success with input left over means extra bytes trail the stream.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        chunk *= 2;
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // all input given: the stream is cut short
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

}  // namespace assets

std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::get(std::string_view path) const {
  const auto* stored = asset_map_.find(path);
  if (!stored) return std::nullopt;
  return assets::brotli_decode(*stored);
}

void EmbeddedAssetTable::iter(
    const std::function<void(std::string_view path, std::span<const std::uint8_t> stored)>& visit) const {
  for (const auto& entry : asset_map_.entries()) visit(entry.path, entry.value);
}

std::vector<CspHash> EmbeddedAssetTable::csp_hashes(std::string_view path) const {
  std::vector<CspHash> hashes(global_csp_hashes_.begin(), global_csp_hashes_.end());
  if (const auto* own = page_csp_hashes_.find(path)) hashes.insert(hashes.end(), own->begin(), own->end());
  return hashes;
}

}  // namespace fw
