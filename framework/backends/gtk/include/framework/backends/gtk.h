#pragma once
// The GTK 3 + WebKitGTK backend: the GTK main loop is the event loop, each window is
// a GtkWindow holding one WebKitWebView.

#include <memory>
#include <string>
#include <vector>

#include <framework/backend.h>
#include <framework/result.h>

namespace fw::gtk {

struct Options {
  // Schemes whose URLs among this process's own command-line arguments the operating
  // system hands over as one URL-opened report when the loop starts (the Linux
  // counterpart of a URL-open event for the copy that becomes the running instance).
  std::vector<std::string> url_schemes;
  // Appends one line per page load of a window ("committed <label> <url>",
  // "finished <label> <url>", and "terminated <label> <url>" when its page's web process
  // is gone) and one per message dialog ("message-dialog " + a JSON object of its parent's
  // label, title, message and buttons) for end-to-end tests; empty: no trace.
  std::string trace_file;
};

// Fails when GTK cannot be initialised (no display). Defined in the backend's module.
[[nodiscard]] Result<std::unique_ptr<Backend>> create_backend(Options options);

// The backend is a shared module of its own (fw_add_gtk_backend_module), so that a
// process using another backend never maps GTK and WebKitGTK. Loads the module at
// `module_path` and creates the backend there; fails with the loader's text when the
// module cannot be loaded.
[[nodiscard]] Result<std::unique_ptr<Backend>> load_backend(const std::string& module_path, Options options);

// Sets the web engine's environment switches this machine needs (with no GPU, compositing
// off), leaving every one the user set as it is. Call it before any thread starts and
// before the backend's module is loaded: the engine reads them once GTK is up, and the web
// processes it starts inherit them.
void prepare_process_environment();

// The module's entry, looked up by name.
inline constexpr const char* kModuleEntry = "fw_gtk_create_backend";
using ModuleEntry = void (*)(Options* options, Result<std::unique_ptr<Backend>>* created) noexcept;

}  // namespace fw::gtk
