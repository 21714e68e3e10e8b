/*
 * Prints a construction failure as one line on standard error, then ends only the calling thread.
 */
#include <orvane/context.h>

#include <pthread.h>

#include <cstdio>

#include <framework/diagnostic_text.h>

namespace orvane {

void stop_context_construction(std::string_view what, std::string_view error, std::source_location where) {
  // %.*s limits printing to what.size(), since a string_view need not be null-terminated.
  std::fprintf(stderr, "%.*s failed: %s (at %s:%u in %s)\n", static_cast<int>(what.size()), what.data(),
               fw::one_line(error).c_str(), where.file_name(), where.line(), where.function_name());
  std::fflush(stderr);
  pthread_exit(nullptr);
}

// build_app_context itself is generated into the build tree.

}  // namespace orvane
