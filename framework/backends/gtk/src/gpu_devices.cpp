#include "gpu_devices.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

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

}  // namespace fw::gtk
