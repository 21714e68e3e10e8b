// Restarts: which executable starts, and that it starts as a process of its own; the
// bounded reading of the files that say which.

#include <framework/process.h>

#include <framework/json.h>
#include <framework/regular_file.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// Creates a fresh directory under the system temp directory and, on destruction, removes it with
// everything in it, so each case starts empty.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "fw_process_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why pattern is a mutable string and data() is
    // passed.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes through a temporary stream that closes at the end of the statement, so the file is
// complete before the next step reads it.
void write(const fs::path& file, std::string_view text) { std::ofstream(file) << text; }

using fw::kMaxJsonDepth;
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string read(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// restart_executable falls back to the running executable's own name in the same directory
// whenever bundle.json is missing or not JSON, lacks a text entry, or names anything other than a
// plain file name.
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
    // Each case gets its own directory, so a bundle.json written for one case never reaches the
    // next.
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
  // In the last two cases, 127 arrays under the object make 128 levels and are read, while 128
  // arrays make 129 levels. The depth refusal then surfaces as "is not a JSON object".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = (dir.path() / "bundle.json").string();
    if (c.bundle_json) write(file, *c.bundle_json);
    const auto read = fw::read_bundle_executable(dir.path(), "com.orvane.desktop");
    // An expected value that starts with a space is an error suffix after the file path, and
    // anything else is the executable name. Only the identifier mismatch puts the expected
    // identifier into the error's prefix.
    if (!c.expected.starts_with(' ')) {
      EXPECT_EQ(read, c.expected);
    } else if (c.expected == " names another identifier") {
      EXPECT_EQ(read.error(), "not an application bundle of com.orvane.desktop: " + file + c.expected);
    } else {
      EXPECT_EQ(read.error(), "not an application bundle: " + file + c.expected);
    }
  }
}

// Runs `read` in a thread of its own, so that a read that blocks fails the test instead of
// hanging it. What `read` captures, it captures by value: it may outlive the test.
fw::Result<std::string> within_seconds(std::function<fw::Result<std::string>()> read) {
  // The promise is shared with the thread, so it stays alive if the test stops waiting and the
  // detached thread finishes later.
  auto answer = std::make_shared<std::promise<fw::Result<std::string>>>();
  auto future = answer->get_future();
  // The thread is detached rather than joined, so a hung read keeps its thread while the test
  // returns after ten seconds.
  std::thread([answer, read = std::move(read)] { answer->set_value(read()); }).detach();
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return fw::error("the read hung");
  return future.get();
}

// The bound is 5 bytes: a five-byte file is read and a six-byte one fails. Links are followed or
// refused as each case says. A device, a FIFO or a directory is refused as not a regular file.
TEST(ReadRegularFile, ReadsARegularFileWithinItsBoundAndNothingElse) {
  TempDir dir;
  const fs::path target = dir.path() / "target";
  write(target, "12345");
  // text and link_to build a case's make step; each returns a function that creates the case's
  // entry at the given path.
  const auto text = [](const char* content) { return [content](const fs::path& p) { write(p, content); }; };
  const auto link_to = [](fs::path to) { return [to](const fs::path& p) { fs::create_symlink(to, p); }; };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    fw::Links links;
    std::string expected;  // the bytes, or the error after the file's path
  };
  const std::vector<Case> cases = {
      {"a file of the bound", text("12345"), fw::Links::refuse, "12345"},
      {"a byte more", text("123456"), fw::Links::follow, ": larger than 5 bytes"},
      {"an empty file", text(""), fw::Links::follow, ""},
      {"a link to a file, followed", link_to(target), fw::Links::follow, "12345"},
      {"a link to a file, refused", link_to(target), fw::Links::refuse, ": not a regular file"},
      {"a link to a device", link_to("/dev/zero"), fw::Links::follow, ": not a regular file"},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, fw::Links::follow,
       ": not a regular file"},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }, fw::Links::follow, ": not a regular file"},
      {"nothing", [](const fs::path&) {}, fw::Links::follow, ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.path() / "file";
    // Every case reuses the same path, so whatever the previous case made is removed first.
    // remove_all deletes a link itself, not its target.
    fs::remove_all(file);
    c.make(file);
    // The lambda captures by value, because within_seconds may leave the read running after this
    // iteration ends.
    const auto read = within_seconds([file, links = c.links] { return fw::read_regular_file(file, 5, links); });
    if (c.expected.starts_with(':')) {
      // An error is the path followed by the expected suffix, so the "nothing" case checks the
      // system's text for a missing file.
      EXPECT_EQ(read, fw::error(file.string() + c.expected));
    } else {
      EXPECT_EQ(read, c.expected);
    }
  }
}

// A bundle.json that is not a file is not waited on: the folder is no bundle.
TEST(ReadBundleExecutable, ABundleFileThatIsNoRegularFileIsNotRead) {
  TempDir dir;
  const fs::path file = dir.path() / "bundle.json";
  // Opening a FIFO for reading waits for a writer, so this case finishes only if the file's type
  // is checked before it is read.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_EQ(within_seconds([folder = dir.path()] { return fw::read_bundle_executable(folder); }),
            fw::error("not an application bundle: " + file.string() + ": not a regular file"));
}

// Fatal messages quote what was wrong (a setting, a window's URL, a system error); a line
// break in it stays an escape, so the message is one line.
TEST(FatalStopDeathTest, WritesOneLine) {
  // The threadsafe style runs the death test in a freshly executed copy of the test binary instead
  // of a plain fork of the current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected standard error shows the newline and tab inside the message written as backslash
  // escapes, with one real newline ending the line.
  EXPECT_EXIT(fw::fatal_stop("unable to create window \"main\": no display\nsecond\tline"),
              testing::ExitedWithCode(fw::kFatalExitCode),
              testing::Eq(R"(unable to create window "main": no display\nsecond\tline)"
                          "\n"));
}

TEST(ExecutablePath, IsTheKernelsAnswerReadOnce) {
  // The second check compares addresses: both calls return a reference to the same stored path.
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

  // For a script run through #!, $0 is the path the kernel executed, so the report starts with
  // program rather than the first argument given. The empty argument shows as two bars in a row.
  auto started = fw::start_detached(program, {"/old/path/orvane-desktop", "orvane://x", "", "two words"});
  ASSERT_TRUE(started.has_value()) << started.error();
  // Polls up to 100 times at 50 ms, about five seconds. The script writes a .tmp file and renames
  // it only when it is complete, so out never appears half written.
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
  // The reported parent is not this test process, so the program was not started as its direct
  // child.
  EXPECT_NE(parent, static_cast<long>(::getpid()));
  // The middle child led the new session; the program itself is no session leader, so it
  // can never take a terminal back.
  EXPECT_NE(session, static_cast<long>(::getsid(0)));
  EXPECT_NE(session, std::stol(pid));
}

// A program that cannot be run is reported as an error that carries both the path and the system's
// error text.
TEST(StartDetached, AProgramThatCannotRunIsAnError) {
  TempDir dir;
  auto started = fw::start_detached(dir.path() / "missing", {"x"});
  ASSERT_FALSE(started.has_value());
  EXPECT_THAT(started.error(), HasSubstr("No such file or directory"));
  EXPECT_THAT(started.error(), HasSubstr((dir.path() / "missing").string()));
}

}  // namespace
