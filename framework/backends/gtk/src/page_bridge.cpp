// The web view's end of the command bridge: page scripts, the script-message handler
// that receives what frames post, and the replies. Reading the messages and answering
// them is the framework's; this file only carries them.

#include "gtk_backend.h"

#include <framework/page_protocol.h>

namespace fw::gtk {
namespace {

// One script-message reply and the JavaScript context to build its value in, owned
// together. Answered at most once, on the main thread; one that goes unanswered
// answers with an error when released, so no page waits forever and no reply leaks.
class ScriptReply {
 public:
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(GRef<JSCContext>(JSC_CONTEXT(g_object_ref(context)))) {}
  ScriptReply(const ScriptReply&) = delete;
  ScriptReply& operator=(const ScriptReply&) = delete;
  ~ScriptReply() {
    if (!reply_) return;
    webkit_script_message_reply_return_error_message(reply_, kUnansweredRejection);
    webkit_script_message_reply_unref(reply_);
  }

  void answer(const std::string& envelope) {
    if (!reply_) return;
    GRef<JSCValue> value(jsc_value_new_from_json(context_.get(), envelope.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
    webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
  }

 private:
  WebKitScriptMessageReply* reply_;
  GRef<JSCContext> context_;
};

// A reply that any thread may answer or let go of: both happen on the main thread.
struct SharedReply {
  std::unique_ptr<ScriptReply> reply;
  std::thread::id main_thread;

  ~SharedReply() {
    if (reply)
      dispatch(main_thread, Dispatch::AtOnceOnMain, [unanswered = std::shared_ptr<ScriptReply>(std::move(reply))] {});
  }
};

}  // namespace

void GtkBackend::install_page_bridge(WebViewWindow& record, const std::vector<std::string>& page_scripts) {
  WebKitUserContentManager* manager = record.content_manager.get();
  for (const auto& source : page_scripts) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kPageMessageHandler, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kPageMessageHandler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(&GtkBackend::on_ipc_message), &record);
}

void GtkBackend::receive_page_message(WebViewWindow& record, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto owned = std::make_shared<SharedReply>();
  owned->reply = std::make_unique<ScriptReply>(reply, jsc_value_get_context(value));
  owned->main_thread = main_thread_;
  if (!record.hooks.page_message) return;  // released unanswered: the page gets an error
  GChars text(jsc_value_to_json(value, 0));
  PageMessage message;
  message.text = text ? text.get() : "";
  message.page_url = record.committed_url;
  message.reply = [owned = std::move(owned)](std::string envelope) {
    dispatch(owned->main_thread, Dispatch::AtOnceOnMain,
             [owned, envelope = std::move(envelope)] { owned->reply->answer(envelope); });
  };
  record.hooks.page_message(std::move(message));
}

gboolean GtkBackend::on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) noexcept {
  auto* record = static_cast<WebViewWindow*>(data);
  try {
    record->backend->receive_page_message(*record, value, reply);
  } catch (...) {
    // Whatever holds the reply answers it once, when released.
  }
  return TRUE;
}

}  // namespace fw::gtk
