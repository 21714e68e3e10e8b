// Start-up of the real window against its floor, a bare WebKitGTK program on the same page.
//
// Each launch is timed from just before the process is spawned to the moment its trace file
// gains the "finished main <url>" line (the page's load event), for two pages: the embedded
// offline page (the application URL points where nothing listens) and the application page
// (served here on 127.0.0.1). Shell and floor alternate, one process at a time: the shell
// owns a machine-wide single-instance socket. After the load event, the resident memory of
// the process and all its descendants (the web engine's processes) is summed from /proc.
//
// Usage: bench_window [--rounds N] [--settle-ms M]   (needs an X display in $DISPLAY)

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <orvane/testing/child_process.h>
#include "framework/http/local_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using fw::http::testing::Answer;
using fw::http::testing::LocalServer;
using fw::http::testing::response_text;
using testing_support::ChildProcess;
using testing_support::read_file;

constexpr auto kLoadLimit = 30s;
constexpr auto kExitLimit = 5s;
constexpr std::string_view kOfflinePage = "shell://localhost/offline.html";

// A small application page with a stylesheet and a module script, like a real front page.
constexpr std::string_view kAppPage =
    "<!doctype html><html lang=en><head><meta charset=utf-8><title>Orvane</title>"
    "<link rel=stylesheet href=/app.css><script type=module src=/app.js></script></head>"
    "<body><header><h1>Orvane</h1></header><main id=list></main></body></html>";
constexpr std::string_view kAppStyles =
    "body{margin:0;font-family:system-ui,sans-serif;background:#f7f7f4;color:#26251e}"
    "header{padding:16px 24px;border-bottom:1px solid #e6e5e0}"
    "main{display:grid;grid-template-columns:repeat(auto-fill,minmax(240px,1fr));gap:12px;padding:24px}"
    ".card{padding:16px;background:#fff;border:1px solid #e6e5e0;border-radius:8px}";
constexpr std::string_view kAppScript =
    "const list = document.getElementById('list');\n"
    "for (let i = 0; i < 200; ++i) {\n"
    "  const card = document.createElement('div');\n"
    "  card.className = 'card';\n"
    "  card.textContent = 'Item ' + i;\n"
    "  list.appendChild(card);\n"
    "}\n";

std::string tail(std::string text, std::size_t lines) {
  std::size_t at = text.size();
  while (lines-- > 0 && at > 0) at = text.rfind('\n', at - 1);
  return at == std::string::npos || at == 0 ? text : text.substr(at + 1);
}

// --- processes ---

struct ProcessStat {
  pid_t parent = 0;
  long cpu_ticks = 0;  // user + system time
};

// Every process of the machine, from /proc/<pid>/stat (the name may hold spaces and parentheses).
std::map<pid_t, ProcessStat> process_stats() {
  std::map<pid_t, ProcessStat> stats;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{}) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // Fields after the name: state, parent, ... utime is the 12th, stime the 13th.
    std::vector<long> fields;
    const char* at = stat.data() + close + 1;
    const char* end = stat.data() + stat.size();
    while (at < end && fields.size() < 13) {
      while (at < end && *at == ' ') ++at;
      if (fields.empty()) {  // the state letter
        fields.push_back(0);
        ++at;
        continue;
      }
      long value = 0;
      const auto parsed = std::from_chars(at, end, value);
      if (parsed.ec != std::errc{}) break;
      fields.push_back(value);
      at = parsed.ptr;
    }
    if (fields.size() < 13) continue;
    stats[pid] = {static_cast<pid_t>(fields[1]), fields[11] + fields[12]};
  }
  return stats;
}

std::vector<pid_t> process_tree(pid_t root, const std::map<pid_t, ProcessStat>& stats) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, stat] : stats) children.emplace(stat.parent, pid);
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

std::vector<pid_t> process_tree(pid_t root) { return process_tree(root, process_stats()); }

// VmRSS in kB; 0 for a process that has gone (or a zombie).
long resident_kb(pid_t pid) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("\nVmRSS:");
  if (at == std::string::npos) return 0;
  const char* from = status.data() + at + 7;
  while (*from == ' ' || *from == '\t') ++from;
  long kb = 0;
  std::from_chars(from, status.data() + status.size(), kb);
  return kb;
}

