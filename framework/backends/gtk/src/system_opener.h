#pragma once
// Opening a text with the desktop's default handler (GIO).

#include <string_view>

#include <framework/result.h>

namespace fw::gtk {

// A text with a URI scheme opens as that URI; any other text as a file path relative
// to the working directory, so a leading "-" is a name, never an option. Does not
// wait for the handler; the error is the system's text.
[[nodiscard]] Result<> launch_default_handler(std::string_view text);

}  // namespace fw::gtk
