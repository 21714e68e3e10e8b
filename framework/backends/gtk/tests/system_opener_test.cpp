#include "system_opener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::HasSubstr;

// Both texts name nothing that can be opened, so no program starts; the errors show
// how each text was taken.
TEST(SystemOpener, AFailureCarriesTheSystemsText) {
  const auto unknown_scheme = fw::gtk::launch_default_handler("orvane-test-no-such-scheme:thing");
  ASSERT_FALSE(unknown_scheme);
  EXPECT_FALSE(unknown_scheme.error().empty());
}

TEST(SystemOpener, ATextStartingWithADashIsANameNotAnOption) {
  const auto dashed = fw::gtk::launch_default_handler("--orvane-test-not-an-option");
  ASSERT_FALSE(dashed);
  EXPECT_THAT(dashed.error(), HasSubstr("/--orvane-test-not-an-option"));
}

TEST(SystemOpener, ATextWithANulByteIsRefused) {
  EXPECT_FALSE(fw::gtk::launch_default_handler(std::string_view("https://a\0b", 11)));
}

}  // namespace
