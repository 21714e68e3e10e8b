/*
 * Implements the scripted loopback server and its helpers. start builds a shared State, binds an
 * ephemeral loopback port and launches an acceptor thread. accept_loop gives each accepted socket
 * a Connection entry and a thread that runs serve. serve optionally completes a TLS handshake,
 * reads one request head, records it under the mutex, asks the handler for an Answer, plays it
 * out, and then finish closes the descriptor. The mutex guards the stopping flag, the request log
 * and each Connection's fd. The destructor sets stopping, shuts every socket down to wake blocked
 * calls, notifies waiters and joins all threads.
 */
#include "framework/http/local_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <mutex>
#include <thread>

namespace fw::http::testing {
namespace {

// Reading stops once the head holds at least this many bytes, even without a blank line, and the
// text read so far is still parsed. Reads come in 4096-byte pieces, so the read that crosses 65536
// is the last.
constexpr std::size_t kMaxRequestHead = std::size_t{64} * 1024;

// Lowers each byte with std::tolower before comparing. Strings of different length are unequal,
// because ranges::equal compares the lengths as well.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// Strips spaces and tabs at the front, and spaces, tabs and a carriage return at the back, so
// "Name " and "  v \r" become "Name" and "v".
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Splits the request line at its first two spaces into method and target and drops the version.
// For "GET /x HTTP/1.1" the spaces are at 3 and 6, so the target is substr(4, 2) = "/x". Each
// later CRLF-separated line with a colon becomes a field. Lines without a colon, including the
// empty line that ends the head, are skipped rather than rejected. The result is empty only when
// the request line has fewer than two spaces.
std::optional<ReceivedRequest> parse_request_head(std::string_view head) {
  ReceivedRequest request;
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  std::size_t first_space = request_line.find(' ');
  // With no first space, first_space + 1 wraps to 0 and the search still runs harmlessly; the
  // check below rejects the line either way.
  std::size_t second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) return std::nullopt;
  request.method = std::string(request_line.substr(0, first_space));
  request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
  while (line_end != std::string_view::npos) {
    // line_end marks the CRLF that ended the previous line, so each line starts two bytes after
    // it. The last line runs to the end of the text.
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view line =
        head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    std::size_t colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    request.headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return request;
}

// These deleters let unique_ptr release OpenSSL objects through the library's own free functions.
struct SslCtxDeleter {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

}  // namespace

// A linear scan that returns the first match, so a repeated field reports only its first value. An
// absent field gives nullopt, which stays distinct from a field present with an empty value.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const Header& field : headers) {
    if (equals_ignoring_case(field.name, name)) return field.value;
  }
  return std::nullopt;
}

// Writes the status line with reason_phrase's text, then the caller's fields in order, then always
// its own Content-Length and Connection fields. A caller-supplied Content-Length would therefore
// appear twice. For example, response_text(200, {}, "no") ends in "Content-Length:
// 2\r\nConnection: close\r\n\r\nno".
std::string response_text(int status, const std::vector<Header>& headers, std::string_view body,
                          std::optional<std::size_t> declared_length) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) + "\r\n";
  for (const Header& header : headers) text += header.name + ": " + header.value + "\r\n";
  // declared_length lets the field disagree with the body: 5000 with an empty body models a HEAD
  // answer, and 100 with "short" models a truncated one.
  text += "Content-Length: " + std::to_string(declared_length.value_or(body.size())) + "\r\n";
  text += "Connection: close\r\n\r\n";
  text += body;
  return text;
}

Answer redirect_to(std::string location, int status) {
  // The redirect carries an empty body, so its Content-Length is 0.
  return Answer{.bytes = response_text(status, {{"Location", std::move(location)}})};
}

// Runs the openssl command to write a P-256 key and a two-day self-signed certificate whose CN and
// subjectAltName are host. All output is discarded and only the returned status is checked.
Result<TlsIdentity> make_self_signed_identity(const std::string& directory, const std::string& host) {
  TlsIdentity identity{directory + "/cert.pem", directory + "/key.pem"};
  const bool is_ip = !host.empty() && std::ranges::all_of(host, [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
  });
  const std::string san = (is_ip ? "IP:" : "DNS:") + host;
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj '/CN=" +
      host + "' -addext 'subjectAltName=" + san +
      "'"
      " -keyout '" +
      identity.key_file + "' -out '" + identity.certificate_file + "' >/dev/null 2>&1";
  // The value from std::system is reported unchanged in the error text; on POSIX it is a wait
  // status rather than a plain exit code.
  int status = std::system(command.c_str());
  if (status != 0)
    return std::unexpected("openssl could not make a certificate (status " + std::to_string(status) + ")");
  return identity;
}

// Everything the server's threads share. LocalServer owns it through a unique_ptr while threads
// hold raw pointers into it, so it must outlive every thread the destructor joins.
struct LocalServer::State {
  Handler handler;
  std::unique_ptr<SSL_CTX, SslCtxDeleter> tls;
  int listen_fd = -1;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  std::condition_variable stopped_signal;
  bool stopping = false;
  std::vector<ReceivedRequest> requests;

