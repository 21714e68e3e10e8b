#include <orvane/context.h>

#include <pthread.h>

#include <cstdio>

namespace orvane {

void stop_context_construction(std::string_view what, std::string_view error, std::source_location where) {
  std::fprintf(stderr, "%.*s failed: %.*s (at %s:%u in %s)\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(error.size()), error.data(), where.file_name(), where.line(), where.function_name());
  std::fflush(stderr);
  pthread_exit(nullptr);
}

// build_app_context itself is generated into the build tree.

}  // namespace orvane
