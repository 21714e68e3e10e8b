#pragma once
// Byte-level decoding for request paths.

#include <string>
#include <string_view>

namespace fw::assets {

// "%XX" -> byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// The bytes as UTF-8 text, each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace fw::assets
