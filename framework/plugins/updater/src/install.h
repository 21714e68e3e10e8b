#pragma once
// Puts an unpacked release in place of the running bundle without a moment with no
// application at the bundle path.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <framework/plugins/updater.h>
#include <framework/result.h>

#include "unpack.h"

namespace fw::plugins::updater {

inline constexpr std::string_view kBackupPrefix = "orvane-old-bundle";  // 17 characters each
inline constexpr std::string_view kNewBundlePrefix = "orvane-new-bundle";
inline constexpr std::string_view kMoveFailedMessage = "Failed to move the new app into place";
// The administrator step's program, in the bundle beside the executable (see CMakeLists.txt).
inline constexpr std::string_view kInstallerName = "orvane-install-update";
inline constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t{512} << 20;  // the download's bound

// The renames of the swap; 0 or the errno. Tests stand in for the file system here.
class FileMoves {
 public:
  virtual ~FileMoves() = default;
  // renameat2(RENAME_EXCHANGE).
  virtual int exchange(const std::filesystem::path& a, const std::filesystem::path& b);
  virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to);
};

struct InstallSteps {
  std::string identifier{};          // the application the new bundle's bundle.json must name
  std::string signature{};           // the archive's signature text, for the administrator step
  FileMoves* moves = nullptr;        // nullptr: the real file system
  PrivilegedMover* mover = nullptr;  // nullptr: no administrator step (the move fails)
  // Runs the administrator step on the main thread and waits; nullptr: on this thread.
  std::function<Result<>(std::function<Result<>()>)> on_main_thread{};
  std::uint64_t max_unpacked_bytes{kMaxUnpackedBytes};
};

// Unpacks verified bytes beside `bundle`, checks the new bundle and swaps it in; a folder the
// user may not write goes to the administrator step. Whatever fails, `bundle` keeps a
// complete application: the old one, or, when it could not be put back, the error names the
// folder that keeps it.
[[nodiscard]] Result<> install_bundle(std::string_view archive, const std::filesystem::path& bundle,
                                      const InstallSteps& steps);

// The new bundle unpacked in `directory` is usable: a regular bundle.json that names
// `identifier` and an executable that is a regular, executable file beside it.
[[nodiscard]] Result<> check_new_bundle(const std::filesystem::path& directory, std::string_view identifier);

// Removes the working folders that a stopped or failed install left beside `bundle` and, with
// `temporary_folder_too`, in the temporary folder: directories named by one of the two
// prefixes and six characters, owned by this user, that no running install holds. An old
// bundle kept because it could not be put back stays while `bundle` holds no bundle of
// `identifier`.
void remove_leftover_working_dirs(const std::filesystem::path& bundle, std::string_view identifier,
                                  bool temporary_folder_too = true);

// The mover that starts "<bundle>/orvane-install-update ARCHIVE SIGNATURE" behind `launcher`
// (`pkexec_mover`: pkexec; tests: none at all).
std::shared_ptr<PrivilegedMover> command_mover(std::vector<std::string> launcher);

}  // namespace fw::plugins::updater
