#include "installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include <minisign/minisign.h>

#include <framework/process.h>
#include <framework/regular_file.h>

#include "install.h"

namespace fw::plugins::updater {
namespace fs = std::filesystem;
namespace {

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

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

  // Read once, and never a link, a FIFO or a device that the user named instead.
  auto bytes = fw::read_regular_file(archive_file, kMaxArchiveBytes, fw::Links::refuse);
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
