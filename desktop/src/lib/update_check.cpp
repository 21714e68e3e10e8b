#include "update_check.h"

#include <framework/plugins/dialog.h>

#include "diagnostic_log.h"
#include "main_window.h"

namespace orvane {

namespace updater = fw::plugins::updater;

fw::Result<UpdateOperations> obtain_plugin_updater(const fw::AppHandle& app) {
  const auto* plugin = app.plugin<updater::UpdaterPlugin>();
  if (!plugin) return fw::error("the updater plugin is not registered");
  auto obtained = plugin->updater(app);
  if (!obtained) return std::unexpected(std::move(obtained.error()));
  auto shared = std::make_shared<const updater::Updater>(std::move(*obtained));
  return UpdateOperations{
      .check = [shared] { return shared->check(); },
      .download_and_install =
          [shared](const updater::UpdateOffer& offer, const std::function<void()>& on_downloaded) {
            return shared->download_and_install(offer, on_downloaded);
          },
  };
}

void check_for_desktop_updates(const fw::AppHandle& app) { check_for_desktop_updates_with(app, obtain_plugin_updater); }

void check_for_desktop_updates_with(const fw::AppHandle& app, const ObtainUpdater& obtain) {
  if (is_local_dev_app_url(desktop_app_url())) return;

  auto operations = obtain(app);
  if (!operations) {
    log_deep_link_event(log_event::updater, "updater unavailable: " + operations.error());
    return;
  }
  auto offer = operations->check();
  if (!offer) {
    log_deep_link_event(log_event::updater, "check failed: " + offer.error());
    return;
  }
  const std::optional<updater::UpdateOffer>& update = *offer;
  if (!update) return;

  const std::string version = update->version;
  const std::string notes = update->notes.value_or("");
  bool accepted = false;
  // The dialog's wait occupies a thread of the blocking pool; a job that fails counts as no.
  try {
    accepted =
        app.runtime().spawn_blocking([app, version, notes] { return confirm_update(app, version, notes); }).get();
  } catch (...) {
    accepted = false;
  }
  if (!accepted) return;

  // From the complete download to the last line, quitting waits for the installation and its outcome.
  std::optional<fw::ExitHold> hold;
  auto installed = operations->download_and_install(*update, [&app, &hold] {
    if (auto held = app.hold_exit()) hold.emplace(std::move(*held));
    log_deep_link_event(log_event::updater, "download finished");
  });
  if (!installed) {
    log_deep_link_event(log_event::updater, "install failed: " + installed.error());
    return;
  }
  // A user who quit while it installed meant to quit: the new version starts next time.
  if (app.quitting()) {
    log_deep_link_event(log_event::updater, "update installed; not restarting: the application is quitting");
    return;
  }
  log_deep_link_event(log_event::updater, "update installed; restarting");
  hold.reset();                 // the restart leaves through the exit path, which must not wait for it
  (void)app.request_restart();  // refused only when a quit came in between: the quit wins
}

bool is_local_dev_app_url(std::string_view text) {
  auto parsed = parse_external_url(text);
  if (!parsed || !parsed->has_host()) return false;
  const std::string_view host = parsed->hostname();
  return host == "localhost" || host == "127.0.0.1";
}

std::string update_message(std::string_view version, std::string_view notes) {
  std::string message = "Orvane ";
  message += version;
  message += " is available.\n\n";
  message += notes;
  message += "\n\nInstall and restart now?";
  return message;
}

bool confirm_update(const fw::AppHandle& app, std::string_view version, std::string_view notes) {
  auto* dialogs = app.plugin<fw::plugins::dialog::DialogPlugin>();
  if (!dialogs) return false;
  auto pressed = dialogs->message(app, fw::MessageDialog{.title = "Update available",
                                                         .message = update_message(version, notes),
                                                         .kind = fw::MessageDialog::Kind::Info,
                                                         .buttons = {"Update", "Later"}});
  return pressed && *pressed == std::optional<std::string>("Update");
}

}  // namespace orvane
