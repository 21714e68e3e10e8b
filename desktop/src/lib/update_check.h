#pragma once
// The start-up update check: once per start, unless the shell runs against a local
// development server, ask the update service for a newer release; if there is one, ask the
// user, and on "Update" download, verify and install it, then restart into it. Every
// failure ends the check after at most one "updater" line; nothing is retried.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <framework/app.h>
#include <framework/plugins/updater.h>
#include <framework/result.h>

namespace orvane {

// What the check needs of an updater, as operations, so that tests can stand in for the
// update service.
struct UpdateOperations {
  // nullopt: no newer release.
  std::function<fw::Result<std::optional<fw::plugins::updater::UpdateOffer>>()> check;
  // `on_downloaded` runs once the download is complete, before verification.
  std::function<fw::Result<>(const fw::plugins::updater::UpdateOffer&, std::function<void()> on_downloaded)>
      download_and_install;
};
using ObtainUpdater = std::function<fw::Result<UpdateOperations>(const fw::AppHandle&)>;

// The updater plugin's updater for the running bundle.
[[nodiscard]] fw::Result<UpdateOperations> obtain_plugin_updater(const fw::AppHandle& app);

// The start-up task, with the updater plugin.
void check_for_desktop_updates(const fw::AppHandle& app);
// The same with another source of updaters. Blocks its worker; after a successful
// installation it asks for the restart and never returns.
void check_for_desktop_updates_with(const fw::AppHandle& app, const ObtainUpdater& obtain);

// True exactly when `text` parses as a URL whose serialised host is "localhost" or
// "127.0.0.1".
bool is_local_dev_app_url(std::string_view text);

// "Orvane <version> is available.\n\n<notes>\n\nInstall and restart now?"
std::string update_message(std::string_view version, std::string_view notes);

// Asks "Update available" with the buttons "Update" (the default) and "Later" and waits for
// the answer: true only for "Update". A dialog that cannot be shown counts as "Later".
bool confirm_update(const fw::AppHandle& app, std::string_view version, std::string_view notes);

}  // namespace orvane
