#pragma once
// Objects that pages hold by resource id (an update, downloaded bytes, ...) until they
// close them with "plugin:resources|close". One id sequence for the whole application;
// every member is safe to call from any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace fw {

class ResourceTable {
 public:
  using Rid = std::uint32_t;

  template <class T>
  Rid add(std::shared_ptr<T> resource) {
    return add_erased(std::move(resource), typeid(T));
  }
  // The resource of that id when it holds a T; nullptr otherwise, so a page that passes
  // the id of another kind of resource gets nothing rather than the wrong object.
  template <class T>
  std::shared_ptr<T> get(Rid rid) const {
    return std::static_pointer_cast<T>(find_erased(rid, typeid(T)));
  }
  // False when no resource has that id.
  bool close(Rid rid);
  // Closes every resource; ids are still not reused.
  void clear();

 private:
  struct Entry {
    std::shared_ptr<void> object;
    std::type_index type;
  };
  Rid add_erased(std::shared_ptr<void> object, std::type_index type);
  std::shared_ptr<void> find_erased(Rid rid, std::type_index type) const;

  mutable std::mutex mutex_;
  Rid next_ = 1;
  std::map<Rid, Entry> entries_;
};

}  // namespace fw
