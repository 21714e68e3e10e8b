// What the shell relies on beyond the web-platform-tests data: origins, orvane: callbacks,
// form-encoded queries, the debugging form, error texts and long inputs.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "url/url.h"

namespace {

url::Url must_parse(std::string_view text, const url::Url* base = nullptr) {
  auto result = url::parse(text, base);
  EXPECT_TRUE(result.has_value()) << text << ": " << (result ? "" : result.error().message);
  return result ? *result : url::Url();
}

TEST(UrlComponents, EveryAccessorOfOneFullUrl) {
  const url::Url u = must_parse("HTTPS://us%65r:pa ss@EXAMPLE.com:8443/a/./b/../c?x=1&y=%2#top");
  EXPECT_EQ(u.href(), "https://us%65r:pa%20ss@example.com:8443/a/c?x=1&y=%2#top");
  EXPECT_EQ(u.scheme(), "https");
  EXPECT_EQ(u.protocol(), "https:");
  EXPECT_EQ(u.username(), "us%65r");
  EXPECT_EQ(u.password(), "pa%20ss");
  EXPECT_EQ(u.host_kind(), url::HostKind::Domain);
  EXPECT_EQ(u.hostname(), "example.com");
  EXPECT_EQ(u.host(), "example.com:8443");
  EXPECT_EQ(u.port(), 8443);
  EXPECT_EQ(u.port_text(), "8443");
  EXPECT_FALSE(u.has_opaque_path());
  EXPECT_EQ(u.pathname(), "/a/c");
  EXPECT_EQ(u.query(), "x=1&y=%2");
  EXPECT_EQ(u.search(), "?x=1&y=%2");
  EXPECT_EQ(u.fragment(), "top");
  EXPECT_EQ(u.hash(), "#top");
}

TEST(UrlComponents, EmptyAndMissingPartsDiffer) {
  const url::Url empty_parts = must_parse("https://example.com/?#");
  EXPECT_EQ(empty_parts.query(), "");
  EXPECT_EQ(empty_parts.search(), "");
  EXPECT_EQ(empty_parts.fragment(), "");
  EXPECT_EQ(empty_parts.hash(), "");

  const url::Url none = must_parse("https://example.com");
  EXPECT_EQ(none.query(), std::nullopt);
  EXPECT_EQ(none.fragment(), std::nullopt);
  EXPECT_EQ(none.port(), std::nullopt);
  EXPECT_EQ(none.pathname(), "/");

  const url::Url blank;
  EXPECT_EQ(blank.href(), "about:blank");
  EXPECT_TRUE(blank.has_opaque_path());
  EXPECT_FALSE(blank.has_host());
}

TEST(UrlComponents, OrvaneCallbackKeepsHostCase) {
  const url::Url u = must_parse("ORVANE://Auth-Callback?code=a+b&state=XyZ");
  EXPECT_EQ(u.scheme(), "orvane");
  EXPECT_EQ(u.hostname(), "Auth-Callback");
  EXPECT_EQ(u.host_kind(), url::HostKind::Opaque);
  EXPECT_EQ(u.pathname(), "");
  EXPECT_EQ(u.query(), "code=a+b&state=XyZ");
  EXPECT_EQ(u.href(), "orvane://Auth-Callback?code=a+b&state=XyZ");

  const url::Url path_form = must_parse("orvane:/auth-callback/done?code=1");
  EXPECT_FALSE(path_form.has_host());
  EXPECT_EQ(path_form.pathname(), "/auth-callback/done");
}

TEST(UrlOrigin, TupleOriginsFoldTheDefaultPort) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"https://example.com", "https://example.com:443/path?q#f", true},
      {"https://EXAMPLE.com./", "https://example.com/", false},  // trailing dot is another host
      {"http://example.com", "https://example.com", false},
      {"https://example.com:8443", "https://example.com", false},
      {"ws://example.com:80", "http://example.com", false},
      {"http://127.0.0.1/", "http://0x7f000001/", true},
      {"http://[::1]:8080/", "http://[0:0::1]:8080/x", true},
      {"ftp://example.com:21", "ftp://example.com", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(must_parse(c.a).origin() == must_parse(c.b).origin(), c.same) << c.a << " vs " << c.b;
  }
  EXPECT_EQ(must_parse("https://example.com:443/").origin().serialize(), "https://example.com");
  EXPECT_EQ(must_parse("http://[::1]:8080/").origin().serialize(), "http://[::1]:8080");
  EXPECT_EQ(must_parse("https://example.com/").origin().port(), 443);
}

