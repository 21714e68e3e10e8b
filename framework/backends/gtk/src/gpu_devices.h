#pragma once
// Whether this machine offers a GPU to render web pages on, and what the web engine's
// environment should say when it does not.

#include <string>

namespace fw::gtk {

// True when `dev` holds a GPU device this process may open (a DRM render node, or the
// proprietary NVIDIA control device) and LIBGL_ALWAYS_SOFTWARE does not ask for software
// rendering. Without one, OpenGL falls back to a software renderer.
bool has_hardware_renderer(const std::string& dev = "/dev");

// The web engine's switch that turns compositing off for the whole process and the web
// processes it starts.
inline constexpr const char* kDisableCompositingVariable = "WEBKIT_DISABLE_COMPOSITING_MODE";

// Whether to set that switch: only without a hardware renderer, and never when the user
// chose either way (the switch itself or its opposite, WEBKIT_FORCE_COMPOSITING_MODE, set
// to any value).
bool should_disable_compositing(bool hardware_renderer);

}  // namespace fw::gtk
