// Second launches of the real executable over the real single-instance socket.
// Every test here owns the global socket path while it runs (ctest resource lock).

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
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
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "diagnostic_log.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

constexpr const char* kSocketPath = "/tmp/com_orvane_desktop_si.sock";
constexpr const char* kAppUrl = "http://127.0.0.1:9/app";
const std::string kAuthCallback = "orvane://auth-callback?code=SECRETCODE&state=0123456789abcdefXYZ";
const std::string kBootstrapUrl =
    std::string(kAppUrl) + "/api/desktop-auth/bootstrap?code=SECRETCODE&state=0123456789abcdefXYZ";

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

int connect_to(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct LaunchOptions {
  std::vector<std::string> args;     // argument 0 first; empty: just the executable
  std::optional<fs::path> cwd;
  std::vector<std::string> run_as;   // a command that runs the executable as another user
};

// One copy of the executable on the headless backend, with its standard error and
// its window trace in files of the test's directory.
class Copy {
 public:
  Copy(const fs::path& directory, const std::string& name, const LaunchOptions& options)
      : stderr_path_(directory / (name + ".stderr")), trace_path_(directory / (name + ".trace")) {
    std::ofstream(trace_path_).flush();
    fs::permissions(trace_path_, fs::perms::all);  // writable by another user too

    std::vector<std::string> argv = options.run_as;
    if (options.args.empty()) {
      argv.emplace_back(ORVANE_DESKTOP_BIN);
    } else {
      argv.insert(argv.end(), options.args.begin(), options.args.end());
    }
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (text.starts_with("ORVANE_") || text.starts_with("DESKTOP_APP_URL=") || text.starts_with("HOME=") ||
          text.starts_with("XDG_"))
        continue;
      env.emplace_back(text);
    }
    env.push_back("ORVANE_BACKEND=headless");
    env.push_back("ORVANE_HEADLESS_TRACE=" + trace_path_.string());
    env.push_back("DESKTOP_APP_URL="s + kAppUrl);
    env.push_back("HOME=" + (directory / "home").string());
    env.push_back("XDG_CONFIG_HOME=" + (directory / "home" / ".config").string());
    env.push_back("XDG_DATA_HOME=" + (directory / "home" / ".local/share").string());

    std::vector<char*> argv_pointers;
    for (auto& a : argv) argv_pointers.push_back(a.data());
    argv_pointers.push_back(nullptr);
    std::vector<char*> env_pointers;
    for (auto& e : env) env_pointers.push_back(e.data());
    env_pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
    const char* program = options.run_as.empty() ? ORVANE_DESKTOP_BIN : argv.front().c_str();
    spawn_error_ = ::posix_spawnp(&pid_, program, &actions, nullptr, argv_pointers.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawn_error_ != 0) pid_ = -1;
  }
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;
  ~Copy() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  std::string stderr_text() const { return read_file(stderr_path_); }
  std::string trace_text() const { return read_file(trace_path_); }

  // The exit status, once the copy has ended within the limit.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit = 20s) {
    wait_until([&] { return poll_exit(); }, limit);
    if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }
  bool running() { return !poll_exit(); }
  void terminate() const { ::kill(pid_, SIGTERM); }

  // Ready for second launches: the main window exists (the socket came before it).
  bool wait_until_ready() {
    return wait_until([&] { return trace_text().find("create-window main") != std::string::npos || !running(); }) &&
           running();
  }

 private:
  bool poll_exit() {
    if (status_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
  }

  fs::path stderr_path_;
  fs::path trace_path_;
  pid_t pid_ = -1;
  int spawn_error_ = 0;
  std::optional<int> status_;
};

std::string log_line(std::string_view event, std::string_view detail) {
  return "[orvane-desktop][deep-link][" + std::string(event) + "] " + std::string(detail) + "\n";
}

std::string single_instance_line(const std::vector<std::string>& args) {
  return log_line(orvane::log_event::single_instance, "args=" + orvane::format_argument_list(args));
}

std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t found = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++found;
  return found;
}

class SecondLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const int live = connect_to(kSocketPath);
    if (live >= 0) {
      ::close(live);
      FAIL() << "a copy of the program is already listening on " << kSocketPath;
    }
    ::unlink(kSocketPath);
    char pattern[] = "/tmp/second-launch-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
    fs::create_directories(directory_ / "home");
    for (const auto& dir : {directory_, directory_ / "home"}) fs::permissions(dir, fs::perms::all);
  }
  void TearDown() override {
    copies_.clear();
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
    if (const int live = connect_to(kSocketPath); live >= 0) {
      ::close(live);
    } else {
      ::unlink(kSocketPath);
    }
  }

  Copy& launch(const std::string& name, std::vector<std::string> args = {}, std::optional<fs::path> cwd = {},
               std::vector<std::string> run_as = {}) {
    LaunchOptions options;
    options.args = std::move(args);
    options.cwd = std::move(cwd);
    options.run_as = std::move(run_as);
    copies_.push_back(std::make_unique<Copy>(directory_, name, options));
    return *copies_.back();
  }

  Copy& start_first() {
    Copy& first = launch("first");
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

  // The normal exit path: status 0 and the socket file gone.
  void expect_clean_exit(Copy& first) {
    first.terminate();
    EXPECT_EQ(first.wait_for_exit(), std::optional<int>(0)) << first.stderr_text();
    struct stat status{};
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
  ASSERT_TRUE(wait_until([&] { return first.trace_text().find(navigation) != std::string::npos; }))
      << first.trace_text() << first.stderr_text();

  const std::string log = first.stderr_text();
  EXPECT_NE(log.find(single_instance_line(args)), std::string::npos) << log;
  EXPECT_NE(log.find(log_line(orvane::log_event::handle, "url=" + orvane::mask_sign_in_values(kAuthCallback))),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(log_line(orvane::log_event::handle,
                              "navigating webview to " + orvane::mask_sign_in_values(kBootstrapUrl))),
            std::string::npos)
      << log;
  expect_clean_exit(first);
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
  const std::vector<Case> cases = {
      {"path only", {ORVANE_DESKTOP_BIN}, {ORVANE_DESKTOP_BIN}},
      {"empty argument in the middle", {ORVANE_DESKTOP_BIN, "", "--flag"}, {ORVANE_DESKTOP_BIN, "", "--flag"}},
      {"trailing empty argument", {ORVANE_DESKTOP_BIN, "x", ""}, {ORVANE_DESKTOP_BIN, "x", ""}},
      {"argument not UTF-8", {ORVANE_DESKTOP_BIN, "a\xff" "b"}, {ORVANE_DESKTOP_BIN, "a\xEF\xBF\xBD" "b"}},
  };
  Copy& first = start_first();
  for (const auto& c : cases) {
    Copy& copy = launch("copy-" + std::to_string(&c - cases.data()), c.sent);
    expect_forwarded(copy);
    const std::string line = single_instance_line(c.received);
    EXPECT_TRUE(wait_until([&] { return first.stderr_text().find(line) != std::string::npos; }))
        << c.name << "\n" << first.stderr_text();
  }
  expect_clean_exit(first);
}

TEST_F(SecondLaunchTest, WorkingDirectoryThatIsNotUtf8DoesNotLoseTheLaunch) {
  const fs::path odd = directory_ / "dir-\xff\xfe";
  fs::create_directory(odd);
  Copy& first = start_first();
  const std::vector<std::string> args = {ORVANE_DESKTOP_BIN, "--from-odd-dir"};
  Copy& second = launch("second", args, odd);
  expect_forwarded(second);
  EXPECT_TRUE(wait_until([&] { return first.stderr_text().find(single_instance_line(args)) != std::string::npos; }))
      << first.stderr_text();
  expect_clean_exit(first);
}

TEST_F(SecondLaunchTest, StaleSocketFileIsReplacedByTheNextStart) {
  {
    // What a copy that crashed leaves behind: the file, and nobody listening.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, kSocketPath);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
  }
  Copy& first = start_first();
  struct stat status{};
  ASSERT_EQ(::lstat(kSocketPath, &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  const std::vector<std::string> args = {ORVANE_DESKTOP_BIN};
  Copy& second = launch("second", args);
  expect_forwarded(second);
  EXPECT_TRUE(wait_until([&] { return first.stderr_text().find(single_instance_line(args)) != std::string::npos; }))
      << first.stderr_text();
  expect_clean_exit(first);
}

TEST_F(SecondLaunchTest, SenderThatNeverClosesDoesNotBlockTheNextLaunch) {
  Copy& first = start_first();
  const int stuck = connect_to(kSocketPath);
  ASSERT_GE(stuck, 0);
  const std::string half = "/\0\0"s + ORVANE_DESKTOP_BIN + "\0--stuck"s;
  ASSERT_EQ(::send(stuck, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));

  const std::vector<std::string> args = {ORVANE_DESKTOP_BIN, "--after-the-stuck-one"};
  Copy& second = launch("second", args);
  expect_forwarded(second);
  EXPECT_TRUE(wait_until([&] { return first.stderr_text().find(single_instance_line(args)) != std::string::npos; },
                         30s))
      << first.stderr_text();
  ::close(stuck);
  EXPECT_EQ(first.stderr_text().find("--stuck"), std::string::npos) << "the stuck message is dropped";
  expect_clean_exit(first);
}

const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};

// Another user's processes need root to be made here.
class OtherUserTest : public SecondLaunchTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run copies as user nobody";
    SecondLaunchTest::SetUp();
  }
};

