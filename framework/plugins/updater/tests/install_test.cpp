/*
 * Tests install_bundle, unpack_archive, the installer program run through command_mover, and
 * remove_leftover_working_dirs, each against a small application bundle built fresh in a temporary
 * folder. The fixture points TMPDIR at a folder inside the test root and snapshots the bundle;
 * after a failure a test expects the snapshot unchanged and no working folder left. ScriptedMoves
 * injects errno values into the exchange and the numbered renames to drive the fallback and
 * put-back paths. StandInAdministrator plays the privilege prompt by granting, cancelling or
 * rewriting the staged archive before running the real installer; archives come from make_tar_gz,
 * signed with a test key pair.
 */
#include "install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <minisign/testing.h>

#include "archive_builder.h"
#include "unpack.h"

namespace fw::plugins::updater {
namespace {

namespace fs = std::filesystem;
using testing::Entry;
using Kind = testing::Entry::Kind;

// Identifier written into the fixture's bundle.json and passed to every install.
constexpr std::string_view kIdentifier = "com.orvane.desktop";

// The file's bytes; a file that cannot be opened reads as empty.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates missing parent folders first, then replaces the file's contents.
void write(const fs::path& file, std::string_view data) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << data;
}

// Every entry below `root`: type, permission bits and content or link target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keys are paths relative to `root`, with "" for `root` itself; values start with the full
  // st_mode, so any change of type or permission bit makes two snapshots differ.
  std::map<std::string, std::string> entries;
  struct stat info {};
  // A missing root gives the single entry "" with the value "missing", which differs from any real
  // snapshot.
  if (::lstat(root.c_str(), &info) != 0) return {{"", "missing"}};
  entries[""] = std::to_string(info.st_mode);
  // Folders contribute only their mode; links are not followed, so a link's target path is
  // recorded, not the contents behind it.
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

// The entries at or below `root` that carry set-user-id, set-group-id, sticky or group/other write.
std::vector<std::string> unsafe_bits(const fs::path& root) {
  std::vector<std::string> found;
  // Checks `root` itself as well as everything below it, and skips links, whose own mode is always
  // 0777 on Linux.
  auto check = [&](const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode) && (info.st_mode & 07022) != 0)
      found.push_back(path.string());
  };
  check(root);
  for (const auto& item : fs::recursive_directory_iterator(root)) check(item.path());
  return found;
}

// Stands in for the file system's renames, failing the ones the test names.
class ScriptedMoves final : public FileMoves {
 public:
  // errno values returned instead of performing the move; 0 lets the real FileMoves call run.
  int exchange_error = 0;
  int first_rename_error = 0;
  int second_rename_error = 0;
  int third_rename_error = 0;
  // Counts every rename call, failed or not, so second_rename_error applies to the second attempt
  // overall.
  int renames = 0;

  int exchange(const fs::path& a, const fs::path& b) override {
    return exchange_error ? exchange_error : FileMoves::exchange(a, b);
  }
  int rename(const fs::path& from, const fs::path& to) override {
    ++renames;
    if (renames == 1 && first_rename_error) return first_rename_error;
    if (renames == 2 && second_rename_error) return second_rename_error;
    if (renames == 3 && third_rename_error) return third_rename_error;
    return FileMoves::rename(from, to);
  }
};

// The installer program of the tests (the real one, built with the tests' key) runs without
// pkexec: it replaces the bundle it is copied into.
class StandInAdministrator final : public PrivilegedMover {
 public:
  // Grant: runs the installer. Cancel: the user dismissed the prompt. Tamper: another process
  // of the user rewrites the archive file after it was verified, then the installer runs.
  enum class Answer { Grant, Cancel, Tamper } answer = Answer::Grant;
  // Archive bytes written over the staged file in the Tamper case.
  std::string replacement{};
  int asked = 0;
  // The archive path the installer was handed, for checks on where it was staged.
  fs::path archive_seen{};
  unsigned folder_mode = 0;

