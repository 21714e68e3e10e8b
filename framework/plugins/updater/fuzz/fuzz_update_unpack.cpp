#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "unpack.h"

// Any archive bytes, unpacked into a fresh temporary folder: an error or files that stay inside it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  // One folder, emptied when the run starts: a run that is stopped leaves it behind for the next.
  static const fs::path base = [] {
    const fs::path dir = fs::temp_directory_path() / "fuzz-update-unpack";
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::create_directories(dir);
    return dir;
  }();
  const fs::path target = base / "bundle";
  fs::create_directories(target);
  (void)fw::plugins::updater::unpack_archive(std::string_view(reinterpret_cast<const char*>(data), size), target,
                                             1 << 20);
  // Nothing may appear beside the target folder.
  for (const auto& entry : fs::directory_iterator(base)) {
    if (entry.path() != target) __builtin_trap();
  }
  std::error_code ignored;
  fs::remove_all(target, ignored);
  return 0;
}
