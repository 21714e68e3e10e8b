#pragma once
// The main window: where the application lives, how the window is made, and the
// navigation policy that keeps it on the application's origin and sends identity
// providers' sign-in pages to the system browser.

#include <string>
#include <string_view>

#include <url/url.h>

#include <framework/app.h>
#include <framework/result.h>

namespace orvane {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kBuiltInAppUrl = "https://app.orvane.com";
inline constexpr std::string_view kAppUrlVariable = "DESKTOP_APP_URL";
inline constexpr std::string_view kUserAgent = "Mozilla/5.0 (compatible; OrvaneDesktop/1.0)";

// DESKTOP_APP_URL when set and valid UTF-8, unchanged (even empty); else the built-in
// URL. Read afresh at every call.
std::string desktop_app_url();

// An absolute URL by the WHATWG URL Standard, no base; the error is the parser's message.
[[nodiscard]] fw::Result<url::Url> parse_external_url(std::string_view text);

// Creates the window "main" on the application URL unless it exists. An application
// URL that does not parse is a fatal stop (exit status 101). Main thread.
[[nodiscard]] fw::Result<> create_main_window(const fw::AppHandle& app);

// The main web view's navigation callback: true lets the navigation proceed. A sign-in
// page goes to the system browser instead (a failure to open it is ignored).
bool handle_navigation(const fw::AppHandle& app, const url::Origin& app_origin, const url::Url& target);

// The application's origin, the asset scheme, the asset host over http, blob and about.
bool should_allow_webview_navigation(const url::Url& target, const url::Origin& app_origin);

// http(s) to one of the sign-in hosts, or to a Google subdomain with "oauth" in the path.
bool should_open_externally(const url::Url& target);

// Show, unminimize and focus the main window, ignoring failures. Any thread.
void focus_main_window(const fw::AppHandle& app);

// Navigates the main window to the application URL. Any thread.
[[nodiscard]] fw::Result<> navigate_to_app(const fw::AppHandle& app);

}  // namespace orvane