  Result<> install_release(const fs::path& archive, std::string_view signature, const fs::path& bundle) override {
    ++asked;
    archive_seen = archive;
    // Mode of the staging folder at the time of the request, before it is removed.
    folder_mode = static_cast<unsigned>(fs::status(archive.parent_path()).permissions());
    switch (answer) {
      case Answer::Grant:
        break;
      case Answer::Cancel:
        return error("Request dismissed");
      case Answer::Tamper:
        // Rewrites the staged file after install_bundle signed and staged it, so only the
        // installer's own check can reject it.
        write(archive, replacement);
        break;
    }
    // For Grant and Tamper, the real installer runs under the test user instead of an
    // administrator.
    return command_mover({})->install_release(archive, signature, bundle);
  }
};

// Sets an environment variable for one scope.
class ScopedVariable {
 public:
  // Keeps the previous value, if any, for the destructor to restore; `name` is kept as a pointer
  // and must outlive the object.
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class InstallTest : public ::testing::Test {
 protected:
  // Loads the key pair once for the suite; the base64 public key is read from the key folder's
  // file.
  static void SetUpTestSuite() {
    const fs::path dir(ORVANE_TEST_INSTALLER_KEYS);
    keys_ = new minisign::testing::KeyPair{dir / "key.pub", dir / "key.sec", read(dir / "key.pub.base64")};
  }

  void SetUp() override {
    // Clears any tree left by an earlier SetUp, so a test can call SetUp again for a fresh bundle
    // per case.
    TearDown();
    // The folder name carries the process id and the test name, so concurrent runs and different
    // tests do not share a tree.
    root_ = fs::temp_directory_path(failed_) / ("updater-install-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_ / "tmp");
    fs::create_directories(side());
    // The installer refuses a bundle whose folder others may write, so the root is set to 0755
    // whatever the umask.
    fs::permissions(root_, fs::perms(0755));
    // Working folders made in the temporary folder land in root_/tmp, where expect_no_working_dirs
    // can see them.
    temp_.emplace("TMPDIR", (root_ / "tmp").string());
    bundle_ = root_ / "orvane-desktop";
    write(bundle_ / "bundle.json",
          R"({"identifier": "com.orvane.desktop", "executable": "orvane-desktop", "version": "1.0.2"})");
    write(bundle_ / "orvane-desktop", "old executable");
    fs::permissions(bundle_ / "orvane-desktop", fs::perms(0755));
    write(bundle_ / "share/old.txt", "old only");
    // A copy of the installer program goes into the bundle under kInstallerName, so it is part of
    // every snapshot.
    fs::copy_file(ORVANE_TEST_INSTALLER, bundle_ / kInstallerName);
    fs::permissions(bundle_, fs::perms(0755));
    write(root_ / "outside", "not the bundle's");
    // Reference state that every failed install must leave exactly as it was.
    before_ = snapshot(bundle_);
  }
  void TearDown() override {
    // Restores TMPDIR before removing the tree; removal errors are ignored through `failed_`.
    temp_.reset();
    // Empty only on the first SetUp, which calls TearDown before any tree exists.
    if (root_.empty()) return;
    fs::remove_all(root_, failed_);
    fs::remove_all(side(), failed_);
  }

  // Beside the test's folder: the signed files and the archives handed to the installer.
  fs::path side() const { return root_.string() + "-side"; }

  // Steps with only the identifier: default moves, and no mover or signature.
  static InstallSteps steps() { return {.identifier = std::string(kIdentifier)}; }

  // Signs with the test key, writing the bytes to side()/signed.tar.gz; a failure is recorded and
  // an empty signature returned.
  std::string sign(std::string_view archive) {
    auto signature = minisign::testing::sign_data(*keys_, side() / "signed.tar.gz", archive);
    EXPECT_TRUE(signature) << signature.error();
    return signature.value_or("");
  }

  // The installer program, as the administrator step starts it, on a file of the archive.
  Result<> run_installer(std::string_view archive, const std::string& signature) {
    // Stages the archive outside root_ and runs the installer directly, without install_bundle's
    // own unpacking and checks.
    const fs::path file = side() / "update.tar.gz";
    write(file, archive);
    return command_mover({})->install_release(file, signature, bundle_);
  }

  static std::string bundle_json(std::string_view executable = "orvane-desktop",
                                 std::string_view identifier = kIdentifier) {
    return R"({"identifier": ")" + std::string(identifier) + R"(", "executable": ")" + std::string(executable) +
           R"(", "version": "1.0.3"})";
  }

  // A valid release whose executable carries set-user-id (04755), which must arrive as 0755, plus
  // a relative link lib/current to the module.
  static std::string good_archive() {
    return testing::make_tar_gz({
        {"orvane-desktop/", Kind::Directory, "", 0755},
        {"orvane-desktop/bundle.json", Kind::File, bundle_json()},
        {"orvane-desktop/orvane-desktop", Kind::File, "new executable", 04755},
        {"orvane-desktop/lib/libshell.so", Kind::File, "module"},
        {"orvane-desktop/lib/current", Kind::Symlink, "libshell.so", 0777},
    });
  }

  // Nothing but the bundle is left beside it, nor in the temporary folder.
  void expect_no_working_dirs() {
    // Only the bundle, the unrelated file and the temporary folder may remain in root_; a working
    // folder left beside the bundle adds a name.
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(root_)) names.push_back(item.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"orvane-desktop", "outside", "tmp"}));
    EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
  }

  // lib/current is read through the link, so this checks that the relative link survived
  // unpacking; the absence of share/old.txt shows the old tree was swapped out, not merged into.
  void expect_new_bundle() {
    EXPECT_EQ(read(bundle_ / "orvane-desktop"), "new executable");
    EXPECT_EQ(read(bundle_ / "lib/current"), "module");
    EXPECT_FALSE(fs::exists(bundle_ / "share/old.txt"));
    EXPECT_EQ(fs::status(bundle_).permissions(), fs::perms(0755));
    // Permission bits are restored, set-user-id is not.
    EXPECT_EQ(fs::status(bundle_ / "orvane-desktop").permissions(), fs::perms(0755));
    expect_no_working_dirs();
  }

  static inline minisign::testing::KeyPair* keys_ = nullptr;
  std::error_code failed_;
  std::optional<ScopedVariable> temp_;
  fs::path root_;
  fs::path bundle_;
  std::map<std::string, std::string> before_;
};

