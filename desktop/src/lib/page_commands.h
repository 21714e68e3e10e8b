#pragma once
// The shell's own page commands: "open_oauth_url" sends a sign-in address to the
// system browser, "retry_connection" takes the main window back to the application.

#include <string_view>

#include <framework/app.h>
#include <framework/page_call.h>
#include <framework/result.h>

namespace orvane {

inline constexpr std::string_view kOpenOauthUrlCommand = "open_oauth_url";
inline constexpr std::string_view kRetryConnectionCommand = "retry_connection";

// The application's command handler. Answers the two commands (names compared byte
// for byte) exactly once: null on success, the error text otherwise. Any other name
// is left unanswered and reported as not handled. Main thread.
bool handle_page_command(const fw::AppHandle& app, fw::PageCall& call);

// Hands `url` to the system's default handler, always as the address to open, when it
// is an absolute URL whose scheme is "http", "https", "mailto" or "tel"; anything else is
// refused with an error naming the scheme, and nothing opens. Success means only that the
// handler was started.
[[nodiscard]] fw::Result<> open_oauth_url(const fw::AppHandle& app, std::string_view url);

// Navigates the main window to the application URL.
[[nodiscard]] fw::Result<> retry_connection(const fw::AppHandle& app);

}  // namespace orvane
