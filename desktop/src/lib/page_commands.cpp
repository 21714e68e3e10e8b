#include "page_commands.h"

#include <algorithm>
#include <string>

#include <framework/command_args.h>
#include <framework/plugins/opener.h>

#include "main_window.h"

namespace orvane {

namespace {

// What the desktop's default handlers open as web, mail and telephone addresses; files,
// programs and script URLs are not a sign-in page's business.
constexpr std::string_view kOpenableSchemes[] = {"http", "https", "mailto", "tel"};

void answer(fw::PageCall& call, const fw::Result<>& outcome) {
  if (outcome)
    call.responder.resolve(nullptr);
  else
    call.responder.reject(outcome.error());
}

}  // namespace

bool handle_page_command(const fw::AppHandle& app, fw::PageCall& call) {
  if (call.command == kOpenOauthUrlCommand) {
    auto url = fw::required_arg<std::string>(call, "url");
    if (!url) {
      call.responder.reject(url.error());
      return true;
    }
    answer(call, open_oauth_url(app, *url));
    return true;
  }
  if (call.command == kRetryConnectionCommand) {
    // Whatever arguments came along are ignored.
    answer(call, retry_connection(app));
    return true;
  }
  return false;
}

fw::Result<> open_oauth_url(const fw::AppHandle& app, std::string_view url) {
  const fw::Result<url::Url> parsed = parse_external_url(url);
  if (!parsed) return std::unexpected("open_oauth_url opens only absolute URLs: " + parsed.error());
  if (std::ranges::find(kOpenableSchemes, parsed->scheme()) == std::ranges::end(kOpenableSchemes)) {
    return std::unexpected("open_oauth_url does not open \"" + std::string(parsed->scheme()) +
                           ":\" URLs, only http, https, mailto and tel");
  }
  // The serialized form, so that the handler opens exactly what was checked.
  return fw::plugins::opener::open_with_system_handler(app, parsed->href());
}

fw::Result<> retry_connection(const fw::AppHandle& app) { return navigate_to_app(app); }

}  // namespace orvane