// Default moves, so the atomic exchange path does the swap.
TEST_F(InstallTest, SwapsTheNewBundleInAndRemovesTheWorkingDirectories) {
  auto installed = install_bundle(good_archive(), bundle_, steps());
  ASSERT_TRUE(installed) << installed.error();
  expect_new_bundle();
}

// EINVAL from the exchange makes the install fall back to renames; exactly two show no put-back
// was needed.
TEST_F(InstallTest, WithoutAtomicExchangeTwoRenamesDoIt) {
  ScriptedMoves moves;
  moves.exchange_error = EINVAL;
  auto installed = install_bundle(good_archive(), bundle_, {.identifier = "com.orvane.desktop", .moves = &moves});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(moves.renames, 2);
  expect_new_bundle();
}

// The second rename fails, so a third rename puts the old bundle back; the error names the bundle
// path and the errno text.
TEST_F(InstallTest, ASecondRenameThatFailsPutsTheOldBundleBack) {
  ScriptedMoves moves;
  moves.exchange_error = ENOSYS;
  moves.second_rename_error = EIO;
  auto installed = install_bundle(good_archive(), bundle_, {.identifier = "com.orvane.desktop", .moves = &moves});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), bundle_.string() + ": Input/output error");
  EXPECT_EQ(snapshot(bundle_), before_);
  expect_no_working_dirs();
}

