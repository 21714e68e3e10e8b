/*
 * Process helpers for stopping and restarting. fatal_stop and exit_process flush the standard
 * streams themselves and end with _Exit. A restart reads this process's arguments from
 * /proc/self/cmdline and its executable from /proc/self/exe, and a bundle.json beside that
 * executable may name another executable to run. start_detached double-forks so that the new
 * process runs in its own session, not as this process's child. A close-on-exec pipe carries back
 * any exec failure.
 */
#include "restart.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include <framework/diagnostic_text.h>
#include <framework/json.h>
#include <framework/process.h>
#include <framework/regular_file.h>
#include <framework/result.h>

extern char** environ;

namespace fw {

void fatal_stop(std::string_view message) {
  std::fflush(stdout);
  const std::string line = one_line(message);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  // _Exit runs no destructors or atexit handlers, which is why both streams are flushed by hand
  // first.
  std::_Exit(kFatalExitCode);
}

void exit_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

std::vector<std::string> process_arguments() {
  // The kernel's copy ends every argument with a zero byte.
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<std::string> arguments;
  // Splits on zero bytes: "app\0-v\0" yields "app" and "-v". A last argument without its zero byte
  // is still kept, and a file that cannot be read gives an empty list.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\0', start);
    arguments.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

const std::filesystem::path& executable_path() {
  // Resolved once and cached; a failed read_symlink leaves an empty path for the rest of the
  // process.
  static const std::filesystem::path path = [] {
    std::error_code failed;
    auto resolved = std::filesystem::read_symlink("/proc/self/exe", failed);
    return failed ? std::filesystem::path() : resolved;
  }();
  return path;
}

namespace {
// A bundle.json is a few lines.
constexpr std::size_t kMaxBundleFileBytes = std::size_t{1} << 20;
}  // namespace

Result<std::string> read_bundle_executable(const std::filesystem::path& directory,
                                           std::optional<std::string_view> identifier) {
  const std::filesystem::path file = directory / "bundle.json";
  const auto text = read_regular_file(file, kMaxBundleFileBytes);
  if (!text) {
    std::error_code ec;
    // Tells a missing file from one that exists but could not be read. symlink_status makes a
    // dangling link count as present.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec)))
      return error("not an application bundle: " + file.string() + " is missing");
    return error("not an application bundle: " + text.error());
  }
  const auto read = parse_json(*text);
  if (!read || !read->is_object())
    return error("not an application bundle: " + file.string() + " is not a JSON object");
  const nlohmann::json& bundle = *read;
  if (identifier) {
    const auto id = bundle.find("identifier");
    // With an identifier given, the bundle must name exactly that one; without it, any bundle is
    // accepted.
    if (id == bundle.end() || !id->is_string() || id->get_ref<const std::string&>() != *identifier)
      return error("not an application bundle of " + std::string(*identifier) + ": " + file.string() +
                   " names another identifier");
  }
  const auto entry = bundle.find("executable");
  const std::string* name =
      entry != bundle.end() && entry->is_string() ? &entry->get_ref<const std::string&>() : nullptr;
  // A name, never a path that leads out of the bundle.
  if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos ||
      name->find('\0') != std::string::npos)
    return error("not an application bundle: " + file.string() + " names no executable");
  return *name;
}

std::filesystem::path restart_executable(const std::filesystem::path& running) {
  const auto name = read_bundle_executable(running.parent_path());
  // Any error falls back to the running executable, so a directory without a usable bundle.json
  // restarts the same file.
  return name ? running.parent_path() / *name : running;
}

Result<> start_detached(const std::filesystem::path& executable, std::vector<std::string> arguments) {
  // Everything the children need is made before fork: after it, only async-signal-safe calls.
  const std::string program = executable.string();
  // argv[0] is always replaced by the executable's path, whatever the caller passed first.
  if (arguments.empty()) arguments.emplace_back();
  arguments[0] = program;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // The grandchild reports a failed exec through this pipe; a successful one closes it.
  int report[2];
  // O_CLOEXEC makes a successful execve close the grandchild's write end, so the parent's read
  // sees end of file and no error.
  if (::pipe2(report, O_CLOEXEC) != 0)
    return error(std::string("unable to start ") + program + ": " + std::strerror(errno));
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int failed = errno;
    ::close(report[0]);
    ::close(report[1]);
    return error("unable to start " + program + ": " + std::strerror(failed));
  }
  if (middle == 0) {
    // A session of its own, then a grandchild that init adopts once this child ends.
    ::close(report[0]);
    ::setsid();
    // The middle child exits right after this fork, so the parent's waitpid returns quickly and
    // the grandchild is never the parent's child to reap.
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::execve(program.c_str(), argv.data(), environ);
      const int failed = errno;
      // The errno of the failed exec goes to the parent as the raw bytes of an int, then the
      // grandchild exits with status 127.
      [[maybe_unused]] const auto written = ::write(report[1], &failed, sizeof failed);
      ::_exit(127);
    }
    // A failed second fork is reported the same way, as an errno through the pipe.
    if (grandchild < 0) {
      const int failed = errno;
      [[maybe_unused]] const auto written = ::write(report[1], &failed, sizeof failed);
    }
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  // Reaps the middle child, retrying when a signal interrupts the wait.
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int failed = 0;
  ssize_t got = 0;
  // Blocks until every write end is closed or written to: the middle child's closes at its _exit,
  // and the grandchild's closes at exec or after it writes an error.
  do {
    got = ::read(report[0], &failed, sizeof failed);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // Only a full int counts as a failure; reading zero bytes means the exec succeeded.
  if (got == static_cast<ssize_t>(sizeof failed))
    return error("unable to start " + program + ": " + std::strerror(failed));
  return {};
}

namespace detail {

void start_again() {
  // The new process gets this process's own arguments, with argv[0] rewritten by start_detached.
  auto started = start_detached(restart_executable(executable_path()), process_arguments());
  if (!started) std::fprintf(stderr, "unable to restart the application: %s\n", one_line(started.error()).c_str());
}

}  // namespace detail
}  // namespace fw
