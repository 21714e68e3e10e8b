#pragma once
// Facts about this process that several modules need, and the one way the framework ends
// it on a fatal error.

#include <string>
#include <string_view>
#include <vector>

namespace fw {

inline constexpr int kFatalExitCode = 101;

// Writes `message` and a line feed to standard error and ends the process with status 101.
// No exit event is delivered and no clean-up runs.
[[noreturn]] void fatal_stop(std::string_view message);

// Flushes the standard streams and ends the process with `code` at once. Static
// destructors do not run: detached tasks may still be using what they would destroy.
[[noreturn]] void exit_process(int code);

// This process's arguments, argument 0 first, exactly as the system passed them
// (every byte and every empty argument kept).
std::vector<std::string> process_arguments();

}  // namespace fw
