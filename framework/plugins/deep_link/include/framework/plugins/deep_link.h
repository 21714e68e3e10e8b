#pragma once
// The "deep-link" plugin: keeps the links of the latest URL-opened run event and
// re-emits each such event as "deep-link://new-url" before the application sees it.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <url/url.h>

#include <framework/app.h>
#include <framework/page_call.h>
#include <framework/plugin.h>

namespace fw::plugins::deep_link {

// The plugin's page API (page/page_api.js, embedded by the build): adds its member to
// the global page-API object, and does nothing without that object.
extern const std::string_view page_api;

inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

class DeepLinkPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "deep-link"; }
  // Settings: {"desktop": protocol or [protocol...]}, protocol = {"schemes": [text...], ...}.
  [[nodiscard]] Result<> initialize(const AppHandle& app, const nlohmann::json* settings) override;
  void on_run_event(const AppHandle& app, const RunEvent& event) override;
  // "get_current": the current links as a list of URL texts, or null before the first event.
  bool handle_command(const AppHandle& app, std::string_view command, PageCall& call) override;

  // The links of the latest URL-opened event; nothing before the first one.
  [[nodiscard]] Result<std::optional<std::vector<url::Url>>> get_current() const;
  const std::vector<std::string>& schemes() const { return schemes_; }

 private:
  std::vector<std::string> schemes_;
  mutable std::mutex mutex_;
  std::optional<std::vector<url::Url>> current_;
};

// Subscribes `handler` to "deep-link://new-url"; it receives the payload text, a JSON
// array of URL strings.
ListenerId on_open_url(const AppHandle& app, EventListener handler);

}  // namespace fw::plugins::deep_link
