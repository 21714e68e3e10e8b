/*
 * Drives an X display through Xlib for end-to-end tests. Display owns the connection opened from
 * DISPLAY and closes it on destruction. find_window walks the window tree from the root for a
 * viewable window with the exact title, and capture, click, icons and request_close act on the
 * window id it returns. Screenshot holds captured pixels as RGB and can locate a colour's centroid
 * or write itself as PNG through gdk-pixbuf. Opening installs a process-wide error handler that
 * ignores errors.
 */
#include <orvane/testing/display.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdlib>
#include <utility>

namespace testing_support {
namespace {

::Display* x(void* display) { return static_cast<::Display*>(display); }

std::optional<std::string> title_of(::Display* display, Window window) {
  char* name = nullptr;
  // XFetchName reads WM_NAME; a window without one yields nothing, and the returned buffer has to
  // be released with XFree.
  if (XFetchName(display, window, &name) && name) {
    std::string title(name);
    XFree(name);
    return title;
  }
  return std::nullopt;
}

std::optional<Window> search(::Display* display, Window root, const std::string& title) {
  Window parent_out, root_out;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, root, &root_out, &parent_out, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  // Depth first: each child is checked, then its subtree is searched before the next sibling, and
  // the loop stops at the first match, so the first match in tree order wins.
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        title_of(display, children[i]) == title)
      found = children[i];
    if (!found) found = search(display, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

std::optional<std::pair<int, int>> Screenshot::centre_of(Rgb colour, int tolerance, int minimum) const {
  long sum_x = 0, sum_y = 0, matched = 0;
  for (int y = 0; y < height; ++y)
    for (int x0 = 0; x0 < width; ++x0) {
      const Rgb p = at(x0, y);
      // Each channel must lie within tolerance on its own: with tolerance 6, (250,4,3) matches
      // (255,0,0), but (250,10,0) does not.
      if (std::abs(p.r - colour.r) <= tolerance && std::abs(p.g - colour.g) <= tolerance &&
          std::abs(p.b - colour.b) <= tolerance) {
        sum_x += x0;
        sum_y += y;
        ++matched;
      }
    }
  if (matched < minimum) return std::nullopt;
  // Integer division truncates: matches at x 10 and 13 give a centre x of 11.
  return std::pair<int, int>(static_cast<int>(sum_x / matched), static_cast<int>(sum_y / matched));
}

bool Screenshot::save_png(const std::string& path) const {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(pixels.size() * 3);
  // Repacks into tightly packed 3-byte pixels, so the row stride passed below is exactly width*3.
  for (const Rgb& p : pixels) rgb.insert(rgb.end(), {p.r, p.g, p.b});
  GdkPixbuf* image =
      gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3, nullptr, nullptr);
  const bool saved = gdk_pixbuf_save(image, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(image);
  return saved;
}

// Windows come and go while a test looks at them; a stale window id is not fatal.
int ignore_error(::Display*, XErrorEvent*) { return 0; }

std::optional<Display> Display::open() {
  // Installed before connecting, replacing Xlib's default handler, which ends the process on an
  // error.
  XSetErrorHandler(ignore_error);
  ::Display* display = XOpenDisplay(nullptr);
  if (!display) return std::nullopt;
  return Display(display);
}

// The moved-from object is left null, so its destructor skips XCloseDisplay.
Display::Display(Display&& other) noexcept : display_(std::exchange(other.display_, nullptr)) {}

Display& Display::operator=(Display&& other) noexcept {
  // Swapping hands this object's old connection to other, which closes it when it is destroyed.
  std::swap(display_, other.display_);
  return *this;
}

Display::~Display() {
  if (display_) XCloseDisplay(x(display_));
}

std::optional<unsigned long> Display::find_window(const std::string& title) const {
  auto found = search(x(display_), DefaultRootWindow(x(display_)), title);
  if (!found) return std::nullopt;
  return static_cast<unsigned long>(*found);
}

Screenshot Display::capture(unsigned long window) const {
  XWindowAttributes attributes;
  // The window's current size decides the capture area, starting at the window's own origin.
  XGetWindowAttributes(x(display_), window, &attributes);
  Screenshot shot;
  XImage* image = XGetImage(x(display_), window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return shot;
  shot.width = attributes.width;
  shot.height = attributes.height;
  shot.pixels.reserve(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height));
  for (int y = 0; y < shot.height; ++y)
    for (int x0 = 0; x0 < shot.width; ++x0) {
      const unsigned long pixel = XGetPixel(image, x0, y);
      // Red, green and blue come from bits 16–23, 8–15 and 0–7 of each pixel value.
      shot.pixels.push_back(Rgb{static_cast<std::uint8_t>((pixel >> 16) & 0xff),
                                static_cast<std::uint8_t>((pixel >> 8) & 0xff),
                                static_cast<std::uint8_t>(pixel & 0xff)});
    }
  XDestroyImage(image);
  return shot;
}

void Display::click(unsigned long window, int x0, int y0) const {
  int root_x = 0, root_y = 0;
  Window child;
  // XTest moves the real pointer in root coordinates, so window coordinates are translated first.
  XTranslateCoordinates(x(display_), window, DefaultRootWindow(x(display_)), x0, y0, &root_x, &root_y, &child);
  // Screen -1 means the current screen; a press followed by a release makes one click, and XFlush
  // sends them at once.
  XTestFakeMotionEvent(x(display_), -1, root_x, root_y, CurrentTime);
  XTestFakeButtonEvent(x(display_), 1, True, CurrentTime);
  XTestFakeButtonEvent(x(display_), 1, False, CurrentTime);
  XFlush(x(display_));
}

std::vector<WindowIcon> Display::icons(unsigned long window) const {
  std::vector<WindowIcon> icons;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(x(display_), "_NET_WM_ICON", False);
  // The length is counted in 32-bit items, so this asks for up to 1<<20 values of type CARDINAL
  // starting at offset 0.
  if (XGetWindowProperty(x(display_), window, property, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &count,
                         &remaining, &data) != Success)
    return icons;
  if (data && format == 32) {
    // Format 32 arrives as longs, one value each.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    // The property is a run of width, height, then width*height pixels: a 2x2 icon takes 2+4 = 6
    // values. Parsing stops at a cut-off header or at a size larger than what is left, and keeps
    // the icons already read.
    for (unsigned long at = 0; at + 2 <= count;) {
      WindowIcon icon{static_cast<int>(values[at]), static_cast<int>(values[at + 1]), {}};
      const unsigned long size = static_cast<unsigned long>(icon.width) * static_cast<unsigned long>(icon.height);
      at += 2;
      if (size > count - at) break;
      for (unsigned long i = 0; i < size; ++i) icon.argb.push_back(static_cast<std::uint32_t>(values[at + i]));
      at += size;
      icons.push_back(std::move(icon));
    }
  }
  if (data) XFree(data);
  return icons;
}

void Display::request_close(unsigned long window) const {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  // A WM_PROTOCOLS client message carrying WM_DELETE_WINDOW is the ICCCM close request; the
  // receiving client decides how to respond.
  event.xclient.message_type = XInternAtom(x(display_), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x(display_), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // Sent with an empty event mask, so it goes to the client that created the window.
  XSendEvent(x(display_), window, False, NoEventMask, &event);
  XFlush(x(display_));
}

}  // namespace testing_support
