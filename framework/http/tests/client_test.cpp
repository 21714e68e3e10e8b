/*
 * Tests fw::http::Client against LocalServer instances started inside each test on loopback ports.
 * Each test scripts the bytes a server answers with and makes one or more client calls. It then
 * checks the returned response or error text and the request heads the server recorded. The
 * HttpClient fixture clears every proxy variable for each test, and proxy tests set them again
 * through ScopedEnv one case at a time. TLS tests create self-signed certificates with openssl
 * under a per-process temporary directory and trust them through SSL_CERT_FILE.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "framework/http.h"
#include "framework/http/local_server.h"
#include "framework/testing/scoped_env.h"

namespace fw::http {
namespace {

using namespace std::chrono_literals;
using fw::testing::ScopedEnv;
using testing::Answer;
using ::testing::HasSubstr;
using testing::LocalServer;
using testing::ReceivedRequest;
using testing::response_text;

// A failed start is recorded as a test failure with its message, and null is returned in its
// place.
std::unique_ptr<LocalServer> serve(LocalServer::Handler handler, std::optional<testing::TlsIdentity> tls = {}) {
  auto server = LocalServer::start(std::move(handler), std::move(tls));
  EXPECT_TRUE(server.has_value()) << server.error();
  return server ? std::move(*server) : nullptr;
}

// Sends the body only for non-HEAD requests but always declares the body's length, as a real HEAD
// answer does.
std::unique_ptr<LocalServer> serve_status(int status, std::string body = {}) {
  return serve([status, body](const ReceivedRequest& request) {
    return Answer{.bytes = response_text(status, {}, request.method == "HEAD" ? "" : body, body.size())};
  });
}

// Uses EXPECT because ASSERT cannot appear in a function that returns a value; a failed create is
// still reported with its message.
Client make_client(Options options = {}) {
  auto client = Client::create(std::move(options));
  EXPECT_TRUE(client.has_value()) << client.error();
  return std::move(*client);
}

class HttpClient : public ::testing::Test {
 protected:
  // Constructed before each test body and destroyed after it, so proxy variables stay unset for
  // the whole test.
  testing::NoProxyEnvironment no_proxy_;
};

TEST_F(HttpClient, DefaultRequestHeadersAreAcceptAnyAndNoUserAgent) {
  auto server = serve_status(200);
  auto response = make_client().head(server->url());
  ASSERT_TRUE(response.has_value()) << response.error();
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[0].header("Accept"), "*/*");
  EXPECT_EQ(requests[0].header("User-Agent"), std::nullopt);
  EXPECT_EQ(requests[0].header("Accept-Encoding"), std::nullopt);
}

TEST_F(HttpClient, CallerHeadersReplaceDefaultsOfTheSameName) {
  auto server = serve_status(200);
  auto response =
      make_client({.headers = {{"Accept", "application/json"}, {"User-Agent", "orvane-updater/1.0"}, {"X-Empty", ""}}})
          .get(server->url());
  ASSERT_TRUE(response.has_value()) << response.error();
  auto request = server->requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.header("User-Agent"), "orvane-updater/1.0");
  // Counting the fields shows the default Accept was replaced rather than sent alongside, which
  // header() alone could not show since it returns only the first match.
  int accept_fields = 0;
  for (const Header& field : request.headers) accept_fields += field.name == "Accept";
  EXPECT_EQ(accept_fields, 1);
  EXPECT_EQ(request.header("Accept"), "application/json");
  // An empty value is still sent as a present field, so header() returns an empty string rather
  // than nullopt.
  EXPECT_EQ(request.header("X-Empty"), "");
}

