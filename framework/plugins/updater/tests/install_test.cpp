#include "install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "archive_builder.h"
#include "unpack.h"

namespace fw::plugins::updater {
namespace {

namespace fs = std::filesystem;
using testing::Entry;
using Kind = testing::Entry::Kind;

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& file, std::string_view data) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << data;
}

// Every entry below `root`: type, permission bits and content or link target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  struct stat info {};
  if (::lstat(root.c_str(), &info) != 0) return {{"", "missing"}};
  entries[""] = std::to_string(info.st_mode);
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    ::lstat(item.path().c_str(), &info);
    std::string value = std::to_string(info.st_mode) + ":";
    if (item.is_symlink()) {
      value += fs::read_symlink(item.path()).string();
    } else if (item.is_regular_file()) {
      value += read(item.path());
    }
    entries[fs::relative(item.path(), root).string()] = value;
  }
  return entries;
}

// Stands in for the file system's renames, failing the ones the test names.
class ScriptedMoves final : public FileMoves {
 public:
  int exchange_error = 0;
  int first_rename_error = 0;
  int second_rename_error = 0;
  int renames = 0;

  int exchange(const fs::path& a, const fs::path& b) override {
    return exchange_error ? exchange_error : FileMoves::exchange(a, b);
  }
  int rename(const fs::path& from, const fs::path& to) override {
    ++renames;
    if (renames == 1 && first_rename_error) return first_rename_error;
    if (renames == 2 && second_rename_error) return second_rename_error;
    return FileMoves::rename(from, to);
  }
};

// The administrator: grants (moves with the real script, no pkexec), cancels, or fails midway.
class StandInAdministrator final : public PrivilegedMover {
 public:
  enum class Answer { Grant, Cancel, Fail } answer = Answer::Grant;
  int asked = 0;
  Result<> move_into_place(const fs::path& new_bundle, const fs::path& bundle) override {
    ++asked;
    switch (answer) {
      case Answer::Grant:
        return command_mover({})->move_into_place(new_bundle, bundle);
      case Answer::Cancel:
        return error("Request dismissed");
      case Answer::Fail:
        // The script with a new bundle that cannot be copied.
        return command_mover({})->move_into_place(new_bundle / "missing", bundle);
    }
    return {};
  }
};

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("updater-install-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    bundle_ = root_ / "orvane-desktop";
    write(bundle_ / "bundle.json", R"({"identifier": "com.orvane.desktop", "version": "1.0.2"})");
    write(bundle_ / "orvane-desktop", "old executable");
    write(bundle_ / "share/old.txt", "old only");
    fs::permissions(bundle_, fs::perms(0755));
    write(root_ / "outside", "not the bundle's");
    before_ = snapshot(bundle_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static std::string good_archive() {
    return testing::make_tar_gz({
        {"orvane-desktop/", Kind::Directory, "", 0755},
        {"orvane-desktop/bundle.json", Kind::File, R"({"identifier": "com.orvane.desktop", "version": "1.0.3"})"},
        {"orvane-desktop/orvane-desktop", Kind::File, "new executable", 04755},
        {"orvane-desktop/lib/libshell.so", Kind::File, "module"},
        {"orvane-desktop/lib/current", Kind::Symlink, "libshell.so", 0777},
    });
  }

  // Nothing but the bundle is left beside it.
  void expect_no_working_dirs() {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(root_)) names.push_back(item.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"orvane-desktop", "outside"}));
    for (const auto& item : fs::directory_iterator(fs::temp_directory_path())) {
      const std::string name = item.path().filename();
      EXPECT_FALSE(name.starts_with(kBackupPrefix) || name.starts_with(kNewBundlePrefix)) << name;
    }
  }

  void expect_new_bundle() {
    EXPECT_EQ(read(bundle_ / "orvane-desktop"), "new executable");
    EXPECT_EQ(read(bundle_ / "lib/current"), "module");
    EXPECT_FALSE(fs::exists(bundle_ / "share/old.txt"));
    EXPECT_EQ(fs::status(bundle_).permissions(), fs::perms(0755));
    // Permission bits are restored, set-user-id is not.
    EXPECT_EQ(fs::status(bundle_ / "orvane-desktop").permissions(), fs::perms(0755));
    expect_no_working_dirs();
  }

  fs::path root_;
  fs::path bundle_;
  std::map<std::string, std::string> before_;
};

TEST_F(InstallTest, SwapsTheNewBundleInAndRemovesTheWorkingDirectories) {
  ASSERT_TRUE(install_bundle(good_archive(), bundle_, {})) << "";
  expect_new_bundle();
}

TEST_F(InstallTest, WithoutAtomicExchangeTwoRenamesDoIt) {
  ScriptedMoves moves;
  moves.exchange_error = EINVAL;
  auto installed = install_bundle(good_archive(), bundle_, {.moves = &moves});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(moves.renames, 2);
  expect_new_bundle();
}