// The old bundle is then the only copy: it stays where the error says, and no later start
// removes it while the bundle path holds no application.
TEST_F(InstallTest, APutBackThatFailsKeepsTheOldBundleAndSaysWhere) {
  // With the put-back failing too, the error ends with the kept folder's path, parsed below: a
  // current_app folder inside a working folder beside the bundle.
  ScriptedMoves moves;
  moves.exchange_error = ENOSYS;
  moves.second_rename_error = EIO;
  moves.third_rename_error = EBUSY;
  auto installed = install_bundle(good_archive(), bundle_, {.identifier = "com.orvane.desktop", .moves = &moves});
  ASSERT_FALSE(installed);
  const std::string start = bundle_.string() +
                            ": Input/output error; the old bundle could not be put back (Device or resource busy) and "
                            "is kept in ";
  ASSERT_TRUE(installed.error().starts_with(start)) << installed.error();
  const fs::path kept = installed.error().substr(start.size());
  EXPECT_EQ(kept.filename(), "current_app");
  EXPECT_EQ(kept.parent_path().parent_path(), root_);
  EXPECT_EQ(snapshot(kept), before_);
  EXPECT_FALSE(fs::exists(bundle_));

  // Nothing is at the bundle path yet, so the sweep must keep the only copy.
  remove_leftover_working_dirs(bundle_, kIdentifier);
  EXPECT_EQ(snapshot(kept), before_);
  // Once the bundle is back in place, the empty folder is a leftover like any other.
  fs::rename(kept, bundle_);
  remove_leftover_working_dirs(bundle_, kIdentifier);
  EXPECT_EQ(snapshot(bundle_), before_);
  expect_no_working_dirs();
}

// Each case fails at a different gate: libarchive reading, inner_path, the entry-type check or the
// disk writer's symbolic-link check. None may change the bundle, create root_/escape or leave a
// working folder.
TEST_F(InstallTest, BadArchivesFailAndLeaveTheBundleAsItWas) {
  struct Case {
    const char* name;
    std::string archive;
    std::string message_start;
  };
  const std::string good = good_archive();
  // Archives without the real top folder use "b/", which unpacking drops, so "b/out" lands as
  // "out" in the working folder.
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
  // The tree is not rebuilt between cases, since each case must leave it untouched anyway.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto installed = install_bundle(c.archive, bundle_, steps());
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with(c.message_start)) << installed.error();
    EXPECT_EQ(snapshot(bundle_), before_);
    EXPECT_FALSE(fs::exists(root_ / "escape"));
    expect_no_working_dirs();
  }
}

