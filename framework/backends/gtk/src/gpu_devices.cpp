#include "gpu_devices.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <framework/backends/gtk.h>

namespace fw::gtk {

bool has_hardware_renderer(const std::string& dev) {
  if (const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
      software && *software && std::string_view(software) != "0") {
    return false;
  }
  auto usable = [](const std::filesystem::path& device) { return ::access(device.c_str(), R_OK | W_OK) == 0; };
  if (usable(std::filesystem::path(dev) / "nvidiactl")) return true;
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(dev) / "dri", failed)) {
    if (entry.path().filename().string().starts_with("renderD") && usable(entry.path())) return true;
  }
  return false;
}

bool should_disable_compositing(bool hardware_renderer) {
  if (hardware_renderer) return false;
  return std::getenv(kDisableCompositingVariable) == nullptr && std::getenv("WEBKIT_FORCE_COMPOSITING_MODE") == nullptr;
}

void prepare_process_environment() {
  // The hardware-acceleration policy "never" alone leaves the engine setting up its GL
  // display on the software renderer before it starts the network and web processes;
  // with the switch it does that after they are started.
  if (should_disable_compositing(has_hardware_renderer())) ::setenv(kDisableCompositingVariable, "1", 0);
}

}  // namespace fw::gtk
