// The web view's end of the command bridge: page scripts, the script-message handler
// that receives page calls, and the replies.

#include <random>

#include "gtk_backend.h"
#include "ipc_message.h"

namespace fw::gtk {
namespace {

constexpr const char* kIpcHandlerName = "shell_ipc";

// A random token that only the top frame's page API learns; messages from other frames
// (which can reach the message handler too) cannot present it.
std::string make_ipc_token() {
  std::random_device source;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 32; ++i) token.push_back(kHex[source() % 16]);
  return token;
}

std::string ipc_token_script(const std::string& token) {
  return "Object.defineProperty(window, '__SHELL_IPC__', { value: Object.freeze({ token: '" + token +
         "' }), configurable: true });";
}

}  // namespace

void GtkBackend::install_page_bridge(WebViewWindow& record, const std::vector<std::string>& page_scripts) {
  record.ipc_token = make_ipc_token();
  WebKitUserContentManager* manager = record.content_manager.get();
  auto add_script = [manager](const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  };
  add_script(ipc_token_script(record.ipc_token));
  for (const auto& source : page_scripts) add_script(source);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kIpcHandlerName, nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::shell_ipc", G_CALLBACK(&GtkBackend::on_ipc_message),
                   &record);
}

// Answers one page call on the main thread. The reply and its JavaScript context are
// held until then; a reply whose page has gone is answered into nothing.
void GtkBackend::answer(WebKitScriptMessageReply* reply, JSCContext* context, bool resolved,
                        const nlohmann::json& value) {
  const nlohmann::json envelope{{"ok", resolved}, {"value", value}};
  const std::string text = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  JSCValue* js_value = jsc_value_new_from_json(context, text.c_str());
  webkit_script_message_reply_return_value(reply, js_value);
  g_object_unref(js_value);
}

void GtkBackend::dispatch_page_call(WebViewWindow& record, JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(value);
  GChars json_text(jsc_value_to_json(value, 0));
  auto message = json_text ? parse_ipc_message(json_text.get())
                           : Result<IpcMessage>(std::unexpected("invalid command message: not JSON"));
  if (message && message->token != record.ipc_token)
    message = std::unexpected("invalid command message: not sent by the page's own API");
  if (!message) {
    answer(reply, context, false, message.error());
    return;
  }
  if (!record.hooks.page_call) {
    answer(reply, context, false, "Command " + message->command + " not found");
    return;
  }

  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  PageCall call;
  call.command = std::move(message->command);
  call.args = std::move(message->args);
  call.window_label = record.label;
  call.webview_label = record.label;
  if (const gchar* uri = webkit_web_view_get_uri(record.view)) call.page_url = uri;
  call.responder = Responder([this, reply, context](bool resolved, nlohmann::json result) {
    auto deliver = [reply, context, resolved, result = std::move(result)] {
      answer(reply, context, resolved, result);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (is_main_thread()) {
      deliver();
    } else if (!post(std::move(deliver))) {
      // The loop has ended; the page is gone with it.
    }
  });
  record.hooks.page_call(std::move(call));
}

// Links that ask for a new window go where the opener's link-click rule sends them:
// to the opener's page command, under the page's permissions. No second window opens.
void GtkBackend::divert_new_window(WebViewWindow& record, std::string_view target) {
  static constexpr std::string_view kProtocols[] = {"http", "https", "mailto", "tel"};
  auto parsed = url::parse(target);
  if (!parsed || !record.hooks.page_call) return;
  bool eligible = false;
  for (auto protocol : kProtocols) eligible = eligible || parsed->scheme() == protocol;
  if (!eligible) return;
  PageCall call;
  call.command = "plugin:opener|open_url";
  call.args = nlohmann::json{{"url", std::string(parsed->href())}};
  call.window_label = record.label;
  call.webview_label = record.label;
  if (const gchar* uri = webkit_web_view_get_uri(record.view)) call.page_url = uri;
  call.responder = Responder([](bool, nlohmann::json) {});
  record.hooks.page_call(std::move(call));
}

gboolean GtkBackend::on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) noexcept {
  auto* record = static_cast<WebViewWindow*>(data);
  try {
    record->backend->dispatch_page_call(*record, value, reply);
  } catch (...) {
    webkit_script_message_reply_return_error_message(reply, "the command could not be handled");
  }
  return TRUE;
}

}  // namespace fw::gtk