// Signed releases that would hand out special bits or leave no application behind, both
// unpacked by the user's process and by the installer program: either they fail with the old
// bundle whole, or the new bundle carries no special bit.
TEST_F(InstallTest, HostileReleasesNeverReachTheBundleAsTheyAre) {
  // Cases with an empty error must install with every special bit gone; the rest must fail with
  // the given message start and leave the old bundle intact.
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string error;  // empty: installs
  };
  const std::string top = "orvane-desktop/";
  const Entry manifest{top + "bundle.json", Kind::File, bundle_json()};
  const Entry executable{top + "orvane-desktop", Kind::File, "new executable", 0755};
  // In "no top folder", dropping the first component leaves nothing of bundle.json and
  // orvane-desktop and turns lib/libshell.so into libshell.so, so no bundle.json is found.
  const std::vector<Case> cases = {
      {"set-user-id and set-group-id",
       {{top, Kind::Directory, "", 02755},
        manifest,
        {top + "orvane-desktop", Kind::File, "new executable", 06755},
        {top + "bin/", Kind::Directory, "", 02775},
        {top + "bin/sh", Kind::File, "a shell", 04755}},
       ""},
      {"sticky and group or other write",
       {{top, Kind::Directory, "", 01777},
        manifest,
        executable,
        {top + "share/", Kind::Directory, "", 01777},
        {top + "share/notes.txt", Kind::File, "notes", 0666},
        {top + "implied/parent/file", Kind::File, "made below folders the archive does not list", 0664}},
       ""},
      {"no top folder",
       {{"bundle.json", Kind::File, bundle_json()},
        {"orvane-desktop", Kind::File, "new executable", 0755},
        {"lib/libshell.so", Kind::File, "module"}},
       "the update holds no usable bundle: not an application bundle: "},
      {"no bundle.json", {executable}, "the update holds no usable bundle: not an application bundle: "},
      {"another identifier",
       {{top + "bundle.json", Kind::File, bundle_json("orvane-desktop", "com.other.app")}, executable},
       "the update holds no usable bundle: not an application bundle of com.orvane.desktop: "},
      {"a missing executable",
       {{top + "bundle.json", Kind::File, bundle_json("orvane-desktop-1.0.3")}, executable},
       "the update holds no usable bundle: its executable orvane-desktop-1.0.3 is missing"},
      {"an executable that is a link",
       {manifest, {top + "orvane-desktop", Kind::Symlink, "/bin/sh", 0777}},
       "the update holds no usable bundle: its executable orvane-desktop is not a regular file"},
      {"an executable that is a folder",
       {manifest, {top + "orvane-desktop/", Kind::Directory, "", 0755}},
       "the update holds no usable bundle: its executable orvane-desktop is not a regular file"},
      {"an executable that does not execute",
       {manifest, {top + "orvane-desktop", Kind::File, "text", 0644}},
       "the update holds no usable bundle: its executable orvane-desktop is not executable"},
      {"bundle.json is a link",
       {{top + "bundle.json", Kind::Symlink, (root_ / "outside").string(), 0777}, executable},
       "the update holds no usable bundle: bundle.json is not a regular file"},
  };
  // Folders made for parents that the archive does not list follow the umask.
  const struct Umask {
    // With umask 0, implicitly created parents such as implied/parent would carry group and other
    // write, so the sticky case shows that those are cleared as well.
    mode_t before = ::umask(0);
    ~Umask() { ::umask(before); }
  } umask_zero;
  for (const Case& c : cases) {
    // Each case runs both through install_bundle and through the signed installer, each on a fresh
    // tree.
    for (const bool by_installer : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (by_installer ? ", by the installer" : ", in process"));
      SetUp();
      const std::string archive = testing::make_tar_gz(c.entries);
      auto installed = by_installer ? run_installer(archive, sign(archive)) : install_bundle(archive, bundle_, steps());
      if (c.error.empty()) {
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(read(bundle_ / "orvane-desktop"), "new executable");
        EXPECT_EQ(unsafe_bits(bundle_), std::vector<std::string>{});
        EXPECT_EQ(fs::status(bundle_).permissions(), fs::perms(0755));
      } else {
        ASSERT_FALSE(installed);
        // The installer's own words go to its standard error; the step reports the fixed line.
        if (by_installer) {
          EXPECT_EQ(installed.error(), kMoveFailedMessage);
        } else {
          EXPECT_TRUE(installed.error().starts_with(c.error)) << installed.error();
        }
        EXPECT_EQ(snapshot(bundle_), before_);
      }
      expect_no_working_dirs();
    }
  }
}

// The installer trusts only the bytes it read and verified, in a bundle of its own in a
// folder that only its user may change.
TEST_F(InstallTest, TheInstallerRefusesWhatItCannotTrust) {
  // Every case must fail with the installer's fixed message and leave the bundle unchanged; the
  // valid run at the end shows the refusals came from the conditions themselves.
  const std::string archive = good_archive();
  const std::string signature = sign(archive);
  struct Case {
    const char* name;
    std::function<Result<>()> run;
  };
  const std::vector<Case> cases = {
      {"another archive than the signed one",
       [&] {
         // A valid signature, but for a different archive.
         return run_installer(testing::make_tar_gz({{"orvane-desktop/x", Kind::File, "x"}}), signature);
       }},
      {"a signature of another key",
       [&] {
         auto other = minisign::testing::generate_key_pair(side() / "other-key");
         EXPECT_TRUE(other) << other.error();
         return run_installer(archive, minisign::testing::sign_data(*other, side() / "other.tar.gz", archive).value());
       }},
      {"an archive that is a link to the signed file",
       [&] {
         // The installer is handed a link whose target is the signed file.
         write(side() / "real.tar.gz", archive);
         fs::create_symlink(side() / "real.tar.gz", side() / "link.tar.gz");
         return command_mover({})->install_release(side() / "link.tar.gz", signature, bundle_);
       }},
      {"a bundle folder that others may write",
       [&] {
         // root_, the folder holding the bundle, made writable by everyone; reset after the case.
         fs::permissions(root_, fs::perms(0777));
         return run_installer(archive, signature);
       }},
      {"a folder that is not this application's bundle",
       [&] {
         write(bundle_ / "bundle.json", R"({"identifier": "com.other.app", "executable": "orvane-desktop"})");
         // Snapshots again, so the comparison below covers only the failed install, not this edit.
         before_ = snapshot(bundle_);
         return run_installer(archive, signature);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    auto installed = c.run();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), kMoveFailedMessage);
    EXPECT_EQ(snapshot(bundle_), before_);
    // Undoes the 0777 case before the working-folder check and the next SetUp.
    fs::permissions(root_, fs::perms(0755));
    expect_no_working_dirs();
  }
  SetUp();
  auto installed = run_installer(archive, signature);
  ASSERT_TRUE(installed) << installed.error();
  expect_new_bundle();
}

