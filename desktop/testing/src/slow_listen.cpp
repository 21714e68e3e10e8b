// Preloaded into the shell by window tests: after the single-instance socket starts
// listening, the process pauses for a moment before it goes on, so that a test can send
// a signal into the time between the socket's creation and the event loop.

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <ctime>
#include <string_view>

extern "C" int listen(int fd, int backlog) noexcept {
  using Listen = int (*)(int, int);
  static const auto real = reinterpret_cast<Listen>(::dlsym(RTLD_NEXT, "listen"));
  const int result = real(fd, backlog);
  sockaddr_un address{};
  socklen_t length = sizeof(address);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sun_family == AF_UNIX &&
      std::string_view(address.sun_path).ends_with("_si.sock")) {
    timespec pause{.tv_sec = 0, .tv_nsec = 300'000'000};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }
  return result;
}