struct Memory {
  double megabytes = 0;
  std::size_t processes = 0;
};

Memory tree_memory(pid_t root) {
  Memory memory;
  for (pid_t pid : process_tree(root)) {
    if (const long kb = resident_kb(pid); kb > 0) {
      memory.megabytes += static_cast<double>(kb) / 1024.0;
      ++memory.processes;
    }
  }
  return memory;
}

// Processor time the process and its descendants have used so far. On a busy machine the
// wall-clock figures stretch with the load; this one stretches much less.
double tree_cpu_milliseconds(pid_t root) {
  const auto stats = process_stats();
  long ticks = 0;
  for (pid_t pid : process_tree(root, stats))
    if (auto found = stats.find(pid); found != stats.end()) ticks += found->second.cpu_ticks;
  return 1000.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Reaps `pid` when it is (or becomes) this driver's child; true once it no longer exists.
bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid || (::kill(pid, 0) != 0 && errno == ESRCH)) return true;
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

// Ends a launch: the process first, then whatever it left behind. This driver is the child
// subreaper, so the web engine's orphaned processes become its children; they end on their
// own once their parent has gone, and are reaped here before the next launch, which then
// starts on a quiet machine.
void stop_tree(std::unique_ptr<ChildProcess> child) {
  child->terminate();
  (void)child->wait(kExitLimit);
  child.reset();  // kills it if it is still there
  const std::vector<pid_t> left = process_tree(::getpid());
  for (std::size_t i = 1; i < left.size(); ++i) {
    if (!gone_within(left[i], kExitLimit)) {
      ::kill(left[i], SIGKILL);
      gone_within(left[i], kExitLimit);
    }
  }
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// --- launches ---

struct Scenario {
  std::string name;
  std::string app_url;  // what the shell is pointed at
  std::string page;     // the page whose load event is timed
};

struct Command {
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // added to the fresh environment
};

Command shell_command(const Scenario& scenario, const fs::path& trace) {
  return {{ORVANE_DESKTOP_BIN}, {"DESKTOP_APP_URL=" + scenario.app_url, "ORVANE_GTK_TRACE=" + trace.string()}};
}

Command floor_command(const Scenario& scenario, const fs::path& trace) {
  return {{WINDOW_FLOOR_BIN, scenario.page, trace.string()}, {}};
}

struct Program {
  std::string name;
  Command (*command)(const Scenario&, const fs::path& trace);
};

struct Launch {
  double milliseconds = 0;      // from spawn to the load event
  double cpu_milliseconds = 0;  // used by the process tree until then
  Memory memory;
};

bool inherited(std::string_view variable) {
  static constexpr std::string_view kDropped[] = {"ORVANE_",     "DESKTOP_APP_URL=", "HOME=",      "XDG_",
                                                  "http_proxy=", "https_proxy=",     "all_proxy=", "no_proxy=",
                                                  "HTTP_PROXY=", "HTTPS_PROXY=",     "ALL_PROXY=", "NO_PROXY="};
  return std::none_of(std::begin(kDropped), std::end(kDropped),
                      [&](std::string_view prefix) { return variable.starts_with(prefix); });
}

// A fresh home and fresh XDG folders for each launch: no state, cache or settings carry over.
std::expected<std::vector<std::string>, std::string> fresh_environment(const fs::path& folder) {
  std::error_code failed;
  for (const char* sub : {"home/.config", "home/.local/share", "home/.cache", "runtime"})
    if (fs::create_directories(folder / sub, failed); failed)
      return std::unexpected("cannot create " + (folder / sub).string() + ": " + failed.message());
  ::chmod((folder / "runtime").c_str(), 0700);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry)
    if (inherited(*entry)) environment.emplace_back(*entry);
  environment.push_back("HOME=" + (folder / "home").string());
  environment.push_back("XDG_CONFIG_HOME=" + (folder / "home/.config").string());
  environment.push_back("XDG_DATA_HOME=" + (folder / "home/.local/share").string());
  environment.push_back("XDG_CACHE_HOME=" + (folder / "home/.cache").string());
  environment.push_back("XDG_RUNTIME_DIR=" + (folder / "runtime").string());
  return environment;
}