TEST_F(InstallTest, TheUnpackedSizeIsBounded) {
  // A megabyte of one repeated byte compresses small, so only the unpacked-size count stops it, at
  // the first block over 1000 bytes.
  const std::string archive = testing::make_tar_gz({{"b/big", Kind::File, std::string(1 << 20, 'z')}});
  auto installed = install_bundle(archive, bundle_, {.identifier = "com.orvane.desktop", .max_unpacked_bytes = 1000});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "the update archive unpacks to more than 1000 bytes");
  EXPECT_EQ(snapshot(bundle_), before_);
  expect_no_working_dirs();
}

TEST_F(InstallTest, EntriesWithNothingAfterTheTopFolderAreSkipped) {
  const fs::path target = root_ / "unpacked";
  fs::create_directories(target);
  // "top" and "solo" have no slash, so nothing is left of them and they are skipped; "top/a"
  // becomes "a".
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
  const std::string archive = good_archive();
  for (const Case& c :
       {Case{StandInAdministrator::Answer::Grant, true}, Case{StandInAdministrator::Answer::Cancel, false},
        Case{StandInAdministrator::Answer::Tamper, false}}) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    // Both routes reach the administrator: EACCES from the exchange, or EINVAL from the exchange
    // followed by EACCES from the first rename.
    for (int refused_at : {0, 1}) {  // the exchange refused, or (without exchange) the first rename
      SetUp();
      ScriptedMoves moves;
      moves.exchange_error = refused_at == 0 ? EACCES : EINVAL;
      moves.first_rename_error = EACCES;
      StandInAdministrator administrator;
      administrator.answer = c.answer;
      // What the user's other process puts there: a set-user-id shell, unsigned.
      administrator.replacement = testing::make_tar_gz({{"orvane-desktop/bundle.json", Kind::File, bundle_json()},
                                                        {"orvane-desktop/orvane-desktop", Kind::File, "sh", 04755}});
      bool on_main = false;
      // on_main_thread runs the step inline and records that the prompt went through it.
      auto installed = install_bundle(archive, bundle_,
                                      {.identifier = "com.orvane.desktop",
                                       .signature = sign(archive),
                                       .moves = &moves,
                                       .mover = &administrator,
                                       .on_main_thread = [&](std::function<Result<>()> step) {
                                         on_main = true;
                                         return step();
                                       }});
      // Even cancelled and tampered installs ask exactly once.
      EXPECT_EQ(administrator.asked, 1);
      EXPECT_TRUE(on_main);
      // The archive went in a private folder of the temporary folder, removed afterwards.
      EXPECT_EQ(administrator.archive_seen.parent_path().parent_path(), root_ / "tmp");
      // 0700: the staging folder is open to its owner only.
      EXPECT_EQ(administrator.folder_mode, 0700u);
      if (c.installs) {
        ASSERT_TRUE(installed) << installed.error();
        expect_new_bundle();
      } else {
        ASSERT_FALSE(installed);
        // Cancel and Tamper both end with the same fixed message.
        EXPECT_EQ(installed.error(), "Failed to move the new app into place");
        EXPECT_EQ(snapshot(bundle_), before_);
        expect_no_working_dirs();
      }
    }
  }
}

