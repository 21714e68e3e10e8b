#include "page_commands.h"

#include <framework/command_args.h>
#include <framework/plugins/opener.h>

#include "main_window.h"

namespace orvane {

namespace {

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
  return fw::plugins::opener::open_with_system_handler(app, url);
}

fw::Result<> retry_connection(const fw::AppHandle& app) { return navigate_to_app(app); }

}  // namespace orvane
