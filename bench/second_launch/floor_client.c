/* The least a second launch must do, linking only the C library: read the working
 * directory, connect to the socket, check that the listener runs under this user,
 * write the message (working directory, two zero bytes, the arguments joined by zero
 * bytes), exit 0. Argument 1 is the socket path; the message carries every argument,
 * as the program's would. */

#define _GNU_SOURCE
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  char message[65536];
  size_t length = 0;
  if (getcwd(message, sizeof message - 2) != NULL) length = strlen(message);
  message[length++] = '\0';
  message[length++] = '\0';
  for (int i = 0; i < argc; ++i) {
    const size_t piece = strlen(argv[i]);
    if (length + piece + 1 > sizeof message) return 2;
    if (i > 0) message[length++] = '\0';
    memcpy(message + length, argv[i], piece);
    length += piece;
  }

  struct sockaddr_un address = {.sun_family = AF_UNIX};
  if (strlen(argv[1]) >= sizeof address.sun_path) return 2;
  strcpy(address.sun_path, argv[1]);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, (const struct sockaddr*)&address, sizeof address) != 0) return 1;
  struct ucred peer;
  socklen_t peer_length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_length) != 0 || peer.uid != geteuid()) return 1;
  for (size_t sent = 0; sent < length;) {
    const ssize_t n = send(fd, message + sent, length - sent, MSG_NOSIGNAL);
    if (n < 0) return 1;
    sent += (size_t)n;
  }
  close(fd);
  return 0;
}
