/*
 * Checks the generated asset table and the asset protocol. The table must list five files in a
 * fixed order, and each path's perfect-hash index must equal its position. The CSP hash tables are
 * empty, and each entry decodes to the matching file under the source tree. The offline page has
 * set markup and no external files, and serve_asset maps request variants to 200 and unknown paths
 * to 500.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/assets/serve.h"
#include "orvane/asset_table.h"

namespace {

// The table's iteration order, which is also the perfect-hash slot each path must land in.
const std::vector<std::string> kTableOrder{"/offline.html", "/assets/orvane-mark.svg", "/assets/orvane-wordmark.svg",
                                           "/styles.css", "/assets/orbit.svg"};

std::string source_file(const std::string& asset_path) {
  // For example, /styles.css is read from <ORVANE_SOURCE_DIR>/src/styles.css.
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/src" + asset_path, std::ios::binary);
  // If the file is missing, the failure is recorded and an empty string is returned, so the
  // caller's comparison fails too.
  EXPECT_TRUE(in) << asset_path;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(AssetTable, HoldsTheFiveFilesInTableOrderEachOnItsOwnIndex) {
  const orvane::AssetTable table = orvane::make_asset_table();
  const auto& map = table.asset_map();
  EXPECT_EQ(map.pairs().size(), 1u);

  std::vector<std::string> iterated;
  table.iter([&](std::string_view path, std::span<const std::uint8_t> stored) {
    iterated.emplace_back(path);
    // Each stream declares a 22-bit window: WBITS code 1 + 101 in the first four bits.
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored[0] & 0x0f, 0x0b) << path;
  });
  EXPECT_EQ(iterated, kTableOrder);

  for (std::size_t i = 0; i < kTableOrder.size(); ++i) {
    // Path i must hash to slot i, so table order and slot order agree.
    EXPECT_EQ(fw::assets::perfect_hash_index(map.hash_key(), map.pairs(), map.entries().size(), kTableOrder[i]), i)
        << kTableOrder[i];
  }
  EXPECT_TRUE(table.global_csp_hashes().empty());
  EXPECT_TRUE(table.page_csp_hashes().entries().empty());
  EXPECT_TRUE(table.csp_hashes("/offline.html").empty());
}

TEST(AssetTable, EveryEntryDecodesToItsSourceFile) {
  orvane::AssetTable table = orvane::make_asset_table();
  table.setup();
  for (const auto& path : kTableOrder) {
    const auto decoded = table.get(path);
    ASSERT_TRUE(decoded) << path;
    EXPECT_EQ(text_of(*decoded), source_file(path)) << path;
  }
}

TEST(OfflinePage, IsTheSelfContainedRetryPage) {
  const std::string page = text_of(orvane::make_asset_table().get("/offline.html").value());
  const auto title_start = page.find("<title>");
  const auto title_end = page.find("</title>");
  ASSERT_NE(title_start, std::string::npos);
  ASSERT_NE(title_end, std::string::npos);
  // 7 is the length of "<title>", so the substring is the text between the tags.
  EXPECT_EQ(page.substr(title_start + 7, title_end - title_start - 7), "Orvane \xE2\x80\x94 Offline");

  for (const char* expected :
       {"<html lang=\"en\">", "<meta charset=\"UTF-8\" />", "content=\"width=device-width, initial-scale=1.0\"",
        "<h1>Unable to reach Orvane</h1>", "is reachable,\n",
        "<button id=\"retry-button\" type=\"button\">Retry connection</button>", "<script type=\"module\">",
        "core.invoke(\"retry_connection\")", "\"http://localhost:3000\"", "finally"}) {
    EXPECT_NE(page.find(expected), std::string::npos) << expected;
  }
  // No external files, no timers, LF line ends.
  for (const char* absent : {"<link", "src=", "setTimeout", "setInterval", "catch", "\r"}) {
    EXPECT_EQ(page.find(absent), std::string::npos) << absent;
  }
}

TEST(AssetProtocol, ServesTheOfflinePageUnderItsVariantsAnd500Otherwise) {
  const orvane::AssetTable table = orvane::make_asset_table();
  const std::string page = source_file("/offline.html");
  // The full shell URL, a missing extension, a trailing slash, a query, a fragment, and a
  // percent-encoded dot in either case all serve the same page.
  for (const char* request :
       {"shell://localhost/offline.html", "/offline.html", "/offline", "/offline.html/", "/offline.html?retry=1",
        "/offline.html#main", "/offline%2Ehtml", "/offline%2ehtml", "shell://localhost/offline?x#y"}) {
    const auto response = fw::serve_asset(table, request);
    EXPECT_EQ(response.status, 200) << request;
    EXPECT_EQ(response.content_type, "text/html") << request;
    EXPECT_EQ(text_of(response.body), page) << request;
  }

  struct Missing {
    std::string_view request;
    std::string_view normalized;
  };
  using namespace std::string_view_literals;
  // Misses answer 500, not 404. The message holds the path without its leading slash, and an empty
  // path becomes index.html. Matching is case-sensitive, invalid escapes stay literal, and %00
  // becomes a NUL byte in the message.
  for (const auto& [request, normalized] :
       {Missing{"/Offline.html", "Offline.html"}, Missing{"/", "index.html"}, Missing{"/index.html", "index.html"},
        Missing{"shell://localhost", "index.html"}, Missing{"/assets", "assets"}, Missing{"/%", "%"},
        Missing{"/%zz", "%zz"}, Missing{"/offline.html%00", "offline.html\0"sv}}) {
    const auto response = fw::serve_asset(table, request);
    EXPECT_EQ(response.status, 500) << request;
    EXPECT_EQ(response.content_type, "text/plain") << request;
    EXPECT_EQ(text_of(response.body), "asset not found: " + std::string(normalized)) << request;
  }

  const auto css = fw::serve_asset(table, "/styles.css");
  EXPECT_EQ(css.content_type, "text/css");
  const auto svg = fw::serve_asset(table, "/assets/orbit.svg");
  EXPECT_EQ(svg.content_type, "image/svg+xml");
}

}  // namespace
