/*
 * Reads URL schemes from the plugin's settings and tracks the links of URL-opened run events. On
 * each such event it emits the links as a JSON array of their texts, then stores them as the
 * current links under the mutex. get_current copies the stored links out under the same lock, and
 * the page command get_current answers with them. Because the emit comes before the store, new-url
 * listeners still see the previous links.
 */
#include <framework/plugins/deep_link.h>

namespace fw::plugins::deep_link {

namespace {

// Appends the protocol's schemes in order; a protocol with no "schemes" key adds nothing and is
// accepted.
Result<> read_protocol(const nlohmann::json& protocol, std::vector<std::string>& schemes) {
  if (!protocol.is_object()) return error("deep-link: a desktop protocol must be an object");
  const auto found = protocol.find("schemes");
  if (found == protocol.end()) return {};
  if (!found->is_array()) return error("deep-link: \"schemes\" must be a list of texts");
  for (const auto& scheme : *found) {
    if (!scheme.is_string()) return error("deep-link: \"schemes\" must be a list of texts");
    schemes.push_back(scheme.get<std::string>());
  }
  return {};
}

nlohmann::json url_texts(const std::vector<url::Url>& urls) {
  nlohmann::json texts = nlohmann::json::array();
  for (const auto& link : urls) texts.push_back(std::string(link.href()));
  return texts;
}

}  // namespace

Result<> DeepLinkPlugin::initialize(const AppHandle&, const nlohmann::json* settings) {
  // No settings, or a null value, leaves the scheme list empty.
  if (!settings || settings->is_null()) return {};
  if (!settings->is_object()) return error("deep-link: settings must be an object");
  const auto desktop = settings->find("desktop");
  if (desktop == settings->end()) return {};
  // A list of protocols is read in order and returns the first bad entry's error.
  if (desktop->is_array()) {
    for (const auto& protocol : *desktop)
      if (auto read = read_protocol(protocol, schemes_); !read) return read;
    return {};
  }
  return read_protocol(*desktop, schemes_);
}

void DeepLinkPlugin::on_run_event(const AppHandle& app, const RunEvent& event) {
  if (event.kind != RunEvent::Kind::UrlsOpened) return;
  // The emit runs outside the lock, before current_ is replaced.
  app.emit(kNewUrlEvent, url_texts(event.urls));
  std::lock_guard lock(mutex_);
  current_ = event.urls;
}

Result<std::optional<std::vector<url::Url>>> DeepLinkPlugin::get_current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

// Any other command returns false and is left unhandled by this plugin; the tests expect such a
// call to be rejected as not found.
bool DeepLinkPlugin::handle_command(const AppHandle&, std::string_view command, PageCall& call) {
  if (command != "get_current") return false;
  auto current = get_current();
  if (!current) {
    call.responder.reject(current.error());
  } else if (const std::optional<std::vector<url::Url>>& links = *current) {
    call.responder.resolve(url_texts(*links));
  } else {
    call.responder.resolve(nullptr);
  }
  return true;
}

ListenerId on_open_url(const AppHandle& app, EventListener handler) {
  return app.listen(std::string(kNewUrlEvent), std::move(handler));
}

}  // namespace fw::plugins::deep_link
