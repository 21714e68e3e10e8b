#pragma once
// The "opener" plugin: opens addresses with the system's default handler, and its
// optional link-click page script that sends new-window and modified clicks on web
// links to "plugin:opener|open_url" instead of navigating.

#include <string_view>
#include <vector>

#include <framework/app.h>
#include <framework/plugin.h>

namespace fw::plugins::opener {

struct Options {
  bool link_click_script = false;
};

class OpenerPlugin final : public Plugin {
 public:
  explicit OpenerPlugin(Options options = {}) : options_(options) {}
  std::string_view name() const override { return "opener"; }
  std::vector<std::string_view> page_scripts() const override;
  // "open_url" {url}: opens the URL when the caller's scope allows it, else rejects with
  // "Not allowed to open url <url>". Resolves with null once the handler has started.
  bool handle_command(const AppHandle& app, std::string_view command, PageCall& call) override;

 private:
  Options options_;
};

// Opens `text` with the system's default handler without waiting; no scope applies.
// The text is always the address to open, never an option. Fails only when the
// handler cannot be started, with the system's error text.
Result<> open_with_system_handler(const AppHandle& app, std::string_view text);

}  // namespace fw::plugins::opener
