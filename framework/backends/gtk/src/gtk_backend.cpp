/*
 * Runs a GTK main loop with one WebKit web view per labelled window and bridges it to the
 * framework's Backend interface. Work from any thread reaches the loop through post(), which hands
 * a heap-owned task to the default main context. create_window wires each view's signals to static
 * trampolines that get the window's record as user data and forward to the record's hooks: page
 * calls, navigation decisions, load events and close requests. Page calls are accepted only when
 * they carry the window's random token, and are answered through a Responder that may be invoked
 * from any thread. Assets for the asset scheme come from the handler set by set_asset_handler.
 */
#include "framework/backends/gtk.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <framework/process.h>
#include <framework/system_opener.h>

#include "ipc_message.h"

namespace fw::gtk {
namespace {

// Also used as the detail of the reply signal connected in create_window ("::shell_ipc"); the two
// must stay the same.
constexpr const char* kIpcHandlerName = "shell_ipc";

// Owns one GObject reference.
template <class T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* object) : object_(object) {}
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef&& other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() {
    if (object_) g_object_unref(object_);
  }
  T* get() const { return object_; }

 private:
  T* object_ = nullptr;
};

struct GCharsDeleter {
  void operator()(gchar* text) const { g_free(text); }
};
using GChars = std::unique_ptr<gchar, GCharsDeleter>;

// A random token that only the top frame's page API learns; messages from other frames
// (which can reach the message handler too) cannot present it.
std::string make_ipc_token() {
  std::random_device source;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  // Each of the 32 characters takes 4 random bits (source() % 16), giving a 128-bit token.
  for (int i = 0; i < 32; ++i) token.push_back(kHex[source() % 16]);
  return token;
}

// The token is spliced into a single-quoted JavaScript string; it only ever holds hex digits, so
// no escaping is needed. The property is frozen but configurable.
std::string ipc_token_script(const std::string& token) {
  return "Object.defineProperty(window, '__SHELL_IPC__', { value: Object.freeze({ token: '" + token +
         "' }), configurable: true });";
}

// Needs at least one character after the colon and compares the scheme case-insensitively:
// "MyApp:x" against "myapp" gives true, while "myapp:" (nothing after) and "myappx:y" give false.
bool has_scheme(std::string_view text, std::string_view scheme) {
  if (text.size() <= scheme.size() || text[scheme.size()] != ':') return false;
  return g_ascii_strncasecmp(text.data(), scheme.data(), scheme.size()) == 0;
}

class GtkBackend;

// One window's state. Its address is the user data of every signal connected to its view, window
// and content manager, so it must outlive them.
struct WebViewWindow {
  GtkBackend* backend = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GRef<WebKitUserContentManager> content_manager;
  std::string ipc_token;
  WebViewHooks hooks;
};

