#pragma once
// The framework's own page scripts. Each plugin offers its page API itself.

#include <string>
#include <string_view>

namespace fw::js {

// The core page API: defines the global page-API object window.__SHELL__ with the
// command bridge (core.invoke) and the event module. Static text.
std::string_view core_api_script();

// A script that hands the core page API its web view's token, which the page API
// keeps to itself and sends with every message; first of a view's scripts.
std::string page_token_script(std::string_view token);

// A script that tells the core page API which window and web view it runs in;
// injected before the page-API scripts.
std::string page_metadata_script(std::string_view window_label, std::string_view webview_label);

}  // namespace fw::js