TEST_F(InstallTest, AnUnusableTemporaryFolderFailsTheInstallAsAnError) {
  // Points TMPDIR at a folder that does not exist, so staging the archive for the administrator
  // fails before any prompt.
  const ScopedVariable missing("TMPDIR", (root_ / "missing").string());
  ScriptedMoves moves;
  moves.exchange_error = EACCES;
  StandInAdministrator administrator;
  auto installed = install_bundle(good_archive(), bundle_,
                                  {.identifier = "com.orvane.desktop", .moves = &moves, .mover = &administrator});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "no usable temporary folder: No such file or directory");
  EXPECT_EQ(administrator.asked, 0);
  EXPECT_EQ(snapshot(bundle_), before_);
  remove_leftover_working_dirs(bundle_, kIdentifier);  // passes the folder by
  expect_no_working_dirs();
}

TEST_F(InstallTest, OtherRefusedRenamesLeaveTheBundleUntouched) {
  ScriptedMoves moves;
  // A first rename failing with EBUSY returns that error with the bundle path, and nothing is
  // moved.
  moves.exchange_error = EINVAL;
  moves.first_rename_error = EBUSY;
  auto installed = install_bundle(good_archive(), bundle_, {.identifier = "com.orvane.desktop", .moves = &moves});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), bundle_.string() + ": Device or resource busy");
  EXPECT_EQ(snapshot(bundle_), before_);
  expect_no_working_dirs();
}

TEST_F(InstallTest, LeftoversOfStoppedInstallsAreRemovedAndNothingElse) {
  const fs::path temp = root_ / "tmp";
  // Removed: old or new working-folder names with a six-character alphanumeric suffix, beside the
  // bundle or in the temporary folder.
  const std::vector<fs::path> leftovers = {root_ / "orvane-old-bundleAb12Cd", root_ / "orvane-new-bundle9zZ9zZ",
                                           temp / "orvane-new-bundlexyzXYZ"};
  for (const auto& dir : leftovers) write(dir / "current_app/bundle.json", "{}");
  // Kept: suffixes of seven, five or no characters, a suffix with a hyphen, another prefix, and a
  // seven-character suffix in the temporary folder.
  const std::vector<fs::path> others = {root_ / "orvane-new-bundleAb12Cd7", root_ / "orvane-new-bundleAb12C",
                                        root_ / "orvane-new-bundle",        root_ / "orvane-old-bundleAb-2Cd",
                                        root_ / "other-bundleAb12Cd",       temp / "orvane-old-bundleAb12Cde"};
  for (const auto& dir : others) write(dir / "file", "kept");
  // Matching names that are a regular file or a symbolic link are kept, and the link's target
  // folder is not entered.
  write(root_ / "orvane-new-bundleFile01", "a file");
  fs::create_symlink(root_ / "outside-folder", root_ / "orvane-new-bundleLink01");
  write(root_ / "outside-folder/file", "kept");
  // An install that still runs holds its folder.
  const fs::path held = root_ / "orvane-new-bundleHeld01";
  fs::create_directories(held);
  // An exclusive flock on the folder marks it as in use; the sweep keeps it until the lock is
  // released below.
  const int lock = ::open(held.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  remove_leftover_working_dirs(bundle_, kIdentifier);
  for (const auto& dir : leftovers) EXPECT_FALSE(fs::exists(dir)) << dir;
  for (const auto& dir : others) EXPECT_EQ(read(dir / "file"), "kept") << dir;
  EXPECT_EQ(read(root_ / "orvane-new-bundleFile01"), "a file");
  EXPECT_EQ(read(root_ / "orvane-new-bundleLink01/file"), "kept");
  EXPECT_TRUE(fs::exists(held));
  EXPECT_EQ(snapshot(bundle_), before_);
  ::close(lock);
  remove_leftover_working_dirs(bundle_, kIdentifier);
  EXPECT_FALSE(fs::exists(held));
}

}  // namespace
}  // namespace fw::plugins::updater
