#include <framework/resources.h>

#include <gtest/gtest.h>

namespace {

struct Update {
  int version = 0;
};
struct Bytes {
  std::string data;
};

TEST(ResourceTable, AnIdGivesBackOnlyWhatItWasMadeForUntilClosed) {
  fw::ResourceTable table;
  const auto update = table.add(std::make_shared<Update>(Update{3}));
  const auto bytes = table.add(std::make_shared<Bytes>(Bytes{"abc"}));
  EXPECT_NE(update, bytes);

  ASSERT_NE(table.get<Update>(update), nullptr);
  EXPECT_EQ(table.get<Update>(update)->version, 3);
  // A page that passes the id of another kind of resource gets nothing.
  EXPECT_EQ(table.get<Bytes>(update), nullptr);
  EXPECT_EQ(table.get<Update>(bytes), nullptr);

  auto held = table.get<Bytes>(bytes);
  EXPECT_TRUE(table.close(bytes));
  EXPECT_FALSE(table.close(bytes));
  EXPECT_EQ(table.get<Bytes>(bytes), nullptr);
  EXPECT_EQ(held->data, "abc");  // a holder keeps its object alive past the close
  // Ids are not reused after a close.
  EXPECT_GT(table.add(std::make_shared<Bytes>()), bytes);
}

}  // namespace
