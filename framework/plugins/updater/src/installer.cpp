#include "installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include <minisign/minisign.h>

#include <framework/process.h>

#include "install.h"

namespace fw::plugins::updater {
namespace fs = std::filesystem;
namespace {

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// A regular file, read once; never a link, a FIFO or a device that a user named instead.
Result<std::string> read_archive(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return error(file.string() + ": " + errno_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return error(file.string() + ": not a regular file");
  }
  std::string bytes;
  char block[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int failed = errno;
      ::close(fd);
      return error(file.string() + ": " + errno_text(failed));
    }
    if (got == 0) break;
    bytes.append(block, static_cast<std::size_t>(got));
    if (bytes.size() > kMaxArchiveBytes) {
      ::close(fd);
      return error(file.string() + ": larger than " + std::to_string(kMaxArchiveBytes) + " bytes");
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace

Result<> install_as_administrator(const fs::path& archive_file, std::string_view signature,
                                  const InstallerIdentity& identity) {
  // The bundle is the one this program lives in, never a path that the caller names.
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return error("/proc/self/exe: " + ec.message());
  const fs::path bundle = self.parent_path();
  if (auto ours = fw::read_bundle_executable(bundle, identity.identifier); !ours) return error(ours.error());
  // Its folder holds the working directories; nobody else may change what is in it.
  const fs::path parent = bundle.parent_path();
  struct stat folder {};
  if (::lstat(parent.c_str(), &folder) != 0) return error(parent.string() + ": " + errno_text(errno));
  if (!S_ISDIR(folder.st_mode) || folder.st_uid != ::geteuid() || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return error(parent.string() + ": the bundle's folder may be changed by other users");
  remove_leftover_working_dirs(bundle, identity.identifier, /*temporary_folder_too=*/false);

  auto bytes = read_archive(archive_file);
  if (!bytes) return error(bytes.error());
  auto key = minisign::PublicKey::from_base64(identity.public_key);
  if (!key) return error(key.error());
  auto parsed = minisign::Signature::from_base64(signature);
  if (!parsed) return error(parsed.error());
  if (auto verified = minisign::verify(*key, *parsed, *bytes); !verified) return error(verified.error());
  return install_bundle(*bytes, bundle, InstallSteps{.identifier = std::string(identity.identifier)});
}

int installer_main(int argc, char** argv, const InstallerIdentity& identity) {
  ::umask(022);
  const char* program = argc > 0 ? argv[0] : kInstallerName.data();
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ARCHIVE SIGNATURE\n", program);
    return 2;
  }
  auto installed = install_as_administrator(argv[1], argv[2], identity);
  if (!installed) {
    std::fprintf(stderr, "%s: %s\n", program, installed.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace fw::plugins::updater
