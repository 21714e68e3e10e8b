/*
 * Implements the blocking HTTP client on top of one libcurl easy handle per Client. Client::create
 * checks the caller's headers and reads the proxy and certificate environment variables once into
 * State. Each head or get goes through State::perform, which runs one transfer per hop. For each
 * hop, configure resets the handle and sets every option afresh, and curl_easy_perform drives
 * on_header and on_body to fill a fresh Transfer. Redirects are followed in perform rather than by
 * curl, so each hop gets its own proxy, the remaining time budget and credential filtering. The
 * handle, error buffer and options are shared by all calls, so a Client runs one request at a
 * time.
 */
#include "framework/http.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace fw::http {
namespace {

// Counts hops already followed, not responses: 10 redirects may be followed, and a redirect
// arriving after the tenth is an error.
constexpr int kMaxRedirects = 10;

// curl_global_init is not thread-safe on every build; run it exactly once.
// Requests run on detached tasks that may still be busy when the process ends, so
// OpenSSL is told not to tear itself down at exit underneath them.
Result<void> ensure_global_init() {
  // The once_flag makes concurrent first calls wait for a single initialisation, and the stored
  // code lets every later call report the same failure without retrying.
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
    code = curl_global_init(CURL_GLOBAL_DEFAULT);
  });
  if (code != CURLE_OK) {
    return std::unexpected(std::string("HTTP client initialisation failed: ") + curl_easy_strerror(code));
  }
  return {};
}

// An exported but empty variable counts as unset, so an empty http_proxy means no proxy rather
// than an empty proxy address.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Lower case first, as is customary for these variables; empty counts as unset.
std::optional<std::string> env_either_case(const char* lower, const char* upper) {
  if (auto value = env_value(lower)) return value;
  return env_value(upper);
}

// Compares byte by byte through tolower; views of different lengths never match, so "Cookies" is
// not taken for "Cookie".
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// The front loses only spaces and tabs, while the back also loses CR and LF, which header lines
// still carry when libcurl hands them over; " text/html\r\n" becomes "text/html".
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Each libcurl object is released by its own cleanup function when its unique_ptr goes away,
// including on early error returns.
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

// A URL split by curl's parser. The scheme must be written out: a bare "example.com" is not a URL.
struct ParsedUrl {
  std::string text;
  std::string scheme;
  std::string origin;  // scheme, host and port, for the credential rule on redirects
};

// Returns an empty string when the part is missing or cannot be read, so callers never get a null;
// copying lets the curl-allocated text be freed at once.
std::string url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

Result<ParsedUrl> parse_url(std::string_view text) {
  CurlUrl url(curl_url());
  if (!url) return std::unexpected(std::string("Out of memory"));
  std::string owned(text);
  if (CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK) {
    return std::unexpected(std::string("Invalid URL \"") + owned + "\": " + curl_url_strerror(code));
  }
  ParsedUrl parsed;
  parsed.text = url_part(url.get(), CURLUPART_URL);
  parsed.scheme = url_part(url.get(), CURLUPART_SCHEME);
  parsed.origin = parsed.scheme + "://" + url_part(url.get(), CURLUPART_HOST) + ":" +
                  url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return parsed;
}

// RFC 9110 field names are tokens; values must not carry line breaks or NUL, which would
// let one field smuggle in others.
bool is_valid_field(const Header& header) {
  // A name such as "X Trace" fails on its space. The value search uses a three-character view so
  // that the NUL byte is part of the set.
  auto token_char = [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  };
  return !header.name.empty() && std::ranges::all_of(header.name, token_char) &&
         header.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// Only these five codes are followed; a 300 or 304 is handed back as a final response even when it
// carries a Location.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Headers that must not follow a redirect to another origin.
bool is_credential_header(std::string_view name) {
  // Matched without regard to case, so "cookie" is dropped across origins just as "Cookie" is.
  return equals_ignoring_case(name, "Authorization") || equals_ignoring_case(name, "Cookie") ||
         equals_ignoring_case(name, "Proxy-Authorization");
}

// Per-hop scratch that the callbacks reach through their user pointer. perform makes a fresh one
// for each hop, so a redirect's fields and body never reach the final response.
struct Transfer {
  CURL* curl = nullptr;
  const Options* options = nullptr;
  std::vector<Header> headers;
  std::string body;
  bool too_large = false;
};

// libcurl's callbacks. Returning less than the length given ends the transfer with an error,
// which is what a failed allocation does here rather than unwinding through libcurl.
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new response head (after 1xx ones too): only the last one's fields count.
    transfer->headers.clear();
    return length;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return length;  // the blank line, or junk
  // Name and value are trimmed separately: "Content-Type:  text/html\r\n" is stored as
  // Content-Type and text/html, with the name's case kept.
  try {
    transfer->headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  } catch (...) {
    return 0;
  }
  return length;
}

