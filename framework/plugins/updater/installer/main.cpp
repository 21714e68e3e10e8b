// orvane-install-update ARCHIVE SIGNATURE: the administrator step of an update, started by
// pkexec. The identity and the key are built in (installer_identity.h, generated).
#include "installer.h"
#include "installer_identity.h"

int main(int argc, char** argv) {
  return fw::plugins::updater::installer_main(argc, argv, {kInstallerIdentifier, kInstallerPublicKey});
}
