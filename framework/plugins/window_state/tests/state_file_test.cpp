// The window-state file: what reads as a valid file, the exact bytes written, and a
// write that survives being killed at any moment.

#include <framework/plugins/window_state/state_file.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include <framework/json.h>

#include "bounded_child.h"

namespace {

namespace fs = std::filesystem;
using fw::plugins::window_state::kMaxStateFileBytes;
using fw::plugins::window_state::parse_state_file;
using fw::plugins::window_state::read_state_file;
using fw::plugins::window_state::SavedWindowState;
using fw::plugins::window_state::serialize_state_file;
using fw::plugins::window_state::StateCache;
using fw::plugins::window_state::write_file_atomically;

// The reference record: kMembers spells out the same values in the same order, so a file built
// from kMembers parses to this record, and many_windows copies it for each window.
const SavedWindowState kMain{.width = 1600,
                             .height = 1000,
                             .x = 100,
                             .y = 50,
                             .prev_x = 10,
                             .prev_y = 20,
                             .maximized = false,
                             .visible = true,
                             .decorated = true,
                             .fullscreen = false};

// The main record with `edit` applied to its member text.
std::string file_with(std::string_view members) { return "{\"main\":{" + std::string(members) + "}}"; }
// Every member of kMain as raw JSON text without braces, so file_with can wrap it as the "main"
// record and replaced can edit one member of it.
constexpr std::string_view kMembers =
    R"("width":1600,"height":1000,"x":100,"y":50,"prev_x":10,"prev_y":20,"maximized":false,"visible":true,"decorated":true,"fullscreen":false)";
// Swaps the first occurrence of `from` in kMembers for `to`; for example,
// replaced("\"width\":1600", "\"width\":-1") gives a main record in which only the width is -1.
// `from` must occur in kMembers: a find that returns npos would make replace throw out_of_range.
std::string replaced(std::string_view from, std::string_view to) {
  std::string text(kMembers);
  text.replace(text.find(from), from.size(), to);
  return file_with(text);
}

// A JSON array nested `depth` levels deep; nested(3) is "[[[]]]". It is placed under an ignored
// key to test the parser's depth limit exactly at the limit and one level past it.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A std::nullopt in this table means the whole file is refused. One bad record, one wrong type or
// one trailing byte rejects a file whose other records are fine.
TEST(StateFile, ReadsOnlyWhollyValidFiles) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<StateCache> expected;
  };
  const StateCache main_only{{"main", kMain}};
  // x at the int32 minimum must still read back, while 2147483648, one past the int32 maximum, is
  // refused.
  SavedWindowState far_left = kMain;
  far_left.x = -2147483648;
  const Case cases[] = {
      {"valid", file_with(kMembers), main_only},
      {"white space around", "\n\t " + file_with(kMembers) + " \r\n", main_only},
      {"array form", R"({"main":[1600,1000,100,50,10,20,false,true,true,false]})", main_only},
      {"array of nine", R"({"main":[1600,1000,100,50,10,20,false,true,true]})", std::nullopt},
      {"array of eleven", R"({"main":[1600,1000,100,50,10,20,false,true,true,false,1]})", std::nullopt},
      {"array with a wrong type", R"({"main":[1600,1000,100,50,10,20,0,true,true,false]})", std::nullopt},
      {"no records", "{}", StateCache{}},
      {"a key missing", replaced(",\"fullscreen\":false", ""), std::nullopt},
      {"a key twice", replaced("\"height\":1000", "\"height\":1000,\"width\":1600"), std::nullopt},
      {"a boolean as a number", replaced("\"maximized\":false", "\"maximized\":0"), std::nullopt},
      {"a number as text", replaced("\"width\":1600", "\"width\":\"1600\""), std::nullopt},
      {"a number with a fraction", replaced("\"width\":1600", "\"width\":1600.0"), std::nullopt},
      {"a negative width", replaced("\"width\":1600", "\"width\":-1"), std::nullopt},
      {"a width beyond 32 bits", replaced("\"width\":1600", "\"width\":4294967296"), std::nullopt},
      {"an x beyond 32 bits", replaced("\"x\":100", "\"x\":2147483648"), std::nullopt},
      {"the smallest x", replaced("\"x\":100", "\"x\":-2147483648"), StateCache{{"main", far_left}}},
      {"an extra key", replaced("\"y\":50", "\"y\":50,\"zoom\":{\"width\":1,\"width\":2}"), main_only},
      // The file and its record take two levels of the limit.
      {"an extra key nested to the limit", replaced("\"y\":50", "\"y\":50,\"z\":" + nested(fw::kMaxJsonDepth - 2)),
       main_only},
      {"an extra key nested deeper", replaced("\"y\":50", "\"y\":50,\"z\":" + nested(fw::kMaxJsonDepth - 1)),
       std::nullopt},
      {"trailing garbage", file_with(kMembers) + "x", std::nullopt},
      {"a second document", file_with(kMembers) + "{}", std::nullopt},
      {"one bad record among good ones", R"({"other":[1,1,0,0,0,0,false,true,true,false],"main":{}})", std::nullopt},
      {"a record that is no object", R"({"main":5})", std::nullopt},
      {"a list at the top", "[" + file_with(kMembers) + "]", std::nullopt},
      {"null", "null", std::nullopt},
      {"not JSON", "main: 1600x1000", std::nullopt},
      {"empty", "", std::nullopt},
      {"cut short", file_with(kMembers).substr(0, 40), std::nullopt},
  };
  // SCOPED_TRACE puts the case name on any failure, so one failing row is identified and the
  // remaining rows still run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_state_file(c.text), c.expected);
  }
}

