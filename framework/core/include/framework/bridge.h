#pragma once
// The backend's end of the command bridge: what a web view hands over for each
// message that one of its frames posts, and how the answer travels back. Everything
// else of the protocol (reading the message, the view's token, the access check,
// the dispatch, the reply envelope) is the framework's, once for every backend.

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include <framework/page_protocol.h>

namespace fw {

// Brings the reply envelope, the JSON text {"ok": bool, "value": ...}, to the page
// that posted the message. The bridge calls it exactly once, from any thread.
using ReplyTransport = std::function<void(std::string envelope)>;

// One message posted to a web view's message handler.
struct PageMessage {
  std::string text;      // the posted value as JSON text
  std::string page_url;  // URL of the document committed in the view's top frame
  ReplyTransport reply;
};

// The envelope text of an answer: resolved or rejected with `value`. Text that is
// not UTF-8 is replaced, so every answer reaches the page.
std::string reply_envelope(bool resolved, const nlohmann::json& value);

}  // namespace fw
