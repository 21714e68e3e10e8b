#pragma once
// Work that may hang or eat memory when it goes wrong (a read of a FIFO or of
// /dev/zero) runs in a child process, so the case fails instead of the whole run.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace window_state_testing {

// Resident bytes of a process, from /proc.
inline std::size_t resident_bytes(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The exit status of `work` run in a child, or nothing when the child was stopped for
// taking longer than `limit` or for growing by more than `memory` bytes.
inline std::optional<int> exit_status_within(const std::function<int()>& work,
                                             std::chrono::milliseconds limit = std::chrono::seconds(20),
                                             std::size_t memory = std::size_t{256} << 20) {
  const std::size_t start = resident_bytes(::getpid());
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) ::_exit(work());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return std::nullopt;
    }
    if (std::chrono::steady_clock::now() > deadline || resident_bytes(child) > start + memory) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace window_state_testing
