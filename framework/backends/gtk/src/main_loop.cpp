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

void run_guarded(const std::function<void()>& task) noexcept {
  try {
    task();
  } catch (...) {
    std::fputs("unexpected error in main-thread task\n", stderr);
  }
}

gboolean run_queued(gpointer data) noexcept {
  run_guarded(*static_cast<std::function<void()>*>(data));
  return G_SOURCE_REMOVE;
}

void free_queued(gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); }

}  // namespace

// Not g_main_context_invoke: with no thread owning the default context (before the loop
// runs, after it ends) that runs the task at once on whichever thread asks.
void dispatch(std::thread::id main_thread, Dispatch how, std::function<void()> task) {
  if (how == Dispatch::AtOnceOnMain && std::this_thread::get_id() == main_thread) {
    run_guarded(task);
    return;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, how == Dispatch::WhenIdle ? G_PRIORITY_DEFAULT_IDLE : G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &run_queued, new std::function<void()>(std::move(task)), &free_queued);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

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
  {
    std::lock_guard lock(post_mutex_);
    accepting_ = false;
  }
  // Work taken before the loop ended runs here, on the main thread; none is taken after.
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

bool GtkBackend::is_main_thread() const { return std::this_thread::get_id() == main_thread_.load(); }

bool GtkBackend::post(std::function<void()> task) {
  if (is_main_thread()) {
    if (!accepting_) return false;
    dispatch(main_thread_, Dispatch::AtOnceOnMain, std::move(task));
    return true;
  }
  // Work taken before the loop ended runs in the drain of run(); none is taken after it, so
  // no thread waits for work that never runs.
  std::lock_guard lock(post_mutex_);
  if (!accepting_) return false;
  dispatch(main_thread_, Dispatch::AtOnceOnMain, std::move(task));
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

gboolean GtkBackend::on_termination_signal(gpointer data) noexcept {
  auto* self = static_cast<GtkBackend*>(data);
  std::vector<WebViewWindow*> open;
  open.reserve(self->windows_.size());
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
