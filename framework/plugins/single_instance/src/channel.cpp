/*
 * Implements the startup handshake between copies and the running instance's read loop over a
 * Unix-domain stream socket. A starting copy calls claim_or_forward, which, under a directory
 * lock, either sends its message through forward_to_running_instance or removes a stale file and
 * binds a new listener through listen_at. The running instance hands that ListeningSocket to a
 * Receiver, whose serve_next polls the listener and every open connection together and handles one
 * connection's end per call. At exit, remove_socket_file compares device and inode with what
 * listen_at recorded, so only the file this process bound is deleted.
 */
#include "framework/plugins/single_instance/channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace fw::plugins::single_instance {
namespace {

// Owns one descriptor and closes it when it goes out of scope unless release() hands it on, so
// every early return below closes what was opened.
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
  // Refusing instead of cutting keeps a long path from binding or connecting to a shorter,
  // different name; the tests' path built from 120 'x' characters is refused here.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return std::nullopt;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

socklen_t address_length(const std::string& path) {
  // The length counts the terminating zero, which is present because the address was
  // zero-initialized and only path.size() bytes were copied into it; bind and connect use the same
  // length, so both name the same file.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

// The peer's effective user id, as the kernel recorded it at connect or listen time.
bool peer_is_same_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  // An error or a short credential struct counts as another user, so the caller then sends or
  // reads nothing.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return length == sizeof(credentials) && credentials.uid == ::geteuid();
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a peer that closed early into an error return instead of a SIGPIPE that
    // would end the process; a partial send trims what went out and loops.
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
  // Close-on-exec keeps the listener out of child processes the application starts.
  ScopedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return outcome;
  // On Linux the socket's own mode becomes the file's mode at bind, so the file
  // never exists with wider access; the chmod below covers systems without that.
  (void)::fchmod(fd.get(), S_IRUSR | S_IWUSR);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), address_length(path)) != 0) {
    return outcome;
  }
  // Recorded before listen, so a copy whose listen fails still removes at exit the file it bound,
  // even though its role stays unguarded.
  CreatedSocketFile created{.path = path};
  (void)::chmod(path.c_str(), S_IRUSR | S_IWUSR);
  // Device and inode identify this exact file for remove_socket_file; lstat does not follow a link
  // at the path.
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
  // Rounded up so poll never wakes just before the deadline and spins: 0.3 ms left waits 1 ms. A
  // deadline already passed gives 0, a poll that does not block, and the cap fits poll's int
  // timeout.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > INT32_MAX ? INT32_MAX : static_cast<int>(left.count());
}

// Copies that find no listener at the same moment would each remove the socket file that
// another has just bound, and all would listen. An advisory lock on the socket's directory
// makes "connect, else replace the file" one step among copies. Held for microseconds; one
// held elsewhere for longer than the bound is not waited for, and the claim goes on unlocked.
class ClaimLock {
 public:
  // The lock goes on the directory rather than the socket file, because the file itself is removed
  // and recreated inside the locked step.
  explicit ClaimLock(const std::string& socket_path) {
    const auto slash = socket_path.rfind('/');
    // For "/tmp/a_si.sock" this gives "/tmp"; a name directly under the root gives "/", and one
    // with no slash the current directory.
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : socket_path.substr(0, slash);
    fd_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Non-blocking attempts about once a millisecond for at most one second; an interruption is
    // retried, while contention past the bound or any other error gives up, and the claim then
    // runs without the lock.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= give_up) {
        ::close(std::exchange(fd_, -1));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ClaimLock(const ClaimLock&) = delete;
  ClaimLock& operator=(const ClaimLock&) = delete;
  ~ClaimLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  int fd_ = -1;
};

}  // namespace

std::string single_instance_socket_path(std::string_view identifier) {
  std::string path = "/tmp/";
  // Only '.' and '-' are rewritten; slashes and other bytes pass through, so "a-b.c" gives
  // "/tmp/a_b_c_si.sock" and an empty identifier gives "/tmp/_si.sock".
  for (const char c : identifier) path.push_back(c == '.' || c == '-' ? '_' : c);
  path += "_si.sock";
  return path;
}

ListeningSocket::ListeningSocket(int fd, std::string path) noexcept : fd_(fd), path_(std::move(path)) {}