TEST_F(HttpClient, RefusesHeaderFieldsThatWouldSplitTheRequest) {
  // The cases are an empty name, a name with a space, a name with a colon, a value carrying CRLF
  // and a value with an embedded NUL. Each must fail at create, while an empty value alone must
  // not.
  for (const Header& header : {Header{"", "x"}, Header{"X Bad", "x"}, Header{"X-Bad:", "x"},
                               Header{"X-Split", "a\r\nInjected: yes"}, Header{"X-Nul", std::string("a\0b", 3)}}) {
    SCOPED_TRACE(header.name);
    auto client = Client::create({.headers = {header}});
    ASSERT_FALSE(client.has_value());
    EXPECT_THAT(client.error(), HasSubstr("Invalid request header"));
  }
  EXPECT_TRUE(Client::create({.headers = {{"X-Empty", ""}}}).has_value());
}

TEST_F(HttpClient, ReturnsStatusReasonHeadersAndBodyOfTheFinalResponse) {
  struct Case {
    int status;
    std::string reason;
  };
  // The expected reason is the phrase response_text wrote on the status line, which is empty for
  // 399.
  for (const Case& c : {Case{200, "OK"}, Case{204, "No Content"}, Case{399, ""}, Case{404, "Not Found"},
                        Case{405, "Method Not Allowed"}, Case{503, "Service Unavailable"}}) {
    SCOPED_TRACE(c.status);
    // Capturing c by reference holds because the server is destroyed at the end of each iteration,
    // before c changes.
    auto server = serve([&](const ReceivedRequest&) {
      return Answer{.bytes = response_text(c.status, {{"X-Served", "yes"}}, c.status == 204 ? "" : "payload")};
    });
    auto response = make_client().get(server->url());
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->reason, c.reason);
    EXPECT_THAT(response->headers, ::testing::Contains(Header{"X-Served", "yes"}));
    EXPECT_EQ(response->body, c.status == 204 ? "" : "payload");
  }
}

// The first server redirects to a second that serves 100000 bytes. The chunk callback must see
// only the final 200 answer, so the 302's five-byte "moved" body is neither counted nor reported.
TEST_F(HttpClient, BodyLimitAndChunkReportsSkipRedirects) {
  const std::string body(100000, 'b');
  auto target = serve_status(200, body);
  auto server = serve([&](const ReceivedRequest&) {
    return Answer{.bytes = response_text(302, {{"Location", target->url("/file")}}, "moved")};
  });
  std::size_t reported = 0;
  std::optional<std::uint64_t> declared;
  int status = 0;
  auto response = make_client({.on_body_chunk = [&](int code, std::optional<std::uint64_t> length, std::size_t chunk) {
                    status = code;
                    declared = length;
                    reported += chunk;
                  }}).get(server->url());
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->body, body);
  EXPECT_EQ(reported, body.size());
  EXPECT_EQ(declared, body.size());
  EXPECT_EQ(status, 200);

  // A limit equal to the body size passes, and one byte less fails with 100000 - 1 = 99999 in the
  // message.
  EXPECT_TRUE(make_client({.max_body_bytes = body.size()}).get(target->url()).has_value());
  auto refused = make_client({.max_body_bytes = body.size() - 1}).get(target->url());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "The response body is larger than 99999 bytes");
}

TEST_F(HttpClient, HeadTransfersNoBodyEvenWhenOneIsAnnounced) {
  // Content-Length 5000 with no body bytes, so a HEAD that waited for them would hang or fail.
  auto server = serve([](const ReceivedRequest&) { return Answer{.bytes = response_text(200, {}, "", 5000)}; });
  auto response = make_client().head(server->url());
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "");
}

// Serves "/hop/N" as a redirect to "/hop/N+1" until `hops` redirects have been sent, then 200.
std::unique_ptr<LocalServer> redirect_chain(int hops, int status = 302) {
  return serve([hops, status](const ReceivedRequest& request) {
    // The hop number is whatever follows the last slash: /hop/0 gives 0, and a target with nothing
    // after the slash parses as 0.
    int hop = std::atoi(request.target.substr(request.target.rfind('/') + 1).c_str());
    if (hop < hops) return testing::redirect_to("/hop/" + std::to_string(hop + 1), status);
    return Answer{.bytes = response_text(200, {{"X-Hop", std::to_string(hop)}})};
  });
}

