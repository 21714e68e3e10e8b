/*
 * Points the main window at the embedded offline page; the page URL is checked at compile time to
 * lie under the asset origin and is parsed once, on first use.
 */
#include "offline_page.h"

#include <string>

#include <framework/assets/serve.h>

namespace orvane {

static_assert(kOfflinePageUrl.starts_with(fw::kAssetOrigin), "the offline page lives under the asset origin");

fw::Result<> show_offline_page(const fw::AppHandle& app) {
  const auto main_window = app.window("main");
  if (!main_window) return std::unexpected(std::string("Main window is unavailable"));

  // A constant that always parses.
  static const url::Url offline_page = *url::parse(kOfflinePageUrl);
  return main_window->navigate(offline_page);
}

}  // namespace orvane