// Pins the exact bytes written: two-space indents, ": " after each key, members in a fixed order,
// records in label order ("main" before "other"), and no line feed after the last brace.
TEST(StateFile, WritesTwoSpaceIndentedRecordsInKeyOrderWithoutAFinalLineFeed) {
  SavedWindowState main = kMain;
  main.x = -5;
  main.maximized = true;
  main.decorated = false;
  // A default SavedWindowState writes zero geometry with visible and decorated true, as the
  // expected "other" record shows.
  const StateCache cache{{"main", main}, {"other", SavedWindowState{}}};
  EXPECT_EQ(serialize_state_file(cache),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1600,\n"
            "    \"height\": 1000,\n"
            "    \"x\": -5,\n"
            "    \"y\": 50,\n"
            "    \"prev_x\": 10,\n"
            "    \"prev_y\": 20,\n"
            "    \"maximized\": true,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": false,\n"
            "    \"fullscreen\": false\n"
            "  },\n"
            "  \"other\": {\n"
            "    \"width\": 0,\n"
            "    \"height\": 0,\n"
            "    \"x\": 0,\n"
            "    \"y\": 0,\n"
            "    \"prev_x\": 0,\n"
            "    \"prev_y\": 0,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
  // An empty cache writes just "{}", with no inner line feeds.
  EXPECT_EQ(serialize_state_file({}), "{}");
  // The round trip checks that the writer and the parser agree on the format.
  EXPECT_EQ(parse_state_file(serialize_state_file(cache)), cache);
}

// Each test gets a fresh folder named after the process id, so concurrent test processes do not
// share files.
class AtomicWrite : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("window-state-write-" + std::to_string(::getpid()));
    // Clears anything left by an earlier crashed run that had the same pid.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The names in the folder that a write of ".window-state.json" takes for its own temporary files.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename();
    // Only names that extend the state file's own name with a dot count, so unrelated files in the
    // folder do not.
    if (name.starts_with(".window-state.json.")) names.push_back(name);
  }
  return names;
}