TEST(UrlOrigin, OpaqueOriginsEqualNothingElse) {
  const url::Url callback = must_parse("orvane://auth-callback?code=1");
  const url::Origin first = callback.origin();
  const url::Origin second = callback.origin();
  EXPECT_TRUE(first.is_opaque());
  EXPECT_FALSE(first == second);
  const url::Origin copy = first;
  EXPECT_TRUE(copy == first);
  EXPECT_EQ(first.serialize(), "null");
  for (const char* text : {"file:///etc/hosts", "data:text/plain,x", "about:blank", "shell://localhost/"}) {
    EXPECT_TRUE(must_parse(text).origin().is_opaque()) << text;
  }
}

TEST(UrlOrigin, BlobUsesTheOriginOfItsPath) {
  const url::Origin inner = must_parse("blob:https://example.com:443/3f2b-11").origin();
  EXPECT_FALSE(inner.is_opaque());
  EXPECT_TRUE(inner == must_parse("https://example.com/").origin());
  EXPECT_EQ(inner.serialize(), "https://example.com");
  for (const char* text : {"blob:orvane://auth-callback/x", "blob:not a url", "blob:ws://example.com/", "blob:"}) {
    EXPECT_TRUE(must_parse(text).origin().is_opaque()) << text;
  }
}

TEST(UrlErrors, EachFailureHasItsMessage) {
  struct Case {
    const char* input;
    std::string_view message;
  };
  const Case cases[] = {
      {"https://", url::errors::empty_host},
      {"https://user@/x", url::errors::empty_host},
      {"http://:80/", url::errors::empty_host},
      {"http://xn--tešla/", url::errors::invalid_international_domain_name},
      {"http://example.com:65536/", url::errors::invalid_port_number},
      {"http://example.com:8o/", url::errors::invalid_port_number},
      {"http://1.2.3.256/", url::errors::invalid_ipv4_address},
      {"http://0x100000000/", url::errors::invalid_ipv4_address},
      {"http://[::1/", url::errors::invalid_ipv6_address},
      {"orvane://[1:2::3::4]/", url::errors::invalid_ipv6_address},
      {"http://exa mple.com/", url::errors::invalid_domain_character},
      {"http://a%25b/", url::errors::invalid_domain_character},
      {"orvane://a<b/", url::errors::invalid_domain_character},
      {"/auth-callback", url::errors::relative_url_without_base},
      {"", url::errors::relative_url_without_base},
  };
  for (const Case& c : cases) {
    auto result = url::parse(c.input);
    ASSERT_FALSE(result.has_value()) << c.input << " parsed as " << result->href();
    EXPECT_EQ(result.error().message, c.message) << c.input;
  }
  const url::Url opaque_base = must_parse("mailto:someone@example.com");
  auto relative = url::parse("other", &opaque_base);
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().message, url::errors::relative_url_with_cannot_be_a_base_base);
  EXPECT_TRUE(url::parse("#frag", &opaque_base).has_value());
}

