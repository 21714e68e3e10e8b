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

constexpr double kCornerRadius = 7.0;
constexpr double kRingOuter = 10.0;
constexpr double kRingInner = 6.0;
constexpr int kSamples = 4;  // per axis, for smooth edges

bool inside_rounded_square(double x, double y) {
  const double cx = std::clamp(x, kCornerRadius, kIconSize - kCornerRadius);
  const double cy = std::clamp(y, kCornerRadius, kIconSize - kCornerRadius);
  return std::hypot(x - cx, y - cy) <= kCornerRadius;
}

bool inside_ring(double x, double y) {
  const double d = std::hypot(x - kIconSize / 2.0, y - kIconSize / 2.0);
  return d <= kRingOuter && d >= kRingInner;
}

}  // namespace

std::array<std::uint8_t, kIconSize * kIconSize * 4> draw_window_icon() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> pixels{};
  for (int row = 0; row < kIconSize; ++row) {
    for (int column = 0; column < kIconSize; ++column) {
      int covered = 0;
      int accent = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = column + (sx + 0.5) / kSamples;
          const double y = row + (sy + 0.5) / kSamples;
          if (!inside_rounded_square(x, y)) continue;
          ++covered;
          if (inside_ring(x, y)) ++accent;
        }
      }
      auto* pixel = &pixels[static_cast<std::size_t>((row * kIconSize + column) * 4)];
      if (covered == 0) continue;  // transparent black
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

}  // namespace codegen
