#pragma once
// The administrator step of an update, as the installer program runs it (as root, through
// pkexec): it trusts only what it verifies itself. The archive is read into memory once and
// verified against the key built into the program; those bytes are unpacked beside the
// bundle the program lives in, checked and swapped in.

#include <filesystem>
#include <string_view>

#include <framework/result.h>

namespace fw::plugins::updater {

struct InstallerIdentity {
  std::string_view identifier;  // the application whose bundle this is
  std::string_view public_key;  // base64 of the minisign public-key file that signs its releases
};

// Installs the release in `archive_file`, signed by `signature` (base64 text), in place of the
// bundle that holds the running program.
[[nodiscard]] Result<> install_as_administrator(const std::filesystem::path& archive_file, std::string_view signature,
                                                const InstallerIdentity& identity);

// The program's main: "ARCHIVE SIGNATURE"; 0 when installed, else a line on standard error.
int installer_main(int argc, char** argv, const InstallerIdentity& identity);

}  // namespace fw::plugins::updater
