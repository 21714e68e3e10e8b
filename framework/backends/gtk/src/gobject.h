#pragma once
// Owning handles for the GLib objects the backend keeps.

#include <memory>
#include <utility>

#include <glib-object.h>

namespace fw::gtk {

// Owns one GObject reference.
template <class T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* object) : object_(object) {}
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef&& other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GRef() {
    if (object_) g_object_unref(object_);
  }
  T* get() const { return object_; }

 private:
  T* object_ = nullptr;
};

struct GCharsDeleter {
  void operator()(gchar* text) const { g_free(text); }
};
using GChars = std::unique_ptr<gchar, GCharsDeleter>;

}  // namespace fw::gtk