// Ten hops from /hop/0 reach /hop/10, which answers 200, making 11 requests. Every one must stay
// HEAD, including after 301, 302 and 303.
TEST_F(HttpClient, FollowsUpToTenRedirectsAndReportsTheLastResponse) {
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    auto server = redirect_chain(10, status);
    auto response = make_client().head(server->url("/hop/0"));
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_THAT(response->headers, ::testing::Contains(Header{"X-Hop", "10"}));
    ASSERT_EQ(server->request_count(), 11u);
    for (const auto& request : server->requests()) EXPECT_EQ(request.method, "HEAD");
  }
}

// With 11 hops, the eleventh redirect is refused after 11 requests, so /hop/11 is never fetched.
TEST_F(HttpClient, AnEleventhRedirectIsAnError) {
  auto server = redirect_chain(11);
  auto response = make_client().head(server->url("/hop/0"));
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error(), HasSubstr("redirects"));
  EXPECT_EQ(server->request_count(), 11u);
}

TEST_F(HttpClient, ARedirectWithoutLocationIsTheFinalResponse) {
  // serve_status sends no Location field, so the 302 cannot be followed.
  auto server = serve_status(302);
  auto response = make_client().head(server->url());
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 302);
}

TEST_F(HttpClient, RefusesSchemesOtherThanHttpAndHttps) {
  // Two URLs are refused outright, and the third only after the server redirects it to an ftp URL.
  // The error may spell the word with either initial case.
  auto server = serve([](const ReceivedRequest&) { return testing::redirect_to("ftp://127.0.0.1/file"); });
  for (std::string url : {std::string("ftp://127.0.0.1/file"), std::string("file:///etc/passwd"), server->url()}) {
    SCOPED_TRACE(url);
    auto response = make_client().get(url);
    ASSERT_FALSE(response.has_value());
    EXPECT_THAT(response.error(), ::testing::AnyOf(HasSubstr("Protocol"), HasSubstr("protocol")));
  }
}

TEST_F(HttpClient, CredentialsDoNotFollowARedirectToAnotherOrigin) {
  auto other = serve_status(200);
  // first sends /start to /away on the same origin and then redirects to other. Authorization must
  // survive the same-origin hop and be dropped on the cross-origin one, while Accept is kept.
  auto first = serve([&](const ReceivedRequest& request) {
    return request.target == "/away" ? testing::redirect_to(other->url("/landed")) : testing::redirect_to("/away");
  });
  auto response = make_client({.headers = {{"Authorization", "Bearer secret"}, {"Accept", "text/plain"}}})
                      .get(first->url("/start"));
  ASSERT_TRUE(response.has_value()) << response.error();
  for (const auto& request : first->requests()) EXPECT_EQ(request.header("Authorization"), "Bearer secret");
  auto landed = other->requests().at(0);
  EXPECT_EQ(landed.header("Authorization"), std::nullopt);
  EXPECT_EQ(landed.header("Accept"), "text/plain");
}

TEST_F(HttpClient, UnusableUrlsAndUnreachableServersAreErrors) {
  // A port with no listener makes the connection refused at once rather than timing out. The other
  // cases fail as URLs before any connection is tried.
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/";
  struct Case {
    std::string url;
    std::string message_part;
  };
  for (const Case& c :
       {Case{"", "Invalid URL"}, Case{"not a url", "Invalid URL"}, Case{"127.0.0.1:8080/", "Invalid URL"},
        Case{"http://", "Invalid URL"}, Case{refused, "Couldn't connect to server"}}) {
    SCOPED_TRACE(c.url);
    auto response = make_client().head(c.url);
    ASSERT_FALSE(response.has_value());
    EXPECT_THAT(response.error(), HasSubstr(c.message_part));
  }
}

