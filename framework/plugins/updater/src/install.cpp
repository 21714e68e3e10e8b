#include "install.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <framework/process.h>

extern char** environ;

namespace fw::plugins::updater {
namespace fs = std::filesystem;
namespace {

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

bool is_permission_error(int code) { return code == EACCES || code == EPERM; }
bool is_unsupported(int code) { return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP; }

// The working directories of one install, each locked while it lives so that the leftover
// sweep of another process passes it by. They go when the install ends, except a folder that
// keeps the only copy of the old bundle.
class WorkingDirs {
 public:
  WorkingDirs() = default;
  WorkingDirs(const WorkingDirs&) = delete;
  WorkingDirs& operator=(const WorkingDirs&) = delete;
  ~WorkingDirs() {
    std::error_code ignored;
    for (const auto& dir : dirs_) {
      if (!dir.kept) fs::remove_all(dir.path, ignored);
      ::close(dir.lock);
    }
  }

  // A fresh directory (mode 0700) named by `prefix` and six random characters.
  Result<fs::path> make(const fs::path& parent, std::string_view prefix, int& failure) {
    std::string pattern = (parent / prefix).string() + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      failure = errno;
      return error(pattern.substr(0, pattern.size() - 6) + "...: " + errno_text(failure));
    }
    const int lock = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    dirs_.push_back({fs::path(pattern), lock, false});
    return fs::path(pattern);
  }

  void keep(const fs::path& dir) {
    for (auto& held : dirs_)
      if (held.path == dir) held.kept = true;
  }

 private:
  struct Held {
    fs::path path;
    int lock;
    bool kept;
  };
  std::vector<Held> dirs_;
};

// Unpacks into `directory`, checks the result and gives it the old bundle's permission bits
// (without the unsafe ones) rather than mkdtemp's 0700.
Result<> stage_bundle(std::string_view archive, const fs::path& directory, const fs::path& bundle,
                      const InstallSteps& steps) {
  if (auto unpacked = unpack_archive(archive, directory, steps.max_unpacked_bytes); !unpacked) return unpacked;
  if (auto usable = check_new_bundle(directory, steps.identifier); !usable) return usable;
  struct stat old_mode {};
  const mode_t mode = ::stat(bundle.c_str(), &old_mode) == 0 ? (old_mode.st_mode & 0755) | 0700 : 0755;
  if (::chmod(directory.c_str(), mode) != 0) return error(directory.string() + ": " + errno_text(errno));
  return {};
}

Result<> write_private_file(const fs::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return error(file.string() + ": " + errno_text(errno));
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int failed = written < 0 ? errno : EIO;
      ::close(fd);
      return error(file.string() + ": " + errno_text(failed));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0) return error(file.string() + ": " + errno_text(errno));
  return {};
}

// The administrator step: the archive goes, as a file in a private folder, to the installer,
// which verifies and unpacks it again itself. `checked`: the new bundle was already staged
// and found usable; otherwise it is checked here first, so that no password is asked for
// an archive that cannot install.
Result<> privileged_step(std::string_view archive, const fs::path& bundle, const InstallSteps& steps, bool checked,
                         WorkingDirs& working) {
  if (steps.mover == nullptr) return error(std::string(kMoveFailedMessage));
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return error("no usable temporary folder: " + ec.message());
  int failure = 0;
  auto hand_off = working.make(temp, kNewBundlePrefix, failure);
  if (!hand_off) return error(hand_off.error());
  if (!checked) {
    const fs::path preview = *hand_off / "bundle";
    if (::mkdir(preview.c_str(), 0700) != 0) return error(preview.string() + ": " + errno_text(errno));
    if (auto staged = stage_bundle(archive, preview, bundle, steps); !staged) return staged;
  }
  const fs::path file = *hand_off / "update.tar.gz";
  if (auto written = write_private_file(file, archive); !written) return written;
  auto step = [&]() -> Result<> { return steps.mover->install_release(file, steps.signature, bundle); };
  Result<> moved = steps.on_main_thread ? steps.on_main_thread(step) : step();
  if (!moved) return error(std::string(kMoveFailedMessage));
  return {};
}

// Swaps the staged `fresh` in. true: done; false: refused for lack of permission, nothing changed.
Result<bool> swap_in(const fs::path& fresh, const fs::path& bundle, FileMoves& moves, WorkingDirs& working) {
  const int exchanged = moves.exchange(fresh, bundle);
  if (exchanged == 0) return true;  // the old bundle now sits in `fresh` and goes with it
  if (is_permission_error(exchanged)) return false;
  if (!is_unsupported(exchanged)) return error(bundle.string() + ": " + errno_text(exchanged));

  int failure = 0;
  auto backup = working.make(bundle.parent_path(), kBackupPrefix, failure);
  if (!backup) {
    if (is_permission_error(failure)) return false;
    return error(backup.error());
  }
  const fs::path aside = *backup / "current_app";
  if (const int first = moves.rename(bundle, aside); first != 0) {
    if (is_permission_error(first)) return false;
    return error(bundle.string() + ": " + errno_text(first));
  }
  if (const int second = moves.rename(fresh, bundle); second != 0) {
    // Never leave the bundle path empty: the old bundle goes back, and if it cannot, its
    // folder is the only copy left and stays.
    if (const int back = moves.rename(aside, bundle); back != 0) {
      working.keep(*backup);
      return error(bundle.string() + ": " + errno_text(second) + "; the old bundle could not be put back (" +
                   errno_text(back) + ") and is kept in " + aside.string());
    }
    return error(bundle.string() + ": " + errno_text(second));
  }
  return true;
}

