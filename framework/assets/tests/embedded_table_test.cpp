/*
 * Tests the perfect-hash map, its builder and EmbeddedAssetTable, using TableFixture to compress
 * files and lay them out with seed 7. Each stored path must resolve to its own slot while near
 * misses do not, and empty or pairless maps must find nothing. The builder must be deterministic
 * and refuse duplicates. get must decode small, empty and large streams and treat corrupt ones as
 * absent, and CSP hashes must list global entries before a page's own.
 */
#include "framework/assets/embedded_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/assets/perfect_hash_builder.h"
#include "table_fixture.h"

namespace {

using fw::EmbeddedAssetTable;
using fw::assets::testing::TableFixture;

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(PerfectHashMap, EveryPathFindsItsOwnEntryAndNothingElseMatches) {
  TableFixture fixture({TableFixture::compressed("/a.html", "A"), TableFixture::compressed("/b/c.css", "BC"),
                        TableFixture::compressed("/d.svg", "D")});
  const EmbeddedAssetTable table = fixture.table();
  const auto& map = table.asset_map();
  for (std::size_t i = 0; i < map.entries().size(); ++i) {
    const auto path = map.entries()[i].path;
    // The builder's layout puts each path on the slot of its own index, and find returns the
    // address of that entry's stored span.
    EXPECT_EQ(fw::assets::perfect_hash_index(map.hash_key(), map.pairs(), map.entries().size(), path), i) << path;
    EXPECT_EQ(map.find(path), &map.entries()[i].value) << path;
  }
  // Paths that hash somewhere in the table still fail the byte-exact check.
  using namespace std::string_view_literals;
  // Each near miss differs from a stored path by case, a byte, a slash or a trailing NUL; the sv
  // literals keep the NUL in the length.
  for (const auto other :
       {""sv, "/"sv, "/A.html"sv, "/a.htm"sv, "/a.html/"sv, "a.html"sv, "/a.html\0"sv, "/b/c.cs"sv}) {
    EXPECT_EQ(map.find(other), nullptr) << other;
  }
}

TEST(PerfectHashMap, EmptyMapsFindNothing) {
  // A default map has no entries and no pairs.
  const EmbeddedAssetTable::AssetMap empty;
  EXPECT_EQ(empty.find("/offline.html"), nullptr);
  EXPECT_EQ(empty.find(""), nullptr);

  // Entries without displacement pairs cannot be reached either.
  const std::uint8_t byte = 0;
  const fw::PerfectHashEntry<std::span<const std::uint8_t>> entry{"/x", std::span(&byte, 1)};
  // This map has one entry but no pairs, so perfect_hash_index returns 1, past the only slot.
  const EmbeddedAssetTable::AssetMap no_pairs(1, {}, std::span(&entry, 1));
  EXPECT_EQ(no_pairs.find("/x"), nullptr);
}

TEST(PerfectHashBuilder, PlacesEveryPathOnItsPositionDeterministically) {
  for (const std::size_t count : {std::size_t{1}, std::size_t{5}, std::size_t{40}}) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) names.push_back("/assets/file-" + std::to_string(i) + ".svg");
    const std::vector<std::string_view> paths(names.begin(), names.end());

    const auto layout = fw::assets::find_perfect_hash(paths, 1);
    ASSERT_TRUE(layout) << count << " paths";
    // With seed 1, up to five paths fit under a single displacement pair.
    if (count <= 5) {
      EXPECT_EQ(layout->pairs.size(), 1u);
    }
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(fw::assets::perfect_hash_index(layout->hash_key, layout->pairs, count, paths[i]), i) << paths[i];
    }
    // Running again with the same seed must draw the same key.
    const auto again = fw::assets::find_perfect_hash(paths, 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->hash_key, layout->hash_key);
  }
}

TEST(PerfectHashBuilder, RefusesRepeatedPaths) {
  const std::vector<std::string_view> paths{"/a", "/b", "/a"};
  // "/a" given twice means no layout at all.
  EXPECT_FALSE(fw::assets::find_perfect_hash(paths, 1));
}

