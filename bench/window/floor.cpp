// The floor of the window benchmark: the least a WebKitGTK program does to show a page,
// one GtkWindow holding one WebKitWebView, at the shell's window size. It serves the
// "shell" scheme from a folder on disk (the files the shell embeds) so both load the same
// page, and writes the same trace lines as the GTK backend so the driver times one event.
//
// Usage: bench_window_floor <url> <trace-file> [<web-files-folder>]

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

struct Floor {
  std::string trace_file;
  std::string web_files;
};

std::string_view content_type_of(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

void serve_file(WebKitURISchemeRequest* request, gpointer data) noexcept try {
  const auto* floor = static_cast<const Floor*>(data);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  gchar* contents = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (path.find("..") != std::string::npos ||
      !g_file_get_contents((floor->web_files + path).c_str(), &contents, &length, &error)) {
    if (!error) error = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_NOENT, "no such file");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length),
                                   std::string(content_type_of(path)).c_str());
  g_object_unref(stream);
} catch (...) {
  GError* error = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_NOMEM, "out of memory");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// One line per event, the file opened and closed each time, as the backend writes it.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) noexcept try {
  const auto* floor = static_cast<const Floor*>(data);
  const char* what = event == WEBKIT_LOAD_FINISHED    ? "finished"
                     : event == WEBKIT_LOAD_COMMITTED ? "committed"
                                                      : nullptr;
  if (!what) return;
  const gchar* uri = webkit_web_view_get_uri(view);
  std::ofstream(floor->trace_file, std::ios::app) << what << " main " << (uri ? uri : "") << '\n';
} catch (...) {
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fputs("usage: bench_window_floor <url> <trace-file> [<web-files-folder>]\n", stderr);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("bench_window_floor: cannot open a display\n", stderr);
    return 1;
  }
  Floor floor{argv[2], argc == 4 ? argv[3] : ORVANE_WEB_FILES_DIR};

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "shell", serve_file, &floor, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "shell");

  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &floor);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
