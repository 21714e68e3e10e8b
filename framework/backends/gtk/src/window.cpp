// Windows, each a GtkWindow holding one web view, and their navigation.

#include <fstream>

#include "gpu_devices.h"
#include "gtk_backend.h"

namespace fw::gtk {

std::unexpected<std::string> missing_window(std::string_view label) {
  return std::unexpected("window \"" + std::string(label) + "\" not found");
}

WebViewWindow* GtkBackend::find(std::string_view label) const {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

void GtkBackend::set_default_window_icon(const Icon& icon) {
  // Pixels that do not fill the stated size are dropped rather than read past their end.
  const std::size_t stride = static_cast<std::size_t>(icon.width) * 4;
  if (icon.width == 0 || icon.height == 0 || icon.width > 1024 || icon.height > 1024 ||
      icon.rgba.size() != stride * icon.height)
    return;
  GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(stride));
  g_bytes_unref(pixels);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

Result<> GtkBackend::create_window(WindowOptions spec) {
  if (windows_.contains(spec.label)) return std::unexpected("a window labelled \"" + spec.label + "\" already exists");
  auto record = std::make_unique<WebViewWindow>();
  record->backend = this;
  record->label = spec.label;
  record->created = ++windows_created_;
  record->hooks = std::move(spec.hooks);
  record->content_manager = GRef<WebKitUserContentManager>(webkit_user_content_manager_new());
  install_page_bridge(*record, spec.page_scripts);

  GtkWidget* view_widget =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", record->content_manager.get(), nullptr));
  record->view = WEBKIT_WEB_VIEW(view_widget);
  WebKitSettings* settings = webkit_web_view_get_settings(record->view);
  if (!spec.user_agent.empty()) webkit_settings_set_user_agent(settings, spec.user_agent.c_str());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // With no GPU to render on, accelerated compositing runs on a software GL renderer and
  // only costs start-up time and memory (bench/window); with one, WebKit's default stays.
  static const bool hardware_renderer = has_hardware_renderer();
  if (!hardware_renderer) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  g_signal_connect(record->view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy), record.get());
  g_signal_connect(record->view, "create", G_CALLBACK(&GtkBackend::on_create), record.get());
  deny_permission_requests(record->view);
  g_signal_connect(record->view, "load-changed", G_CALLBACK(&GtkBackend::on_load_changed), record.get());
  g_signal_connect(record->view, "load-failed", G_CALLBACK(&GtkBackend::on_load_failed), record.get());
  g_signal_connect(record->view, "web-process-terminated", G_CALLBACK(&GtkBackend::on_web_process_terminated),
                   record.get());

  record->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(record->window);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(spec.inner_size.width),
                              static_cast<int>(spec.inner_size.height));
  if (spec.min_inner_size.width > 0 || spec.min_inner_size.height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(spec.min_inner_size.width);
    geometry.min_height = static_cast<int>(spec.min_inner_size.height);
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_container_add(GTK_CONTAINER(window), view_widget);
  g_signal_connect(record->window, "delete-event", G_CALLBACK(&GtkBackend::on_delete_event), record.get());
  track_geometry(*record);

  webkit_web_view_load_uri(record->view, std::string(spec.initial_url.href()).c_str());
  gtk_widget_show_all(record->window);
  windows_.emplace(spec.label, std::move(record));
  return {};
}

Result<> GtkBackend::destroy_window(std::string_view label) {
  auto found = windows_.find(label);
  if (found == windows_.end()) return missing_window(label);
  std::unique_ptr<WebViewWindow> record = std::move(found->second);
  windows_.erase(found);
  g_signal_handlers_disconnect_by_data(record->content_manager.get(), record.get());
  g_signal_handlers_disconnect_by_data(record->view, record.get());
  g_signal_handlers_disconnect_by_data(record->window, record.get());
  gtk_widget_destroy(record->window);
  // The record's hooks may be the very code that asked for this (a close request),
  // so it is freed once the loop is idle, not under their feet.
  dispatch(main_thread_, Dispatch::WhenIdle, [finished = std::shared_ptr<WebViewWindow>(std::move(record))] {});
  return {};
}

Result<> GtkBackend::navigate(std::string_view label, const url::Url& target) {
  auto* record = find(label);
  if (!record) return missing_window(label);
  webkit_web_view_load_uri(record->view, std::string(target.href()).c_str());
  return {};
}

Result<> GtkBackend::show(std::string_view label) {
  auto* record = find(label);
  if (!record) return missing_window(label);
  gtk_widget_show_all(record->window);
  return {};
}

Result<> GtkBackend::unminimize(std::string_view label) {
  auto* record = find(label);
  if (!record) return missing_window(label);
  gtk_window_deiconify(GTK_WINDOW(record->window));
  return {};
}

Result<> GtkBackend::set_focus(std::string_view label) {
  auto* record = find(label);
  if (!record) return missing_window(label);
  gtk_window_present(GTK_WINDOW(record->window));
  return {};
}

Result<> GtkBackend::evaluate_script(std::string_view label, std::string_view script) {
  auto* record = find(label);
  if (!record) return missing_window(label);
  webkit_web_view_evaluate_javascript(record->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

void GtkBackend::trace(std::string_view what, const WebViewWindow& record) {
  if (options_.trace_file.empty()) return;
  const gchar* uri = webkit_web_view_get_uri(record.view);
  std::ofstream(options_.trace_file, std::ios::app) << what << ' ' << record.label << ' ' << (uri ? uri : "") << '\n';
}

gboolean GtkBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) noexcept {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* record = static_cast<WebViewWindow*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = webkit_uri_request_get_uri(request);
  const std::string target = uri ? uri : "";
  try {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      if (record->hooks.new_window_requested) record->hooks.new_window_requested(target, record->committed_url);
      return TRUE;
    }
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

GtkWidget* GtkBackend::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept { return nullptr; }

void GtkBackend::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  auto* record = static_cast<WebViewWindow*>(data);
  try {
    if (event == WEBKIT_LOAD_STARTED) record->load_failed = false;
    if (event == WEBKIT_LOAD_FINISHED) {
      record->backend->trace("finished", *record);
      if (!record->load_failed && record->hooks.page_load_finished) record->hooks.page_load_finished();
    }
    if (event != WEBKIT_LOAD_COMMITTED) return;
    const gchar* uri = webkit_web_view_get_uri(record->view);
    record->committed_url = uri ? uri : "";
    record->backend->trace("committed", *record);
    if (record->hooks.page_load_started) record->hooks.page_load_started();
  } catch (...) {
  }
}

// A redirect to any scheme but http and https never reaches the navigation decision: the
// engine refuses it itself, whatever the decision would be, once it has already put an
// empty document in place of the page, and would then show its own error page, which
// leads nowhere. Such a page counts as lost, like one whose web process ended.
gboolean GtkBackend::on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* failing_uri, GError*,
                                    gpointer data) noexcept {
  auto* record = static_cast<WebViewWindow*>(data);
  try {
    record->load_failed = true;
    if (event != WEBKIT_LOAD_COMMITTED || !failing_uri || record->committed_url == failing_uri) return FALSE;
    record->backend->trace("redirect-refused", *record);
    record->backend->lose_page(*record);
    return TRUE;
  } catch (...) {
  }
  return FALSE;
}

// The engine cannot keep a page whose web process is gone (a redirect to a file: URL ends
// it, without asking the navigation policy, and so may a page at every load), and an
// empty window runs nothing.
void GtkBackend::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                           gpointer data) noexcept {
  auto* record = static_cast<WebViewWindow*>(data);
  try {
    record->backend->trace("terminated", *record);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    record->backend->lose_page(*record);
  } catch (...) {
  }
}

// Once the engine is done with the failed load, so that what the framework loads instead
// is not taken for part of it.
void GtkBackend::lose_page(const WebViewWindow& record) {
  dispatch(main_thread_, Dispatch::WhenIdle, [this, label = record.label] {
    if (WebViewWindow* found = find(label); found && found->hooks.page_lost) found->hooks.page_lost();
  });
}

gboolean GtkBackend::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) noexcept {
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

}  // namespace fw::gtk
