/*
 * Collects deep links from four routes and passes each batch, as parsed URLs, to
 * handle_deep_link_urls. The routes are the plugin's current links at start-up, its new-url event,
 * the URL-opened run event and the arguments forwarded by a second launch.
 * register_deep_link_handler fixes the start-up order: current links first, then links held before
 * the main window existed, then the subscription. Payloads or arguments that do not parse are
 * dropped without a line; only the plugin's lookup failures are logged.
 */
#include "deep_link_delivery.h"

#include <optional>
#include <string_view>
#include <utility>

#include <framework/json.h>
#include <framework/plugins/deep_link.h>
#include <url/url.h>
#include <nlohmann/json.hpp>

#include "deep_link_handoff.h"
#include "diagnostic_log.h"
#include "main_window.h"

namespace orvane {
namespace {

constexpr std::string_view kDeepLinkPrefix = "orvane://";

// The payload of "deep-link://new-url" as URLs, or nothing when it is not a JSON array of
// URL texts.
std::optional<std::vector<url::Url>> read_url_list(const std::string& payload) {
  const auto read = fw::parse_json(payload);
  if (!read || !read->is_array()) return std::nullopt;
  const nlohmann::json& parsed = *read;
  std::vector<url::Url> urls;
  urls.reserve(parsed.size());
  for (const nlohmann::json& item : parsed) {
    if (!item.is_string()) return std::nullopt;
    auto link = url::parse(item.get_ref<const std::string&>());
    if (!link) return std::nullopt;
    urls.push_back(std::move(*link));
  }
  return urls;
}

// Only a payload that parsed completely is logged and handed on; a malformed one ends here with no
// line.
void handle_new_url_event(const fw::AppHandle& app, const std::string& payload) {
  std::optional<std::vector<url::Url>> urls = read_url_list(payload);
  if (!urls) return;
  log_url_list(log_event::on_open_url, *urls);
  handle_deep_link_urls(app, std::move(*urls));
}

void hand_on_current_links(const fw::AppHandle& app) {
  using fw::plugins::deep_link::DeepLinkPlugin;
  const DeepLinkPlugin* plugin = app.plugin<DeepLinkPlugin>();
  if (plugin == nullptr) {
    log_deep_link_event(log_event::get_current, "error=the deep-link plugin is not registered");
    return;
  }
  auto current = plugin->get_current();
  if (!current) {
    log_deep_link_event(log_event::get_current, "error=" + current.error());
    return;
  }
  // The call succeeded but may carry no list; a missing or empty list ends here without a log
  // line.
  std::optional<std::vector<url::Url>>& links = *current;
  if (!links || links->empty()) return;
  log_url_list(log_event::get_current, *links);
  handle_deep_link_urls(app, std::move(*links));
}

}  // namespace

void register_deep_link_handler(const fw::AppHandle& app) {
  // Held links go after the current ones and before the subscription, so later events cannot
  // overtake them.
  hand_on_current_links(app);
  release_held_deep_links(app);
  // The handle is captured by copy, so the callback keeps its own handle beyond this call.
  fw::plugins::deep_link::on_open_url(app, [app](const std::string& payload) { handle_new_url_event(app, payload); });
}

void handle_run_event(const fw::AppHandle& app, const fw::RunEvent& event) {
  if (event.kind != fw::RunEvent::Kind::UrlsOpened) return;
  log_url_list(log_event::run_event_opened, event.urls);
  // Copied because the event is const; unlike the other routes, an empty list still reaches
  // handle_deep_link_urls, which focuses the main window first.
  handle_deep_link_urls(app, event.urls);
}

void handle_second_instance(const fw::AppHandle& app, const std::vector<std::string>& args,
                            const std::string& /*cwd*/) {
  log_argument_list(log_event::single_instance, args);
  // The window comes forward whether or not any argument is a deep link.
  focus_main_window(app);
  handle_launch_args(app, args);
}

void handle_launch_args(const fw::AppHandle& app, const std::vector<std::string>& args) {
  std::vector<url::Url> urls;
  for (const std::string& argument : args) {
    if (!argument.starts_with(kDeepLinkPrefix)) continue;
    // A prefixed argument that does not parse is skipped alone; the others still go on.
    if (auto link = url::parse(argument)) urls.push_back(std::move(*link));
  }
  // No call when nothing matched, so a list without deep links neither focuses the window nor gets
  // held.
  if (!urls.empty()) handle_deep_link_urls(app, std::move(urls));
}

}  // namespace orvane
