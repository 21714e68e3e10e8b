#include "framework/page_scripts.h"

#include <gtest/gtest.h>

namespace {

// A quote and a closing script tag in a label must come out inside one JSON string, with the quote
// escaped.
TEST(PageScripts, MetadataScriptEscapesLabels) {
  const auto script = fw::js::page_metadata_script("ma\"in</script>", "main");
  EXPECT_NE(script.find(R"("windowLabel":"ma\"in</script>")"), std::string::npos);
}

}  // namespace
