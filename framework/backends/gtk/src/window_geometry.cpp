// Window geometry and state in physical pixels (GTK's logical units times the
// window's scale factor), and the reports of moves and resizes.

#include <cmath>
#include <cstring>

#include "gtk_backend.h"

namespace fw::gtk {

namespace {

// Wayland keeps window positions from clients: they can neither be read nor set.
bool positions_unknown(GtkWidget* widget) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  return display && std::strcmp(G_OBJECT_TYPE_NAME(display), "GdkWaylandDisplay") == 0;
}

std::unexpected<std::string> no_positions() {
  return std::unexpected(std::string("window positions are not available on this desktop"));
}

int scale_of(GtkWidget* widget) { return std::max(1, gtk_widget_get_scale_factor(widget)); }

int to_logical(double physical, int scale) { return static_cast<int>(std::lround(physical / scale)); }

PhysicalSize size_of(GtkWidget* widget) {
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  const int scale = scale_of(widget);
  return {static_cast<std::uint32_t>(std::max(0, width) * scale),
          static_cast<std::uint32_t>(std::max(0, height) * scale)};
}

PhysicalPosition position_of(GtkWidget* widget) {
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  const int scale = scale_of(widget);
  return {x * scale, y * scale};
}

GdkWindowState state_of(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  return window ? gdk_window_get_state(window) : GdkWindowState{};
}

}  // namespace

Result<PhysicalSize> GtkBackend::inner_size(std::string_view label) {
  auto* record = find(label);
  if (!record) return missing_window(label);
  return size_of(record->window);
}

Result<PhysicalPosition> GtkBackend::outer_position(std::string_view label) {
  auto* record = find(label);
  if (!record) return missing_window(label);
  if (positions_unknown(record->window)) return no_positions();
  return position_of(record->window);
}