// Called for each new connection (to the server or to the proxy) before it connects.
int set_keep_alive_probes(void* user, curl_socket_t socket, curlsocktype) noexcept {
  // The user pointer is the KeepAlive inside State::options, which configure hands to curl and
  // which lives as long as the State.
  const int probes = static_cast<const KeepAlive*>(user)->probes;
  // Should the system refuse, it keeps its own count; probes still run.
  (void)::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  return CURL_SOCKOPT_OK;
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  const auto& limit = transfer->options->max_body_bytes;
  // The check comes before appending, so a body exactly at the limit passes: with a limit of 1000,
  // 600 then 400 bytes are kept, and one byte more sets too_large. Redirect bodies are measured
  // too.
  if (limit && transfer->body.size() + length > *limit) {
    transfer->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  try {
    if (transfer->body.empty() && limit) {
      // A declared length within the bound is taken at its word, so the body is not copied as it grows.
      curl_off_t declared = -1;
      curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
      // An unknown length (-1) or one above the limit reserves nothing; the string grows normally
      // and the limit check above stops it.
      if (declared > 0 && static_cast<std::uint64_t>(declared) <= *limit) {
        transfer->body.reserve(static_cast<size_t>(declared));
      }
    }
    transfer->body.append(data, length);
    // The status and fields read here are this hop's, because on_header has already replaced the
    // fields before the body starts.
    if (const auto& report = transfer->options->on_body_chunk) {
      long status = 0;
      curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
      // A redirect's body is not the response's: the Location field says it will be followed.
      const bool followed = is_redirect(status) && std::ranges::any_of(transfer->headers, [](const Header& field) {
                              return equals_ignoring_case(field.name, "Location") && !field.value.empty();
                            });
      if (!followed) {
        curl_off_t declared = -1;
        curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
        std::optional<std::uint64_t> content_length;
        if (declared >= 0) content_length = static_cast<std::uint64_t>(declared);
        report(static_cast<int>(status), content_length, length);
      }
    }
  } catch (...) {
    return 0;
  }
  return length;
}

// Starts from libcurl's text for the code and adds the trimmed detail only when it differs from
// that text, so the same wording never appears twice.
std::string transfer_error(CURLcode code, const char* detail) {
  std::string message = curl_easy_strerror(code);
  if (detail != nullptr && *detail != '\0') {
    std::string_view text = trim(detail);
    if (text != message) {
      message += ": ";
      message += text;
    }
  }
  return message;
}

}  // namespace

// Held through a unique_ptr, so it stays at one address across moves of the Client; this matters
// because configure gives curl pointers into options, no_proxy, the CA strings and error_buffer.
struct Client::State {
  Options options;
  CurlEasy handle;
  std::optional<std::string> http_proxy;
  std::optional<std::string> https_proxy;
  std::string no_proxy;
  std::optional<std::string> ca_file;
  std::optional<std::string> ca_dir;
  char error_buffer[CURL_ERROR_SIZE] = {};

  Result<Response> perform(std::string_view url_text, bool head_only);
  Result<void> configure(const ParsedUrl& url, bool head_only, bool same_origin, Transfer& transfer,
                         CurlSlist& header_list, std::optional<std::chrono::milliseconds> timeout);
};

Result<Client> Client::create(Options options) {
  // Headers are checked before a handle exists, so a value with CR or LF is refused at creation
  // instead of being split into extra lines.
  if (auto ready = ensure_global_init(); !ready) return std::unexpected(ready.error());
  for (const Header& header : options.headers) {
    if (!is_valid_field(header)) return std::unexpected("Invalid request header \"" + header.name + "\"");
  }
  auto state = std::make_unique<State>();
  state->handle.reset(curl_easy_init());
  if (!state->handle) return std::unexpected(std::string("HTTP client initialisation failed"));
  state->options = std::move(options);
  // all_proxy fills only a scheme whose own variable is unset: with just ALL_PROXY set, both http
  // and https URLs use it.
  auto all_proxy = env_either_case("all_proxy", "ALL_PROXY");
  state->http_proxy = env_either_case("http_proxy", "HTTP_PROXY");
  if (!state->http_proxy) state->http_proxy = all_proxy;
  state->https_proxy = env_either_case("https_proxy", "HTTPS_PROXY");
  if (!state->https_proxy) state->https_proxy = all_proxy;
  state->no_proxy = env_either_case("no_proxy", "NO_PROXY").value_or("");
  state->ca_file = env_value("SSL_CERT_FILE");
  state->ca_dir = env_value("SSL_CERT_DIR");
  return Client(std::move(state));
}

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

// Both methods share perform; head only sets NOBODY, which leaves the body empty.
Result<Response> Client::head(std::string_view url) { return state_->perform(url, true); }
Result<Response> Client::get(std::string_view url) { return state_->perform(url, false); }

