// The shell module's entry, called by the launcher once no running copy took the launch.

#include "startup.h"

extern "C" [[gnu::visibility("default")]] void orvane_shell_main() { orvane::run(); }
