#pragma once
// Facts about this process that several modules need, the one way the framework ends it
// on a fatal error, and starting a program that outlives it (restarts).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <framework/result.h>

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

// The running executable as the kernel reported it the first time this was asked (links
// resolved). The application asks while it is built, so an update that later swaps the
// executable's folder away does not change the answer. Empty when the kernel does not say.
const std::filesystem::path& executable_path();

// The bundle's executable: the "executable" entry of "<directory>/bundle.json", a plain file
// name in `directory`. With `identifier`, the file must also name that application. Fails
// with a line that says what is wrong with the file.
[[nodiscard]] Result<std::string> read_bundle_executable(const std::filesystem::path& directory,
                                                         std::optional<std::string_view> identifier = std::nullopt);

// What a restart starts: the file named by the "executable" entry of "bundle.json" in the
// directory of `running` (the new release's copy after an update); `running` itself when
// that directory has no such file or the entry is not a plain file name (a build tree).
std::filesystem::path restart_executable(const std::filesystem::path& running);

// Starts `executable` with `arguments` (argument 0 replaced by the executable's path) and
// this process's environment, in a session of its own and not as a child of this process,
// so that it outlives it. Returns once the program runs, or with the reason it could not.
[[nodiscard]] Result<> start_detached(const std::filesystem::path& executable, std::vector<std::string> arguments);

}  // namespace fw
