#include "gpu_devices.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fw::gtk {
namespace {

namespace fs = std::filesystem;

TEST(GpuDevices, AUsableRenderNodeOrNvidiaDeviceIsAHardwareRenderer) {
  struct Case {
    const char* name;
    std::vector<std::string> devices;  // files under the fake /dev
    bool hardware;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, false},
      {"a render node", {"dri/renderD128"}, true},
      {"display nodes only", {"dri/card0"}, false},
      {"the NVIDIA control device", {"nvidiactl"}, true},
  };
  const fs::path root = fs::temp_directory_path() / ("gpu-devices-" + std::to_string(::getpid()));
  ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    fs::create_directories(root / "dri");
    for (const auto& device : c.devices) std::ofstream(root / device).flush();
    EXPECT_EQ(has_hardware_renderer(root.string()), c.hardware);
  }

  // Software rendering asked for wins over any device.
  fs::remove_all(root);
  fs::create_directories(root / "dri");
  std::ofstream(root / "dri/renderD128").flush();
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  EXPECT_FALSE(has_hardware_renderer(root.string()));
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "0", 1);
  EXPECT_TRUE(has_hardware_renderer(root.string()));
  ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
  fs::remove_all(root);
}

}  // namespace
}  // namespace fw::gtk
