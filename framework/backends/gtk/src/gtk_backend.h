#pragma once
// The GTK backend's own declarations, shared by its source files: the main loop
// (main_loop.cpp), windows and navigation (window.cpp), the command bridge's end in
// the web view (page_bridge.cpp), the asset scheme (asset_scheme.cpp), page
// permission requests (device_requests.cpp) and message dialogs (message_dialog.cpp).

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <framework/backends/gtk.h>

#include "gobject.h"

namespace fw::gtk {

class GtkBackend;

// main_loop.cpp: the one way onto the main thread, through the default main context.
// Queued work runs on the main thread only, never on the calling one, whether or not the
// loop runs yet; the context owns it until then (through the source's destroy notify).
enum class Dispatch {
  AtOnceOnMain,  // at once when called on the main thread, else queued at default priority
  WhenIdle,      // queued at idle priority, even on the main thread: after the events at hand and GTK's layout
};
void dispatch(std::thread::id main_thread, Dispatch how, std::function<void()> task);

struct WebViewWindow {
  GtkBackend* backend = nullptr;
  std::string label;
  std::uint64_t created = 0;  // creation order, first window lowest
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GRef<WebKitUserContentManager> content_manager;
  // The URL of the document committed in the top frame: the caller of every page
  // call. The view's own URI points at a pending navigation's target while it loads.
  std::string committed_url;
  bool load_failed = false;  // the current load of the top frame failed
  WebViewHooks hooks;
  // window_geometry.cpp: what the framework last heard of the window's geometry.
  // Until the window is first mapped, the window manager is still placing it.
  bool mapped = false;
  // A maximise asked for before the map, until the window shows maximised; the logical
  // size asked for before it.
  bool maximize_when_mapped = false;
  int asked_width = 0, asked_height = 0;
  bool geometry_report_queued = false;
  PhysicalSize reported_size;
  PhysicalPosition reported_position;
};

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(Options options);
  ~GtkBackend() override;

  // main_loop.cpp
  int run(std::function<void()> started) override;
  void quit(int code) override;
  bool is_main_thread() const override;
  bool post(std::function<void()> task) override;
  void set_urls_opened_hook(std::function<void(std::vector<std::string>)> hook) override;
  [[nodiscard]] Result<> open_with_system_handler(std::string_view text) override;

  // asset_scheme.cpp
  void set_asset_handler(std::function<AssetResponse(std::string_view url)> handler) override;
  void set_default_window_icon(const Icon& icon) override;

  // window.cpp
  [[nodiscard]] Result<> create_window(WindowOptions spec) override;
  [[nodiscard]] Result<> destroy_window(std::string_view label) override;
  [[nodiscard]] Result<> navigate(std::string_view label, const url::Url& target) override;
  [[nodiscard]] Result<> show(std::string_view label) override;
  [[nodiscard]] Result<> unminimize(std::string_view label) override;
  [[nodiscard]] Result<> set_focus(std::string_view label) override;
  [[nodiscard]] Result<> evaluate_script(std::string_view label, std::string_view script) override;

  // window_geometry.cpp
  [[nodiscard]] Result<PhysicalSize> inner_size(std::string_view label) override;
  [[nodiscard]] Result<PhysicalPosition> outer_position(std::string_view label) override;
  [[nodiscard]] Result<bool> window_flag(std::string_view label, WindowFlag flag) override;
  [[nodiscard]] Result<> set_decorations(std::string_view label, bool decorated) override;
  [[nodiscard]] Result<> set_position(std::string_view label, PhysicalPosition position) override;
  [[nodiscard]] Result<> set_size(std::string_view label, PhysicalSize size) override;
  [[nodiscard]] Result<> maximize(std::string_view label) override;
  [[nodiscard]] Result<> set_fullscreen(std::string_view label, bool fullscreen) override;
  [[nodiscard]] Result<std::vector<Monitor>> monitors() override;

  // message_dialog.cpp
  std::optional<std::string> show_message_dialog(const MessageDialog& dialog) override;

 private:
  // main_loop.cpp
  void report_urls_from_arguments();
  static gboolean on_termination_signal(gpointer data) noexcept;

  // window.cpp
  WebViewWindow* find(std::string_view label) const;
  void trace(std::string_view what, const WebViewWindow& record);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) noexcept;
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept;
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept;
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* failing_uri, GError*,
                                 gpointer data) noexcept;
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) noexcept;
  void lose_page(const WebViewWindow& record);
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) noexcept;

  // window_geometry.cpp
  void track_geometry(WebViewWindow& record);
  void queue_geometry_report(WebViewWindow& record);
  void report_geometry(std::string_view label);
  void maximize_mapped(std::string_view label);
  static gboolean on_configure_event(GtkWidget*, GdkEvent*, gpointer data) noexcept;
  static gboolean on_window_state_event(GtkWidget*, GdkEvent*, gpointer data) noexcept;
  static gboolean on_map_event(GtkWidget*, GdkEvent*, gpointer data) noexcept;

  // page_bridge.cpp
  void install_page_bridge(WebViewWindow& record, const std::vector<std::string>& page_scripts);
  void receive_page_message(WebViewWindow& record, JSCValue* value, WebKitScriptMessageReply* reply);
  static gboolean on_ipc_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer data) noexcept;

  // asset_scheme.cpp
  void register_asset_scheme();
  void unregister_asset_server();
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) noexcept;

  Options options_;
  std::atomic<std::thread::id> main_thread_;
  std::atomic<bool> accepting_{true};
  std::mutex post_mutex_;  // orders work queued from other threads with the loop's end
  bool quit_requested_ = false;
  int exit_code_ = 0;
  std::vector<guint> signal_sources_;  // the termination-signal watches, removed with the backend
  std::function<void(std::vector<std::string>)> urls_opened_;
  std::function<AssetResponse(std::string_view)> asset_handler_;
  std::map<std::string, std::unique_ptr<WebViewWindow>, std::less<>> windows_;
  std::uint64_t windows_created_ = 0;
};

// device_requests.cpp: the web view refuses what pages ask of the device.
void deny_permission_requests(WebKitWebView* view);

// The error of an operation on a window that does not exist.
std::unexpected<std::string> missing_window(std::string_view label);

}  // namespace fw::gtk
