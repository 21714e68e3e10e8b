// Events: native listeners, page listeners and the "event" module's page commands.

#include <algorithm>
#include <ranges>

#include <framework/command_args.h>

#include "app_state.h"

namespace fw::detail {

namespace {

// Event names reach page scripts and permission checks; keep them to a plain alphabet.
bool valid_event_name(std::string_view name) {
  // Empty names fail; "app:ready/now" passes, while "a b" or any byte above 0x7f fails.
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

Result<std::string> event_argument(const PageCall& call) {
  // Missing or non-string names fail in required_arg first; only a well-formed string reaches the
  // alphabet check.
  auto name = required_arg<std::string>(call, "event");
  if (name && !valid_event_name(*name))
    return error(argument_error(command_name(call.command), "event",
                                "event names may hold only letters, digits, \"-\", \"/\", \":\" and \"_\""));
  return name;
}

nlohmann::json payload_argument(const PageCall& call) {
  // An absent or null payload and a bytes payload all end as JSON null, since a bytes payload is
  // the only case in which optional_arg fails for json.
  auto value = optional_arg<nlohmann::json>(call, "payload");
  if (!value) return nlohmann::json();
  return value->value_or(nlohmann::json());
}

// The label of an "emit_to" target: {"kind": "AnyLabel" | "Window" | "Webview", "label": text}.
std::optional<std::string> target_label(const PageCall& call) {
  // The target's "kind" is not read: any object with a string "label" names the window.
  const nlohmann::json* target = call.arg("target");
  if (!target || !target->is_object()) return std::nullopt;
  const auto label = target->find("label");
  if (label == target->end() || !label->is_string()) return std::nullopt;
  return label->get<std::string>();
}

// Answers with `message`; true: the call was handled.
bool reject(PageCall& call, std::string message) {
  call.responder.reject(std::move(message));
  return true;
}

}  // namespace

void AppState::emit(std::string_view event, const nlohmann::json& payload, std::optional<std::string> only_window) {
  // Dumped once and shared by every native listener; page deliveries carry the JSON itself.
  const std::string text = payload.dump();
  std::vector<EventListener> targets;
  {
    std::lock_guard lock(listeners_mutex);
    for (const auto& entry : std::views::values(listeners))
      if (entry.first == event) targets.push_back(entry.second);
  }
  // Outside the lock: a listener may listen, unlisten or emit in turn.
  for (const auto& listener : targets) listener(text);

  // The posted task may run after the state is destroyed; lock then yields null and the page side
  // of this emit is dropped.
  std::weak_ptr<AppState> weak = weak_from_this();
  (void)backend->post([weak, name = std::string(event), payload, only_window = std::move(only_window)] {
    auto state = weak.lock();
    if (!state) return;
    std::vector<std::pair<PageListener, nlohmann::json>> deliveries;
    {
      std::lock_guard lock(state->listeners_mutex);
      for (const auto& [id, listener] : state->page_listeners) {
        // only_window narrows page listeners alone; native listeners above got the event
        // regardless.
        if (listener.event != name || (only_window && listener.window_label != *only_window)) continue;
        // The listener's id goes with the event so the page can tell which registration fired.
        deliveries.emplace_back(listener, nlohmann::json{{"event", name}, {"id", id}, {"payload", payload}});
      }
    }
    // send_to_page compares page_load, so a listener left by an earlier page of the same window
    // receives nothing.
    for (const auto& [listener, data] : deliveries)
      state->send_to_page(listener.window_label, listener.page_load, listener.handler, data);
  });
}

void AppState::forget_page_listeners(std::string_view window_label) {
  std::lock_guard lock(listeners_mutex);
  // Drops every page listener of that window, whichever page registered it.
  std::erase_if(page_listeners, [&](const auto& entry) { return entry.second.window_label == window_label; });
}

bool handle_event_command(AppState& state, std::string_view command, PageCall& call) {
  if (command == "listen") {
    auto event = event_argument(call);
    if (!event) return reject(call, event.error());
    const auto handler = required_arg<std::uint64_t>(call, "handler");
    if (!handler) return reject(call, handler.error());
    ListenerId id = 0;
    {
      std::lock_guard lock(state.listeners_mutex);
      id = state.next_listener++;
      // Recording the caller's page load keeps later deliveries away from pages loaded afterwards.
      state.page_listeners.emplace(id, AppState::PageListener{*event, call.window_label, *handler, call.page_load});
    }
    // The page passes this id back as "eventId" to unlisten.
    call.responder.resolve(id);
    return true;
  }
  if (command == "unlisten") {
    const auto id = required_arg<std::uint64_t>(call, "eventId");
    if (!id) return reject(call, id.error());
    {
      std::lock_guard lock(state.listeners_mutex);
      // A page may remove only its own window's listeners.
      const auto found = state.page_listeners.find(*id);
      // An unknown id or another window's id is left alone, yet the call still resolves with null.
      if (found != state.page_listeners.end() && found->second.window_label == call.window_label)
        state.page_listeners.erase(found);
    }
    call.responder.resolve(nullptr);
    return true;
  }
  if (command == "emit" || command == "emit_to") {
    auto event = event_argument(call);
    if (!event) return reject(call, event.error());
    std::optional<std::string> only_window;
    if (command == "emit_to") {
      // Both a missing and a malformed target give the same rejection.
      only_window = target_label(call);
      if (!only_window) return reject(call, argument_error(command, "target", "expected a target label"));
    }
    state.emit(*event, payload_argument(call), std::move(only_window));
    call.responder.resolve(nullptr);
    return true;
  }
  // False lets dispatch answer "not found".
  return false;
}

}  // namespace fw::detail
