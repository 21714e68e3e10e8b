#pragma once
// The application context: everything fixed when the executable is built, handed to
// the framework once at start-up.

#include <source_location>
#include <string_view>

#include <framework/app_context.h>
#include <orvane/asset_table.h>

namespace orvane {

// Builds the context around `assets`. Runs on the context thread. A built-in value that
// does not parse ends the thread through stop_context_construction.
fw::AppContext build_app_context(AssetTable assets);

// Writes "<what> failed: <error> (at <file>:<line> in <function>)" to standard error and
// ends the calling thread without a result. Only for the context thread.
[[noreturn]] void stop_context_construction(std::string_view what, std::string_view error,
                                            std::source_location where = std::source_location::current());

}  // namespace orvane
