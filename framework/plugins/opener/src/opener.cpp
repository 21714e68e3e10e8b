#include <framework/plugins/opener.h>

namespace fw::plugins::opener {

namespace {

// Runs on every click that reaches the page's window.
constexpr std::string_view kLinkClickScript = R"js((function () {
  var OPENED = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var path = typeof event.composedPath === "function" ? event.composedPath() : [];
    var link = null;
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && typeof node.nodeName === "string" && node.nodeName.toUpperCase() === "A") { link = node; break; }
    }
    if (!link || !link.href) return;
    if (!(link.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    var target;
    try { target = new URL(link.href); } catch (e) { return; }
    if (OPENED.indexOf(target.protocol) < 0) return;
    event.preventDefault();
    var shell = window.__SHELL__;
    if (!shell || !shell.core || typeof shell.core.invoke !== "function") return;
    var pending = shell.core.invoke("plugin:opener|open_url", { url: target.href });
    if (pending && typeof pending.catch === "function") pending.catch(function () {});
  });
})();
)js";

}  // namespace

std::vector<std::string_view> OpenerPlugin::page_scripts() const {
  if (!options_.link_click_script) return {};
  return {kLinkClickScript};
}

Result<> open_with_system_handler(const AppHandle& app, std::string_view text) {
  return app.backend().open_with_system_handler(text);
}

std::string_view link_click_script() { return kLinkClickScript; }

}  // namespace fw::plugins::opener
