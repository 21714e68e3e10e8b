// Restarts: which executable starts, and that it starts as a process of its own.

#include <framework/process.h>

#include <framework/json.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "fw_process_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write(const fs::path& file, std::string_view text) { std::ofstream(file) << text; }

using fw::kMaxJsonDepth;
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string read(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RestartExecutable, TheBundleNamesItElseTheRunningOne) {
  struct Case {
    const char* name;
    std::optional<std::string> bundle_json;
    std::string expected;  // file name in the directory
  };
  const std::vector<Case> cases = {
      {"no bundle.json (a build tree)", std::nullopt, "old-name"},
      {"named by the bundle", R"({"identifier": "com.orvane.desktop", "executable": "new-name", "version": "1.0.3"})",
       "new-name"},
      {"not JSON", "{", "old-name"},
      {"no entry", R"({"identifier": "com.orvane.desktop"})", "old-name"},
      {"not a text", R"({"executable": 5})", "old-name"},
      {"a path out of the bundle", R"({"executable": "../elsewhere"})", "old-name"},
      {"a path", R"({"executable": "bin/x"})", "old-name"},
      {"empty", R"({"executable": ""})", "old-name"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    if (c.bundle_json) write(dir.path() / "bundle.json", *c.bundle_json);
    EXPECT_EQ(fw::restart_executable(dir.path() / "old-name"), dir.path() / c.expected) << c.name;
  }
}

TEST(ReadBundleExecutable, ForAnApplicationTheBundleMustNameIt) {
  struct Case {
    const char* name;
    std::optional<std::string> bundle_json;
    std::string expected;  // the name, or the error after the file's path
  };
  const std::vector<Case> cases = {
      {"this application's bundle", R"({"identifier": "com.orvane.desktop", "executable": "orvane-desktop"})",
       "orvane-desktop"},
      {"no bundle.json", std::nullopt, " is missing"},
      {"a list", "[]", " is not a JSON object"},
      {"another application", R"({"identifier": "com.other.app", "executable": "orvane-desktop"})",
       " names another identifier"},
      {"no identifier", R"({"executable": "orvane-desktop"})", " names another identifier"},
      {"a parent folder", R"({"identifier": "com.orvane.desktop", "executable": ".."})", " names no executable"},
      {"nested to the limit",
       R"({"identifier": "com.orvane.desktop", "executable": "orvane-desktop", "x": )" + nested(kMaxJsonDepth - 1) +
           "}",
       "orvane-desktop"},
      {"nested deeper",
       R"({"identifier": "com.orvane.desktop", "executable": "orvane-desktop", "x": )" + nested(kMaxJsonDepth) + "}",
       " is not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = (dir.path() / "bundle.json").string();
    if (c.bundle_json) write(file, *c.bundle_json);
    const auto read = fw::read_bundle_executable(dir.path(), "com.orvane.desktop");
    if (!c.expected.starts_with(' ')) {
      EXPECT_EQ(read, c.expected);
    } else if (c.expected == " names another identifier") {
      EXPECT_EQ(read.error(), "not an application bundle of com.orvane.desktop: " + file + c.expected);
    } else {
      EXPECT_EQ(read.error(), "not an application bundle: " + file + c.expected);
    }
  }
}

// Fatal messages quote what was wrong (a setting, a window's URL, a system error); a line
// break in it stays an escape, so the message is one line.
TEST(FatalStopDeathTest, WritesOneLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fw::fatal_stop("unable to create window \"main\": no display\nsecond\tline"),
              testing::ExitedWithCode(fw::kFatalExitCode),
              testing::Eq(R"(unable to create window "main": no display\nsecond\tline)"
                          "\n"));
}

TEST(ExecutablePath, IsTheKernelsAnswerReadOnce) {
  EXPECT_EQ(fw::executable_path(), fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(&fw::executable_path(), &fw::executable_path());
}

TEST(StartDetached, RunsWithTheArgumentsInASessionOfItsOwnNotAsAChild) {
  TempDir dir;
  const fs::path program = dir.path() / "program";
  const fs::path out = dir.path() / "out";
  // Waits until its starter has gone on, then reports who it is.
  write(program, "#!/bin/sh\nsleep 0.2\nprintf '%s|' \"$0\" \"$@\" > \"" + out.string() + ".tmp\"\necho >> \"" +
                     out.string() + ".tmp\"\nps -o ppid= -o sid= -p $$ >> \"" + out.string() + ".tmp\"\necho $$ >> \"" +
                     out.string() + ".tmp\"\nmv \"" + out.string() + ".tmp\" \"" + out.string() + "\"\n");
  fs::permissions(program, fs::perms::owner_all);

  auto started = fw::start_detached(program, {"/old/path/orvane-desktop", "orvane://x", "", "two words"});
  ASSERT_TRUE(started.has_value()) << started.error();
  for (int i = 0; i < 100 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::istringstream report(read(out));
  std::string arguments, ids, pid;
  std::getline(report, arguments);
  std::getline(report, ids);
  std::getline(report, pid);
  EXPECT_EQ(arguments, program.string() + "|orvane://x||two words|");
  std::istringstream id_fields(ids);
  long parent = 0, session = 0;
  id_fields >> parent >> session;
  EXPECT_NE(parent, static_cast<long>(::getpid()));
  // The middle child led the new session; the program itself is no session leader, so it
  // can never take a terminal back.
  EXPECT_NE(session, static_cast<long>(::getsid(0)));
  EXPECT_NE(session, std::stol(pid));
}

TEST(StartDetached, AProgramThatCannotRunIsAnError) {
  TempDir dir;
  auto started = fw::start_detached(dir.path() / "missing", {"x"});
  ASSERT_FALSE(started.has_value());
  EXPECT_THAT(started.error(), HasSubstr("No such file or directory"));
  EXPECT_THAT(started.error(), HasSubstr((dir.path() / "missing").string()));
}

}  // namespace
