#pragma once
// The product's icon, drawn by the generators: the default window icon and the desktop
// entry's icons.

#include <array>
#include <cstdint>
#include <vector>

namespace codegen {

inline constexpr int kIconSize = 32;
inline constexpr std::size_t kIconBytes = std::size_t{kIconSize} * kIconSize * 4;

// 32 x 32 RGBA, row by row: a rounded square in the offline page's background colour
// carrying an accent ring. The corner pixels are fully transparent.
std::array<std::uint8_t, kIconBytes> draw_window_icon();

// The same artwork at `size` x `size` pixels, RGBA row by row, for the icon theme.
std::vector<std::uint8_t> draw_icon(int size);

}  // namespace codegen
