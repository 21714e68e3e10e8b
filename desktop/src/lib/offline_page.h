#pragma once
// The embedded offline page, shown in the main window while the web application
// cannot be reached.

#include <string_view>

#include <framework/app.h>
#include <framework/result.h>

namespace orvane {

// Where the asset protocol serves the offline page.
inline constexpr std::string_view kOfflinePageUrl = "shell://localhost/offline.html";

// Navigates the main window to the offline page. Fails with "Main window is unavailable"
// when there is no main window, or with the navigation's error text. Safe from any thread.
[[nodiscard]] fw::Result<> show_offline_page(const fw::AppHandle& app);

}  // namespace orvane
