/*
 * Tests request handling. normalize_asset_path is checked step by step against a case table.
 * serve_asset is checked against a table holding the four lookup forms, and against one with no
 * index.html so that misses and corrupt streams give 500. content_type_for is checked against
 * names with and without a known extension.
 */
#include "framework/assets/serve.h"

#include <gtest/gtest.h>

#include <string>

#include "table_fixture.h"

namespace {

using fw::assets::testing::TableFixture;

std::string body_of(const fw::AssetResponse& response) {
  return std::string(response.body.begin(), response.body.end());
}

TEST(NormalizeAssetPath, FollowsTheSteps) {
  struct Case {
    const char* input;
    const char* expected;
  };
  // Each case pins the order of one step: one slash is stripped at each end, the trailing one
  // before decoding and the leading one after. Invalid UTF-8 is replaced once per bad prefix.
  const Case cases[] = {
      {"/offline.html", "offline.html"},
      {"shell://localhost/offline.html", "offline.html"},
      {"http://shell.localhost/offline.html?x=1#top", "offline.html"},
      {"shell://localhost", "index.html"},
      {"shell://localhost?x", "index.html"},
      {"/", "index.html"},
      {"", "index.html"},
      {"/a/?q=/b", "a"},
      {"/a#/b?c", "a"},
      {"/docs//", "docs/"},  // only one trailing "/" goes
      {"//x", "/x"},         // only one leading "/" goes
      {"/%2Fx", "/x"},       // the leading "/" is removed after decoding
      {"/x%2F", "x/"},       // the trailing "/" is removed before decoding
      {"/a%20b", "a b"},
      {"/%", "%"},
      {"/%zz%4", "%zz%4"},
      {"/%ff", "\xEF\xBF\xBD"},
      {"/%e2%82", "\xEF\xBF\xBD"},  // a cut-short sequence is one replacement
      {"/%C3%A9", "\xC3\xA9"},
      {"/\xC3\xA9", "\xC3\xA9"},
      {"/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogates are not UTF-8
      {"/%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // nor are overlong forms
      {"relative/path", "relative/path"},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::assets::normalize_asset_path(c.input), c.expected) << c.input;
}

TEST(ServeAsset, TriesTheFourLookupsInOrder) {
  TableFixture fixture({
      TableFixture::compressed("/page", "exact"),
      TableFixture::compressed("/page.html", "with extension"),
      TableFixture::compressed("/guide.html", "guide"),
      TableFixture::compressed("/docs/index.html", "docs index"),
      TableFixture::compressed("/index.html", "home"),
  });
  const auto table = fixture.table();
  struct Case {
    const char* request;
    const char* body;
    const char* content_type;
  };
  // "/page" matches exactly and gets the fallback type, and "/guide" is found as "/guide.html".
  // "/docs" and "/docs/" both reach "/docs/index.html", and an unknown path falls back to
  // "/index.html". The type always comes from the name that matched.
  const Case cases[] = {
      {"/page", "exact", "application/octet-stream"},
      {"/page.html", "with extension", "text/html"},
      {"/guide", "guide", "text/html"},
      {"/docs", "docs index", "text/html"},
      {"/docs/", "docs index", "text/html"},
      {"/", "home", "text/html"},
      {"/nowhere", "home", "text/html"},
  };
  for (const auto& c : cases) {
    const auto response = fw::serve_asset(table, c.request);
    EXPECT_EQ(response.status, 200) << c.request;
    EXPECT_EQ(body_of(response), c.body) << c.request;
    EXPECT_EQ(response.content_type, c.content_type) << c.request;
  }
}

TEST(ServeAsset, AnswersEveryRequestWith200Or500) {
  // There is no "/index.html" here, so a miss on every candidate ends in 500.
  TableFixture fixture({TableFixture::compressed("/styles.css", "body{}"), {"/broken.svg", {1, 2, 3}}});
  const auto table = fixture.table();

  // A full URL with scheme and authority reaches the same asset as its bare path.
  const auto found = fw::serve_asset(table, "shell://localhost/styles.css");
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.content_type, "text/css");

  struct Case {
    std::string request;
    std::string normalized;
  };
  const std::string long_name(100000, 'a');
  // The expected message carries the normalized path, so these cases also check what normalization
  // made of each odd request.
  const Case cases[] = {
      {"/broken.svg", "broken.svg"},  // a corrupt stream is answered like a missing file
      {"/", "index.html"},
      {"/%", "%"},
      {"/%zz", "%zz"},
      {"/\xff\xfe", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"/../../etc/passwd", "../../etc/passwd"},
      {std::string("/nul\0byte", 9), std::string("nul\0byte", 8)},
      {"/" + long_name, long_name},
  };
  for (const auto& c : cases) {
    const auto response = fw::serve_asset(table, c.request);
    // Only the first 40 characters of a request go into a failure message.
    EXPECT_EQ(response.status, 500) << c.request.substr(0, 40);
    EXPECT_EQ(response.content_type, "text/plain");
    EXPECT_EQ(body_of(response), "asset not found: " + c.normalized) << c.request.substr(0, 40);
  }
}

TEST(ContentType, ComesFromTheFileNamesExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Only the final extension of the last name counts: "/.html" is HTML, but "/archive.html.gz" is
  // not.
  const Case cases[] = {
      {"/offline.html", "text/html"},
      {"/styles.css", "text/css"},
      {"/assets/a.svg", "image/svg+xml"},
      {"/app.js", "application/javascript"},
      {"/data.json", "application/json"},
      {"/assets.d/README", "application/octet-stream"},
      {"/.html", "text/html"},
      {"/archive.html.gz", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::assets::content_type_for(c.path), c.type) << c.path;
}

}  // namespace
