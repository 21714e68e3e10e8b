#pragma once
// Starting the executable again, for restarts.

namespace fw::detail {

// Starts /proc/self/exe with this process's arguments and environment, without waiting.
// A failure is written to standard error; the caller exits either way.
void start_again();

}  // namespace fw::detail