class GtkBackend final : public Backend {
 public:
  // The asset scheme is registered on the shared default web context with this backend as user
  // data.
  explicit GtkBackend(Options options) : options_(std::move(options)), main_thread_(std::this_thread::get_id()) {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), &GtkBackend::on_asset_request,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
  }

  // Only the widgets are destroyed here; the records are freed with windows_.
  ~GtkBackend() override {
    for (auto& [label, window] : windows_)
      if (window->window) gtk_widget_destroy(window->window);
  }

  int run(std::function<void()> started) override {
    main_thread_ = std::this_thread::get_id();
    // Logging out or stopping the program closes its windows the way a user would,
    // so the normal exit path runs.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, &GtkBackend::on_termination_signal, this);
    // g_main_context_invoke_full runs the task at once when the caller owns or can acquire the
    // default context, so started() may run before gtk_main and a quit() made inside it can
    // already set quit_requested_ for the check below.
    post([this, started = std::move(started)] {
      if (started) started();
      report_urls_from_arguments();
    });
    if (!quit_requested_) gtk_main();
    // From here post() refuses new work.
    accepting_ = false;
    // Work queued after the loop ended is dropped here, on the main thread.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return exit_code_;
  }

  // Goes through post so the flag and gtk_main_quit are touched only on the loop's thread. A later
  // call still overwrites the exit code but quits only once.
  void quit(int code) override {
    post([this, code] {
      exit_code_ = code;
      if (quit_requested_) return;
      quit_requested_ = true;
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  // The context owns the heap copy: run_task calls it once, and drop_task frees it whether or not
  // it ran.
  bool post(std::function<void()> task) override {
    if (!accepting_) return false;
    auto* owned = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &GtkBackend::run_task, owned, &GtkBackend::drop_task);
    return true;
  }

  void set_urls_opened_hook(std::function<void(std::vector<std::string>)> hook) override {
    urls_opened_ = std::move(hook);
  }

  void set_asset_handler(std::function<AssetResponse(std::string_view url)> handler) override {
    asset_handler_ = std::move(handler);
  }

  Result<> create_window(WindowSpec spec) override {
    // Labels are unique; a duplicate fails before anything is built.
    if (windows_.contains(spec.label))
      return std::unexpected("a window labelled \"" + spec.label + "\" already exists");
    auto record = std::make_unique<WebViewWindow>();
    record->backend = this;
    record->label = spec.label;
    record->hooks = std::move(spec.hooks);
    record->ipc_token = make_ipc_token();

    record->content_manager = GRef<WebKitUserContentManager>(webkit_user_content_manager_new());
    WebKitUserContentManager* manager = record->content_manager.get();
    auto add_script = [manager](const std::string& source) {
      WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(manager, script);
      webkit_user_script_unref(script);
    };
    // Added first, so the token property exists before any page script runs at document start.
    // Scripts go to the top frame only, which keeps the token out of subframes.
    add_script(ipc_token_script(record->ipc_token));
    for (const auto& source : spec.page_scripts) add_script(source);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kIpcHandlerName, nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::shell_ipc", G_CALLBACK(&GtkBackend::on_ipc_message),
                     record.get());

    // The view is built with this manager, so the handler and scripts above apply from its first
    // load.
    GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    record->view = WEBKIT_WEB_VIEW(view_widget);
    WebKitSettings* settings = webkit_web_view_get_settings(record->view);
    if (!spec.user_agent.empty()) webkit_settings_set_user_agent(settings, spec.user_agent.c_str());
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    g_signal_connect(record->view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), record.get());
    g_signal_connect(record->view, "create", G_CALLBACK(&GtkBackend::on_create), record.get());
    g_signal_connect(record->view, "permission-request", G_CALLBACK(&GtkBackend::on_permission_request), nullptr);
    g_signal_connect(record->view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), record.get());

    record->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(record->window);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(spec.inner_size.width),
                                static_cast<int>(spec.inner_size.height));
    // Hints are set only when one minimum is positive; the other then stays 0.
    if (spec.min_inner_size.width > 0 || spec.min_inner_size.height > 0) {
      GdkGeometry geometry{};
      geometry.min_width = static_cast<int>(spec.min_inner_size.width);
      geometry.min_height = static_cast<int>(spec.min_inner_size.height);
      gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(window), view_widget);
    g_signal_connect(record->window, "delete-event", G_CALLBACK(&GtkBackend::on_delete_event), record.get());

    // The load starts before the window is shown and before the record enters windows_; lookups by
    // label succeed only after emplace.
    webkit_web_view_load_uri(record->view, std::string(spec.initial_url.href()).c_str());
    gtk_widget_show_all(record->window);
    windows_.emplace(spec.label, std::move(record));
    return {};
  }

  Result<> destroy_window(std::string_view label) override {
    auto found = windows_.find(label);
    if (found == windows_.end()) return missing(label);
    std::unique_ptr<WebViewWindow> record = std::move(found->second);
    windows_.erase(found);
    // Handlers are disconnected first so no signal raised while the widget is torn down reaches a
    // record that is on its way to being freed.
    g_signal_handlers_disconnect_by_data(record->content_manager.get(), record.get());
    g_signal_handlers_disconnect_by_data(record->view, record.get());
    g_signal_handlers_disconnect_by_data(record->window, record.get());
    gtk_widget_destroy(record->window);
    // The record's hooks may be the very code that asked for this (a close request),
    // so it is freed once the loop is idle, not under their feet.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE, [](gpointer) noexcept -> gboolean { return G_SOURCE_REMOVE; }, record.release(),
        [](gpointer data) noexcept { delete static_cast<WebViewWindow*>(data); });
    return {};
  }

  Result<> navigate(std::string_view label, const url::Url& target) override {
    auto* record = find(label);
    if (!record) return missing(label);
    webkit_web_view_load_uri(record->view, std::string(target.href()).c_str());
    return {};
  }

  Result<> show(std::string_view label) override {
    auto* record = find(label);
    if (!record) return missing(label);
    gtk_widget_show_all(record->window);
    return {};
  }

  Result<> unminimize(std::string_view label) override {
    auto* record = find(label);
    if (!record) return missing(label);
    gtk_window_deiconify(GTK_WINDOW(record->window));
    return {};
  }

  Result<> set_focus(std::string_view label) override {
    auto* record = find(label);
    if (!record) return missing(label);
    gtk_window_present(GTK_WINDOW(record->window));
    return {};
  }

  Result<> evaluate_script(std::string_view label, std::string_view script) override {
    auto* record = find(label);
    if (!record) return missing(label);
    // Fire and forget: no callback, so the result and any script error are not reported.
    webkit_web_view_evaluate_javascript(record->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return {};
  }

  Result<> open_with_system_handler(std::string_view text) override { return launch_default_handler(text); }

 private:
  WebViewWindow* find(std::string_view label) const {
    auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
  }

  static std::unexpected<std::string> missing(std::string_view label) {
    return std::unexpected("window \"" + std::string(label) + "\" not found");
  }

  // Skips argument 0 (the program) and takes an argument at most once, on its first matching
  // scheme. With schemes {"myapp"} and arguments {prog, "--x", "myapp:open"}, the hook gets
  // {"myapp:open"}; with no match, nothing is reported.
  void report_urls_from_arguments() {
    if (!urls_opened_ || options_.url_schemes.empty()) return;
    std::vector<std::string> urls;
    const auto arguments = process_arguments();
    for (std::size_t i = 1; i < arguments.size(); ++i)
      for (const auto& scheme : options_.url_schemes)
        if (has_scheme(arguments[i], scheme)) {
          urls.push_back(arguments[i]);
          break;
        }
    if (!urls.empty()) urls_opened_(std::move(urls));
  }

  // Answers one page call on the main thread. The reply and its JavaScript context are
  // held until then; a reply whose page has gone is answered into nothing.
  static void answer(WebKitScriptMessageReply* reply, JSCContext* context, bool resolved, const nlohmann::json& value) {
    // The page receives {"ok": bool, "value": ...}. The replace error handler turns invalid UTF-8
    // into replacement characters instead of throwing.
    const nlohmann::json envelope{{"ok", resolved}, {"value", value}};
    const std::string text = envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    JSCValue* js_value = jsc_value_new_from_json(context, text.c_str());
    webkit_script_message_reply_return_value(reply, js_value);
    g_object_unref(js_value);
  }

  // Rejects malformed or wrongly tokened messages, and windows without a page_call hook, with an
  // "ok": false reply at once; otherwise it hands the call to the hook and keeps the reply alive
  // for the Responder.
  void dispatch_page_call(WebViewWindow& record, JSCValue* value, WebKitScriptMessageReply* reply) {
    JSCContext* context = jsc_value_get_context(value);
    GChars json_text(jsc_value_to_json(value, 0));
    auto message = json_text ? parse_ipc_message(json_text.get())
                             : Result<IpcMessage>(std::unexpected("invalid command message: not JSON"));
    // A message from a subframe or from a script without the token fails here even though it
    // parsed.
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

    // These references keep the reply and its context valid until deliver() drops them, however
    // late the Responder runs.
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    PageCall call;
    call.command = std::move(message->command);
    call.args = std::move(message->args);
    call.window_label = record.label;
    call.webview_label = record.label;
    if (const gchar* uri = webkit_web_view_get_uri(record.view)) call.page_url = uri;
    // The Responder may run on any thread; the answer is always given on the main thread, either
    // at once or through post().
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
  void divert_new_window(WebViewWindow& record, std::string_view target) {
    static constexpr std::string_view kProtocols[] = {"http", "https", "mailto", "tel"};
    auto parsed = url::parse(target);
    // Unparsable targets, or windows without a page_call hook, are dropped silently.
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
    // The open's outcome is not reported back to the page.
    call.responder = Responder([](bool, nlohmann::json) {});
    record.hooks.page_call(std::move(call));
  }

  // --- GLib trampolines ---

  static gboolean run_task(gpointer data) noexcept {
    auto* task = static_cast<std::function<void()>*>(data);
    try {
      (*task)();
    } catch (...) {
      // The exception is swallowed so it never unwinds into GLib's C frames; G_SOURCE_REMOVE still
      // ensures one run.
      std::fputs("unexpected error in main-thread task\n", stderr);
    }
    return G_SOURCE_REMOVE;
  }

  static void drop_task(gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); }

  static gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) noexcept {
    auto* record = static_cast<WebViewWindow*>(data);
    try {
      record->backend->dispatch_page_call(*record, value, reply);
    } catch (...) {
      // A throw while dispatching turns into a rejected JavaScript promise instead of leaving the
      // call pending.
      webkit_script_message_reply_return_error_message(reply, "the command could not be handled");
    }
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) noexcept {
    // Responses and other decisions get WebKit's default handling (FALSE).
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* record = static_cast<WebViewWindow*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const gchar* uri = webkit_uri_request_get_uri(request);
    const std::string target = uri ? uri : "";
    try {
      // A new-window request is always ignored by the view; the diverted call is all that happens.
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        record->backend->divert_new_window(*record, target);
        return TRUE;
      }
      // Without a decide_navigation hook every navigation proceeds; a hook returning false blocks
      // it.
      if (record->hooks.decide_navigation && !record->hooks.decide_navigation(target)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    } catch (...) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static gboolean on_termination_signal(gpointer data) noexcept {
    auto* self = static_cast<GtkBackend*>(data);
    // Pointers are copied first because a close_requested hook may destroy windows and erase
    // entries from windows_ during the loop; the records themselves stay alive until idle.
    std::vector<WebViewWindow*> open;
    for (auto& [label, window] : self->windows_) open.push_back(window.get());
    try {
      for (WebViewWindow* window : open)
        if (window->hooks.close_requested) window->hooks.close_requested();
      // With no windows there is nothing to close, so the loop is asked to end with code 0.
      if (open.empty()) self->quit(0);
    } catch (...) {
    }
    return G_SOURCE_CONTINUE;
  }

  // Returning no view means WebKit opens no window of its own.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept { return nullptr; }

  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) noexcept {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  // The file is reopened for appending on every line, so no handle stays open.
  void trace(std::string_view what, const WebViewWindow& record) {
    if (options_.trace_file.empty()) return;
    const gchar* uri = webkit_web_view_get_uri(record.view);
    std::ofstream(options_.trace_file, std::ios::app) << what << ' ' << record.label << ' ' << (uri ? uri : "") << '\n';
  }

  // Only FINISHED and COMMITTED matter; the page_load_started hook fires on COMMITTED, when the
  // new document replaces the old one.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
    auto* record = static_cast<WebViewWindow*>(data);
    try {
      if (event == WEBKIT_LOAD_FINISHED) record->backend->trace("finished", *record);
      if (event != WEBKIT_LOAD_COMMITTED) return;
      record->backend->trace("committed", *record);
      if (record->hooks.page_load_started) record->hooks.page_load_started();
    } catch (...) {
    }
  }

  // With a close_requested hook, TRUE stops GTK from destroying the window, and the framework
  // destroys it later through destroy_window. Without a hook, or if the hook throws, FALSE lets
  // GTK close it.
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    auto* record = static_cast<WebViewWindow*>(data);
    try {
      if (record->hooks.close_requested) {
        record->hooks.close_requested();
        return TRUE;  // the framework destroys the window when it agrees
      }
    } catch (...) {
    }
    return FALSE;
  }

  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
    // The default answer is a 500 with an empty body, kept when no handler is set or the handler
    // throws.
    auto* self = static_cast<GtkBackend*>(data);
    AssetResponse response{500, "text/plain", {}};
    try {
      const gchar* uri = webkit_uri_scheme_request_get_uri(request);
      if (self->asset_handler_) response = self->asset_handler_(uri ? uri : "");
    } catch (...) {
      response = AssetResponse{500, "text/plain", {}};
    }
    // The bytes, stream and response are released after finishing; WebKit holds its own references
    // from there.
    GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
    // Any status other than 200 gets the reason text "Internal Server Error", even a 404.
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status),
                                          response.status == 200 ? "OK" : "Internal Server Error");
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  Options options_;
  // Set at construction and reset in run(); post() and the Responder use it to decide between
  // running work at once and queueing it.
  std::thread::id main_thread_;
  // Atomic because post() reads it from other threads while run() clears it on the main thread.
  std::atomic<bool> accepting_{true};
  bool quit_requested_ = false;
  int exit_code_ = 0;
  std::function<void(std::vector<std::string>)> urls_opened_;
  std::function<AssetResponse(std::string_view)> asset_handler_;
  // std::less<> allows lookups by string_view without building a std::string.
  std::map<std::string, std::unique_ptr<WebViewWindow>, std::less<>> windows_;
};

}  // namespace

Result<std::unique_ptr<Backend>> create_backend(Options options) {
  // No argc/argv are passed, so GTK sees no command-line options; failure means no display could
  // be opened.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open a display"));
  return std::unique_ptr<Backend>(new GtkBackend(std::move(options)));
}

}  // namespace fw::gtk