TEST(EmbeddedAssetTable, GetDecodesStoredStreamsAndIterKeepsTableOrder) {
  const std::string large(100000, 'x');  // decodes to far more than the first output chunk
  TableFixture fixture({TableFixture::compressed("/index.html", "<p>hi</p>"),
                        TableFixture::compressed("/empty.txt", ""), TableFixture::compressed("/large.txt", large)});
  const EmbeddedAssetTable table = fixture.table();

  EXPECT_EQ(text_of(table.get("/index.html").value()), "<p>hi</p>");
  // An empty file is present and decodes to no bytes, unlike a missing one.
  EXPECT_EQ(text_of(table.get("/empty.txt").value()), "");
  EXPECT_EQ(text_of(table.get("/large.txt").value()), large);
  EXPECT_FALSE(table.get("/missing"));

  std::vector<std::string> order;
  table.iter([&](std::string_view path, std::span<const std::uint8_t> stored) {
    order.emplace_back(path);
    // iter gives the compressed bytes in place, not a decoded copy.
    EXPECT_EQ(stored.data(), table.asset_map().find(path)->data()) << "iter yields the stored bytes";
  });
  EXPECT_EQ(order, (std::vector<std::string>{"/index.html", "/empty.txt", "/large.txt"}));
}

TEST(EmbeddedAssetTable, CorruptStreamsAreAbsent) {
  auto truncated = fw::assets::testing::brotli_encode(std::string(5000, 'y') + "tail");
  // Half a stream leaves the decoder wanting more input.
  truncated.resize(truncated.size() / 2);
  auto trailing = fw::assets::testing::brotli_encode("complete");
  // One byte past a complete stream must be refused.
  trailing.push_back(0x00);
  TableFixture fixture({
      {"/truncated", truncated},
      {"/trailing-bytes", trailing},
      {"/garbage", {0xff, 0xff, 0xff, 0xff, 0x12, 0x34}},
      {"/no-bytes", {}},
      TableFixture::compressed("/fine", "fine"),
  });
  const EmbeddedAssetTable table = fixture.table();
  // Each corrupt or empty stream reads as absent, while a good neighbour still decodes.
  for (const char* path : {"/truncated", "/trailing-bytes", "/garbage", "/no-bytes"}) {
    EXPECT_FALSE(table.get(path)) << path;
  }
  EXPECT_EQ(text_of(table.get("/fine").value()), "fine");
}

TEST(EmbeddedAssetTable, CspHashesAreGlobalFollowedByThePagesOwn) {
  TableFixture fixture({TableFixture::compressed("/a.html", "a"), TableFixture::compressed("/b.html", "b")});
  static constexpr fw::CspHash kGlobal[] = {{"sha256", "global"}};
  static constexpr fw::CspHash kOwnOfA[] = {{"sha256", "a-1"}, {"sha384", "a-2"}};
  const std::vector<std::string_view> page_paths{"/a.html"};
  // The page map is a separate perfect hash over its own paths, built here with seed 3.
  const auto layout = fw::assets::find_perfect_hash(page_paths, 3);
  ASSERT_TRUE(layout);
  const fw::PerfectHashEntry<std::span<const fw::CspHash>> page_entries[] = {{"/a.html", kOwnOfA}};
  const EmbeddedAssetTable table =
      fixture.table(kGlobal, EmbeddedAssetTable::CspMap(layout->hash_key, layout->pairs, page_entries));

  const auto values = [](const std::vector<fw::CspHash>& hashes) {
    std::vector<std::string> out;
    for (const auto& h : hashes) out.push_back(std::string(h.algorithm) + ":" + std::string(h.value));
    return out;
  };
  EXPECT_EQ(values(table.csp_hashes("/a.html")),
            (std::vector<std::string>{"sha256:global", "sha256:a-1", "sha384:a-2"}));
  // "/b.html" is not in the page map, so only the global hash comes back.
  EXPECT_EQ(values(table.csp_hashes("/b.html")), (std::vector<std::string>{"sha256:global"}));
  // A table built without CSP arguments has no hashes at all.
  EXPECT_TRUE(fixture.table().csp_hashes("/a.html").empty());
}

}  // namespace
