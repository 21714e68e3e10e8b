#include "connectivity_monitor.h"

#include <thread>

#include <framework/http.h>
#include <url/url.h>

#include "diagnostic_log.h"
#include "main_window.h"
#include "offline_page.h"

namespace orvane {

bool app_is_reachable(std::string_view app_url) { return app_is_reachable_within(app_url, kProbeTimeout); }

bool app_is_reachable_within(std::string_view app_url, std::chrono::milliseconds timeout) {
  // The URL is read as the window reads it, so the probe asks for the page the window loads;
  // libcurl's own parser rejects forms such as a leading blank or backslashes.
  const auto parsed = url::parse(app_url);
  if (!parsed) return false;
  // A fresh client each time: no connection is reused between probes.
  auto client = fw::http::Client::create({.timeout = timeout});
  if (!client) return false;
  auto response = client->head(parsed->href());
  return response && response->status >= 200 && response->status <= 399;
}

void monitor_connectivity(const fw::AppHandle& app) { monitor_connectivity_with(app, MonitorTiming{}); }

void monitor_connectivity_with(const fw::AppHandle& app, MonitorTiming timing) {
  if (app_is_reachable_within(desktop_app_url(), timing.probe_timeout)) return;
  (void)show_offline_page(app);
  for (;;) {
    // The sleep occupies a thread of the blocking pool; a job that cannot start counts as done.
    try {
      app.runtime().spawn_blocking([wait = timing.wait] { std::this_thread::sleep_for(wait); }).wait();
    } catch (...) {
    }
    if (app_is_reachable_within(desktop_app_url(), timing.probe_timeout)) break;
  }
  log_deep_link_event(log_event::startup, "app URL reachable, reloading webview");
  (void)navigate_to_app(app);
}

}  // namespace orvane
