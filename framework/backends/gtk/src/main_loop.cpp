// The GTK main loop as the framework's event loop.

#include <cstdio>

#include <glib-unix.h>

#include <framework/process.h>

#include "gtk_backend.h"
#include "system_opener.h"

namespace fw::gtk {
namespace {

bool has_scheme(std::string_view text, std::string_view scheme) {
  if (text.size() <= scheme.size() || text[scheme.size()] != ':') return false;
  return g_ascii_strncasecmp(text.data(), scheme.data(), scheme.size()) == 0;
}

}  // namespace

GtkBackend::GtkBackend(Options options) : options_(std::move(options)), main_thread_(std::this_thread::get_id()) {
  register_asset_scheme();
  // Logging out or stopping the program closes its windows the way a user would, so the
  // normal exit path runs. Caught from here on, before the application is built and its
  // single-instance socket exists; one that comes before the loop runs is handled when
  // it starts.
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    signal_sources_.push_back(g_unix_signal_add(signal, &GtkBackend::on_termination_signal, this));
}

GtkBackend::~GtkBackend() {
  for (const guint source : signal_sources_) g_source_remove(source);
  for (auto& [label, window] : windows_)
    if (window->window) gtk_widget_destroy(window->window);
  // Replies released after the loop ended wait on the main context.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  unregister_asset_server();
}

int GtkBackend::run(std::function<void()> started) {
  main_thread_ = std::this_thread::get_id();
  post([this, started = std::move(started)] {
    if (started) started();
    report_urls_from_arguments();
  });
  if (!quit_requested_) gtk_main();
  accepting_ = false;
  // Work queued after the loop ended is dropped here, on the main thread.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return exit_code_;
}

void GtkBackend::quit(int code) {
  post([this, code] {
    exit_code_ = code;
    if (quit_requested_) return;
    quit_requested_ = true;
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

bool GtkBackend::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

bool GtkBackend::post(std::function<void()> task) {
  if (!accepting_) return false;
  auto* owned = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &GtkBackend::run_task, owned, &GtkBackend::drop_task);
  return true;
}

void GtkBackend::set_urls_opened_hook(std::function<void(std::vector<std::string>)> hook) {
  urls_opened_ = std::move(hook);
}

Result<> GtkBackend::open_with_system_handler(std::string_view text) { return launch_default_handler(text); }

void GtkBackend::report_urls_from_arguments() {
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

gboolean GtkBackend::run_task(gpointer data) noexcept {
  auto* task = static_cast<std::function<void()>*>(data);
  try {
    (*task)();
  } catch (...) {
    std::fputs("unexpected error in main-thread task\n", stderr);
  }
  return G_SOURCE_REMOVE;
}

void GtkBackend::drop_task(gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); }

gboolean GtkBackend::on_termination_signal(gpointer data) noexcept {
  auto* self = static_cast<GtkBackend*>(data);
  std::vector<WebViewWindow*> open;
  for (auto& [label, window] : self->windows_) open.push_back(window.get());
  try {
    for (WebViewWindow* window : open)
      if (window->hooks.close_requested) window->hooks.close_requested();
    if (open.empty()) self->quit(0);
  } catch (...) {
  }
  return G_SOURCE_CONTINUE;
}

Result<std::unique_ptr<Backend>> create_backend(Options options) {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open a display"));
  return std::unique_ptr<Backend>(new GtkBackend(std::move(options)));
}

}  // namespace fw::gtk