class TraceWatch {
 public:
  explicit TraceWatch(const fs::path& file) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    std::ofstream{file};
    if (fd_ >= 0) ::inotify_add_watch(fd_, file.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
  }
  ~TraceWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  TraceWatch(const TraceWatch&) = delete;
  TraceWatch& operator=(const TraceWatch&) = delete;

  // Waits for a change of the file for at most `limit` and drains the notice.
  void wait(std::chrono::milliseconds limit) const {
    pollfd waiting{fd_, POLLIN, 0};
    if (fd_ < 0 || ::poll(&waiting, 1, static_cast<int>(limit.count())) <= 0) return;
    char drained[4096];
    while (::read(fd_, drained, sizeof drained) > 0) {
    }
  }

 private:
  int fd_;
};

std::expected<Launch, std::string> launch(const Program& program, const Scenario& scenario, const fs::path& folder,
                                          std::chrono::milliseconds settle) {
  auto environment = fresh_environment(folder);
  if (!environment) return std::unexpected(environment.error());
  const fs::path trace = folder / "trace.txt";
  const fs::path output = folder / "stderr.txt";
  Command command = program.command(scenario, trace);
  for (auto& variable : command.environment) environment->push_back(std::move(variable));
  const std::string awaited = "finished main " + scenario.page + "\n";

  const TraceWatch watch(trace);
  const auto start = Clock::now();
  auto child = std::make_unique<ChildProcess>(std::move(command.arguments), std::move(*environment), output);
  if (!child->started()) return std::unexpected("cannot start the " + program.name);

  Launch result;
  for (;;) {
    if (read_file(trace).find(awaited) != std::string::npos) {
      result.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      result.cpu_milliseconds = tree_cpu_milliseconds(child->pid());
      break;
    }
    if (const auto status = child->wait(0ms)) {
      stop_tree(std::move(child));
      return std::unexpected(program.name + " ended before the load event (status " + std::to_string(*status) +
                             "; is another copy holding the single-instance socket?)\n" + tail(read_file(output), 10) +
                             "trace:\n" + read_file(trace));
    }
    if (Clock::now() - start > kLoadLimit) {
      stop_tree(std::move(child));
      return std::unexpected(program.name + " did not load " + scenario.page + " within 30 s\ntrace:\n" +
                             read_file(trace) + tail(read_file(output), 10));
    }
    watch.wait(20ms);
  }
  std::this_thread::sleep_for(settle);
  result.memory = tree_memory(child->pid());
  stop_tree(std::move(child));
  return result;
}

// --- a private /tmp ---

// The shell's single-instance socket lives at a fixed path in /tmp, shared by every copy on
// the machine: a copy left running elsewhere would take this run's launches, and this run's
// copies would take theirs. In a mount namespace of its own the driver lays `folder` over
// /tmp (keeping the X server's socket folder), so its launches meet no other copy.
// Must run before any thread starts.
std::expected<void, std::string> lay_private_tmp(const fs::path& folder) {
  if (::unshare(CLONE_NEWNS) != 0) return std::unexpected(std::string("unshare: ") + std::strerror(errno));
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::unexpected(std::string("making mounts private: ") + std::strerror(errno));
  std::error_code failed;
  if (fs::exists("/tmp/.X11-unix", failed)) {
    fs::create_directories(folder / ".X11-unix", failed);
    if (::mount("/tmp/.X11-unix", (folder / ".X11-unix").c_str(), nullptr, MS_BIND, nullptr) != 0)
      return std::unexpected(std::string("binding /tmp/.X11-unix: ") + std::strerror(errno));
  }
  if (::mount(folder.c_str(), "/tmp", nullptr, MS_BIND, nullptr) != 0)
    return std::unexpected(std::string("binding over /tmp: ") + std::strerror(errno));
  return {};
}

