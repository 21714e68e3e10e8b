/*
 * Rasterises one icon at any pixel size. Each pixel is sampled on a 4 x 4 grid in 32-unit artwork
 * space. The share of samples inside the rounded square gives alpha, and the share of those inside
 * the ring blends the background colour toward the accent colour. draw_window_icon is draw_icon at
 * 32 pixels, copied into a fixed array.
 */
#include "window_icon.h"

#include <algorithm>
#include <cmath>

namespace codegen {
namespace {

struct Colour {
  double r, g, b;
};
constexpr Colour kBackground{0xf7, 0xf7, 0xf4};
constexpr Colour kAccent{0xf5, 0x4e, 0x00};

// Geometry at the 32-pixel size; other sizes scale it.
constexpr double kCornerRadius = 7.0;
constexpr double kRingOuter = 10.0;
constexpr double kRingInner = 6.0;
constexpr int kSamples = 4;  // per axis, for smooth edges

// (x, y) in 32-pixel units.
bool inside_rounded_square(double x, double y) {
  // Clamping to the inner square [7, 25] finds its nearest point, and anything within 7 units of
  // that point is inside. Corner sample (0.125, 0.125) clamps to (7, 7), about 9.7 away, so it is
  // outside.
  const double cx = std::clamp(x, kCornerRadius, kIconSize - kCornerRadius);
  const double cy = std::clamp(y, kCornerRadius, kIconSize - kCornerRadius);
  return std::hypot(x - cx, y - cy) <= kCornerRadius;
}

bool inside_ring(double x, double y) {
  // A ring of width 4 around the centre (16, 16): distances 6 to 10, both ends included.
  const double d = std::hypot(x - kIconSize / 2.0, y - kIconSize / 2.0);
  return d <= kRingOuter && d >= kRingInner;
}

}  // namespace

std::vector<std::uint8_t> draw_icon(int size) {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
  // Artwork units per pixel: 0.5 at 64 pixels, so pixel 8 covers units 4 to 4.5.
  const double unit = static_cast<double>(kIconSize) / size;
  for (int row = 0; row < size; ++row) {
    for (int column = 0; column < size; ++column) {
      int covered = 0;
      int accent = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = (column + (sx + 0.5) / kSamples) * unit;
          const double y = (row + (sy + 0.5) / kSamples) * unit;
          if (!inside_rounded_square(x, y)) continue;
          ++covered;
          if (inside_ring(x, y)) ++accent;
        }
      }
      auto* pixel = &pixels[static_cast<std::size_t>(row * size + column) * 4];
      // Pixels with no covered sample stay zero in every channel.
      if (covered == 0) continue;  // transparent black
      // Colour is not scaled by coverage, so an edge pixel keeps full colour with partial alpha.
      const double mix = static_cast<double>(accent) / covered;
      auto channel = [mix](double background, double fore) {
        return static_cast<std::uint8_t>(std::lround(background + (fore - background) * mix));
      };
      pixel[0] = channel(kBackground.r, kAccent.r);
      pixel[1] = channel(kBackground.g, kAccent.g);
      pixel[2] = channel(kBackground.b, kAccent.b);
      pixel[3] = static_cast<std::uint8_t>(std::lround(255.0 * covered / (kSamples * kSamples)));
    }
  }
  return pixels;
}

std::array<std::uint8_t, kIconBytes> draw_window_icon() {
  const std::vector<std::uint8_t> drawn = draw_icon(kIconSize);
  std::array<std::uint8_t, kIconBytes> pixels{};
  std::copy(drawn.begin(), drawn.end(), pixels.begin());
  return pixels;
}

}  // namespace codegen
