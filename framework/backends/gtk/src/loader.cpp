/*
 * Loads the GTK window backend from a shared module at run time: the module is opened with every
 * symbol resolved at once, its entry function is looked up by name, and that function writes the
 * result.
 */
#include <dlfcn.h>

#include <utility>

#include <framework/backends/gtk.h>

namespace fw::gtk {

Result<std::unique_ptr<Backend>> load_backend(const std::string& module_path, Options options) {
  // Never unloaded: the backend's code runs until the process ends.
  void* module = ::dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return error(std::string("cannot load the window backend: ") + ::dlerror());
  auto* const entry = reinterpret_cast<ModuleEntry>(::dlsym(module, kModuleEntry));
  if (entry == nullptr) return error(std::string("cannot load the window backend: ") + ::dlerror());
  // Preset to an error, so an entry that returns without writing still reports a failure.
  Result<std::unique_ptr<Backend>> created = error("the window backend did not start");
  entry(&options, &created);
  return created;
}

}  // namespace fw::gtk