// Two states of many windows, so that one write takes long enough to be cut.
StateCache many_windows(std::uint32_t width) {
  StateCache cache;
  // 2000 records make the text large enough for a kill to land in the middle of a write. The width
  // (800 or 1200) tells the two versions apart.
  for (int i = 0; i < 2000; ++i) {
    SavedWindowState state = kMain;
    state.width = width;
    cache.emplace("window-" + std::to_string(i), state);
  }
  return cache;
}

// Each round forks a writer that rewrites the file in a loop, kills it after a random delay of up
// to 20 ms, and then requires the file to match one whole version byte for byte.
TEST_F(AtomicWrite, AKillAtAnyMomentLeavesTheOldOrTheNewFile) {
  const fs::path file = dir_ / ".window-state.json";
  const std::string first = serialize_state_file(many_windows(800));
  const std::string second = serialize_state_file(many_windows(1200));
  ASSERT_TRUE(write_file_atomically(file, first));
  // A fixed seed makes the kill delays the same on every run.
  std::mt19937 random(12345);
  for (int round = 0; round < 40; ++round) {
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      // The child never leaves this loop; it ends only by SIGKILL, so it never reaches gtest
      // teardown. Even i writes `second` and odd i writes `first`, so consecutive writes differ.
      for (int i = 0;; ++i) (void)write_file_atomically(file, i % 2 ? first : second);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    const std::string text = read(file);
    ASSERT_TRUE(text == first || text == second) << "round " << round << ": a torn file of " << text.size() << " bytes";
    ASSERT_TRUE(parse_state_file(text));
    // At most what the last killed write left, under a name of its own, which the next one removes.
    const auto left = leftovers(dir_);
    // Each write clears the leftover of the previous killed write, so leftovers do not pile up
    // over 40 rounds.
    ASSERT_LE(left.size(), 1u) << "round " << round;
    for (const auto& name : left) ASSERT_TRUE(name.starts_with(".window-state.json.unfinished-write~")) << name;
  }
  // A write that completes leaves no temporary file at all.
  ASSERT_TRUE(write_file_atomically(file, first));
  EXPECT_TRUE(leftovers(dir_).empty());
}

