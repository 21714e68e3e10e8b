// Second launches of the real executable over the real single-instance socket.
// Every test here owns the global socket path while it runs (ctest resource lock).

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <framework/testing/unix_socket.h>
#include <framework/testing/wait.h>
#include <orvane/testing/child_process.h>
#include "diagnostic_log.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

// The single-instance socket every copy uses; SetUp stops when something already answers here, and
// TearDown removes the file only when nothing answers, so a live instance's socket is never
// deleted.
constexpr const char* kSocketPath = "/tmp/com_orvane_desktop_si.sock";
constexpr const char* kAppUrl = "http://127.0.0.1:9/app";
// Its raw code and state values must never show up in any copy's standard error; the first test
// checks both after the running copy has exited.
const std::string kAuthCallback = "orvane://auth-callback?code=SECRETCODE&state=0123456789abcdefXYZ";
// The navigation the running window must record: the callback's code and state carried onto the
// bootstrap path under kAppUrl.
const std::string kBootstrapUrl =
    std::string(kAppUrl) + "/api/desktop-auth/bootstrap?code=SECRETCODE&state=0123456789abcdefXYZ";

using testing_support::read_file;

using fw::testing::wait_until;
// How long a copy may take to start or to log what it heard.
constexpr std::chrono::milliseconds kLimit = 20s;

// An empty trace file that another user's copy may write too.
fs::path fresh_trace(fs::path path) {
  // The temporary stream creates or empties the file and closes at the end of the statement, so
  // the file exists before its permissions are changed.
  std::ofstream(path).flush();
  // All permission bits, so a copy started as user nobody can still write its trace here.
  fs::permissions(path, fs::perms::all);
  return path;
}

// The shell's settings for the test, with a home of its own.
std::vector<std::string> copy_environment(const fs::path& directory, const fs::path& trace) {
  std::vector<std::string> env;
  // HOME and every XDG_ variable are dropped, so a copy reads no settings of the user running the
  // tests; the test's own values are appended below.
  for (auto& entry : testing_support::clean_environment({})) {
    if (entry.starts_with("HOME=") || entry.starts_with("XDG_")) continue;
    env.push_back(std::move(entry));
  }
  const fs::path home = directory / "home";
  // The headless backend writes window actions such as "create-window main" to the trace file,
  // which is what the tests search.
  env.insert(env.end(),
             {"ORVANE_BACKEND=headless", "ORVANE_HEADLESS_TRACE=" + trace.string(), "DESKTOP_APP_URL="s + kAppUrl,
              "HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / ".config").string(),
              "XDG_DATA_HOME=" + (home / ".local/share").string()});
  return env;
}

// One copy of the executable on the headless backend, with its standard error and
// its window trace in files of the test's directory.
class Copy {
 public:
  // trace_path_ is declared before process_, so it is set when process_ is built from it; swapping
  // the two fields would hand the child an empty trace path.
  Copy(const fs::path& directory, const std::string& name, std::vector<std::string> argv)
      : trace_path_(fresh_trace(directory / (name + ".trace"))),
        process_(std::move(argv), copy_environment(directory, trace_path_), directory / (name + ".stderr")) {}

  bool started() const { return process_.started(); }
  std::string stderr_text() const { return process_.standard_error(); }
  std::string trace_text() const { return read_file(trace_path_); }
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit = 20s) { return process_.wait(limit); }
  // A zero wait only polls: no exit status yet means the copy is still running.
  bool running() { return !process_.wait(0ms).has_value(); }
  void terminate() { process_.terminate(); }

  // Ready for second launches: the main window exists (the socket came before it).
  bool wait_until_ready() {
    // The predicate also ends the wait when the copy exits, so a copy that dies before its window
    // doesn't cost the whole kLimit; the trailing running() turns that early end into false.
    return wait_until([&] { return trace_text().find("create-window main") != std::string::npos || !running(); },
                      kLimit) &&
           running();
  }

 private:
  fs::path trace_path_;
  testing_support::ChildProcess process_;
};

std::string log_line(std::string_view event, std::string_view detail) {
  // The exact line the executable writes, newline included, so a match is a whole line:
  // log_line("x", "y") gives "[orvane-desktop][deep-link][x] y\n".
  return "[orvane-desktop][deep-link][" + std::string(event) + "] " + std::string(detail) + "\n";
}

std::string single_instance_line(const std::vector<std::string>& args) {
  // Built with the executable's own formatting of argument lists, so the expected text follows
  // that formatting wherever it changes.
  return log_line(orvane::log_event::single_instance, "args=" + orvane::format_argument_list(args));
}

std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t found = 0;
  // Counts matches that don't overlap, because each search resumes after the previous match:
  // "aaaa" holds "aa" twice.
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++found;
  return found;
}

class SecondLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy that answers would receive every launch of this test, so the test fails instead of
    // running against it.
    const int live = fw::testing::connect_unix_socket(kSocketPath);
    if (live >= 0) {
      ::close(live);
      FAIL() << "a copy of the program is already listening on " << kSocketPath;
    }
    ::unlink(kSocketPath);
    // mkdtemp fills in the Xs in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/second-launch-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
    fs::create_directories(directory_ / "home");
    // Both directories get all permission bits so that copies run as nobody can create their files
    // there.
    for (const auto& dir : {directory_, directory_ / "home"}) fs::permissions(dir, fs::perms::all);
  }
  void TearDown() override {
    // The copies are released before the directory that holds their trace and stderr files is
    // removed.
    copies_.clear();
    std::error_code ignored;
    // The error_code overload keeps teardown from throwing.
    fs::remove_all(directory_, ignored);
    if (const int live = fw::testing::connect_unix_socket(kSocketPath); live >= 0) {
      ::close(live);
    } else {
      ::unlink(kSocketPath);
    }
  }

  // `args` as the executable gets them (argument 0 first; empty: just its path), started
  // in `cwd` and through `run_as` when given.
  Copy& launch(const std::string& name, std::vector<std::string> args = {}, std::optional<fs::path> cwd = {},
               std::vector<std::string> run_as = {}) {
    // The order is run_as prefix, then env --chdir, then the program's arguments: launch("x", {},
    // "/d", kAsNobody) gives setpriv … --clear-groups /usr/bin/env --chdir=/d followed by the
    // executable's path.
    std::vector<std::string> argv = std::move(run_as);
    if (cwd) argv.insert(argv.end(), {"/usr/bin/env", "--chdir=" + cwd->string()});
    if (args.empty()) args.emplace_back(ORVANE_DESKTOP_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    // Held through unique_ptr so the references that launch returns stay valid as the vector
    // grows.
    copies_.push_back(std::make_unique<Copy>(directory_, name, std::move(argv)));
    return *copies_.back();
  }

  Copy& start_first() {
    Copy& first = launch("first");
    // EXPECT is used because ASSERT only works in functions that return void; a failed start is
    // reported and the test carries on.
    EXPECT_TRUE(first.started());
    EXPECT_TRUE(first.wait_until_ready()) << first.stderr_text();
    return first;
  }

  // A copy started while `first` runs hands over and ends with status 0, opening no window.
  void expect_forwarded(Copy& copy) {
    EXPECT_TRUE(copy.started());
    EXPECT_EQ(copy.wait_for_exit(), std::optional<int>(0)) << copy.stderr_text();
    EXPECT_EQ(copy.trace_text().find("create-window"), std::string::npos) << copy.trace_text();
  }

  // Starts a copy that must hand its arguments over.
  void hand_over(const std::string& name, const std::vector<std::string>& args, std::optional<fs::path> cwd = {},
                 std::vector<std::string> run_as = {}) {
    expect_forwarded(launch(name, args, std::move(cwd), std::move(run_as)));
  }

  // The running copy logs the arguments of a later launch.
  static bool logged_launch(const Copy& running, const std::vector<std::string>& args,
                            std::chrono::milliseconds limit = kLimit) {
    // Polls the running copy's stderr until the full single-instance line for exactly these
    // arguments appears, or the limit passes.
    return wait_until([&] { return running.stderr_text().find(single_instance_line(args)) != std::string::npos; },
                      limit);
  }

  // The normal exit path: status 0 and the socket file gone.
  void expect_clean_exit(Copy& first) {
    first.terminate();
    EXPECT_EQ(first.wait_for_exit(), std::optional<int>(0)) << first.stderr_text();
    struct stat status {};
    // lstat failing means nothing at all is left at the path, not even a dangling link.
    EXPECT_NE(::lstat(kSocketPath, &status), 0) << "the socket file is removed at exit";
  }

  fs::path directory_;
  std::vector<std::unique_ptr<Copy>> copies_;
};

TEST_F(SecondLaunchTest, AuthCallbackOfASecondCopyReachesTheRunningWindowMasked) {
  Copy& first = start_first();
  const std::vector<std::string> args = {ORVANE_DESKTOP_BIN, kAuthCallback};
  Copy& second = launch("second", args);
  expect_forwarded(second);

  const std::string navigation = "navigate main " + kBootstrapUrl;
  ASSERT_TRUE(wait_until([&] { return first.trace_text().find(navigation) != std::string::npos; }, kLimit))
      << first.trace_text() << first.stderr_text();

  const std::string log = first.stderr_text();
  EXPECT_NE(log.find(single_instance_line(args)), std::string::npos) << log;
  // Both the callback and the bootstrap URL must appear in the log only in the form that
  // mask_sign_in_values gives them.
  EXPECT_NE(log.find(log_line(orvane::log_event::handle, "url=" + orvane::mask_sign_in_values(kAuthCallback))),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(log_line(orvane::log_event::handle,
                              "navigating webview to " + orvane::mask_sign_in_values(kBootstrapUrl))),
            std::string::npos)
      << log;
  expect_clean_exit(first);
  // Checked after exit, so every line either copy wrote is included.
  for (const Copy* copy : {&first, &second}) {
    const std::string all = copy->stderr_text();
    EXPECT_EQ(all.find("SECRETCODE"), std::string::npos) << all;
    EXPECT_EQ(all.find("0123456789abcdefXYZ"), std::string::npos) << all;
  }
}