bool is_working_dir_name(std::string_view name) {
  if (name.size() != kBackupPrefix.size() + 6) return false;
  if (!name.starts_with(kBackupPrefix) && !name.starts_with(kNewBundlePrefix)) return false;
  for (const char c : name.substr(kBackupPrefix.size())) {
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alphanumeric) return false;
  }
  return true;
}

}  // namespace

int FileMoves::exchange(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int FileMoves::rename(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

Result<> check_new_bundle(const fs::path& directory, std::string_view identifier) {
  const auto unusable = [](const std::string& why) { return error("the update holds no usable bundle: " + why); };
  struct stat info {};
  const fs::path manifest = directory / "bundle.json";
  if (::lstat(manifest.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    return unusable("bundle.json is not a regular file");
  auto executable = fw::read_bundle_executable(directory, identifier);
  if (!executable) return unusable(executable.error());
  const fs::path program = directory / *executable;
  if (::lstat(program.c_str(), &info) != 0) return unusable("its executable " + *executable + " is missing");
  if (!S_ISREG(info.st_mode)) return unusable("its executable " + *executable + " is not a regular file");
  if ((info.st_mode & S_IXUSR) == 0) return unusable("its executable " + *executable + " is not executable");
  return {};
}

Result<> install_bundle(std::string_view archive, const fs::path& bundle, const InstallSteps& steps) {
  FileMoves real;
  FileMoves& moves = steps.moves ? *steps.moves : real;
  WorkingDirs working;

  // Beside the bundle, so the renames stay on one file system. A folder the user may not
  // write takes the administrator step, which unpacks and checks the archive itself.
  int failure = 0;
  auto fresh = working.make(bundle.parent_path(), kNewBundlePrefix, failure);
  if (!fresh) {
    if (!is_permission_error(failure)) return error(fresh.error());
    if (auto moved = privileged_step(archive, bundle, steps, false, working); !moved) return moved;
  } else {
    if (auto staged = stage_bundle(archive, *fresh, bundle, steps); !staged) return staged;
    auto swapped = swap_in(*fresh, bundle, moves, working);
    if (!swapped) return error(swapped.error());
    if (!*swapped) {
      if (auto moved = privileged_step(archive, bundle, steps, true, working); !moved) return moved;
    }
  }
  ::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);  // like touch; the result does not matter
  return {};
}

void remove_leftover_working_dirs(const fs::path& bundle, std::string_view identifier, bool temporary_folder_too) {
  std::vector<fs::path> folders{bundle.parent_path()};
  std::error_code ec;
  if (const fs::path temp = temporary_folder_too ? fs::temp_directory_path(ec) : fs::path();
      !ec && !temp.empty() && temp != folders.front())
    folders.push_back(temp);
  const bool bundle_in_place = fw::read_bundle_executable(bundle, identifier).has_value();
  for (const fs::path& folder : folders) {
    if (::access(folder.c_str(), W_OK | X_OK) != 0) continue;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path dir = it->path();
      const std::string name = dir.filename().string();
      if (!is_working_dir_name(name) || dir == bundle) continue;
      // Directories only, never through a link; ours; not held by an install that still runs.
      const int lock = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (lock < 0) continue;
      struct stat info {};
      const bool ours = ::fstat(lock, &info) == 0 && info.st_uid == ::geteuid();
      const bool free = ours && ::flock(lock, LOCK_EX | LOCK_NB) == 0;
      const bool only_copy = name.starts_with(kBackupPrefix) && !bundle_in_place &&
                             ::faccessat(lock, "current_app", F_OK, AT_SYMLINK_NOFOLLOW) == 0;
      if (free && !only_copy) {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
      }
      ::close(lock);
    }
    ec.clear();
  }
}

namespace {

class CommandMover final : public PrivilegedMover {
 public:
  explicit CommandMover(std::vector<std::string> launcher) : launcher_(std::move(launcher)) {}

  Result<> install_release(const fs::path& archive, std::string_view signature, const fs::path& bundle) override {
    std::vector<std::string> argv = launcher_;
    argv.insert(argv.end(), {(bundle / kInstallerName).string(), archive.string(), std::string(signature)});
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (const int spawned = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ); spawned != 0) {
      return error(args[0] + std::string(": ") + errno_text(spawned));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return error("waitpid: " + errno_text(errno));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return error(std::string(kMoveFailedMessage));
    return {};
  }

 private:
  std::vector<std::string> launcher_;
};

}  // namespace

std::shared_ptr<PrivilegedMover> command_mover(std::vector<std::string> launcher) {
  return std::make_shared<CommandMover>(std::move(launcher));
}

std::shared_ptr<PrivilegedMover> pkexec_mover() { return command_mover({"pkexec"}); }

}  // namespace fw::plugins::updater
