#include "framework/plugins/single_instance/channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

namespace fw::plugins::single_instance {
namespace {

class ScopedFd {
 public:
  explicit ScopedFd(int fd) noexcept : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The path must fit with its terminating zero; a longer one is refused, never cut.
std::optional<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

socklen_t address_length(const std::string& path) {
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

// The peer's effective user id, as the kernel recorded it at connect or listen time.
bool peer_is_same_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return length == sizeof(credentials) && credentials.uid == ::geteuid();
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

StartupOutcome listen_at(const std::string& path, const sockaddr_un& address) {
  StartupOutcome outcome;
  ScopedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return outcome;
  // On Linux the socket's own mode becomes the file's mode at bind, so the file
  // never exists with wider access; the chmod below covers systems without that.
  (void)::fchmod(fd.get(), S_IRUSR | S_IWUSR);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), address_length(path)) != 0) {
    return outcome;
  }
  CreatedSocketFile created{.path = path};
  (void)::chmod(path.c_str(), S_IRUSR | S_IWUSR);
  if (struct stat status{}; ::lstat(path.c_str(), &status) == 0) {
    created.device = status.st_dev;
    created.inode = status.st_ino;
  }
  outcome.created = std::move(created);
  if (::listen(fd.get(), SOMAXCONN) != 0) return outcome;
  outcome.role = StartupRole::running_instance;
  outcome.listener = ListeningSocket(fd.release(), path);
  return outcome;
}

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > INT32_MAX ? INT32_MAX : static_cast<int>(left.count());
}

}  // namespace

std::string single_instance_socket_path(std::string_view identifier) {
  std::string path = "/tmp/";
  for (const char c : identifier) path.push_back(c == '.' || c == '-' ? '_' : c);
  path += "_si.sock";
  return path;
}

ListeningSocket::ListeningSocket(int fd, std::string path) noexcept : fd_(fd), path_(std::move(path)) {}

ListeningSocket::ListeningSocket(ListeningSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

ListeningSocket& ListeningSocket::operator=(ListeningSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

ListeningSocket::~ListeningSocket() {
  if (fd_ >= 0) ::close(fd_);
}

StartupOutcome claim_or_forward(const std::string& path, std::string_view message) {
  const auto address = socket_address(path);
  if (!address) return {};
  ScopedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return {};
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), address_length(path)) == 0) {
    // Another user's listener gets nothing: the arguments may carry sign-in data.
    StartupOutcome outcome;
    if (peer_is_same_user(fd.get()) && send_all(fd.get(), message)) outcome.role = StartupRole::forwarded;
    return outcome;
  }
  const int connect_error = errno;
  if (connect_error != ENOENT && connect_error != ECONNREFUSED) return {};
  // Missing, or left behind by a copy that ended without removing it.
  (void)::unlink(path.c_str());
  return listen_at(path, *address);
}

void remove_socket_file(const CreatedSocketFile& file) {
  struct stat status {};
  if (::lstat(file.path.c_str(), &status) != 0) return;
  if (!S_ISSOCK(status.st_mode) || status.st_dev != file.device || status.st_ino != file.inode) return;
  (void)::unlink(file.path.c_str());
}

ConnectionOutcome serve_next_connection(const ListeningSocket& listener, const ReceiveLimits& limits,
                                        const MessageCallback& on_message) {
  const int accepted = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) {
    switch (errno) {
      case EBADF:
      case EINVAL:
      case ENOTSOCK:
        return ConnectionOutcome::listener_closed;
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM:
        // Out of descriptors or memory: wait a little instead of spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return ConnectionOutcome::accept_failed;
      default:
        return ConnectionOutcome::accept_failed;
    }
  }
  ScopedFd connection(accepted);
  if (!peer_is_same_user(connection.get())) return ConnectionOutcome::foreign_peer;

  // Bounded in size and time, so one stuck sender cannot hold up later launches.
  const auto deadline = std::chrono::steady_clock::now() + limits.max_duration;
  std::string bytes;
  while (true) {
    pollfd readable{.fd = connection.get(), .events = POLLIN, .revents = 0};
    const int ready = ::poll(&readable, 1, milliseconds_until(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ConnectionOutcome::read_failed;
    }
    if (ready == 0) return ConnectionOutcome::timed_out;
    const std::size_t used = bytes.size();
    const std::size_t chunk = std::min<std::size_t>(64 * 1024, limits.max_bytes + 1 - used);
    bytes.resize(used + chunk);
    const ssize_t received = ::read(connection.get(), bytes.data() + used, chunk);
    if (received < 0) {
      bytes.resize(used);
      if (errno == EINTR || errno == EAGAIN) continue;
      return ConnectionOutcome::read_failed;
    }
    bytes.resize(used + static_cast<std::size_t>(received));
    if (received == 0) break;
    if (bytes.size() > limits.max_bytes) return ConnectionOutcome::too_large;
  }

  auto message = decode_second_launch_message(bytes);
  if (!message) return ConnectionOutcome::invalid_utf8;
  try {
    on_message(std::move(*message));
  } catch (...) {
    // The callback's failure is its own; the next launch must still be heard.
  }
  return ConnectionOutcome::delivered;
}

void serve_connections(const ListeningSocket& listener, const ReceiveLimits& limits,
                       const MessageCallback& on_message) {
  while (serve_next_connection(listener, limits, on_message) != ConnectionOutcome::listener_closed) {
  }
}

}  // namespace fw::plugins::single_instance
