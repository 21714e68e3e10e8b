#pragma once
// A small blocking HTTP client (HEAD and GET over http and https).
//
// What every request does unless the caller says otherwise:
// - sends "Accept: */*" and no User-Agent; a caller's header of the same name replaces a default;
// - follows redirects (301, 302, 303, 307, 308), at most 10; one more is an error, and the
//   response returned is the last one;
// - speaks http and https only, on redirects too;
// - goes through the proxy named by the environment, read once when the client is created:
//   http_proxy / HTTP_PROXY for http URLs, https_proxy / HTTPS_PROXY for https URLs,
//   all_proxy / ALL_PROXY for both when the scheme's own variable is unset, and
//   no_proxy / NO_PROXY for the hosts that bypass it (lower case wins when both are set);
// - checks server certificates against the system trust store, or against the file named by
//   SSL_CERT_FILE and the directory named by SSL_CERT_DIR when those are set.
//
// A Client does one request at a time; use one per thread. Errors are values carrying the
// transport's own message.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <framework/result.h>

namespace fw::http {

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};

// TCP keep-alive probes on a connection that has gone quiet: a peer that vanished without
// closing (a network change, a laptop put to sleep) ends the request with an error once
// `probes` probes, `interval` apart, went unanswered after `idle` of silence. A live peer's
// system answers them, so a slow server still gets all the time it needs.
struct KeepAlive {
  std::chrono::seconds idle{30};
  std::chrono::seconds interval{10};
  int probes = 3;
};

struct Options {
  // Covers the whole request: name lookup, connection, TLS, request, response head and, for GET,
  // the body; redirects included. Absent: a request waits as long as the connection stays open.
  std::optional<std::chrono::milliseconds> timeout{};
  // Absent: the system's defaults, which send no probes.
  std::optional<KeepAlive> keep_alive{};
  // Sent with every request, in this order, after the defaults they do not replace.
  std::vector<Header> headers{};
  // A longer body of any response ends the request with "The response body is larger than N bytes".
  std::optional<std::size_t> max_body_bytes{};
  // Called for each piece of the final response's body as it arrives (redirects skipped), on the
  // requesting thread: the status, the declared length when there is one, the piece's size.
  std::function<void(int status, std::optional<std::uint64_t> content_length, std::size_t chunk)> on_body_chunk{};
};

struct Response {
  int status = 0;
  // The standard reason phrase of `status` ("Not Found"); empty for codes that have none.
  std::string reason;
  // The final response's header fields in arrival order, names as the server wrote them.
  std::vector<Header> headers{};
  // The raw body bytes; always empty for HEAD.
  std::string body;
};

class Client {
 public:
  [[nodiscard]] static Result<Client> create(Options options = {});

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  [[nodiscard]] Result<Response> head(std::string_view url);
  [[nodiscard]] Result<Response> get(std::string_view url);

 private:
  struct State;
  explicit Client(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The standard reason phrase of an HTTP status code, or "" when it has none.
std::string_view reason_phrase(int status);

}  // namespace fw::http