TEST_F(HttpClient, TheTimeoutCoversTheWholeRequest) {
  struct Case {
    const char* name;
    Answer answer;
    bool head;
  };
  const std::string head_bytes = "HTTP/1.1 200 OK\r\nX-Slow: " + std::string(200, 'a') + "\r\n\r\n";
  // The cases are a server that never answers, a 2 s delay, a head of over 200 bytes at 20 ms
  // each, and a 400-byte body at 5 ms each. Each takes far longer than 300 ms in total. The body
  // case needs GET so the body is actually transferred.
  const std::vector<Case> cases = {
      {"accepts and never answers", Answer{.silent = true}, true},
      {"answers too late", Answer{.bytes = response_text(200), .delay = 2s}, true},
      {"dribbles the response head", Answer{.bytes = head_bytes, .pause_between_bytes = 20ms}, true},
      {"dribbles the body", Answer{.bytes = response_text(200, {}, std::string(400, 'b')), .pause_between_bytes = 5ms},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server's destructor wakes the silent case's thread, so each iteration ends once the
    // client gives up.
    auto server = serve([&](const ReceivedRequest&) { return c.answer; });
    auto client = make_client({.timeout = 300ms});
    auto response = c.head ? client.head(server->url()) : client.get(server->url());
    ASSERT_FALSE(response.has_value());
    EXPECT_THAT(response.error(), HasSubstr("Timeout was reached"));
  }
}

TEST_F(HttpClient, TheTimeoutSpansRedirects) {
  // Each hop alone is well within the limit; together they are not.
  auto server = serve([](const ReceivedRequest& request) {
    int hop = std::atoi(request.target.substr(1).c_str());
    return Answer{.bytes = response_text(302, {{"Location", "/" + std::to_string(hop + 1)}}), .delay = 150ms};
  });
  // Each hop waits 150 ms, so the 500 ms budget runs out during the fourth request. A count below
  // 10 shows the limit spans all hops together.
  auto response = make_client({.timeout = 500ms}).head(server->url("/0"));
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error(), HasSubstr("Timeout was reached"));
  EXPECT_LT(server->request_count(), 10u);
}

TEST_F(HttpClient, WithoutTimeoutASlowAnswerStillArrives) {
  // No timeout option here, so the same 300 ms delay that fails under a 300 ms timeout must
  // complete.
  auto server =
      serve([](const ReceivedRequest&) { return Answer{.bytes = response_text(200, {}, "late"), .delay = 300ms}; });
  auto response = make_client().get(server->url());
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->body, "late");
}