TEST_F(OtherUserTest, ConnectionFromAnotherUserIsClosedUnread) {
  Copy& first = start_first();
  ASSERT_EQ(::chmod(kSocketPath, 0666), 0);  // let the other user reach the socket at all
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(90);
    const int fd = connect_to(kSocketPath);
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
  Copy& second = launch("second", args);
  expect_forwarded(second);
  ASSERT_TRUE(wait_until([&] { return first.stderr_text().find(single_instance_line(args)) != std::string::npos; }))
      << first.stderr_text();
  const std::string log = first.stderr_text();
  EXPECT_EQ(count(log, "[single-instance]"), 1u) << log;
  EXPECT_EQ(log.find("intruder"), std::string::npos) << log;
  EXPECT_EQ(first.trace_text().find("FOREIGN"), std::string::npos);
  expect_clean_exit(first);
}

TEST_F(OtherUserTest, CopyOfAnotherUserRunsUnguardedAndLeavesTheSocketAlone) {
  Copy& first = start_first();
  struct stat before{};
  ASSERT_EQ(::lstat(kSocketPath, &before), 0);

  // Its connection fails for lack of permission on the socket file: no forwarding,
  // no listening, its own window.
  Copy& other = launch("other", {ORVANE_DESKTOP_BIN}, {}, kAsNobody);
  ASSERT_TRUE(other.wait_until_ready()) << other.stderr_text();
  other.terminate();
  EXPECT_EQ(other.wait_for_exit(), std::optional<int>(0)) << other.stderr_text();

  struct stat after{};
  ASSERT_EQ(::lstat(kSocketPath, &after), 0) << "the running instance's socket must survive the other's exit";
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(first.stderr_text().find("[single-instance]"), std::string::npos);

  const std::vector<std::string> args = {ORVANE_DESKTOP_BIN, "--still-reachable"};
  Copy& second = launch("second", args);
  expect_forwarded(second);
  EXPECT_TRUE(wait_until([&] { return first.stderr_text().find(single_instance_line(args)) != std::string::npos; }))
      << first.stderr_text();
  expect_clean_exit(first);
}

TEST_F(OtherUserTest, CopyThatFindsAnotherUsersInstanceRunsUnguardedAndKeepsItsSocket) {
  Copy& theirs = launch("theirs", {ORVANE_DESKTOP_BIN}, {}, kAsNobody);
  ASSERT_TRUE(theirs.wait_until_ready()) << theirs.stderr_text();
  struct stat before{};
  ASSERT_EQ(::lstat(kSocketPath, &before), 0);
  ASSERT_EQ(before.st_uid, 65534u);

  // Root may connect to any socket, so only the peer check keeps the link from them.
  Copy& ours = launch("ours", {ORVANE_DESKTOP_BIN, kAuthCallback});
  ASSERT_TRUE(ours.wait_until_ready()) << ours.stderr_text();
  ours.terminate();
  EXPECT_EQ(ours.wait_for_exit(), std::optional<int>(0)) << ours.stderr_text();

  struct stat after{};
  ASSERT_EQ(::lstat(kSocketPath, &after), 0) << "an unguarded copy must not remove a socket it never created";
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(theirs.stderr_text().find("[single-instance]"), std::string::npos) << theirs.stderr_text();

  const std::vector<std::string> args = {ORVANE_DESKTOP_BIN, "--their-next-launch"};
  Copy& next = launch("next", args, {}, kAsNobody);
  expect_forwarded(next);
  EXPECT_TRUE(wait_until([&] { return theirs.stderr_text().find(single_instance_line(args)) != std::string::npos; }))
      << theirs.stderr_text();
  expect_clean_exit(theirs);
}

}  // namespace
