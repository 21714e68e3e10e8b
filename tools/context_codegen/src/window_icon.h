#pragma once
// The product's default window icon, drawn once by the generator.

#include <array>
#include <cstdint>

namespace codegen {

inline constexpr int kIconSize = 32;

// 32 x 32 RGBA, row by row: a rounded square in the offline page's background colour
// carrying an accent ring. The corner pixels are fully transparent.
std::array<std::uint8_t, kIconSize * kIconSize * 4> draw_window_icon();

}  // namespace codegen
