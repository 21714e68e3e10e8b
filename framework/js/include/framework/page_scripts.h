#pragma once
// The page-API scripts that the framework injects into every web view.

#include <span>
#include <string_view>

namespace fw::js {

// The six page-API scripts in injection order: core (defines window.__SHELL__),
// deep-link, dialog, opener, updater, window-state. Static texts.
std::span<const std::string_view> page_api_scripts();

// The opener's link-click script, injected when the opener's link handling is on.
std::string_view opener_link_click_script();

// A script that tells the core page API which window and web view it runs in; the
// backend injects it before the page-API scripts.
std::string page_metadata_script(std::string_view window_label, std::string_view webview_label);

}  // namespace fw::js