Result<bool> GtkBackend::window_flag(std::string_view label, WindowFlag flag) {
  auto* record = find(label);
  if (!record) return missing_window(label);
  GtkWindow* window = GTK_WINDOW(record->window);
  switch (flag) {
    case WindowFlag::Maximized:
      return record->maximize_when_mapped || gtk_window_is_maximized(window) != FALSE;
    case WindowFlag::Minimized:
      return (state_of(record->window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    case WindowFlag::Visible:
      return gtk_widget_get_visible(record->window) != FALSE;
    case WindowFlag::Decorated:
      return gtk_window_get_decorated(window) != FALSE;
    case WindowFlag::Resizable:
      return gtk_window_get_resizable(window) != FALSE;
    case WindowFlag::Fullscreen:
      return (state_of(record->window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  return false;
}

Result<> GtkBackend::set_decorations(std::string_view label, bool decorated) {
  auto* record = find(label);
  if (!record) return missing_window(label);
  gtk_window_set_decorated(GTK_WINDOW(record->window), decorated);
  return {};
}

Result<> GtkBackend::set_position(std::string_view label, PhysicalPosition position) {
  auto* record = find(label);
  if (!record) return missing_window(label);
  if (positions_unknown(record->window)) return no_positions();
  const int scale = scale_of(record->window);
  gtk_window_move(GTK_WINDOW(record->window), to_logical(position.x, scale), to_logical(position.y, scale));
  return {};
}

Result<> GtkBackend::set_size(std::string_view label, PhysicalSize size) {
  auto* record = find(label);
  if (!record) return missing_window(label);
  if (size.width == 0 || size.height == 0) return std::unexpected(std::string("a window size must not be zero"));
  const int scale = scale_of(record->window);
  record->asked_width = std::max(1, to_logical(size.width, scale));
  record->asked_height = std::max(1, to_logical(size.height, scale));
  gtk_window_resize(GTK_WINDOW(record->window), record->asked_width, record->asked_height);
  return {};
}

Result<> GtkBackend::maximize(std::string_view label) {
  auto* record = find(label);
  if (!record) return missing_window(label);
  // A window maximised before it is mapped is taken on by the window manager maximised,
  // at the size it was first shown with: the size asked for since never becomes its
  // normal size, and unmaximising goes back to the first one. So the maximise waits
  // for the map.
  if (!record->mapped) {
    record->maximize_when_mapped = true;
    return {};
  }
  gtk_window_maximize(GTK_WINDOW(record->window));
  return {};
}

Result<> GtkBackend::set_fullscreen(std::string_view label, bool fullscreen) {
  auto* record = find(label);
  if (!record) return missing_window(label);
  if (fullscreen)
    gtk_window_fullscreen(GTK_WINDOW(record->window));
  else
    gtk_window_unfullscreen(GTK_WINDOW(record->window));
  return {};
}

Result<std::vector<Monitor>> GtkBackend::monitors() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::unexpected(std::string("no display"));
  std::vector<Monitor> result;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    result.push_back(Monitor{.position = {area.x * scale, area.y * scale},
                             .size = {static_cast<std::uint32_t>(std::max(0, area.width) * scale),
                                      static_cast<std::uint32_t>(std::max(0, area.height) * scale)},
                             .scale_factor = static_cast<double>(scale)});
  }
  return result;
}

// --- reports ---

void GtkBackend::track_geometry(WebViewWindow& record) {
  g_signal_connect(record.window, "configure-event", G_CALLBACK(&GtkBackend::on_configure_event), &record);
  g_signal_connect(record.window, "window-state-event", G_CALLBACK(&GtkBackend::on_window_state_event), &record);
  g_signal_connect(record.window, "map-event", G_CALLBACK(&GtkBackend::on_map_event), &record);
}

// A move or a resize comes as several X events (configure, then the window manager's
// state change); one report once they have been handled sees the window's state as a
// whole, so a maximise is not taken for a resize by the user.
void GtkBackend::queue_geometry_report(WebViewWindow& record) {
  if (record.geometry_report_queued) return;
  record.geometry_report_queued = true;
  dispatch(main_thread_, Dispatch::WhenIdle, [this, label = record.label] { report_geometry(label); });
}

void GtkBackend::report_geometry(std::string_view label) {
  // The window may have closed since; the label then finds nothing (or its successor).
  WebViewWindow* record = find(label);
  if (!record) return;
  record->geometry_report_queued = false;
  const PhysicalPosition position = position_of(record->window);
  const PhysicalSize size = size_of(record->window);
  // A window maximised before its map is still being placed until the window manager has
  // maximised it: the moves and resizes on the way are not the user's.
  if (record->maximize_when_mapped) {
    record->reported_position = position;
    record->reported_size = size;
    if (gtk_window_is_maximized(GTK_WINDOW(record->window))) record->maximize_when_mapped = false;
    return;
  }
  const bool moved = !positions_unknown(record->window) && position != record->reported_position;
  const bool resized = size != record->reported_size;
  record->reported_position = position;
  record->reported_size = size;
  // Copies: a hook may close the window.
  auto on_moved = record->hooks.moved;
  auto on_resized = record->hooks.resized;
  if (moved && on_moved) on_moved(position);
  if (resized && on_resized) on_resized(size);
}

gboolean GtkBackend::on_configure_event(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  auto* record = static_cast<WebViewWindow*>(data);
  try {
    if (record->mapped) record->backend->queue_geometry_report(*record);
  } catch (...) {
  }
  return FALSE;
}

gboolean GtkBackend::on_window_state_event(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  return on_configure_event(nullptr, nullptr, data);
}

// Where the window manager first puts a window is its placement, not a move.
gboolean GtkBackend::on_map_event(GtkWidget* widget, GdkEvent*, gpointer data) noexcept {
  auto* record = static_cast<WebViewWindow*>(data);
  if (!record->mapped) {
    record->mapped = true;
    record->reported_position = position_of(widget);
    record->reported_size = size_of(widget);
    if (record->maximize_when_mapped) {
      try {
        GtkBackend* backend = record->backend;
        dispatch(backend->main_thread_, Dispatch::WhenIdle,
                 [backend, label = record->label] { backend->maximize_mapped(label); });
      } catch (...) {
      }
    }
  }
  return FALSE;
}

void GtkBackend::maximize_mapped(std::string_view label) {
  WebViewWindow* record = find(label);
  if (!record || !record->maximize_when_mapped) return;
  // The size asked for reaches the window manager before the maximise, whether or not
  // GTK has sent it yet.
  GdkWindow* window = gtk_widget_get_window(record->window);
  if (window && record->asked_width > 0) gdk_window_resize(window, record->asked_width, record->asked_height);
  gtk_window_maximize(GTK_WINDOW(record->window));
}

}  // namespace fw::gtk