  // Kept in a std::list so the reference each serving thread holds to its own entry stays valid
  // while other entries are added and removed.
  struct Connection {
    int fd;  // -1 once closed; guarded by mutex
    std::thread thread;
    // Set by the connection's own thread after finish returns, so the acceptor joins only threads
    // that are about to exit.
    std::atomic<bool> done{false};
  };
  std::list<Connection> connections;  // guarded by mutex
  std::thread acceptor;

  // Waits up to `duration`; false when the server is stopping.
  bool wait(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    // wait_for with a predicate returns the predicate's value, so true means stopping was seen and
    // the caller must not write. notify_all in the destructor cuts a long delay short, and a zero
    // duration checks the flag once without sleeping.
    return !stopped_signal.wait_for(lock, duration, [&] { return stopping; });
  }
  bool is_stopping() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  // Runs on the acceptor thread. It blocks in accept, then, under the mutex, reaps finished
  // connections and starts a thread for the new one. A failed accept is retried unless the server
  // is stopping, which is how the destructor's shutdown of the listening socket ends the loop.
  void accept_loop() {
    for (;;) {
      int fd = ::accept(listen_fd, nullptr, nullptr);
      std::lock_guard lock(mutex);
      // Join what has finished, so long runs (benchmarks) keep no dead threads around.
      connections.remove_if([](Connection& connection) {
        if (!connection.done) return false;
        connection.thread.join();
        return true;
      });
      if (fd < 0) {
        if (stopping) return;
        continue;
      }
      // A connection accepted just before the shutdown took effect is closed unserved, because the
      // destructor has already walked the list.
      if (stopping) {
        ::close(fd);
        return;
      }
      // The entry is added and its fd set while the mutex is held, so the destructor either sees
      // it and shuts it down, or the stopping check above runs first.
      Connection& connection = connections.emplace_back();
      connection.fd = fd;
      // The thread captures its own list element. This holds because list elements never move, and
      // the entry is removed only after done is set.
      connection.thread = std::thread([this, &connection] {
        serve(connection);
        connection.done = true;
      });
    }
  }

  // Runs one exchange on a connection's thread. Every return path calls finish exactly once: after
  // a failed handshake, after a read that ends early, after an unparsable head and after the
  // answer.
  void serve(Connection& connection) {
    const int fd = connection.fd;
    std::unique_ptr<SSL, SslDeleter> ssl;
    if (tls) {
      ssl.reset(SSL_new(tls.get()));
      SSL_set_fd(ssl.get(), fd);
      // A failed handshake, such as a client rejecting the certificate, closes the connection
      // without recording a request. The OpenSSL error queue is cleared so stale errors are not
      // left behind.
      if (SSL_accept(ssl.get()) != 1) {
        ERR_clear_error();
        finish(connection, nullptr);
        return;
      }
    }
    // Both lambdas hide whether bytes pass through TLS; they return the library's count, where
    // zero or less means closed or failed.
    auto read_some = [&](char* buffer, int size) -> int {
      return ssl ? SSL_read(ssl.get(), buffer, size) : static_cast<int>(::recv(fd, buffer, size, 0));
    };
    // Loops because a single write may take fewer bytes than offered. MSG_NOSIGNAL keeps a
    // vanished peer from raising SIGPIPE on the plain path.
    auto write_all = [&](const char* data, std::size_t size) -> bool {
      while (size > 0) {
        int written = ssl ? SSL_write(ssl.get(), data, static_cast<int>(size))
                          : static_cast<int>(::send(fd, data, size, MSG_NOSIGNAL));
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
      }
      return true;
    };

    std::string head;
    char buffer[4096];
    // A client may send the head in several pieces, so reading continues until the blank line
    // arrives or the cap is reached. Bytes read past the blank line stay in head.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxRequestHead) {
      int received = read_some(buffer, sizeof buffer);
      // A client that closes or errors before completing the head is dropped without a record.
      if (received <= 0) {
        finish(connection, ssl.get());
        return;
      }
      head.append(buffer, static_cast<std::size_t>(received));
    }
    auto request = parse_request_head(head);
    if (!request) {
      finish(connection, ssl.get());
      return;
    }
    {
      // The request is recorded before the handler runs, so request_count already includes it
      // while the answer is delayed or withheld.
      std::lock_guard lock(mutex);
      requests.push_back(*request);
    }
    // The handler runs without the mutex on this connection's thread, so simultaneous connections
    // call it concurrently.
    Answer answer = handler(*request);
    if (answer.silent) {
      // Hold the connection until the server stops.
      std::unique_lock lock(mutex);
      // The client sees an accepted connection that never answers until the destructor sets
      // stopping.
      stopped_signal.wait(lock, [&] { return stopping; });
    } else if (wait(answer.delay)) {
      // A zero pause sends everything in one go. Otherwise each byte goes out alone followed by
      // the pause, and a failed write or a stop ends the loop. For example, 200 bytes at 20 ms
      // take about 4 s.
      if (answer.pause_between_bytes.count() == 0) {
        write_all(answer.bytes.data(), answer.bytes.size());
      } else {
        for (char byte : answer.bytes) {
          if (!write_all(&byte, 1) || !wait(answer.pause_between_bytes)) break;
        }
      }
    }
    finish(connection, ssl.get());
  }

  // Sends the TLS close notice when a session exists, then shuts down and closes the socket.
  // Setting fd to -1 makes the destructor skip it.
  void finish(Connection& connection, SSL* ssl) {
    if (ssl != nullptr) SSL_shutdown(ssl);
    // Under the lock, so the destructor never shuts down a descriptor number reused elsewhere.
    std::lock_guard lock(mutex);
    ::shutdown(connection.fd, SHUT_RDWR);
    ::close(connection.fd);
    connection.fd = -1;
  }
};

