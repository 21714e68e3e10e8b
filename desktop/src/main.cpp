// The process entry: a small launcher that needs only the C and C++ runtimes and the
// single-instance channel's client end. A copy started while another copy of this user
// runs hands its working directory and arguments over and ends with status 0 without
// loading the window toolkit or the web engine. Otherwise the launcher loads the shell
// module from its own directory and runs the shell, whose start-up makes the
// single-instance check again (a copy started at the same moment may have won since).

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <framework/diagnostic_text.h>
#include <framework/plugins/single_instance/channel.h>
#include <framework/process.h>

namespace {

namespace si = fw::plugins::single_instance;

constexpr std::string_view kShellModule = "liborvane-shell.so";
constexpr const char* kShellEntry = "orvane_shell_main";

[[noreturn]] void stop(std::string_view what) {
  std::fprintf(stderr, "orvane-desktop: %s\n", fw::one_line(what).c_str());
  std::fflush(stderr);
  std::_Exit(fw::kFatalExitCode);
}

// The directory of this executable as the kernel reports it, so a symbolic link to it
// (the one in bin/) still finds the module in the bundle directory.
std::string own_directory() {
  std::string path(256, '\0');
  while (true) {
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) stop(std::string("cannot find the program's own directory: ") + std::strerror(errno));
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.rfind('/'));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const std::string message = si::encode_second_launch_message(si::own_working_directory(), arguments);
  if (si::forward_to_running_instance(si::single_instance_socket_path(ORVANE_APP_IDENTIFIER), message) ==
      si::ForwardOutcome::forwarded) {
    return 0;
  }

  const std::string module_path = own_directory() + "/" + std::string(kShellModule);
  void* module = ::dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) stop(std::string("cannot load the shell module: ") + ::dlerror());
  auto* const shell_main = reinterpret_cast<void (*)()>(::dlsym(module, kShellEntry));
  if (shell_main == nullptr) stop(std::string("cannot load the shell module: ") + ::dlerror());
  shell_main();  // never returns
  return fw::kFatalExitCode;
}