// Only a regular file named ".window-state.json.unfinished-write~" plus exactly six letters or
// digits is removed. Each entry in `kept` breaks exactly one of these rules.
TEST_F(AtomicWrite, AWriteRemovesWhatAKilledWriteLeftAndNothingElse) {
  const fs::path file = dir_ / ".window-state.json";
  const std::vector<std::string> ours = {".window-state.json.unfinished-write~a1B2c3",
                                         ".window-state.json.unfinished-write~XXXXXX"};
  const std::vector<std::string> kept = {
      ".window-state.json.backup",  // a user's copies
      ".window-state.json.orig12",
      ".window-state.json.a1B2c3",
      ".window-state.json.bak",
      ".window-state.json.unfinished-write~",          // no random part
      ".window-state.json.unfinished-write~a1B2c3d",   // seven
      ".window-state.json.unfinished-write~a1-2c3",    // not only letters and digits
      ".window-state.json.unfinished-write~a1B2c3.x",  // more after it
      "other.json.unfinished-write~a1B2c3",            // another file's
  };
  // These hold a record cut short, like the output of a killed write.
  for (const auto& name : ours) std::ofstream(dir_ / name) << "{\"main\":";
  for (const auto& name : kept) std::ofstream(dir_ / name) << "kept";
  // Only regular files go: not a folder, nor a link (nor what it points to).
  fs::create_directories(dir_ / ".window-state.json.unfinished-write~Dir123");
  // The link points at a kept file, so the content check below also shows that the link's target
  // was not touched.
  fs::create_symlink(".window-state.json.backup", dir_ / ".window-state.json.unfinished-write~Lnk123");
  ASSERT_TRUE(write_file_atomically(file, "{}"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
  std::vector<std::string> expected = kept;
  expected.push_back(".window-state.json");
  expected.push_back(".window-state.json.unfinished-write~Dir123");
  expected.push_back(".window-state.json.unfinished-write~Lnk123");
  // Directory order is unspecified, so both lists are sorted before the comparison.
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(read(file), "{}");
  for (const auto& name : kept) EXPECT_EQ(read(dir_ / name), "kept") << name;
}

// The error must name the path. The earlier file stays as it was, and the failed write leaves no
// temporary file in the folder.
TEST_F(AtomicWrite, AFailedWriteKeepsTheFileAndLeavesNoTemporaryFile) {
  const fs::path file = dir_ / ".window-state.json";
  ASSERT_TRUE(write_file_atomically(file, "{}"));
  // A directory where the file should be: the rename over it fails.
  const fs::path blocked = dir_ / "blocked";
  fs::create_directories(blocked / "inside");
  auto failed = write_file_atomically(blocked, "{}");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find(blocked.string()), std::string::npos) << failed.error();
  EXPECT_EQ(read(file), "{}");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  // Exactly these two entries: the failed write left nothing else behind.
  EXPECT_EQ(names, (std::vector<std::string>{".window-state.json", "blocked"}));
}

// Only a regular file of bounded size is read; a FIFO would hang the start, /dev/zero
// would fill the memory. What is there is left as it was.
class StateFileRead : public AtomicWrite {};

// Each case creates something at the path, then runs read_state_file in a child process with a
// 10-second bound. Exit status 0 means the result equalled `expected`.
TEST_F(StateFileRead, ReadsABoundedRegularFileAndNothingElse) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::optional<std::string> expected;
  };
  // Exactly kMaxStateFileBytes bytes is still read, so the limit is inclusive; one byte more is
  // refused.
  const std::string largest(kMaxStateFileBytes, ' ');
  const auto file = [](std::string text) { return [text](const fs::path& p) { std::ofstream(p) << text; }; };
  const auto sized = [](std::uintmax_t bytes) {
    return [bytes](const fs::path& p) {
      std::ofstream(p) << "{}";
      // Extends "{}" with zero bytes to the given size, so the file is refused on size alone.
      fs::resize_file(p, bytes);
    };
  };
  const auto link_to = [](fs::path target) { return [target](const fs::path& p) { fs::create_symlink(target, p); }; };
  const Case cases[] = {
      {"a regular file", file("{}"), "{}"},
      {"an empty file", file(""), ""},
      {"the largest file read", file(largest), largest},
      {"a byte more", sized(kMaxStateFileBytes + 1), std::nullopt},
      {"a link to a regular file", link_to(dir_ / "target.json"), "target"},
      {"no file", [](const fs::path&) {}, std::nullopt},
      {"a link to nothing", link_to(dir_ / "gone.json"), std::nullopt},
      {"a directory", [](const fs::path& p) { fs::create_directories(p / "inside"); }, std::nullopt},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, std::nullopt},
      {"a link to /dev/zero", link_to("/dev/zero"), std::nullopt},
      {"a link to /dev/null", link_to("/dev/null"), std::nullopt},
  };
  // The target is written before the loop so that the link cases point at a file that exists.
  std::ofstream(dir_ / "target.json") << "target";
  const fs::path path = dir_ / ".window-state.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all also clears the previous case's directory or FIFO.
    fs::remove_all(path);
    c.make(path);
    // symlink_status does not follow links, so this compares the entry itself, not its target,
    // before and after the read.
    const auto before = fs::symlink_status(path).type();
    // Running the read in a child keeps a hang or a huge allocation out of the test process. An
    // empty status means the child did not finish within the bound.
    const auto status = window_state_testing::exit_status_within(
        [&] { return read_state_file(path) == c.expected ? 0 : 1; }, std::chrono::seconds(10));
    ASSERT_TRUE(status) << "the read hung or ran away";
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(fs::symlink_status(path).type(), before);
  }
  // After every read, the link's target still holds its original content.
  EXPECT_EQ(read(dir_ / "target.json"), "target");
}

}  // namespace
