// The least a second launch must do: connect to the socket, write the message, exit 0.
// It links what the executable links (it takes the address of the shell's entry, so the
// linker keeps the same objects and shared libraries), so loading costs the same.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "startup.h"

int main(int argc, char** argv) {
  void (*volatile keep_linked)() = &orvane::run;
  (void)keep_linked;
  if (argc < 2) return 2;
  const std::string path = argv[1];
  std::string message("/\0\0", 3);
  for (int i = 0; i < argc; ++i) {
    if (i > 0) message.push_back('\0');
    message += argv[i];
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return 2;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 1;
  if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size())) return 1;
  ::close(fd);
  return 0;
}
