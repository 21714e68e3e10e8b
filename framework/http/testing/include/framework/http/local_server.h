#pragma once
// A scripted HTTP(S) server on 127.0.0.1 for tests and benchmarks.
//
// Each connection is served on its own thread: the server reads one request head, asks the
// handler what to do, does it and closes the connection. It records every request it read.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <framework/testing/scoped_env.h>

#include "framework/http.h"

namespace fw::http::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;  // as on the request line: "/path", "http://host/path" (proxy), "host:443" (CONNECT)
  std::vector<Header> headers;

  // The value of the first field named `name` (any case).
  std::optional<std::string> header(std::string_view name) const;
};

// What the server does once it has read a request head.
struct Answer {
  std::string bytes{};                               // written as they are, then the connection closes
  std::chrono::milliseconds delay{0};                // before the first byte
  std::chrono::milliseconds pause_between_bytes{0};  // dribble the bytes one at a time
  bool silent = false;                               // write nothing and hold the connection open
};

// A complete HTTP/1.1 response with Content-Length and "Connection: close".
// `declared_length` overrides the Content-Length (for answers to HEAD).
std::string response_text(int status, const std::vector<Header>& headers = {}, std::string_view body = {},
                          std::optional<std::size_t> declared_length = std::nullopt);

// A 3xx response pointing at `location`.
Answer redirect_to(std::string location, int status = 302);

struct TlsIdentity {
  std::string certificate_file;  // PEM; self-signed, so it is also the file to trust
  std::string key_file;
};

// Makes a self-signed certificate for `host` (an IP address or a DNS name) in `directory`
// with the openssl command.
[[nodiscard]] Result<TlsIdentity> make_self_signed_identity(const std::string& directory, const std::string& host);

class LocalServer {
 public:
  using Handler = std::function<Answer(const ReceivedRequest&)>;

  [[nodiscard]] static Result<std::unique_ptr<LocalServer>> start(Handler handler,
                                                                  std::optional<TlsIdentity> tls = std::nullopt);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" (or https) followed by `path`.
  std::string url(std::string_view path = "/") const;
  std::vector<ReceivedRequest> requests() const;
  std::size_t request_count() const;

  struct State;

 private:
  explicit LocalServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The keep-alive settings of this process's open TCP connection to 127.0.0.1:`port`, as
// the system holds them; nothing when there is no such connection. A server handler can
// read its client's connection while the request waits for the answer.
struct SocketKeepAlive {
  bool enabled = false;
  int idle_seconds = 0;
  int interval_seconds = 0;
  int probes = 0;
  friend bool operator==(const SocketKeepAlive&, const SocketKeepAlive&) = default;
};
std::optional<SocketKeepAlive> client_keep_alive(std::uint16_t port);

// A port on 127.0.0.1 where nothing listens (bound once, then released).
std::uint16_t unused_port();

// Unsets every proxy variable in both cases, so tests are not steered by the machine's settings.
class NoProxyEnvironment {
 public:
  NoProxyEnvironment();

 private:
  std::vector<std::unique_ptr<fw::testing::ScopedEnv>> cleared_;
};

}  // namespace fw::http::testing
