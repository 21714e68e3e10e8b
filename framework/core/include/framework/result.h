#pragma once
// Results as values, and the one way the framework ends the process on a fatal error.

#include <expected>
#include <string>
#include <string_view>

namespace fw {

// Success, or a human-readable error text.
template <class T = void>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> error(std::string message) { return std::unexpected(std::move(message)); }

// Writes `message` and a line feed to standard error and ends the process with status 101.
// No exit event is delivered and no clean-up runs.
[[noreturn]] void fatal_stop(std::string_view message);

// Flushes the standard streams and ends the process with `code` at once. Static
// destructors do not run: detached tasks may still be using what they would destroy.
[[noreturn]] void exit_process(int code);

inline constexpr int kFatalExitCode = 101;

}  // namespace fw
