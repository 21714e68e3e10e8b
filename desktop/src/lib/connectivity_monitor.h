#pragma once
// The connectivity monitor: while the web application cannot be reached at start-up the main
// window shows the offline page, and once the application answers the window loads it again.

#include <chrono>
#include <string_view>

#include <framework/app.h>

namespace orvane {

inline constexpr std::chrono::milliseconds kProbeTimeout{5000};
inline constexpr std::chrono::milliseconds kProbeInterval{2000};

// A HEAD request to `app_url` with a fresh HTTP client and a limit of 5 seconds for the whole
// request. True when the final response's status lies in 200..399; every error is false.
// Blocks the calling thread.
bool app_is_reachable(std::string_view app_url);

// The start-up task. Probes the application URL once; while it is unreachable, shows the
// offline page (once) and probes again 2 seconds after each probe, with no limit. When the
// application answers after a failed first probe, writes the "startup" line and loads it in
// the main window. Window failures are ignored. Returns when done.
void monitor_connectivity(const fw::AppHandle& app);

// The same with other times, so tests need not wait for the fixed ones.
struct MonitorTiming {
  std::chrono::milliseconds probe_timeout = kProbeTimeout;
  std::chrono::milliseconds wait = kProbeInterval;
};
bool app_is_reachable_within(std::string_view app_url, std::chrono::milliseconds timeout);
void monitor_connectivity_with(const fw::AppHandle& app, MonitorTiming timing);

}  // namespace orvane
