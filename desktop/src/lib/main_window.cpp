/*
 * Builds the main window on the application URL and rules on each navigation it attempts: the web
 * view follows it, the system browser opens it, or it is blocked. The application URL comes from
 * the environment at each call, so create_main_window and navigate_to_app each parse it afresh.
 * The origin the policy compares against is fixed when the window is created. The window is looked
 * up by label at every use; when it is gone, focusing does nothing and navigating fails.
 */
#include "main_window.h"

#include <array>
#include <cstdlib>

#include <framework/assets/serve.h>
#include <framework/plugins/opener.h>
#include <framework/process.h>

#include "diagnostic_log.h"
#include "offline_page.h"

namespace orvane {

namespace {

constexpr std::string_view kTitle = "Orvane";
constexpr fw::LogicalSize kInnerSize{1280, 800};
constexpr fw::LogicalSize kMinInnerSize{1024, 700};

constexpr std::array<std::string_view, 4> kSignInHosts = {
    "login.live.com",             // Microsoft personal accounts
    "appleid.apple.com",          // Apple ID
    "accounts.google.com",        // Google accounts
    "login.microsoftonline.com",  // Microsoft work and school accounts
};
// Any subdomain of Google's main domain.
constexpr std::string_view kGoogleSuffix = ".google.com";

// The asset protocol's host when pages reach it over http: "<asset scheme>.localhost".
constexpr std::string_view kAssetHostSuffix = ".localhost";

// The exact length together with both ends means the host is the scheme followed directly by
// ".localhost"; a host such as "sub.<scheme>.localhost" has the right ends but fails the length
// test.
bool is_asset_http_host(std::string_view host) {
  return host.size() == fw::kAssetScheme.size() + kAssetHostSuffix.size() && host.starts_with(fw::kAssetScheme) &&
         host.ends_with(kAssetHostSuffix);
}

}  // namespace

std::string desktop_app_url() {
  // An unset variable gives null; an empty one is set and returned as is, and an empty text then
  // fails to parse.
  if (const char* value = std::getenv(kAppUrlVariable.data())) {
    std::string text(value);
    // Valid UTF-8 is exactly the text that decoding with replacement leaves unchanged.
    if (url::utf8_with_replacement(text) == text) return text;
  }
  // Unset and invalid UTF-8 both fall back here, with no line logged.
  return std::string(kBuiltInAppUrl);
}

fw::Result<url::Url> parse_external_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return fw::error(std::string(parsed.error().message));
  return std::move(*parsed);
}

fw::Result<> create_main_window(const fw::AppHandle& app) {
  // With the window present this returns success without reading the URL again.
  if (app.window(kMainWindowLabel)) return {};

  auto app_url = parse_external_url(desktop_app_url());
  if (!app_url) fw::fatal_stop("DESKTOP_APP_URL must be a valid URL: \"" + app_url.error() + "\"");

  // Captured by value into the navigation callback, so a later change of DESKTOP_APP_URL does not
  // move the origin this window allows.
  const url::Origin app_origin = app_url->origin();
  fw::WindowBuilder builder;
  builder.label = kMainWindowLabel;
  builder.initial_url = *app_url;
  builder.title = kTitle;
  builder.inner_size = kInnerSize;
  builder.min_inner_size = kMinInnerSize;
  builder.user_agent = kUserAgent;
  builder.on_navigation = [app, app_origin](const url::Url& target) {
    return handle_navigation(app, app_origin, target);
  };
  // A page that takes the window down at every load is not loaded again forever.
  builder.on_page_lost_repeatedly = [app] {
    log_deep_link_event(log_event::webview, "page lost 3 times within a minute; showing the offline page");
    (void)show_offline_page(app);
  };
  if (auto created = app.create_window(std::move(builder)); !created) return std::unexpected(created.error());
  return {};
}

bool handle_navigation(const fw::AppHandle& app, const url::Origin& app_origin, const url::Url& target) {
  // A target that is neither allowed nor a sign-in page is simply blocked, with nothing opened.
  if (should_allow_webview_navigation(target, app_origin)) return true;
  if (should_open_externally(target)) (void)fw::plugins::opener::open_with_system_handler(app, target.href());
  return false;
}

bool should_allow_webview_navigation(const url::Url& target, const url::Origin& app_origin) {
  // Same origin means scheme, host and port all match, so the application host over another scheme
  // or port falls through to the checks below.
  if (target.origin() == app_origin) return true;
  const std::string_view scheme = target.scheme();
  if (scheme == fw::kAssetScheme) return true;
  if (scheme == "http" && is_asset_http_host(target.hostname())) return true;
  // blob and about pass on their scheme alone, whatever follows it.
  return scheme == "blob" || scheme == "about";
}

bool should_open_externally(const url::Url& target) {
  const std::string_view scheme = target.scheme();
  if (scheme != "http" && scheme != "https") return false;
  const std::string_view host = target.hostname();
  for (std::string_view sign_in_host : kSignInHosts)
    if (host == sign_in_host) return true;
  // "google.com" itself lacks the leading dot and fails; the path test is case-sensitive, so
  // "mail.google.com/o/oauth2" matches but "/OAuth" does not.
  return host.size() >= kGoogleSuffix.size() && host.ends_with(kGoogleSuffix) &&
         target.pathname().find("oauth") != std::string_view::npos;
}

void focus_main_window(const fw::AppHandle& app) {
  const auto window = app.window(kMainWindowLabel);
  // Each of the three steps runs even when the one before it failed.
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

fw::Result<> navigate_to_app(const fw::AppHandle& app) {
  auto app_url = parse_external_url(desktop_app_url());
  // Here a bad application URL comes back as an error, where create_main_window stops the program
  // instead.
  if (!app_url) return std::unexpected(app_url.error());
  const auto window = app.window(kMainWindowLabel);
  if (!window) return fw::error("Main window is unavailable");
  return window->navigate(*app_url);
}

}  // namespace orvane
