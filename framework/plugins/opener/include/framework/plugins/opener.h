#pragma once
// The "opener" plugin: opens addresses with the system's default handler, and its
// optional link-click page script that sends new-window and modified clicks on web
// links to "plugin:opener|open_url" instead of navigating.

#include <string_view>
#include <vector>

#include <framework/app.h>
#include <framework/plugin.h>

namespace fw::plugins::opener {

// The plugin's page API (page/page_api.js, embedded by the build): adds its member to
// the global page-API object, and does nothing without that object.
extern const std::string_view page_api;

struct Options {
  bool link_click_script = false;
};

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(Options options = {}) : options_(options) {}
  std::string_view name() const override { return "opener"; }
  // The link-click script, when switched on.
  std::vector<std::string_view> page_scripts() const override;
  // With the link-click script on, the same rule for a page's new-window requests:
  // "http", "https", "mailto" and "tel" URLs go to "open_url"; others open nothing.
  std::optional<PageCommandRequest> on_new_window_request(std::string_view target_url) const override;
  // "open_url" {url}: opens the URL when the caller's scope allows it, else rejects with
  // "Not allowed to open url <url>". Resolves with null once the handler has started.
  bool handle_command(const AppHandle& app, std::string_view command, PageCall& call) override;

 private:
  Options options_;
};

// Opens `text` with the system's default handler without waiting; no scope applies.
// The text is always the address to open, never an option. Fails only when the
// handler cannot be started, with the system's error text.
[[nodiscard]] Result<> open_with_system_handler(const AppHandle& app, std::string_view text);

}  // namespace fw::plugins::opener
