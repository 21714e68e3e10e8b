/*
 * Default bodies for Plugin's hooks, so a plugin overrides only what it uses. Initialization
 * succeeds, events are ignored, and no page scripts or new-window request are given.
 * handle_command returns false, meaning the command was not handled.
 */
#include <framework/plugin.h>

#include <framework/window.h>

namespace fw {

Result<> Plugin::initialize(const AppHandle&, const nlohmann::json*) { return {}; }
void Plugin::on_run_event(const AppHandle&, const RunEvent&) {}
void Plugin::on_window_created(const AppHandle&, const Window&) {}
void Plugin::on_window_event(const AppHandle&, const Window&, const WindowEvent&) {}
std::vector<std::string_view> Plugin::page_scripts() const { return {}; }
std::optional<PageCommandRequest> Plugin::on_new_window_request(std::string_view) const { return std::nullopt; }
bool Plugin::handle_command(const AppHandle&, std::string_view, PageCall&) { return false; }

}  // namespace fw