TEST_F(InstallTest, ASecondRenameThatFailsPutsTheOldBundleBack) {
  ScriptedMoves moves;
  moves.exchange_error = ENOSYS;
  moves.second_rename_error = EIO;
  auto installed = install_bundle(good_archive(), bundle_, {.moves = &moves});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), bundle_.string() + ": Input/output error");
  EXPECT_EQ(snapshot(bundle_), before_);
  expect_no_working_dirs();
}

TEST_F(InstallTest, BadArchivesFailAndLeaveTheBundleAsItWas) {
  struct Case {
    const char* name;
    std::string archive;
    std::string message_start;
  };
  const std::string good = good_archive();
  const std::vector<Case> cases = {
      {"corrupt", good.substr(0, good.size() / 2) + std::string(64, 'x'), "the update archive could not be read: "},
      {"not gzip", "just some bytes", "the update archive could not be read: "},
      {"dot-dot", testing::make_tar_gz({{"b/../../escape", Kind::File, "x"}}), "the update archive holds a path with"},
      {"absolute", testing::make_tar_gz({{"/tmp/escape", Kind::File, "x"}}),
       "the update archive holds an absolute path"},
      {"write through a link",
       testing::make_tar_gz({{"b/out", Kind::Symlink, root_.string()}, {"b/out/escape", Kind::File, "x"}}),
       "the update archive could not be unpacked: "},
      {"fifo", testing::make_tar_gz({{"b/pipe", Kind::Fifo}}), "the update archive holds a device file"},
      {"device", testing::make_tar_gz({{"b/tty", Kind::CharDevice}}), "the update archive holds a device file"},
      {"hard link out", testing::make_tar_gz({{"b/passwd", Kind::Hardlink, "../etc/passwd"}}),
       "the update archive holds a path with"},
      {"hard link through a link",
       testing::make_tar_gz({{"b/out", Kind::Symlink, root_.string()}, {"b/x", Kind::Hardlink, "b/out/outside"}}),
       "the update archive could not be unpacked: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto installed = install_bundle(c.archive, bundle_, {});
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with(c.message_start)) << installed.error();
    EXPECT_EQ(snapshot(bundle_), before_);
    EXPECT_FALSE(fs::exists(root_ / "escape"));
    expect_no_working_dirs();
  }
}

TEST_F(InstallTest, TheUnpackedSizeIsBounded) {
  const std::string archive = testing::make_tar_gz({{"b/big", Kind::File, std::string(1 << 20, 'z')}});
  auto installed = install_bundle(archive, bundle_, {.max_unpacked_bytes = 1000});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "the update archive unpacks to more than 1000 bytes");
  EXPECT_EQ(snapshot(bundle_), before_);
  expect_no_working_dirs();
}

TEST_F(InstallTest, EntriesWithNothingAfterTheTopFolderAreSkipped) {
  const fs::path target = root_ / "unpacked";
  fs::create_directories(target);
  ASSERT_TRUE(unpack_archive(
      testing::make_tar_gz({{"top", Kind::Directory}, {"top/a", Kind::File, "a"}, {"solo", Kind::File, "s"}}), target));
  EXPECT_EQ(read(target / "a"), "a");
  EXPECT_FALSE(fs::exists(target / "solo"));
  EXPECT_FALSE(fs::exists(target / "top"));
}

TEST_F(InstallTest, AFolderTheUserMayNotWriteAsksTheAdministrator) {
  struct Case {
    StandInAdministrator::Answer answer;
    bool installs;
  };
  for (const Case& c :
       {Case{StandInAdministrator::Answer::Grant, true}, Case{StandInAdministrator::Answer::Cancel, false},
        Case{StandInAdministrator::Answer::Fail, false}}) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    for (int refused_at : {0, 1}) {  // the exchange refused, or (without exchange) the first rename
      SetUp();
      ScriptedMoves moves;
      moves.exchange_error = refused_at == 0 ? EACCES : EINVAL;
      moves.first_rename_error = EACCES;
      StandInAdministrator administrator;
      administrator.answer = c.answer;
      bool on_main = false;
      auto installed = install_bundle(
          good_archive(), bundle_,
          {.moves = &moves, .mover = &administrator, .on_main_thread = [&](std::function<Result<>()> step) {
             on_main = true;
             return step();
           }});
      EXPECT_EQ(administrator.asked, 1);
      EXPECT_TRUE(on_main);
      if (c.installs) {
        ASSERT_TRUE(installed) << installed.error();
        expect_new_bundle();
      } else {
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error(), "Failed to move the new app into place");
        EXPECT_EQ(snapshot(bundle_), before_);
        expect_no_working_dirs();
      }
    }
  }
}

TEST_F(InstallTest, OtherRefusedRenamesLeaveTheBundleUntouched) {
  ScriptedMoves moves;
  moves.exchange_error = EINVAL;
  moves.first_rename_error = EBUSY;
  auto installed = install_bundle(good_archive(), bundle_, {.moves = &moves});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), bundle_.string() + ": Device or resource busy");
  EXPECT_EQ(snapshot(bundle_), before_);
  expect_no_working_dirs();
}

}  // namespace
}  // namespace fw::plugins::updater