TEST_F(SecondLaunchTest, ArgumentsArriveInOrderWithEmptyAndNonUtf8Pieces) {
  struct Case {
    std::string name;
    std::vector<std::string> sent;
    std::vector<std::string> received;
  };
  // Each case is launched as a separate copy; received is what the running copy must log for it.
  const std::vector<Case> cases = {
      {"path only", {ORVANE_DESKTOP_BIN}, {ORVANE_DESKTOP_BIN}},
      {"empty argument in the middle", {ORVANE_DESKTOP_BIN, "", "--flag"}, {ORVANE_DESKTOP_BIN, "", "--flag"}},
      {"trailing empty argument", {ORVANE_DESKTOP_BIN, "x", ""}, {ORVANE_DESKTOP_BIN, "x", ""}},
      {"argument not UTF-8",
       {ORVANE_DESKTOP_BIN,
        "a\xff"
        "b"},
       {ORVANE_DESKTOP_BIN,
        "a\xEF\xBF\xBD"
        "b"}},
  };
  Copy& first = start_first();
  for (const auto& c : cases) {
    // The index &c - cases.data() names the copies copy-0 to copy-3, so each one gets its own
    // trace and stderr files.
    hand_over("copy-" + std::to_string(&c - cases.data()), c.sent);
    // Each case is confirmed before the next copy starts, so the checks also follow the order of
    // the launches.
    EXPECT_TRUE(logged_launch(first, c.received)) << c.name << "\n" << first.stderr_text();
  }
  expect_clean_exit(first);
}

TEST_F(SecondLaunchTest, WorkingDirectoryThatIsNotUtf8DoesNotLoseTheLaunch) {
  // On POSIX, fs::path keeps these bytes as given, so the directory name is not valid UTF-8.
  const fs::path odd = directory_ / "dir-\xff\xfe";
  fs::create_directory(odd);
  Copy& first = start_first();
  const std::vector<std::string> args = {ORVANE_DESKTOP_BIN, "--from-odd-dir"};
  hand_over("second", args, odd);
  EXPECT_TRUE(logged_launch(first, args)) << first.stderr_text();
  expect_clean_exit(first);
}

TEST_F(SecondLaunchTest, StaleSocketFileIsReplacedByTheNextStart) {
  {
    // What a copy that crashed leaves behind: the file, and nobody listening.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Binding creates the socket file; closing without listen leaves a file that no one accepts
    // on.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, kSocketPath);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
  }
  Copy& first = start_first();
  struct stat status {};
  ASSERT_EQ(::lstat(kSocketPath, &status), 0);
  // The socket is recreated with read and write for its owner only; only the permission bits are
  // compared.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  const std::vector<std::string> args = {ORVANE_DESKTOP_BIN};
  hand_over("second", args);
  EXPECT_TRUE(logged_launch(first, args)) << first.stderr_text();
  expect_clean_exit(first);
}

TEST_F(SecondLaunchTest, SenderThatNeverClosesDoesNotBlockTheNextLaunch) {
  Copy& first = start_first();
  const int stuck = fw::testing::connect_unix_socket(kSocketPath);
  ASSERT_GE(stuck, 0);
  // The s suffix keeps the embedded NUL bytes that a plain character array would cut off; because
  // the connection stays open, the running copy never sees this message end.
  const std::string half = "/\0\0"s + ORVANE_DESKTOP_BIN + "\0--stuck"s;
  // MSG_NOSIGNAL makes a peer that has closed its end return an error instead of raising SIGPIPE
  // in the test process.
  ASSERT_EQ(::send(stuck, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));

  const std::vector<std::string> args = {ORVANE_DESKTOP_BIN, "--after-the-stuck-one"};
  hand_over("second", args);
  // A longer limit than kLimit, since this launch comes after the stuck connection.
  EXPECT_TRUE(logged_launch(first, args, 30s)) << first.stderr_text();
  // Checked while the sender still holds its end: once closed, its message is complete.
  EXPECT_EQ(first.stderr_text().find("--stuck"), std::string::npos) << "the stuck message is not delivered";
  ::close(stuck);
  expect_clean_exit(first);
}

// Runs a copy as nobody and nogroup with its supplementary groups cleared; this takes root, which
// OtherUserTest checks first.
const std::vector<std::string> kAsNobody = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};

