#include <framework/plugins/opener.h>

#include <framework/acl/url_scope.h>
#include <framework/command_args.h>
#include <framework/page_call.h>
#include <framework/page_scripts.h>

namespace fw::plugins::opener {

std::vector<std::string_view> OpenerPlugin::page_scripts() const {
  if (!options_.link_click_script) return {};
  return {js::opener_link_click_script()};
}

bool OpenerPlugin::handle_command(const AppHandle& app, std::string_view command, PageCall& call) {
  if (command != "open_url") return false;
  auto url = required_arg<std::string>(call, "url");
  if (!url) {
    call.responder.reject(url.error());
    return true;
  }
  // A call admitted without a scope may open nothing. A "with" argument is not read:
  // a page does not choose the program that runs.
  static const acl::CommandScope kNoScope;
  if (auto allowed = acl::check_url_scope(call.scope ? *call.scope : kNoScope, *url); !allowed) {
    call.responder.reject(allowed.error());
    return true;
  }
  if (auto opened = open_with_system_handler(app, *url); !opened) {
    call.responder.reject(opened.error());
    return true;
  }
  call.responder.resolve(nullptr);
  return true;
}

Result<> open_with_system_handler(const AppHandle& app, std::string_view text) {
  return app.backend().open_with_system_handler(text);
}

}  // namespace fw::plugins::opener
