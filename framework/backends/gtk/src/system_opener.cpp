/*
 * Opens a text with the desktop's default handler through GIO. Text with a URI scheme is passed on
 * as is, other text first becomes a file URI, and a launch failure becomes an error carrying GIO's
 * message.
 */
#include "system_opener.h"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace fw::gtk {

Result<> launch_default_handler(std::string_view text) {
  const std::string target(text);
  // c_str() would silently cut the text at an embedded NUL, so such text is refused.
  if (target.find('\0') != std::string::npos) return error("the text to open contains a NUL byte");

  std::unique_ptr<char, decltype(&g_free)> scheme(g_uri_parse_scheme(target.c_str()), &g_free);
  std::unique_ptr<char, decltype(&g_free)> as_file_uri(nullptr, &g_free);
  const char* uri = target.c_str();
  // For example, "notes.txt" has no scheme and becomes a file URI resolved against the working
  // directory.
  if (!scheme) {
    std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_commandline_arg(target.c_str()),
                                                           &g_object_unref);
    as_file_uri.reset(g_file_get_uri(file.get()));
    uri = as_file_uri.get();
  }
  GError* failure = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &failure)) return {};
  std::string message = failure && failure->message ? failure->message : "unable to start the default handler";
  g_clear_error(&failure);
  return error(std::move(message));
}

}  // namespace fw::gtk