Result<void> Client::State::configure(const ParsedUrl& url, bool head_only, bool same_origin, Transfer& transfer,
                                      CurlSlist& header_list, std::optional<std::chrono::milliseconds> timeout) {
  CURL* curl = handle.get();
  // Reset clears every option of the previous hop, so each option below, the error buffer and
  // callbacks included, must be set again on every call.
  curl_easy_reset(curl);
  header_list.reset();
  // Rebuilt for every hop; credential headers are left out whenever this hop's origin differs from
  // the first URL's.
  for (const Header& header : options.headers) {
    if (!same_origin && is_credential_header(header.name)) continue;
    // "Name;" is curl's way to send a header with an empty value; "Name:" would remove it.
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (grown == nullptr) return std::unexpected(std::string("Out of memory"));
    (void)header_list.release();  // `grown` is that list, one header longer
    header_list.reset(grown);
  }
  // Picked by this hop's scheme, so a redirect from http to https moves to the https proxy.
  const std::optional<std::string>& proxy = url.scheme == "https" ? https_proxy : http_proxy;

  bool ok = true;
  // Once one option fails, ok stays false and the short-circuit skips the later setopt calls; the
  // failure is reported once, after all of them.
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(curl, option, value) == CURLE_OK; };
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_URL, url.text.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed here, so each hop picks its own proxy
  set(CURLOPT_NOBODY, head_only ? 1L : 0L);
  set(CURLOPT_HTTPHEADER, header_list.get());
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &transfer);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // The proxy is chosen here alone; an empty text keeps curl from reading the environment itself.
  set(CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  set(CURLOPT_NOPROXY, no_proxy.c_str());
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_file) set(CURLOPT_CAINFO, ca_file->c_str());
  if (ca_dir) set(CURLOPT_CAPATH, ca_dir->c_str());
  // Off unless asked for: idle and interval go through curl's options, the probe count through the
  // socket callback.
  if (options.keep_alive) {
    set(CURLOPT_TCP_KEEPALIVE, 1L);
    set(CURLOPT_TCP_KEEPIDLE, static_cast<long>(options.keep_alive->idle.count()));
    set(CURLOPT_TCP_KEEPINTVL, static_cast<long>(options.keep_alive->interval.count()));
    // This libcurl has no option for the probe count.
    set(CURLOPT_SOCKOPTFUNCTION, &set_keep_alive_probes);
    set(CURLOPT_SOCKOPTDATA, &*options.keep_alive);
  }
  // A zero would mean no limit to libcurl, so the passed value is never below 1 ms.
  if (timeout)
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, timeout->count())));
  if (!ok) return std::unexpected(std::string("HTTP client could not be configured"));
  return {};
}

// The first URL's origin is fixed for the whole chain, so a chain that leaves that origin and
// later returns to it sends credential headers again.
Result<Response> Client::State::perform(std::string_view url_text, bool head_only) {
  auto first = parse_url(url_text);
  if (!first) return std::unexpected(first.error());
  ParsedUrl url = std::move(*first);
  const std::string origin = url.origin;
  const auto started = std::chrono::steady_clock::now();
  for (int redirects = 0;; ++redirects) {
    std::optional<std::chrono::milliseconds> remaining;
    // The budget spans all hops: with 5000 ms and 1200.7 ms spent, floor gives 1200 and this hop
    // gets 3800 ms; at zero or less no further hop starts.
    if (options.timeout) {
      remaining =
          *options.timeout - std::chrono::floor<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      if (remaining->count() <= 0) {
        return std::unexpected(
            transfer_error(CURLE_OPERATION_TIMEDOUT, "Operation timed out while following redirects"));
      }
    }
    Transfer transfer;
    transfer.curl = handle.get();
    transfer.options = &options;
    CurlSlist header_list;
    if (auto configured = configure(url, head_only, url.origin == origin, transfer, header_list, remaining);
        !configured) {
      return std::unexpected(configured.error());
    }
    // Cleared so that a failure curl leaves without detail is not reported with an earlier
    // request's text.
    error_buffer[0] = '\0';
    if (CURLcode code = curl_easy_perform(handle.get()); code != CURLE_OK) {
      // A write error caused by the body limit gets its own message instead of libcurl's generic
      // one.
      if (transfer.too_large && options.max_body_bytes) {
        return std::unexpected("The response body is larger than " + std::to_string(*options.max_body_bytes) +
                               " bytes");
      }
      return std::unexpected(transfer_error(code, error_buffer));
    }
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    // libcurl reports the resolved target of the Location field even though it does not follow it;
    // a redirect status without one is returned as the final response.
    curl_easy_getinfo(handle.get(), CURLINFO_REDIRECT_URL, &location);
    if (!is_redirect(status) || location == nullptr || *location == '\0') {
      Response response;
      response.status = static_cast<int>(status);
      response.reason = std::string(reason_phrase(response.status));
      response.headers = std::move(transfer.headers);
      response.body = std::move(transfer.body);
      return response;
    }
    // Reached when ten redirects were already followed and this response asks for one more.
    if (redirects == kMaxRedirects) {
      return std::unexpected(transfer_error(CURLE_TOO_MANY_REDIRECTS, "Maximum (10) redirects followed"));
    }
    auto next = parse_url(location);
    if (!next) return std::unexpected(next.error());
    url = std::move(*next);
  }
}

// Unlisted codes such as 306 give an empty view; every result points to a literal, so it stays
// valid after the call.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

}  // namespace fw::http
