#include "install.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

extern char** environ;

namespace fw::plugins::updater {
namespace fs = std::filesystem;
namespace {

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// A fresh directory named by `prefix` and six random characters.
Result<fs::path> make_working_dir(const fs::path& parent, std::string_view prefix, int& failure) {
  std::string pattern = (parent / prefix).string() + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    failure = errno;
    return error(pattern.substr(0, pattern.size() - 6) + "...: " + errno_text(errno));
  }
  return fs::path(pattern);
}

bool is_permission_error(int code) { return code == EACCES || code == EPERM; }
bool is_unsupported(int code) { return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP; }

class WorkingDirs {
 public:
  ~WorkingDirs() {
    std::error_code ignored;
    for (const auto& dir : dirs_) fs::remove_all(dir, ignored);
  }
  void add(fs::path dir) { dirs_.push_back(std::move(dir)); }

 private:
  std::vector<fs::path> dirs_;
};

Result<> privileged_step(const fs::path& new_bundle, const fs::path& bundle, const InstallSteps& steps) {
  if (steps.mover == nullptr) return error(std::string(kMoveFailedMessage));
  auto step = [&]() -> Result<> { return steps.mover->move_into_place(new_bundle, bundle); };
  Result<> moved = steps.on_main_thread ? steps.on_main_thread(step) : step();
  if (!moved) return error(std::string(kMoveFailedMessage));
  return {};
}

}  // namespace

int FileMoves::exchange(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int FileMoves::rename(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

Result<> install_bundle(std::string_view archive, const fs::path& bundle, const InstallSteps& steps) {
  FileMoves real;
  FileMoves& moves = steps.moves ? *steps.moves : real;
  const fs::path parent = bundle.parent_path();
  WorkingDirs cleanup;

  // Beside the bundle, so the renames stay on one file system. A folder the user may not write
  // takes the administrator step anyway; its working directories then go to the temporary folder.
  int failure = 0;
  auto backup = make_working_dir(parent, kBackupPrefix, failure);
  bool beside = true;
  if (!backup && is_permission_error(failure)) {
    beside = false;
    backup = make_working_dir(fs::temp_directory_path(), kBackupPrefix, failure);
  }
  if (!backup) return error(backup.error());
  cleanup.add(*backup);
  auto fresh = make_working_dir(beside ? parent : fs::temp_directory_path(), kNewBundlePrefix, failure);
  if (!fresh) return error(fresh.error());
  cleanup.add(*fresh);

  if (auto unpacked = unpack_archive(archive, *fresh, steps.max_unpacked_bytes); !unpacked) return unpacked;
  // The new bundle folder takes the old one's permission bits rather than mkdtemp's 0700.
  struct stat old_mode {};
  if (::stat(bundle.c_str(), &old_mode) == 0) ::chmod(fresh->c_str(), old_mode.st_mode & 07777);

  if (!beside) {
    if (auto moved = privileged_step(*fresh, bundle, steps); !moved) return moved;
  } else if (const int exchanged = moves.exchange(*fresh, bundle); exchanged == 0) {
    // The old bundle now sits in the new-bundle directory and goes with it.
  } else if (is_permission_error(exchanged)) {
    if (auto moved = privileged_step(*fresh, bundle, steps); !moved) return moved;
  } else if (!is_unsupported(exchanged)) {
    return error(bundle.string() + ": " + errno_text(exchanged));
  } else {
    const fs::path aside = *backup / "current_app";
    if (const int first = moves.rename(bundle, aside); first != 0) {
      if (is_permission_error(first)) {
        if (auto moved = privileged_step(*fresh, bundle, steps); !moved) return moved;
      } else {
        return error(bundle.string() + ": " + errno_text(first));
      }
    } else if (const int second = moves.rename(*fresh, bundle); second != 0) {
      // Never leave the bundle path empty: the old bundle goes back.
      moves.rename(aside, bundle);
      return error(bundle.string() + ": " + errno_text(second));
    }
  }
  ::utimensat(AT_FDCWD, bundle.c_str(), nullptr, 0);  // like touch; the result does not matter
  return {};
}

std::string_view privileged_move_script() {
  // $1: the unpacked new bundle (possibly on another file system), $2: the bundle path.
  // The copy lands beside the bundle first, so the final moves are renames; a failure puts
  // the old bundle back. Files end up owned by the administrator, not by the user.
  return R"(set -u
new=$1 bundle=$2
parent=$(dirname -- "$bundle")
staged=$(mktemp -d -- "$parent/orvane-new-bundleXXXXXX") || exit 1
old=$(mktemp -d -- "$parent/orvane-old-bundleXXXXXX") || { rmdir -- "$staged"; exit 1; }
trap 'rm -rf -- "$staged" "$old"' EXIT
cp -R -P --preserve=mode,timestamps -- "$new/." "$staged/" || exit 1
chmod --reference="$bundle" -- "$staged" || exit 1
mv -T -- "$bundle" "$old/current_app" || exit 1
if ! mv -T -- "$staged" "$bundle"; then mv -T -- "$old/current_app" "$bundle"; exit 1; fi
exit 0
)";
}

namespace {

class CommandMover final : public PrivilegedMover {
 public:
  explicit CommandMover(std::vector<std::string> launcher) : launcher_(std::move(launcher)) {}

  Result<> move_into_place(const fs::path& new_bundle, const fs::path& bundle) override {
    std::vector<std::string> argv = launcher_;
    argv.insert(argv.end(), {"/bin/sh", "-c", std::string(privileged_move_script()), "orvane-update",
                             new_bundle.string(), bundle.string()});
    std::vector<char*> args;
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
