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
  // "finished <label> <url>") for end-to-end tests; empty: no trace.
  std::string trace_file;
};

// Fails when GTK cannot be initialised (no display).
Result<std::unique_ptr<Backend>> create_backend(Options options);

}  // namespace fw::gtk