// A peer that vanished is found only by the connection's probes: the option must reach the
// socket, on a direct connection and on the one to a proxy alike.
TEST_F(HttpClient, KeepAliveReachesTheConnectionsSocket) {
  // The handler needs the port, which is known only after start, so it reads an atomic stored once
  // the server runs.
  std::atomic<std::uint16_t> port{0};
  // Guards seen, which the server's connection thread writes and the test thread reads.
  std::mutex mutex;
  std::optional<testing::SocketKeepAlive> seen;
  auto server = serve([&](const ReceivedRequest&) {
    std::lock_guard lock(mutex);
    // Runs while the client is still waiting for the answer, so the client's socket to port is
    // open to be found.
    seen = testing::client_keep_alive(port);
    return Answer{.bytes = response_text(200)};
  });
  port = server->port();
  const struct {
    const char* name;
    std::optional<KeepAlive> keep_alive;
    bool through_proxy;
    testing::SocketKeepAlive expected;
  } cases[] = {
      {"the updater's values", KeepAlive{.idle = 30s, .interval = 10s, .probes = 3}, false, {true, 30, 10, 3}},
      {"other values", KeepAlive{.idle = 5s, .interval = 2s, .probes = 4}, false, {true, 5, 2, 4}},
      {"to a proxy", KeepAlive{.idle = 30s, .interval = 10s, .probes = 3}, true, {true, 30, 10, 3}},
      {"not asked for", std::nullopt, false, {.enabled = false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScopedEnv> proxy_env;
    // In the proxy case this same server acts as the proxy: the client connects to its port and
    // sends the example.test URL, which the handler answers directly.
    if (c.through_proxy) proxy_env.emplace("http_proxy", server->url(""));
    {
      std::lock_guard lock(mutex);
      seen.reset();
    }
    auto response =
        make_client({.keep_alive = c.keep_alive}).get(c.through_proxy ? "http://example.test/" : server->url());
    ASSERT_TRUE(response.has_value()) << response.error();
    std::lock_guard lock(mutex);
    ASSERT_TRUE(seen.has_value());
    // When keep-alive is not requested, only enabled is checked, since the other values are the
    // system's defaults.
    if (c.expected.enabled)
      EXPECT_EQ(*seen, c.expected);
    else
      EXPECT_FALSE(seen->enabled);
  }
}

TEST_F(HttpClient, MalformedAnswersAreErrors) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each must fail within the 5 s timeout: bytes that are not HTTP, an immediate close, a 1 << 20
  // = 1048576-byte header field, and a body cut short by the close.
  const std::vector<Case> cases = {
      {"garbage", "garbage\r\n\r\n"},
      {"binary noise", std::string("\x00\xff\x13\x37\r\n\r\n", 8)},
      {"closed before answering", ""},
      {"huge header field",
       "HTTP/1.1 200 OK\r\nX-Huge: " + std::string(1 << 20, 'h') + "\r\nContent-Length: 0\r\n\r\n"},
      {"body shorter than announced", response_text(200, {}, "short", 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = serve([&](const ReceivedRequest&) { return Answer{.bytes = c.bytes}; });
    auto response = make_client({.timeout = 5s}).get(server->url());
    EXPECT_FALSE(response.has_value());
  }
}

// The proxy answers plain requests itself with 299, so the status shows who answered.
struct ProxyCase {
  std::string variable;
  bool https_target;
  // The expected outcome, compared against whether the proxy's request count rose.
  bool through_proxy;
};

// Checks that each variable is honoured in both letter cases and only for its scheme. http_proxy
// is ignored for an https target and HTTPS_PROXY for an http one, while all_proxy covers both.
TEST_F(HttpClient, HonoursProxyVariablesInEitherCase) {
  auto tls_dir = std::filesystem::temp_directory_path() / ("fw_http_proxy_" + std::to_string(::getpid()));
  std::filesystem::create_directories(tls_dir);
  auto identity = testing::make_self_signed_identity(tls_dir.string(), "127.0.0.1");
  ASSERT_TRUE(identity.has_value()) << identity.error();
  // Trusting the TLS target's certificate for the whole test lets unproxied https cases succeed.
  ScopedEnv trust("SSL_CERT_FILE", identity->certificate_file);
  auto plain_target = serve_status(200);
  auto tls_target = serve([](const ReceivedRequest&) { return Answer{.bytes = response_text(200)}; }, *identity);
  auto proxy = serve([](const ReceivedRequest& request) {
    // A 403 refuses every tunnel request, and 299 marks the plain requests the proxy answered
    // itself.
    return Answer{.bytes = response_text(request.method == "CONNECT" ? 403 : 299)};
  });
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy->port());

  const std::vector<ProxyCase> cases = {
      {"http_proxy", false, true}, {"HTTP_PROXY", false, true},   {"https_proxy", true, true},
      {"HTTPS_PROXY", true, true}, {"all_proxy", false, true},    {"ALL_PROXY", true, true},
      {"http_proxy", true, false}, {"HTTPS_PROXY", false, false},
  };
  for (const ProxyCase& c : cases) {
    SCOPED_TRACE(c.variable + (c.https_target ? " https" : " http"));
    ScopedEnv proxy_env(c.variable, proxy_url);
    const std::size_t before = proxy->request_count();
    const std::string target = c.https_target ? tls_target->url("/via") : plain_target->url("/via");
    auto response = make_client({.timeout = 5s}).head(target);
    // A rise in the proxy's request count shows the request went through it, whatever the outcome.
    const bool proxied = proxy->request_count() > before;
    EXPECT_EQ(proxied, c.through_proxy);
    if (!proxied) {
      ASSERT_TRUE(response.has_value()) << response.error();
      EXPECT_EQ(response->status, 200);
      continue;
    }
    auto request = proxy->requests().back();
    if (c.https_target) {
      // The proxy refuses the tunnel; its request line shows the tunnel was asked for.
      EXPECT_FALSE(response.has_value());
      EXPECT_EQ(request.method, "CONNECT");
      // A tunnel request names host:port as its target instead of a path.
      EXPECT_EQ(request.target, "127.0.0.1:" + std::to_string(tls_target->port()));
    } else {
      ASSERT_TRUE(response.has_value()) << response.error();
      EXPECT_EQ(response->status, 299);
      EXPECT_EQ(request.method, "HEAD");
      // A proxied plain request carries the absolute URL as its target.
      EXPECT_EQ(request.target, plain_target->url("/via"));
    }
  }
  std::filesystem::remove_all(tls_dir);
}

// HTTP_PROXY stays set throughout, and each exclusion variable must bypass it. The final request
// without an exclusion gets 299, showing the proxy setting was in force.
TEST_F(HttpClient, NoProxyExcludesHostsInEitherCase) {
  auto target = serve_status(200);
  auto proxy = serve([](const ReceivedRequest&) { return Answer{.bytes = response_text(299)}; });
  ScopedEnv proxy_env("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(proxy->port()));
  for (const char* variable : {"no_proxy", "NO_PROXY"}) {
    SCOPED_TRACE(variable);
    ScopedEnv excluded(variable, "localhost,127.0.0.1");
    auto response = make_client().head(target->url());
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status, 200);
  }
  EXPECT_EQ(proxy->request_count(), 0u);
  auto response = make_client().head(target->url());
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 299);
}

class HttpClientTls : public HttpClient {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("fw_http_tls_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "ip");
    std::filesystem::create_directories(dir_ / "name");
    auto ip = testing::make_self_signed_identity((dir_ / "ip").string(), "127.0.0.1");
    auto name = testing::make_self_signed_identity((dir_ / "name").string(), "elsewhere.test");
    ASSERT_TRUE(ip.has_value()) << ip.error();
    ASSERT_TRUE(name.has_value()) << name.error();
    for_loopback_ = *ip;
    for_other_name_ = *name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  testing::TlsIdentity for_loopback_;
  testing::TlsIdentity for_other_name_;
};

// A self-signed certificate fails until it is trusted through SSL_CERT_FILE, and trust does not
// help when the certificate's name differs from 127.0.0.1.
TEST_F(HttpClientTls, ChecksServerCertificates) {
  struct Case {
    const char* name;
    bool use_loopback_identity;
    bool trust_it;
    bool succeeds;
  };
  for (const Case& c :
       {Case{"self-signed, not trusted", true, false, false}, Case{"trusted through SSL_CERT_FILE", true, true, true},
        Case{"trusted but for another name", false, true, false}}) {
    SCOPED_TRACE(c.name);
    const auto& identity = c.use_loopback_identity ? for_loopback_ : for_other_name_;
    auto server = serve([](const ReceivedRequest&) { return Answer{.bytes = response_text(200)}; }, identity);
    // nullopt unsets SSL_CERT_FILE for the untrusted case, so no earlier trust carries over.
    ScopedEnv trust("SSL_CERT_FILE", c.trust_it ? std::optional(identity.certificate_file) : std::nullopt);
    auto response = make_client({.timeout = 5s}).head(server->url());
    if (c.succeeds) {
      ASSERT_TRUE(response.has_value()) << response.error();
      EXPECT_EQ(response->status, 200);
    } else {
      ASSERT_FALSE(response.has_value());
      // The TLS layer's error text may contain either word.
      EXPECT_THAT(response.error(), ::testing::AnyOf(HasSubstr("certificate"), HasSubstr("SSL")));
    }
  }
}

}  // namespace
}  // namespace fw::http