// Leaves the files of the run; the namespace's mounts end with the process anyway.
void leave_private_tmp(const fs::path& outside, bool isolated) {
  if (isolated) {
    ::umount2("/tmp", MNT_DETACH);
    ::umount2((outside / "tmp/.X11-unix").c_str(), MNT_DETACH);
  }
  // Never recursively: the X server's socket folder was bound in here. What the launches
  // leave at the top (the shell's socket file) goes entry by entry.
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(outside / "tmp", ignored))
    if (!entry.is_directory(ignored)) fs::remove(entry.path(), ignored);
  fs::remove(outside / "tmp/.X11-unix", ignored);
  fs::remove(outside / "tmp", ignored);
  fs::remove(outside, ignored);
}

// --- the application ---

Answer serve_application(const fw::http::testing::ReceivedRequest& request) {
  const std::vector<fw::http::Header> no_store{{"Cache-Control", "no-store"}};
  if (request.method == "HEAD") return Answer{.bytes = response_text(200, no_store, {}, 0)};
  auto answer = [&](std::string_view type, std::string_view body) {
    auto headers = no_store;
    headers.push_back({"Content-Type", std::string(type)});
    return Answer{.bytes = response_text(200, headers, body)};
  };
  if (request.target == "/") return answer("text/html; charset=utf-8", kAppPage);
  if (request.target == "/app.css") return answer("text/css", kAppStyles);
  if (request.target == "/app.js") return answer("text/javascript", kAppScript);
  return Answer{.bytes = response_text(404, no_store, "not found")};
}

// --- rounds and figures ---

struct Options {
  int rounds = 10;
  int settle_ms = 1000;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; i += 2) {
    const std::string_view name = argv[i];
    int* into = name == "--rounds" ? &options.rounds : name == "--settle-ms" ? &options.settle_ms : nullptr;
    if (!into || i + 1 >= argc) return std::nullopt;
    const std::string_view text = argv[i + 1];
    auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), *into);
    if (failed != std::errc{} || end != text.data() + text.size() || *into < 0) return std::nullopt;
  }
  if (options.rounds == 0) return std::nullopt;
  return options;
}

struct Samples {
  std::vector<double> milliseconds, cpu_milliseconds, megabytes;
  std::size_t processes = 0;
};

// samples[scenario][program], without the warm-up round.
using SampleTable = std::vector<std::vector<Samples>>;

std::expected<SampleTable, std::string> run_rounds(const std::vector<Scenario>& scenarios,
                                                   const std::vector<Program>& programs, const Options& options,
                                                   const fs::path& work) {
  SampleTable samples(scenarios.size(), std::vector<Samples>(programs.size()));
  int launches = 0;
  for (int round = -1; round < options.rounds; ++round) {
    for (std::size_t s = 0; s < scenarios.size(); ++s) {
      for (std::size_t k = 0; k < programs.size(); ++k) {
        // Alternate which program goes first, so neither always inherits the other's warm caches.
        const std::size_t p = (round & 1) ? programs.size() - 1 - k : k;
        const fs::path folder = work / ("launch-" + std::to_string(++launches));
        auto result = launch(programs[p], scenarios[s], folder, std::chrono::milliseconds(options.settle_ms));
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        if (!result) return std::unexpected(scenarios[s].name + ", " + programs[p].name + ": " + result.error());
        if (round < 0) continue;
        auto& into = samples[s][p];
        into.milliseconds.push_back(result->milliseconds);
        into.cpu_milliseconds.push_back(result->cpu_milliseconds);
        into.megabytes.push_back(result->memory.megabytes);
        into.processes = std::max(into.processes, result->memory.processes);
      }
    }
    if (round >= 0) std::fprintf(stderr, "round %d of %d done\n", round + 1, options.rounds);
  }
  return samples;
}

struct Summary {
  double min = 0, median = 0, max = 0;
};

Summary summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0) return {};
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back()};
}

struct Figure {
  const char* heading;
  const char* unit;
  std::vector<double> Samples::*values;
  bool with_processes = false;
};

