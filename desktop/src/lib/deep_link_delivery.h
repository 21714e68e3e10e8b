#pragma once
// The routes by which deep links reach the sign-in hand-off: the deep-link plugin's current
// links at start-up and its "deep-link://new-url" event, the URL-opened run event, and the
// arguments that later copies of the program forward over the single-instance channel.

#include <string>
#include <vector>

#include <framework/app.h>

namespace orvane {

// The start-up task, run once on a runtime worker after the main window exists: hands on
// the links already current in the deep-link plugin and those held while no main window
// existed, then subscribes to the plugin's event for the rest of the process.
void register_deep_link_handler(const fw::AppHandle& app);

// The run-event callback: hands on the URLs of a URL-opened event; ignores the others.
void handle_run_event(const fw::AppHandle& app, const fw::RunEvent& event);

// The second-launch callback: logs the arguments, brings the main window forward and hands
// on the deep links among them. The working directory is not used.
void handle_second_instance(const fw::AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

// Hands on the arguments that begin with "orvane://" (exact bytes) and parse as URLs.
void handle_launch_args(const fw::AppHandle& app, const std::vector<std::string>& args);

}  // namespace orvane
