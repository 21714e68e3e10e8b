/*
 * Tests two GPU checks: has_hardware_renderer, which looks in a directory standing in for /dev,
 * and should_disable_compositing, which takes that result and reads the environment. Each test
 * runs a table of cases under SCOPED_TRACE and sets or clears environment variables before each
 * call, so the results depend on those steps running in order. Both tests clear every variable
 * they touched before they return.
 */
#include "gpu_devices.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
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
  // The process id in the directory name keeps test processes that run at the same time out of
  // each other's fake device tree.
  const fs::path root = fs::temp_directory_path() / ("gpu-devices-" + std::to_string(::getpid()));
  ::unsetenv("LIBGL_ALWAYS_SOFTWARE");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilt for each case so files from an earlier case don't carry over; "dri" exists even in
    // the "nothing" case, so only the device files decide the result.
    fs::remove_all(root);
    fs::create_directories(root / "dri");
    // Opening and flushing a stream creates an empty file; only whether the path exists is tested.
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

TEST(GpuDevices, CompositingGoesOffOnlyWithoutAGpuAndWhenTheUserChoseNothing) {
  struct Case {
    const char* name;
    bool hardware;
    const char* disable;  // WEBKIT_DISABLE_COMPOSITING_MODE, nullptr: unset
    const char* force;    // WEBKIT_FORCE_COMPOSITING_MODE
    bool disabled;
  };
  const std::vector<Case> cases = {
      {"no GPU, nothing chosen", false, nullptr, nullptr, true},
      {"a GPU", true, nullptr, nullptr, false},
      {"no GPU, the user kept compositing on", false, "0", nullptr, false},
      {"no GPU, the user set it empty", false, "", nullptr, false},
      {"no GPU, the user forced compositing", false, nullptr, "1", false},
      {"a GPU, the user turned compositing off", true, "1", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null value unsets the variable, so each case starts from exactly its own two settings and
    // not the previous case's.
    for (const auto& [variable, value] :
         {std::pair{kDisableCompositingVariable, c.disable}, std::pair{"WEBKIT_FORCE_COMPOSITING_MODE", c.force}}) {
      if (value) {
        ::setenv(variable, value, 1);
      } else {
        ::unsetenv(variable);
      }
    }
    // The table expects true only when there is no hardware and neither variable is set; any value
    // of either, even "" or "1", expects false.
    EXPECT_EQ(should_disable_compositing(c.hardware), c.disabled);
  }
  ::unsetenv(kDisableCompositingVariable);
  ::unsetenv("WEBKIT_FORCE_COMPOSITING_MODE");
}

}  // namespace
}  // namespace fw::gtk