constexpr Figure kFigures[] = {
    {"until the load event", "ms from process start", &Samples::milliseconds},
    {"processor time until then", "ms, process and descendants", &Samples::cpu_milliseconds},
    {"resident memory after load", "MB, process and descendants", &Samples::megabytes, true},
};

void print_figures(const std::vector<Scenario>& scenarios, const std::vector<Program>& programs,
                   const SampleTable& samples) {
  for (const Figure& figure : kFigures) {
    std::printf("\n%s (%s)\n%-30s %-6s %9s %9s %9s\n", figure.heading, figure.unit, "", "", "min", "median", "max");
    for (std::size_t s = 0; s < scenarios.size(); ++s) {
      std::vector<Summary> summaries;
      for (std::size_t p = 0; p < programs.size(); ++p) {
        const Summary& summary = summaries.emplace_back(summarise(samples[s][p].*figure.values));
        std::printf("%-30s %-6s %9.1f %9.1f %9.1f", p == 0 ? scenarios[s].name.c_str() : "", programs[p].name.c_str(),
                    summary.min, summary.median, summary.max);
        if (figure.with_processes) std::printf("   in %zu processes", samples[s][p].processes);
        std::printf("\n");
      }
      // Shell and floor of one round ran back to back, under about the same load: the median
      // of those pairs drifts less with the machine's load than the ratio of the medians.
      const auto& shell = samples[s][0].*figure.values;
      const auto& floor = samples[s][1].*figure.values;
      std::vector<double> paired;
      for (std::size_t i = 0; i < shell.size() && i < floor.size(); ++i) paired.push_back(shell[i] / floor[i]);
      std::printf("%-30s %-6s %8.2fx %8.2fx            shell / floor (%.2fx median of rounds)\n", "", "ratio",
                  summaries[0].min / summaries[1].min, summaries[0].median / summaries[1].median,
                  summarise(paired).median);
    }
  }
  std::printf("\naim: the shell within 1.15x of the floor until the load event\n");
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fputs("usage: bench_window [--rounds N (1 or more)] [--settle-ms M]\n", stderr);
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fputs(
        "bench_window: DISPLAY is not set; start an X server (for example `Xvfb :99 &`) and run with "
        "DISPLAY=:99\n",
        stderr);
    return 2;
  }
  char pattern[] = "/tmp/orvane-window-bench-XXXXXX";
  if (!::mkdtemp(pattern)) {
    std::perror("bench_window: mkdtemp");
    return 1;
  }
  const fs::path outside = pattern;
  std::error_code ignored;
  fs::create_directories(outside / "tmp", ignored);
  fs::permissions(outside / "tmp", fs::perms::all | fs::perms::sticky_bit, ignored);
  const auto isolated = lay_private_tmp(outside / "tmp");
  if (!isolated)
    std::fprintf(stderr,
                 "bench_window: no private /tmp (%s); a copy of the shell running elsewhere will disturb "
                 "this run\n",
                 isolated.error().c_str());
  // Orphaned web-engine processes come back to this driver, to be reaped between launches.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  auto server = LocalServer::start(serve_application);
  if (!server) {
    std::fprintf(stderr, "bench_window: cannot start the local server: %s\n", server.error().c_str());
    leave_private_tmp(outside, isolated.has_value());
    return 1;
  }
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(fw::http::testing::unused_port()) + "/";
  const std::vector<Scenario> scenarios = {
      {"offline page", unreachable, std::string(kOfflinePage)},
      {"application page", (*server)->url("/"), (*server)->url("/")},
  };
  const std::vector<Program> programs = {{"shell", shell_command}, {"floor", floor_command}};

  std::printf("window start-up on DISPLAY=%s: %d rounds after one warm-up, memory %d ms after the load event\n",
              display, options->rounds, options->settle_ms);
  const auto samples = run_rounds(scenarios, programs, *options, isolated ? fs::path("/tmp") : outside / "tmp");
  leave_private_tmp(outside, isolated.has_value());
  if (!samples) {
    std::fprintf(stderr, "bench_window: %s\n", samples.error().c_str());
    return 1;
  }
  print_figures(scenarios, programs, *samples);
  return 0;
}
