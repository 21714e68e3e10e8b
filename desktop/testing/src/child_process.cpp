/*
 * Starts a child with posix_spawn and tracks it by pid, with standard input and output on
 * /dev/null and standard error truncated into a file. wait polls without blocking and caches the
 * status once the child is reaped; terminate and the destructor check that cache, so a reaped pid
 * is not signalled again. clean_environment builds the child's environment from this process's,
 * dropping the shell's variables and any name that extra sets.
 */
#include <orvane/testing/child_process.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace testing_support {

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> environment,
                           std::filesystem::path stderr_file)
    : stderr_file_(std::move(stderr_file)) {
  // The char* arrays point into the argv and environment strings, which stay alive until
  // posix_spawn has started the child.
  std::vector<char*> args, env;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : environment) env.push_back(e.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // args[0] is used as a path and is not searched in PATH, because this is posix_spawn rather than
  // posix_spawnp.
  if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      // A death by signal is reported shell-style as 128 plus the signal number: SIGKILL (9) gives
      // 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ChildProcess::terminate() {
  if (pid_ > 0 && !status_) ::kill(pid_, SIGTERM);
}

std::string ChildProcess::standard_error() const { return read_file(stderr_file_); }

std::vector<std::string> clean_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> result;
  // A variable that `extra` sets is not inherited: the child would read the first of the two.
  const auto set_by_extra = [&](std::string_view text) {
    // The name keeps its '=', so an inherited PATH=... is dropped only by an extra entry starting
    // with PATH=, not by one starting with PATHS=.
    const std::string_view name = text.substr(0, text.find('=') + 1);
    return std::ranges::any_of(extra, [&](const std::string& wanted) { return wanted.starts_with(name); });
  };
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("ORVANE_") || text.starts_with("DESKTOP_APP_URL=") || set_by_extra(text)) continue;
    result.emplace_back(text);
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace testing_support
