#pragma once
// Puts an unpacked release in place of the running bundle without a moment with no
// application at the bundle path.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include <framework/plugins/updater.h>
#include <framework/result.h>

#include "unpack.h"

namespace fw::plugins::updater {

inline constexpr std::string_view kBackupPrefix = "orvane-old-bundle";  // 17 characters each
inline constexpr std::string_view kNewBundlePrefix = "orvane-new-bundle";
inline constexpr std::string_view kMoveFailedMessage = "Failed to move the new app into place";

// The renames of the swap; 0 or the errno. Tests stand in for the file system here.
class FileMoves {
 public:
  virtual ~FileMoves() = default;
  // renameat2(RENAME_EXCHANGE).
  virtual int exchange(const std::filesystem::path& a, const std::filesystem::path& b);
  virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to);
};

struct InstallSteps {
  FileMoves* moves = nullptr;        // nullptr: the real file system
  PrivilegedMover* mover = nullptr;  // nullptr: no administrator step (the move fails)
  // Runs the administrator step on the main thread and waits; nullptr: on this thread.
  std::function<Result<>(std::function<Result<>()>)> on_main_thread{};
  std::uint64_t max_unpacked_bytes{kMaxUnpackedBytes};
};

Result<> install_bundle(std::string_view archive, const std::filesystem::path& bundle, const InstallSteps& steps);

// The script that `pkexec_mover` runs as "/bin/sh -c SCRIPT orvane-update NEW BUNDLE".
std::string_view privileged_move_script();
// The same mover with another launcher in front of /bin/sh (tests: none at all).
std::shared_ptr<PrivilegedMover> command_mover(std::vector<std::string> launcher);

}  // namespace fw::plugins::updater
