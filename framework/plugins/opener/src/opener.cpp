#include <framework/plugins/opener.h>

#include <algorithm>
#include <array>
#include <string>

#include <framework/acl/url_scope.h>
#include <framework/command_args.h>
#include <framework/page_call.h>

namespace fw::plugins::opener {

// page/link_click.js, embedded by the build.
extern const std::string_view link_click;

namespace {

// The schemes whose links the link-click rule sends to "open_url", in the page script
// and for new-window requests alike.
constexpr std::array<std::string_view, 4> kLinkSchemes = {"http", "https", "mailto", "tel"};

const std::string& link_click_script() {
  static const std::string script = [] {
    nlohmann::json protocols = nlohmann::json::array();
    for (std::string_view scheme : kLinkSchemes) protocols.push_back(std::string(scheme) + ":");
    return std::string(link_click) + "(" + protocols.dump() + ");";
  }();
  return script;
}

}  // namespace

std::vector<std::string_view> OpenerPlugin::page_scripts() const {
  if (!options_.link_click_script) return {};
  return {link_click_script()};
}

std::optional<PageCommandRequest> OpenerPlugin::on_new_window_request(std::string_view target_url) const {
  if (!options_.link_click_script) return std::nullopt;
  auto target = url::parse(target_url);
  if (!target || std::ranges::find(kLinkSchemes, target->scheme()) == kLinkSchemes.end()) return std::nullopt;
  return PageCommandRequest{.command = "plugin:opener|open_url", .args = {{"url", std::string(target->href())}}};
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
