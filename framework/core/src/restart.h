#pragma once
// Starting the executable again, for restarts.

namespace fw::detail {

// Starts the restart executable of the running one with this process's arguments and
// environment, as a process of its own. A failure is written to standard error; the
// caller exits either way.
void start_again();

}  // namespace fw::detail
