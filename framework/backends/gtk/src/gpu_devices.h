#pragma once
// Whether this machine offers a GPU to render web pages on.

#include <string>

namespace fw::gtk {

// True when `dev` holds a GPU device this process may open (a DRM render node, or the
// proprietary NVIDIA control device) and LIBGL_ALWAYS_SOFTWARE does not ask for software
// rendering. Without one, OpenGL falls back to a software renderer.
bool has_hardware_renderer(const std::string& dev = "/dev");

}  // namespace fw::gtk
