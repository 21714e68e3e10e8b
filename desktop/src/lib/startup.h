#pragma once
// Start-up: from the process entry to the event loop, and the setup hook that opens
// the main window and starts the background tasks.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include <framework/app.h>
#include <framework/result.h>

namespace orvane {

// Registers the plugins and callbacks, builds the context on its own thread, builds
// the application and hands the main thread to the event loop. Never returns.
[[noreturn]] void run();

// Steps up to the build: the listed plugins in order, the command handler, the setup hook.
fw::Builder make_builder();

// The setup hook: the main window, then the start-up tasks.
[[nodiscard]] fw::Result<> setup_shell(const fw::AppHandle& app);

using StartupTask = void (*)(const fw::AppHandle& app);
// setup_shell with the given tasks, each started on the runtime after the main window exists.
[[nodiscard]] fw::Result<> setup_shell_with(const fw::AppHandle& app, std::span<const StartupTask> tasks);

// The context thread: 8 MiB of stack, a 32-byte name of which the system keeps 15 bytes.
inline constexpr std::string_view kContextThreadName = "create the generated app context";
inline constexpr std::size_t kContextThreadStack = std::size_t{8} * 1024 * 1024;
static_assert(kContextThreadName.size() == 32);

// Runs `construct` on the context thread and waits for it. An error: the thread could
// not be created. Nothing: the construction stopped without a context.
[[nodiscard]] fw::Result<std::optional<fw::AppContext>> run_on_context_thread(
    std::move_only_function<fw::AppContext()> construct);

// ORVANE_BACKEND=headless selects the headless backend (a testing aid; it then traces to
// ORVANE_HEADLESS_TRACE when set); otherwise the display backend.
[[nodiscard]] fw::Result<std::unique_ptr<fw::Backend>> make_backend();

}  // namespace orvane