// The certificate is loaded before any socket exists, so a certificate error leaves nothing to
// close. The acceptor starts only after the port is known.
Result<std::unique_ptr<LocalServer>> LocalServer::start(Handler handler, std::optional<TlsIdentity> tls) {
  // Writes to a peer that hung up must fail, not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  auto state = std::make_unique<State>();
  state->handler = std::move(handler);
  if (tls) {
    state->tls.reset(SSL_CTX_new(TLS_server_method()));
    if (!state->tls || SSL_CTX_use_certificate_chain_file(state->tls.get(), tls->certificate_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(state->tls.get(), tls->key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
      ERR_clear_error();
      return std::unexpected(std::string("the test server could not load its certificate"));
    }
  }
  state->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (state->listen_fd < 0) return std::unexpected(std::string("socket failed"));
  int yes = 1;
  ::setsockopt(state->listen_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel for a free ephemeral port; getsockname then reads back which one it
  // chose.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(state->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state->listen_fd, 128) != 0 ||
      ::getsockname(state->listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(state->listen_fd);
    return std::unexpected(std::string("the test server could not listen on 127.0.0.1"));
  }
  state->port = ntohs(address.sin_port);
  // The acceptor gets a raw pointer. Moving the unique_ptr into LocalServer does not move the
  // State itself, so the pointer stays valid until the destructor joins the thread.
  State* raw = state.get();
  state->acceptor = std::thread([raw] { raw->accept_loop(); });
  return std::unique_ptr<LocalServer>(new LocalServer(std::move(state)));
}

LocalServer::LocalServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Setting stopping and shutting sockets down happen under the mutex. Then waiters are woken, the
// acceptor is joined so no new connection appears, and every connection thread is joined. Only
// after that is the listening socket closed. Shutting down without closing keeps descriptor
// numbers from being reused while threads may still hold them.
LocalServer::~LocalServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    // Wakes blocked accept and reads; writers and waiters see `stopping`.
    ::shutdown(state_->listen_fd, SHUT_RDWR);
    for (auto& connection : state_->connections) {
      if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);
    }
  }
  state_->stopped_signal.notify_all();
  state_->acceptor.join();
  // Joined without the mutex, because serving threads take it in finish and in their waits.
  for (auto& connection : state_->connections) connection.thread.join();
  ::close(state_->listen_fd);
}

std::uint16_t LocalServer::port() const { return state_->port; }

std::string LocalServer::url(std::string_view path) const {
  // path is appended exactly as given, so url("") yields the bare origin that tests use as a proxy
  // address.
  return std::string(state_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(state_->port) +
         std::string(path);
}

std::vector<ReceivedRequest> LocalServer::requests() const {
  std::lock_guard lock(state_->mutex);
  // Returns a copy taken under the mutex, so callers can iterate while connections keep recording.
  return state_->requests;
}

std::size_t LocalServer::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests.size();
}

// Walks this process's descriptors in /proc/self/fd, skipping names that are not numbers, and uses
// the first IPv4 socket whose peer port equals port. That is the client's side of a connection to
// the server; the server's accepted side has the client's ephemeral port as its peer. An
// unreadable directory yields nothing.
std::optional<SocketKeepAlive> client_keep_alive(std::uint16_t port) {
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", failed)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
        ntohs(peer.sin_port) != port)
      continue;
    SocketKeepAlive read;
    int enabled = 0;
    socklen_t size = sizeof(int);
    ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &enabled, &size);
    read.enabled = enabled != 0;
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &read.idle_seconds, &size);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &read.interval_seconds, &size);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &read.probes, &size);
    return read;
  }
  return std::nullopt;
}

// The kernel picks a free port for port 0 and closing releases it, so a connection to it is
// normally refused unless something takes the port in the meantime.
std::uint16_t unused_port() {
  // Port 0, where nothing can listen, when no port can be bound.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  return bound ? ntohs(address.sin_port) : 0;
}

NoProxyEnvironment::NoProxyEnvironment() {
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    // Each ScopedEnv is held in cleared_ for this object's lifetime. no_proxy is cleared too, so
    // the machine's exclusions cannot exempt hosts from a proxy a test sets.
    cleared_.push_back(std::make_unique<fw::testing::ScopedEnv>(name, std::nullopt));
  }
}

}  // namespace fw::http::testing
