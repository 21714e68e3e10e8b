// The entry of the backend's shared module (see load_backend).

#include <exception>
#include <utility>

#include <framework/backends/gtk.h>

// This function is exported with C linkage under a fixed name, so the loader can find it with
// dlsym. Exceptions never cross into the loader; each one becomes an error result.
extern "C" [[gnu::visibility("default")]] void fw_gtk_create_backend(
    fw::gtk::Options* options, fw::Result<std::unique_ptr<fw::Backend>>* created) noexcept {
  try {
    *created = fw::gtk::create_backend(std::move(*options));
  } catch (const std::exception& failure) {
    *created = fw::error(std::string("the window backend did not start: ") + failure.what());
  } catch (...) {
    *created = fw::error("the window backend did not start");
  }
}

// Keeps this signature identical to the ModuleEntry type the loader casts to.
static_assert(std::is_same_v<decltype(&fw_gtk_create_backend), fw::gtk::ModuleEntry>);
