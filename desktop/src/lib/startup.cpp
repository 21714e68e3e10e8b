/*
 * Takes the shell from its entry to the event loop. run first prepares the backend's process
 * environment while it is still the only thread, then fills a builder with the plugin list and
 * callbacks. It builds the application context on a separate thread with a larger stack, then
 * creates the backend and passes builder, context and backend to the build before running the
 * loop. Any failure on that path ends the process through fw::fatal_stop. The setup hook creates
 * the main window and then spawns each start-up task on the runtime.
 */
#include "startup.h"

#include <dlfcn.h>
#include <pthread.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include <framework/backends/headless.h>
#if ORVANE_HAVE_GTK_BACKEND
#include <framework/backends/gtk.h>
#endif
#include <framework/plugins/opener.h>
#include <framework/plugins/single_instance/plugin.h>
#include <framework/process.h>
#include <orvane/asset_table.h>
#include <orvane/context.h>
#include <orvane/plugins.h>

#include "connectivity_monitor.h"
#include "deep_link_delivery.h"
#include "main_window.h"
#include "page_commands.h"
#include "update_check.h"

namespace orvane {

namespace {

// Spawned in this order on the runtime once the main window exists; in what order they actually
// run is up to the runtime.
constexpr std::array<StartupTask, 3> kStartupTasks = {
    register_deep_link_handler,
    check_for_desktop_updates,
    monitor_connectivity,
};

// Shared by run_on_context_thread and the thread it starts: the thread reads construct and fills
// result, and the caller reads result only after pthread_join, so no lock is involved.
struct ContextJob {
  std::move_only_function<fw::AppContext()> construct;
  std::optional<fw::AppContext> result;
};

// Not noexcept: ending the construction early unwinds through here.
void* context_thread_main(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  // pthread_setname_np on Linux takes at most 15 bytes plus the terminator, so the 32-byte name is
  // cut to its first 15.
  const std::string system_name(kContextThreadName.substr(0, 15));
  pthread_setname_np(pthread_self(), system_name.c_str());
  // result is filled only if construct returns a value; otherwise it stays nullopt, which the
  // caller reports as construction without a context.
  job->result.emplace(job->construct());
  return nullptr;
}

// A file in the directory of the shared object that holds this code (the shell module,
// loaded by its absolute path). Never a path relative to the working directory.
[[maybe_unused]] fw::Result<std::string> beside_this_module(std::string_view name) {
  Dl_info info{};
  // dladdr on make_backend, a function compiled into this module, yields the file this module was
  // loaded from; a zero return, a missing file name or a relative one all count as not found.
  if (::dladdr(reinterpret_cast<const void*>(&make_backend), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] != '/') {
    return fw::error("cannot find the directory of the shell module");
  }
  const std::string path = info.dli_fname;
  // Keeps everything up to and including the last slash, which exists because the name starts with
  // '/': /opt/orvane/liborvane-shell.so with name x.so gives /opt/orvane/x.so.
  return path.substr(0, path.rfind('/') + 1) + std::string(name);
}

// A plugin of the list as the shell builds it: with the shell's own arguments where it
// has any, else with the plugin's defaults.
template <class Plugin>
std::unique_ptr<fw::Plugin> make_plugin() {
  namespace plugins = fw::plugins;
  // if constexpr picks the constructor at compile time, so each plugin type only has to be
  // constructible the way its own branch builds it.
  if constexpr (std::is_same_v<Plugin, plugins::opener::OpenerPlugin>)
    return std::make_unique<Plugin>(plugins::opener::Options{.link_click_script = true});
  else if constexpr (std::is_same_v<Plugin, plugins::single_instance::SingleInstancePlugin>)
    return std::make_unique<Plugin>(handle_second_instance);
  else
    return std::make_unique<Plugin>();
}

// Takes the Plugins tuple type as a tag and folds over its element types with the comma operator,
// so plugins are registered left to right in the list's order.
template <class... Listed>
void register_plugins(fw::Builder& builder, std::type_identity<std::tuple<Listed...>>) {
  (builder.plugin(make_plugin<Listed>()), ...);
}

}  // namespace

fw::Result<std::optional<fw::AppContext>> run_on_context_thread(std::move_only_function<fw::AppContext()> construct) {
  // job lives on this frame and the thread gets its address, which stays valid because the
  // function joins before it returns.
  ContextJob job{std::move(construct), std::nullopt};
  pthread_attr_t attributes;
  // pthread functions return the error number instead of setting errno, hence strerror on the
  // returned value.
  if (const int failed = pthread_attr_init(&attributes); failed != 0) return fw::error(std::strerror(failed));
  int failed = pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread{};
  // Creation is tried only if the stack size was accepted; either failure reaches the same error
  // return after the attributes are destroyed.
  if (failed == 0) failed = pthread_create(&thread, &attributes, context_thread_main, &job);
  pthread_attr_destroy(&attributes);
  if (failed != 0) return fw::error(std::strerror(failed));
  pthread_join(thread, nullptr);
  // An empty result moves out as an optional without a context, the case run treats apart from a
  // thread error.
  return std::move(job.result);
}

bool headless_backend_chosen() {
  const char* choice = std::getenv("ORVANE_BACKEND");
  // Only the exact value headless matches; unset, empty or any other value selects the display
  // backend.
  return choice && std::string_view(choice) == "headless";
}

void prepare_backend_environment() {
#if ORVANE_HAVE_GTK_BACKEND
  if (!headless_backend_chosen()) fw::gtk::prepare_process_environment();
#endif
}

fw::Result<std::unique_ptr<fw::Backend>> make_backend() {
  if (headless_backend_chosen()) {
    fw::headless::Options options;
    options.close_on_termination_signals = true;
    // An empty ORVANE_HEADLESS_TRACE counts as unset, leaving trace_file at its default.
    if (const char* trace = std::getenv("ORVANE_HEADLESS_TRACE"); trace && *trace) options.trace_file = trace;
    return std::make_unique<fw::headless::HeadlessBackend>(std::move(options));
  }
#if ORVANE_HAVE_GTK_BACKEND
  // The desktop entry declares the scheme; links that start this copy arrive as arguments.
  fw::gtk::Options options{.url_schemes = {"orvane"}, .trace_file = {}};
  if (const char* trace = std::getenv("ORVANE_GTK_TRACE"); trace && *trace) options.trace_file = trace;
  // The GTK backend is a separate module that is looked up in the shell module's directory; if
  // that directory cannot be found, the error is returned.
  auto module = beside_this_module(ORVANE_GTK_MODULE);
  if (!module) return fw::error(module.error());
  return fw::gtk::load_backend(*module, std::move(options));
#else
  return fw::error("no display backend available");
#endif
}

fw::Builder make_builder() {
  fw::Builder builder;
  // Wrapping the Plugins tuple type in type_identity lets register_plugins deduce the element pack
  // without creating a tuple object.
  register_plugins(builder, std::type_identity<Plugins>{});
  builder.command_handler(handle_page_command);
  builder.setup(setup_shell);
  return builder;
}

void run() {
  // While this is the only thread: it may set environment variables.
  prepare_backend_environment();
  fw::Builder builder = make_builder();
  AssetTable assets = make_asset_table();

  // The table is moved into the lambda and from there into build_app_context, so run keeps no
  // copy; mutable allows moving out the captured table.
  auto context =
      run_on_context_thread([assets = std::move(assets)]() mutable { return build_app_context(std::move(assets)); });
  if (!context) fw::fatal_stop("unable to create thread with 8MiB stack: " + context.error());
  std::optional<fw::AppContext>& built_context = *context;
  if (!built_context) fw::fatal_stop("the generated application context could not be constructed");

  // The backend is part of building the application: its failure (no display) stops the same way.
  constexpr std::string_view kBuildFailed = "error while running application: ";
  // Created only after the context exists, so a failed context build never opens a backend.
  auto backend = make_backend();
  if (!backend) fw::fatal_stop(std::string(kBuildFailed) + backend.error());
  auto app = builder.build(std::move(*built_context), std::move(*backend));
  if (!app) fw::fatal_stop(std::string(kBuildFailed) + app.error());
  app->run(handle_run_event);
}

fw::Result<> setup_shell(const fw::AppHandle& app) { return setup_shell_with(app, kStartupTasks); }

fw::Result<> setup_shell_with(const fw::AppHandle& app, std::span<const StartupTask> tasks) {
  if (auto created = create_main_window(app); !created) return created;
  // Each task captures its own copy of the handle, because app is a reference the task may
  // outlive; a window failure returns before any task starts.
  for (const StartupTask task : tasks) app.runtime().spawn([task, task_app = app] { task(task_app); });
  return {};
}

}  // namespace orvane