ListeningSocket::ListeningSocket(ListeningSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

ListeningSocket& ListeningSocket::operator=(ListeningSocket&& other) noexcept {
  if (this != &other) {
    // The descriptor held before the move is closed so it is not leaked; moving into itself
    // changes nothing.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

ListeningSocket::~ListeningSocket() {
  if (fd_ >= 0) ::close(fd_);
}

ForwardOutcome forward_to_running_instance(const std::string& path, std::string_view message) {
  const auto address = socket_address(path);
  if (!address) return ForwardOutcome::failed;
  ScopedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return ForwardOutcome::failed;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), address_length(path)) != 0) {
    // ENOENT means no file and ECONNREFUSED a file with nobody listening, the only two cases the
    // caller may replace; every other error leaves the path alone.
    return errno == ENOENT || errno == ECONNREFUSED ? ForwardOutcome::no_listener : ForwardOutcome::failed;
  }
  // Another user's listener gets nothing: the arguments may carry sign-in data.
  if (!peer_is_same_user(fd.get()) || !send_all(fd.get(), message)) return ForwardOutcome::failed;
  return ForwardOutcome::forwarded;
}

std::string own_working_directory() {
  // With a null buffer and size 0, getcwd allocates a buffer of the needed size, which is freed
  // after copying; a failure sends an empty directory.
  char* path = ::getcwd(nullptr, 0);
  if (path == nullptr) return {};
  std::string text(path);
  std::free(path);
  return text;
}

StartupOutcome claim_or_forward(const std::string& path, std::string_view message) {
  // The lock lives until return and so covers connect, unlink, bind and listen; a copy waiting on
  // it then connects to the new listener instead of unlinking it.
  const ClaimLock lock(path);
  switch (forward_to_running_instance(path, message)) {
    case ForwardOutcome::forwarded:
      return {.role = StartupRole::forwarded, .listener = {}, .created = std::nullopt};
    case ForwardOutcome::failed:
      return {};
    case ForwardOutcome::no_listener:
      break;
  }
  // Missing, or left behind by a copy that ended without removing it.
  (void)::unlink(path.c_str());
  // The unlink above may fail, for example on a directory at the path; bind in listen_at then
  // fails and the copy stays unguarded with nothing recorded as created.
  const auto address = socket_address(path);
  return address ? listen_at(path, *address) : StartupOutcome{};
}

void remove_socket_file(const CreatedSocketFile& file) {
  struct stat status {};
  if (::lstat(file.path.c_str(), &status) != 0) return;
  // Another type or identity means the file was removed and taken since bind, perhaps by another
  // instance, whose socket must stay.
  if (!S_ISSOCK(status.st_mode) || status.st_dev != file.device || status.st_ino != file.inode) return;
  (void)::unlink(file.path.c_str());
}

// deadline bounds the whole message from accept; last_active moves on each successful read and
// picks the victim when the connection limit is passed; bytes holds what has arrived so far.
struct Receiver::Connection {
  int fd = -1;
  std::chrono::steady_clock::time_point deadline;
  std::chrono::steady_clock::time_point last_active;
  std::string bytes;
};

Receiver::Receiver(const ListeningSocket& listener, ReceiveLimits limits) : listener_(listener), limits_(limits) {
  // With a limit of 0 each accepted connection would be evicted at once and nothing could be read,
  // so at least one is kept.
  if (limits_.max_connections == 0) limits_.max_connections = 1;
}

Receiver::~Receiver() {
  // Connections still open are dropped unread, and their peers see the close.
  for (const Connection& connection : open_) ::close(connection.fd);
}

void Receiver::close_at(std::size_t index) {
  ::close(open_[index].fd);
  open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(index));
}