TEST(UrlInput, InvalidUtf8ReadsAsReplacementCharacter) {
  EXPECT_EQ(must_parse("https://example.com/a\xFF"
                       "b?\xC3#\xED\xA0\x80")
                .href(),
            "https://example.com/a%EF%BF%BDb?%EF%BF%BD#%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(url::parse("https://exa\xFFmple.com/").error().message, url::errors::invalid_international_domain_name);
}

// Linear-time behaviour: these finish well inside the test timeout only without blow-ups.
TEST(UrlInput, MegabyteInputsParse) {
  const std::size_t mb = 1 << 20;
  std::string dots = "https://example.com/";
  std::string expected_path;
  while (dots.size() < mb) {
    dots += "a/../b/./";
    expected_path += "/b";
  }
  EXPECT_EQ(must_parse(dots).pathname(), expected_path + "/");

  std::string long_query = "orvane://auth-callback?code=" + std::string(mb, 'x') + "&state=" + std::string(mb, '%');
  const url::Url q = must_parse(long_query);
  EXPECT_EQ(q.query()->size(), long_query.size() - 23);

  std::string at_signs = "https://" + std::string(mb, '@') + "example.com/";
  EXPECT_EQ(must_parse(at_signs).hostname(), "example.com");

  std::string host = "https://" + std::string(mb, 'a') + ".com/";
  EXPECT_EQ(must_parse(host).hostname().size(), mb + 4);
}

TEST(FormUrlencoded, ParsesLikeTheStandard) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string_view input;
    Pairs expected;
  };
  const Case cases[] = {
      {"code=a+b&state=x", {{"code", "a b"}, {"state", "x"}}},
      {"%63ode=%41%2B%zz", {{"code", "A+%zz"}}},
      {"&&a=1&&=&b", {{"a", "1"}, {"", ""}, {"b", ""}}},
      {"next=/a?b=c&d", {{"next", "/a?b=c"}, {"d", ""}}},
      {"x=%FF%C3%A9%E2%82", {{"x", "\xEF\xBF\xBD\xC3\xA9\xEF\xBF\xBD"}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(url::parse_form_urlencoded(c.input), c.expected) << c.input;

  EXPECT_EQ(url::serialize_form_urlencoded({{"a b", "é&=+~*"}, {"", ""}}), "a+b=%C3%A9%26%3D%2B%7E*&=");
  EXPECT_EQ(url::decode_form_urlencoded_component("%73tate+1"), "state 1");
}

TEST(PercentEncoding, EncodeAndDecode) {
  EXPECT_EQ(url::percent_encode("a b&c/é%", url::PercentEncodeSet::Component), "a%20b%26c%2F%C3%A9%25");
  EXPECT_EQ(url::percent_encode("a b?", url::PercentEncodeSet::Path), "a%20b%3F");
  EXPECT_EQ(url::percent_encode("a b", url::PercentEncodeSet::FormUrlencoded), "a+b");
  EXPECT_EQ(url::percent_decode("%41%zz%4%"), "A%zz%4%");
  EXPECT_EQ(url::percent_decode("%e2%82%ac"), "\xE2\x82\xAC");
}

TEST(DebugString, ShowsComponentsInOrder) {
  EXPECT_EQ(url::to_debug_string(must_parse("orvane://auth-callback?code=1%2B&state=x")),
            "Url { scheme: \"orvane\", cannot_be_a_base: false, username: \"\", password: absent, "
            "host: domain \"auth-callback\", port: absent, path: \"\", query: \"code=1%2B&state=x\", "
            "fragment: absent }");
  EXPECT_EQ(url::to_debug_string(must_parse("http://u:p@[::1]:8080/a\\b?#f\"")),
            "Url { scheme: \"http\", cannot_be_a_base: false, username: \"u\", password: \"p\", "
            "host: ipv6 ::1, port: 8080, path: \"/a/b\", query: \"\", fragment: \"f%22\" }");
  EXPECT_EQ(url::to_debug_string(must_parse("mailto:a\\b")),
            "Url { scheme: \"mailto\", cannot_be_a_base: true, username: \"\", password: absent, "
            "host: absent, port: absent, path: \"a\\\\b\", query: absent, fragment: absent }");
  EXPECT_EQ(url::to_debug_string(must_parse("https://10.0.0.1/")),
            "Url { scheme: \"https\", cannot_be_a_base: false, username: \"\", password: absent, "
            "host: ipv4 10.0.0.1, port: absent, path: \"/\", query: absent, fragment: absent }");
}

TEST(DebugString, ReplacementQueryOnlyWhereThereIsOne) {
  EXPECT_EQ(url::to_debug_string(must_parse("orvane://auth-callback?code=secret"), "code=[masked]"),
            "Url { scheme: \"orvane\", cannot_be_a_base: false, username: \"\", password: absent, "
            "host: domain \"auth-callback\", port: absent, path: \"\", query: \"code=[masked]\", "
            "fragment: absent }");
  EXPECT_EQ(url::to_debug_string(must_parse("orvane://auth-callback"), "code=[masked]"),
            url::to_debug_string(must_parse("orvane://auth-callback")));
}

}  // namespace
