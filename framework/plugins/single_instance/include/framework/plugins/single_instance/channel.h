#pragma once
// The local channel between copies of the program: a Unix-domain stream socket in
// /tmp named after the application identifier. A starting copy either forwards its
// message to the running instance of the same user, or becomes the running instance
// and listens, or (on any other failure) runs without the guard. Plain POSIX; every
// failure is silent and turns into one of those outcomes.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/plugins/single_instance/second_launch_message.h"

namespace fw::plugins::single_instance {

// "/tmp/" + identifier with every '.' and '-' written '_' + "_si.sock".
std::string single_instance_socket_path(std::string_view identifier);

// The running instance's listening socket; closes it when destroyed. Removing the
// socket file is separate (remove_socket_file), because the file must go at exit
// while the listener thread may still be blocked on the socket.
class ListeningSocket {
 public:
  ListeningSocket() = default;
  ListeningSocket(int fd, std::string path) noexcept;
  ListeningSocket(ListeningSocket&& other) noexcept;
  ListeningSocket& operator=(ListeningSocket&& other) noexcept;
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;
  ~ListeningSocket();

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// A socket file this process created, identified by device and inode so that exit
// never removes a file that another instance has put at the same path since.
struct CreatedSocketFile {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

enum class StartupRole {
  forwarded,         // the message went to the running instance; the caller exits 0
  running_instance,  // this copy listens for later copies
  unguarded,         // neither forwards nor listens
};

struct StartupOutcome {
  StartupRole role = StartupRole::unguarded;
  ListeningSocket listener;                  // valid for running_instance only
  std::optional<CreatedSocketFile> created;  // set when this copy bound the socket file
};

enum class ForwardOutcome {
  forwarded,    // the running instance of this user has the message
  no_listener,  // the path is missing, or nobody listens on it (a file left by a copy that ended)
  failed,       // anything else: an unusable path, another user's listener, a failed write
};

// The client end, all a starting copy needs before it knows whether it runs: connects
// to `path` and, if the listener runs under this effective user, writes `message` and
// closes. Creates and removes nothing.
ForwardOutcome forward_to_running_instance(const std::string& path, std::string_view message);

// The working directory to send, or empty when it cannot be read.
std::string own_working_directory();

// Connects to `path`; a peer of the same effective user gets `message` and the copy
// is `forwarded`. A missing path or a refused connection (stale file) makes this copy
// the running instance: the old file is removed and a new socket, connectable only
// by its owner, is bound and listens. Anything else leaves the copy unguarded and
// the file untouched. Copies deciding at the same moment take turns (a lock on the
// path's directory), so one of them listens and the others forward to it.
StartupOutcome claim_or_forward(const std::string& path, std::string_view message);

// Removes the socket file if it is still the one this process created; errors ignored.
void remove_socket_file(const CreatedSocketFile& file);

// Each connection's own bounds, and how many are read at once.
struct ReceiveLimits {
  std::size_t max_bytes = std::size_t{1} << 20;
  std::chrono::milliseconds max_duration{5000};
  std::size_t max_connections = 32;
};

enum class ConnectionOutcome {
  delivered,        // the callback ran
  accept_failed,    // nothing accepted (transient error)
  listener_closed,  // the listening socket is gone; no connection can come
  foreign_peer,     // another user's process (or unknown peer): closed unread
  read_failed,      // read error: dropped
  too_large,        // past max_bytes: dropped
  timed_out,        // no end of stream within max_duration: dropped
  invalid_utf8,     // dropped
  crowded_out,      // the longest idle of max_connections open ones, dropped for a newer one
};

using MessageCallback = std::function<void(SecondLaunchMessage)>;

// Reads the connections of a listening socket side by side, each within its own bounds,
// so that peers that stall hold up nobody else. Complete messages are handed over one at
// a time, in the order in which they finished arriving, on the calling thread.
// Exceptions from the callback are caught so that the listener survives them.
class Receiver {
 public:
  Receiver(const ListeningSocket& listener, ReceiveLimits limits);
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver();  // closes the connections still open, unread

  // Waits until one connection ends (or the listener fails) and says how; a complete
  // message has reached `on_message` before this returns.
  ConnectionOutcome serve_next(const MessageCallback& on_message);

 private:
  struct Connection;
  // Each gives how a connection ended, or nothing while every one is still open.
  std::optional<ConnectionOutcome> accept_one();
  std::optional<ConnectionOutcome> read_some(std::size_t index, const MessageCallback& on_message);
  void close_at(std::size_t index);

  const ListeningSocket& listener_;
  ReceiveLimits limits_;
  std::vector<Connection> open_;
};

// Serves connections as above until the listening socket is closed (in practice: for
// the life of the process).
void serve_connections(const ListeningSocket& listener, const ReceiveLimits& limits, const MessageCallback& on_message);

}  // namespace fw::plugins::single_instance
