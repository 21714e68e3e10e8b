#pragma once
// A call that a page makes into native code, and its one-shot answer.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include <framework/page_protocol.h>

namespace fw {

namespace acl {
struct CommandScope;  // defined by the access-check module
}

// Answers a page call exactly once. Move-only. Any thread may answer: the backend
// brings the answer to the page. An unanswered responder rejects when destroyed,
// so a page never waits forever.
class Responder {
 public:
  // Receives (true, value) to resolve or (false, value) to reject.
  using Reply = std::function<void(bool resolved, nlohmann::json value)>;

  Responder() = default;
  explicit Responder(Reply reply);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(nlohmann::json value);
  void reject(nlohmann::json value);
  // False once answered (or moved from).
  bool pending() const { return static_cast<bool>(reply_); }

 private:
  void answer(bool resolved, nlohmann::json value);
  Reply reply_;
};

// One call from a page: "plugin:<name>|<command>" for plugins and framework modules,
// a bare name for the application's own commands.
struct PageCall {
  std::string command;
  // A JSON object of named arguments, or a raw byte payload.
  std::variant<nlohmann::json, std::vector<std::uint8_t>> args = nlohmann::json::object();
  std::string window_label;
  std::string webview_label;
  std::string page_url;  // the calling page's address, as the web view reports it
  // Which load of the window's page made the call (0: none): a page channel for the
  // call reaches that page only.
  std::uint64_t page_load = 0;
  Responder responder;
  // Set by the access check: the scope values of the grants that admitted the call.
  std::shared_ptr<const acl::CommandScope> scope = nullptr;

  // The argument `key` when args is a JSON object holding it; nullptr otherwise.
  const nlohmann::json* arg(std::string_view key) const;
};

}  // namespace fw