// Another user's processes need root to be made here.
class OtherUserTest : public SecondLaunchTest {
 protected:
  void SetUp() override {
    // Without root the test is skipped before the base SetUp checks the socket or makes a
    // directory.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run copies as user nobody";
    SecondLaunchTest::SetUp();
  }
};

TEST_F(OtherUserTest, ConnectionFromAnotherUserIsClosedUnread) {
  Copy& first = start_first();
  // The owner-only mode of the socket would otherwise refuse the other user before the running
  // copy could see the connection.
  ASSERT_EQ(::chmod(kSocketPath, 0666), 0);  // let the other user reach the socket at all
  // The child leaves only through _exit, so it never returns into the test framework; status 90
  // means dropping privileges failed and 91 means the connection failed.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Groups are dropped before the user id, because after setresuid gives up root the process may
    // no longer change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(90);
    const int fd = fw::testing::connect_unix_socket(kSocketPath);
    if (fd < 0) ::_exit(91);
    const std::string message = "/\0\0/bin/intruder\0orvane://auth-callback?code=FOREIGN&state=0123456789abcdefXYZ"s;
    (void)::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    ::close(fd);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  const std::vector<std::string> args = {ORVANE_DESKTOP_BIN, "--own-user"};
  hand_over("second", args);
  ASSERT_TRUE(logged_launch(first, args)) << first.stderr_text();
  const std::string log = first.stderr_text();
  // Exactly one single-instance line: the test's own launch, and none for the foreign connection.
  EXPECT_EQ(count(log, "[single-instance]"), 1u) << log;
  EXPECT_EQ(log.find("intruder"), std::string::npos) << log;
  EXPECT_EQ(first.trace_text().find("FOREIGN"), std::string::npos);
  expect_clean_exit(first);
}

TEST_F(OtherUserTest, CopyOfAnotherUserRunsUnguardedAndLeavesTheSocketAlone) {
  Copy& first = start_first();
  struct stat before {};
  ASSERT_EQ(::lstat(kSocketPath, &before), 0);

  // Its connection fails for lack of permission on the socket file: no forwarding,
  // no listening, its own window.
  Copy& other = launch("other", {ORVANE_DESKTOP_BIN}, {}, kAsNobody);
  ASSERT_TRUE(other.wait_until_ready()) << other.stderr_text();
  other.terminate();
  EXPECT_EQ(other.wait_for_exit(), std::optional<int>(0)) << other.stderr_text();

  struct stat after {};
  ASSERT_EQ(::lstat(kSocketPath, &after), 0) << "the running instance's socket must survive the other's exit";
  // An equal inode means the file is the original one, not one removed and created again.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(first.stderr_text().find("[single-instance]"), std::string::npos);

  const std::vector<std::string> args = {ORVANE_DESKTOP_BIN, "--still-reachable"};
  hand_over("second", args);
  EXPECT_TRUE(logged_launch(first, args)) << first.stderr_text();
  expect_clean_exit(first);
}

TEST_F(OtherUserTest, CopyThatFindsAnotherUsersInstanceRunsUnguardedAndKeepsItsSocket) {
  // This time nobody owns the socket, as the uid check below confirms.
  Copy& theirs = launch("theirs", {ORVANE_DESKTOP_BIN}, {}, kAsNobody);
  ASSERT_TRUE(theirs.wait_until_ready()) << theirs.stderr_text();
  struct stat before {};
  ASSERT_EQ(::lstat(kSocketPath, &before), 0);
  ASSERT_EQ(before.st_uid, 65534u);

  // Root may connect to any socket, so only the peer check keeps the link from them.
  Copy& ours = launch("ours", {ORVANE_DESKTOP_BIN, kAuthCallback});
  // It must open its own window rather than forward the callback to the other user's instance.
  ASSERT_TRUE(ours.wait_until_ready()) << ours.stderr_text();
  ours.terminate();
  EXPECT_EQ(ours.wait_for_exit(), std::optional<int>(0)) << ours.stderr_text();

  struct stat after {};
  ASSERT_EQ(::lstat(kSocketPath, &after), 0) << "an unguarded copy must not remove a socket it never created";
  EXPECT_EQ(after.st_ino, before.st_ino);
  // The other user's instance never logged a launch, so the callback did not reach it.
  EXPECT_EQ(theirs.stderr_text().find("[single-instance]"), std::string::npos) << theirs.stderr_text();

  const std::vector<std::string> args = {ORVANE_DESKTOP_BIN, "--their-next-launch"};
  // A later launch by the same user as the running instance is still forwarded to it.
  hand_over("next", args, {}, kAsNobody);
  EXPECT_TRUE(logged_launch(theirs, args)) << theirs.stderr_text();
  expect_clean_exit(theirs);
}

}  // namespace
