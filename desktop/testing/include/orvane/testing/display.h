#pragma once
// What a person does with a window on an X display, for end-to-end tests: find it,
// look at it, click in it, close it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct Rgb {
  std::uint8_t r, g, b;
};

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;  // row by row

  Rgb at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
  // Centre of the pixels within `tolerance` of `colour`, if at least `minimum` match.
  std::optional<std::pair<int, int>> centre_of(Rgb colour, int tolerance = 6, int minimum = 50) const;
  bool save_png(const std::string& path) const;
};

// One icon a window offers the task switcher: pixels row by row as 0xAARRGGBB.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
};

class Display {
 public:
  // Opens the display named by DISPLAY; nothing when there is none.
  static std::optional<Display> open();
  Display(Display&& other) noexcept;
  Display& operator=(Display&& other) noexcept;
  ~Display();

  // The top-level window whose title is `title`, if mapped.
  std::optional<unsigned long> find_window(const std::string& title) const;
  Screenshot capture(unsigned long window) const;
  // A primary-button click at window coordinates.
  void click(unsigned long window, int x, int y) const;
  // The window's icons (_NET_WM_ICON), in the order it gives them.
  std::vector<WindowIcon> icons(unsigned long window) const;
  // Asks the window to close, as a window manager's close button does.
  void request_close(unsigned long window) const;

 private:
  explicit Display(void* display) : display_(display) {}
  void* display_;
};

}  // namespace testing_support
