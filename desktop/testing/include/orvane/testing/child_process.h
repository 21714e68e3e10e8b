#pragma once
// Runs the built executable as a child process with a chosen environment, its
// standard error in a file.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class ChildProcess {
 public:
  // Starts `argv` (argument 0 is the program) with exactly `environment`.
  ChildProcess(std::vector<std::string> argv, std::vector<std::string> environment, std::filesystem::path stderr_file);
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The exit status once the child has ended within `limit`; nothing while it runs.
  std::optional<int> wait(std::chrono::milliseconds limit);
  void terminate();  // SIGTERM
  std::string standard_error() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path stderr_file_;
};

// This process's environment without the variables the shell reads, plus `extra`
// ("NAME=value" entries, which replace the inherited ones of the same names).
std::vector<std::string> clean_environment(const std::vector<std::string>& extra);

std::string read_file(const std::filesystem::path& path);

}  // namespace testing_support
