#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "install.h"
#include "unpack.h"

// Any archive bytes, unpacked into a fresh temporary folder: an error or files that stay inside
// it, none with a set-user-id, set-group-id, sticky or group/other write bit; then the check of
// the new bundle, which only answers.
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
  const auto unpacked = fw::plugins::updater::unpack_archive(
      std::string_view(reinterpret_cast<const char*>(data), size), target, 1 << 20);
  if (unpacked) {
    std::error_code failed;
    for (auto it = fs::recursive_directory_iterator(target, failed);
         !failed && it != fs::recursive_directory_iterator(); it.increment(failed)) {
      struct stat info {};
      if (::lstat(it->path().c_str(), &info) == 0 && !S_ISLNK(info.st_mode) && (info.st_mode & 07022) != 0)
        __builtin_trap();
    }
    (void)fw::plugins::updater::check_new_bundle(target, "com.orvane.desktop");
  }
  // Nothing may appear beside the target folder.
  for (const auto& entry : fs::directory_iterator(base)) {
    if (entry.path() != target) __builtin_trap();
  }
  std::error_code ignored;
  fs::remove_all(target, ignored);
  return 0;
}
