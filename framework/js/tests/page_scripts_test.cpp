#include "framework/page_scripts.h"

#include <gtest/gtest.h>

namespace {

TEST(PageScripts, SixScriptsInInjectionOrderAndCoreDefinesTheGlobal) {
  const auto scripts = fw::js::page_api_scripts();
  ASSERT_EQ(scripts.size(), 6u);
  EXPECT_NE(scripts[0].find("Object.defineProperty(window, '__SHELL__'"), std::string_view::npos);
  const char* members[] = {"'deepLink'", "'dialog'", "'opener'", "'updater'", "'windowState'"};
  for (std::size_t i = 1; i < scripts.size(); ++i) {
    // Each plugin script does nothing without the global object and adds one member.
    EXPECT_NE(scripts[i].find("if (!shell) return;"), std::string_view::npos) << i;
    EXPECT_NE(scripts[i].find(members[i - 1]), std::string_view::npos) << i;
  }
}

TEST(PageScripts, MetadataScriptEscapesLabels) {
  const auto script = fw::js::page_metadata_script("ma\"in</script>", "main");
  EXPECT_NE(script.find(R"("windowLabel":"ma\"in</script>")"), std::string::npos);
}

}  // namespace
