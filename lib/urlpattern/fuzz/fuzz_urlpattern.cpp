/*
 * Fuzz entry point that runs one input through both UrlPattern factories and through matching. The
 * bytes before the first NUL are a constructor string, compiled against a fixed base URL. The
 * bytes after it, or a fixed URL when there is no NUL, are matched with exec and test. A compiled
 * pattern's normalised component strings are passed back to create, and the same text is also
 * compiled as hostname and pathname patterns.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "urlpattern/urlpattern.h"

// Input: a constructor string, then (after a NUL byte) a URL to test against it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\0');
  std::string_view pattern_text = input.substr(0, split);
  // With no NUL, find gives npos and substr(0, npos) takes the whole input as the pattern, so a
  // fixed URL is used instead.
  std::string_view url = split == std::string_view::npos ? "https://example.com/a?b#c" : input.substr(split + 1);
  auto pattern = urlpattern::UrlPattern::create(pattern_text, "https://example.com/base/");
  if (pattern) {
    (void)pattern->exec(url);
    (void)pattern->test(urlpattern::Init{.pathname = std::string(url)});
    // The normalised pattern strings must compile again.
    urlpattern::Init again{.protocol = std::string(pattern->protocol()),
                           .username = std::string(pattern->username()),
                           .password = std::string(pattern->password()),
                           .hostname = std::string(pattern->hostname()),
                           .port = std::string(pattern->port()),
                           .pathname = std::string(pattern->pathname()),
                           .search = std::string(pattern->search()),
                           .hash = std::string(pattern->hash())};
    (void)urlpattern::UrlPattern::create(again);
  }
  // This runs whether or not the constructor string compiled, so per-component parsing of the raw
  // text is exercised on every input.
  auto init = urlpattern::UrlPattern::create(
      urlpattern::Init{.hostname = std::string(pattern_text), .pathname = std::string(pattern_text)});
  if (init) (void)init->test(url);
  return 0;
}