std::optional<ConnectionOutcome> Receiver::accept_one() {
  // Accepted sockets are non-blocking, so read_some can drain one until EAGAIN without blocking
  // the loop that serves the others.
  const int accepted = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (accepted < 0) {
    switch (errno) {
      // A listening socket that was closed or shut down makes accept fail with one of these, which
      // ends serve_connections.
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
  // Returning here lets the ScopedFd close the other user's connection before any byte is read.
  if (!peer_is_same_user(connection.get())) return ConnectionOutcome::foreign_peer;
  const auto now = std::chrono::steady_clock::now();
  open_.push_back(
      Connection{.fd = connection.release(), .deadline = now + limits_.max_duration, .last_active = now, .bytes = {}});
  // The newest connection has last_active equal to now, so the victim is normally an older one
  // that has read nothing lately; with the default 32, the 33rd open connection evicts one.
  if (open_.size() <= limits_.max_connections) return std::nullopt;
  // Full: the one that has sent nothing for the longest makes room.
  const auto idlest = std::ranges::min_element(open_, {}, &Connection::last_active);
  close_at(static_cast<std::size_t>(idlest - open_.begin()));
  return ConnectionOutcome::crowded_out;
}

std::optional<ConnectionOutcome> Receiver::read_some(std::size_t index, const MessageCallback& on_message) {
  Connection& connection = open_[index];
  while (true) {
    const std::size_t used = connection.bytes.size();
    // Reads at most one byte past max_bytes: used never exceeds max_bytes here, so chunk is at
    // least 1, and with the default 1 MiB a stream that reaches 1 MiB plus one byte is caught as
    // too large instead of read further.
    const std::size_t chunk = std::min<std::size_t>(std::size_t{64} * 1024, limits_.max_bytes + 1 - used);
    connection.bytes.resize(used + chunk);
    // The string is grown first so read writes straight into it, then shrunk to what arrived; an
    // error restores the previous size.
    const ssize_t received = ::read(connection.fd, connection.bytes.data() + used, chunk);
    if (received < 0) {
      connection.bytes.resize(used);
      if (errno == EINTR) continue;
      // Drained for now; the connection stays open for the next poll.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
      close_at(index);
      return ConnectionOutcome::read_failed;
    }
    connection.bytes.resize(used + static_cast<std::size_t>(received));
    if (received > 0) {
      connection.last_active = std::chrono::steady_clock::now();
      if (connection.bytes.size() > limits_.max_bytes) {
        close_at(index);
        return ConnectionOutcome::too_large;
      }
      continue;
    }
    // End of stream: the message is complete.
    auto message = decode_second_launch_message(connection.bytes);
    close_at(index);
    if (!message) return ConnectionOutcome::invalid_utf8;
    try {
      on_message(std::move(*message));
    } catch (...) {
      // The callback's failure is its own; the next launch must still be heard.
    }
    return ConnectionOutcome::delivered;
  }
}

ConnectionOutcome Receiver::serve_next(const MessageCallback& on_message) {
  std::vector<pollfd> watched;
  while (true) {
    watched.clear();
    // watched[i] matches open_[i] and the listener is last; each path that erases from open_
    // returns at once, so the indices stay aligned in the loops below.
    for (const Connection& connection : open_) watched.push_back({.fd = connection.fd, .events = POLLIN, .revents = 0});
    watched.push_back({.fd = listener_.fd(), .events = POLLIN, .revents = 0});
    // -1 waits without limit while no connection is open; otherwise poll wakes at the earliest
    // deadline.
    int timeout = -1;
    if (!open_.empty()) {
      timeout = milliseconds_until(std::ranges::min(open_, {}, &Connection::deadline).deadline);
    }
    const int ready = ::poll(watched.data(), watched.size(), timeout);
    if (ready < 0) {
      // An interruption or a lack of memory is retried; any other poll failure is treated as the
      // listener being gone.
      if (errno == EINTR || errno == ENOMEM) continue;
      return ConnectionOutcome::listener_closed;
    }

    // What has arrived counts before any deadline: a sender that finished while the
    // callback ran is still heard.
    for (std::size_t i = 0; i < open_.size(); ++i) {
      if (watched[i].revents == 0) continue;
      if (const auto ended = read_some(i, on_message)) return *ended;
    }
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < open_.size(); ++i) {
      // Only the first expired connection is closed per call; any others have passed their
      // deadlines too and make the next poll return at once.
      if (open_[i].deadline <= now) {
        close_at(i);
        return ConnectionOutcome::timed_out;
      }
    }
    const short listener_events = watched.back().revents;
    // POLLNVAL means the listener's descriptor is no longer open; other events, including a
    // hang-up after shutdown, go to accept_one, which reports how accept failed.
    if (listener_events & POLLNVAL) return ConnectionOutcome::listener_closed;
    if (listener_events != 0) {
      if (const auto ended = accept_one()) return *ended;
    }
  }
}

void serve_connections(const ListeningSocket& listener, const ReceiveLimits& limits,
                       const MessageCallback& on_message) {
  Receiver receiver(listener, limits);
  // Each outcome other than listener_closed ends one connection only, so the loop goes on to the
  // next.
  while (receiver.serve_next(on_message) != ConnectionOutcome::listener_closed) {
  }
}

}  // namespace fw::plugins::single_instance
