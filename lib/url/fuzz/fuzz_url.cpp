// Parses arbitrary bytes, alone and against a few bases; whatever parses must serialize to a
// text that parses back to the same URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.h"

namespace {

void check_idempotent(const url::Url& u) {
  auto again = url::parse(u.href());
  if (!again || again->href() != u.href() || again->pathname() != u.pathname() || again->host() != u.host() ||
      again->host_kind() != u.host_kind() || again->query() != u.query() || again->fragment() != u.fragment() ||
      again->username() != u.username() || again->password() != u.password()) {
    std::abort();
  }
  // Touch everything that reads the offsets.
  (void)u.origin().serialize();
  (void)url::to_debug_string(u);
  (void)url::parse_form_urlencoded(u.query().value_or(""));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const url::Url bases[] = {
      *url::parse("https://user:pw@example.com:8080/a/b/c?q=1#f"),
      *url::parse("file:///C:/dir/file"),
      *url::parse("orvane://auth-callback/x?y"),
      *url::parse("mailto:someone@example.com"),
  };
  if (auto u = url::parse(input)) check_idempotent(*u);
  for (const url::Url& base : bases) {
    if (auto u = url::parse(input, &base)) check_idempotent(*u);
  }
  return 0;
}
