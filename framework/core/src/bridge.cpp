// The command bridge: every message a page posts, from its raw text to its one answer.

#include <framework/bridge.h>

#include <random>

#include <framework/acl/authority.h>

#include "app_state.h"
#include "ipc_message.h"

namespace fw {

std::string reply_envelope(bool resolved, const nlohmann::json& value) {
  const nlohmann::json envelope{{kReplyResolvedKey, resolved}, {kReplyValueKey, value}};
  return envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace detail {

namespace {

constexpr std::string_view kPluginCommandPrefix = "plugin:";

// The framework's own modules, called as plugins are ("plugin:<module>|<command>") and
// looked up before the registered plugins.
struct CoreModule {
  std::string_view name;
  bool (*handle)(AppState& state, std::string_view command, PageCall& call);
};
constexpr CoreModule kCoreModules[] = {
    {"event", handle_event_command},
    {"resources", handle_resources_command},
};

// Hands an admitted call to the handler of `command` (the call's own text, kept apart
// since a handler may move the call's fields). False: nobody handles it.
bool run_handler(AppState& state, std::string_view command, PageCall& call) {
  const AppHandle app = state.handle();
  if (!command.starts_with(kPluginCommandPrefix)) return state.command_handler && state.command_handler(app, call);
  std::string_view key = command.substr(kPluginCommandPrefix.size());
  const auto bar = key.find('|');
  if (bar == std::string_view::npos) return false;
  const std::string_view plugin_name = key.substr(0, bar);
  const std::string_view plugin_command = key.substr(bar + 1);
  for (const CoreModule& module : kCoreModules)
    if (module.name == plugin_name && module.handle(state, plugin_command, call)) return true;
  for (const auto& plugin : state.plugins)
    if (plugin->name() == plugin_name && plugin->handle_command(app, plugin_command, call)) return true;
  return false;
}

}  // namespace

std::string make_page_token() {
  std::random_device source;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 32; ++i) token.push_back(kHex[source() % 16]);
  return token;
}

void AppState::receive_page_message(const std::string& label, const std::string& token, PageMessage message) {
  // From here on the page gets exactly one answer, whatever happens below.
  Responder responder([reply = std::move(message.reply)](bool resolved, const nlohmann::json& value) {
    if (reply) reply(reply_envelope(resolved, value));
  });
  auto parsed = parse_ipc_message(message.text);
  // Frames other than the top one reach the handler too; only the top frame's page API
  // knows the token.
  if (parsed && parsed->token != token)
    parsed = std::unexpected("invalid command message: not sent by the page's own API");
  if (!parsed) {
    responder.reject(parsed.error());
    return;
  }
  dispatch(PageCall{.command = std::move(parsed->command),
                    .args = std::move(parsed->args),
                    .window_label = label,
                    .webview_label = label,
                    .page_url = std::move(message.page_url),
                    .page_load = current_page_load(label),
                    .responder = std::move(responder)});
}

void AppState::receive_new_window_request(const std::string& label, std::string_view target, std::string page_url) {
  for (const auto& plugin : plugins) {
    auto request = plugin->on_new_window_request(target);
    if (!request) continue;
    // Nobody awaits the answer: the page did not make this call itself.
    dispatch(PageCall{.command = std::move(request->command),
                      .args = std::move(request->args),
                      .window_label = label,
                      .webview_label = label,
                      .page_url = std::move(page_url),
                      .responder = Responder([](bool, const nlohmann::json&) {})});
    return;
  }
}

Result<> admit_page_call(const AppState& state, PageCall& call) {
  // Without permission tables nothing is granted, the application's own commands included.
  static const acl::PermissionAuthority nothing_granted = [] {
    acl::ResolvedTables empty;
    empty.has_app_acl = true;
    return acl::PermissionAuthority({}, std::move(empty));
  }();
  const acl::PermissionAuthority& authority =
      state.context.permission_authority ? *state.context.permission_authority : nothing_granted;
  auto admitted = authority.check(call.command, acl::Caller{call.window_label, call.webview_label, call.page_url});
  if (!admitted) return std::unexpected(std::move(admitted.error()));
  call.scope = std::move(admitted->scope);
  return {};
}

void AppState::dispatch(PageCall call) {
  if (auto admitted = admit_page_call(*this, call); !admitted) {
    call.responder.reject(admitted.error());
    return;
  }
  const std::string command = call.command;
  try {
    if (run_handler(*this, command, call)) return;
  } catch (...) {
    // A handler that throws has failed; what it answered before stands, so the page
    // hears of the failure only if it had no answer yet.
    if (call.responder.pending()) call.responder.reject("Command " + command + " failed");
    return;
  }
  if (call.responder.pending()) call.responder.reject("Command " + command + " not found");
}

}  // namespace detail
}  // namespace fw
