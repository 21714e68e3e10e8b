/*
 * Responder holds the page's reply function and calls it at most once: answer clears reply_ before
 * calling it. A responder destroyed, or assigned over, while pending() rejects with
 * kUnansweredRejection. PageCall::arg looks up a key only when the arguments are a JSON object.
 */
#include <framework/page_call.h>

#include <utility>

namespace fw {

Responder::Responder(Reply reply) : reply_(std::move(reply)) {}

Responder::Responder(Responder&& other) noexcept : reply_(std::exchange(other.reply_, nullptr)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The answer this responder still owes is sent as a rejection before it takes over the other's
    // reply.
    if (pending()) answer(false, kUnansweredRejection);
    reply_ = std::exchange(other.reply_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  if (pending()) answer(false, kUnansweredRejection);
}

void Responder::resolve(nlohmann::json value) { answer(true, std::move(value)); }
void Responder::reject(nlohmann::json value) { answer(false, std::move(value)); }

void Responder::answer(bool resolved, nlohmann::json value) {
  if (auto reply = std::exchange(reply_, nullptr)) reply(resolved, std::move(value));
}

const nlohmann::json* PageCall::arg(std::string_view key) const {
  const auto* object = std::get_if<nlohmann::json>(&args);
  // Byte-vector arguments, non-object JSON and a missing key all answer nullptr.
  if (!object || !object->is_object()) return nullptr;
  const auto found = object->find(key);
  return found == object->end() ? nullptr : &*found;
}

}  // namespace fw
