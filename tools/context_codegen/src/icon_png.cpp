// Writes the product's icon as a PNG of the given size, for the desktop entry's icon theme.
//   icon_png <size> <output.png>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "window_icon.h"

namespace {

// Uses libpng's simplified API with a row stride of four bytes per pixel, so `rgba` must hold size
// times size RGBA pixels. libpng's message is printed on failure, and the image is freed either
// way.
bool write_png(const char* path, int size, const std::vector<std::uint8_t>& rgba) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(size);
  image.height = static_cast<png_uint_32>(size);
  image.format = PNG_FORMAT_RGBA;
  const bool written = png_image_write_to_file(&image, path, 0, rgba.data(), size * 4, nullptr) != 0;
  if (!written) std::fprintf(stderr, "icon_png: %s: %s\n", path, image.message);
  png_image_free(&image);
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: icon_png <size> <output.png>\n", stderr);
    return 2;
  }
  char* end = nullptr;
  const long size = std::strtol(argv[1], &end, 10);
  // `*end` rejects trailing text. An empty argument parses to 0 and fails the range check, so any
  // size outside 16 to 1024 gives exit status 2.
  if (*end != '\0' || size < 16 || size > 1024) {
    std::fprintf(stderr, "icon_png: the size must be a number from 16 to 1024, not \"%s\"\n", argv[1]);
    return 2;
  }
  // Status 1 is kept for a failed write, apart from 2 for bad usage.
  return write_png(argv[2], static_cast<int>(size), codegen::draw_icon(static_cast<int>(size))) ? 0 : 1;
}
