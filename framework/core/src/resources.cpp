// The resource table and the "resources" module's page command.

#include <framework/resources.h>

#include <framework/command_args.h>

#include "app_state.h"

namespace fw {

ResourceTable::Rid ResourceTable::add_erased(std::shared_ptr<void> object, std::type_index type) {
  std::lock_guard lock(mutex_);
  // Each new object takes the counter's next value under the lock, so ids rise in the order
  // objects were added.
  const Rid rid = next_++;
  entries_.emplace(rid, Entry{std::move(object), type});
  return rid;
}

std::shared_ptr<void> ResourceTable::find_erased(Rid rid, std::type_index type) const {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(rid);
  // A lookup with the wrong type answers nullptr, just like an unknown id, so an object is never
  // handed out as another type.
  if (found == entries_.end() || found->second.type != type) return nullptr;
  return found->second.object;
}

bool ResourceTable::close(Rid rid) {
  // Declared before the lock, so it is destroyed after the lock is released: the object's
  // destructor runs without the table's mutex held.
  std::shared_ptr<void> closed;  // destroyed outside the lock
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(rid);
  if (found == entries_.end()) return false;
  closed = std::move(found->second.object);
  entries_.erase(found);
  return true;
}

void ResourceTable::clear() {
  // Same order as in close: every removed object is destroyed after the mutex is released.
  std::map<Rid, Entry> closed;  // destroyed outside the lock
  std::lock_guard lock(mutex_);
  closed.swap(entries_);
}

namespace detail {

bool handle_resources_command(AppState& state, std::string_view command, PageCall& call) {
  if (command != "close") return false;
  // A missing or mistyped rid is rejected with required_arg's own message. An unknown id gets its
  // own rejection, and success resolves with null.
  auto rid = required_arg<std::uint32_t>(call, "rid");
  if (!rid) {
    call.responder.reject(rid.error());
  } else if (!state.resources.close(*rid)) {
    call.responder.reject("no resource with id " + std::to_string(*rid));
  } else {
    call.responder.resolve(nullptr);
  }
  return true;
}

}  // namespace detail
}  // namespace fw
