// Start-up of the real window against its floor, a bare WebKitGTK program on the same page,
// and against a browser's app window (Chromium's --app), the user's alternative; and the
// shell once more with a saved window-state file ("restored"), against its own run without one.
//
// Each launch is timed from just before the process is spawned to the application page's
// first request at the local server (served here on 127.0.0.1), and, for the two WebKitGTK
// programs, to the moment their trace file gains the "finished main <url>" line (the page's
// load event). A settle time after the first request, the proportional set size of the
// process and all its descendants (the web engine's or the browser's processes) is summed
// from /proc/<pid>/smaps_rollup. Every program runs with the web engine's defaults and, for
// the two WebKitGTK programs, again with WEBKIT_DISABLE_COMPOSITING_MODE=1 and with it set to
// 0 (compositing on: the engine's default, which the shell otherwise turns off on a machine
// without a GPU). The programs
// take turns, one process at a time (the shell owns a machine-wide single-instance socket),
// in an order that alternates between rounds.
//
// Usage: bench_window [--rounds N] [--settle-ms M]   (needs an X display in $DISPLAY;
//        Chromium from $CHROMIUM or `chromium` on the PATH, left out when absent)

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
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

// The proportional set size in kB (shared pages split among the processes that map them,
// so the sum over a tree counts the web engine's libraries once); 0 for a process that has
// gone (or a zombie).
long proportional_kb(pid_t pid) {
  const std::string rollup = read_file("/proc/" + std::to_string(pid) + "/smaps_rollup");
  const std::size_t at = rollup.find("\nPss:");
  if (at == std::string::npos) return 0;
  const char* from = rollup.data() + at + 5;
  while (*from == ' ' || *from == '\t') ++from;
  long kb = 0;
  std::from_chars(from, rollup.data() + rollup.size(), kb);
  return kb;
}

struct Memory {
  double megabytes = 0;
  std::size_t processes = 0;
};

Memory tree_memory(pid_t root) {
  Memory memory;
  for (pid_t pid : process_tree(root)) {
    if (const long kb = proportional_kb(pid); kb > 0) {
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

// A way of running the web engines: their defaults, or with WebKitGTK's compositing off.
struct Scenario {
  std::string name;
  std::vector<std::string> environment;  // added to every launch
  bool webkit_only = false;              // only the WebKitGTK programs read it
};

struct Command {
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // added to the fresh environment
};

Command shell_command(const std::string& page, const fs::path&, const fs::path& trace) {
  return {{ORVANE_DESKTOP_BIN}, {"DESKTOP_APP_URL=" + page, "ORVANE_GTK_TRACE=" + trace.string()}};
}

// The shell at its next start: a window-state file as a run that moved and resized the
// window leaves it, so the launch reads it and applies it to the new window.
Command restored_shell_command(const std::string& page, const fs::path& folder, const fs::path& trace) {
  const fs::path state = folder / "home/.config/com.orvane.desktop/.window-state.json";
  std::error_code ignored;
  fs::create_directories(state.parent_path(), ignored);
  std::ofstream(state) << R"({"main":{"width":1200,"height":760,"x":200,"y":120,"prev_x":0,"prev_y":0,)"
                          R"("maximized":false,"visible":true,"decorated":true,"fullscreen":false}})";
  return shell_command(page, folder, trace);
}

Command floor_command(const std::string& page, const fs::path&, const fs::path& trace) {
  return {{WINDOW_FLOOR_BIN, page, trace.string()}, {}};
}

// $CHROMIUM, else `chromium` on the PATH; empty when there is none.
std::string chromium_program() {
  if (const char* chosen = std::getenv("CHROMIUM"); chosen && *chosen) return chosen;
  const char* path = std::getenv("PATH");
  std::string_view folders = path ? path : "";
  while (!folders.empty()) {
    const std::size_t colon = folders.find(':');
    const fs::path candidate = fs::path(std::string(folders.substr(0, colon))) / "chromium";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    folders = colon == std::string_view::npos ? std::string_view{} : folders.substr(colon + 1);
  }
  return {};
}

// The app window as a user would open it, with a profile of its own. The machine's network
// is closed and the run is unattended: no sandbox (the driver runs as root), no GPU, and none
// of the browser's own background traffic.
Command chromium_command(const std::string& page, const fs::path& folder, const fs::path&) {
  return {{chromium_program(), "--app=" + page, "--user-data-dir=" + (folder / "chromium-profile").string(),
           "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--window-size=1280,800"},
          {}};
}

struct Program {
  std::string name;
  Command (*command)(const std::string& page, const fs::path& folder, const fs::path& trace);
  bool webkit = true;  // a WebKitGTK program: writes the load event to its trace
};

struct Launch {
  double first_request_ms = 0;  // from spawn to the application page's first request
  double load_event_ms = 0;     // from spawn to the load event (WebKitGTK programs)
  double cpu_milliseconds = 0;  // used by the process tree until the first request
  Memory memory;
};

// When the application page was first asked for in the current launch.
class FirstRequest {
 public:
  void arm() {
    std::lock_guard lock(mutex_);
    seen_.reset();
  }
  void note() {
    std::lock_guard lock(mutex_);
    if (!seen_) seen_ = Clock::now();
    seen_changed_.notify_all();
  }
  std::optional<Clock::time_point> wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    seen_changed_.wait_for(lock, limit, [&] { return seen_.has_value(); });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable seen_changed_;
  std::optional<Clock::time_point> seen_;
};

FirstRequest& first_request() {
  static FirstRequest instance;
  return instance;
}

bool inherited(std::string_view variable) {
  static constexpr std::string_view kDropped[] = {
      "ORVANE_",   "DESKTOP_APP_URL=", "HOME=",        "XDG_",       "http_proxy=", "https_proxy=", "all_proxy=",
      "no_proxy=", "HTTP_PROXY=",      "HTTPS_PROXY=", "ALL_PROXY=", "NO_PROXY=",   "WEBKIT_"};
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

std::expected<Launch, std::string> launch(const Program& program, const Scenario& scenario, const std::string& page,
                                          const fs::path& folder, std::chrono::milliseconds settle) {
  auto environment = fresh_environment(folder);
  if (!environment) return std::unexpected(environment.error());
  const fs::path trace = folder / "trace.txt";
  const fs::path output = folder / "stderr.txt";
  Command command = program.command(page, folder, trace);
  for (auto& variable : command.environment) environment->push_back(std::move(variable));
  for (const auto& variable : scenario.environment) environment->push_back(variable);
  const std::string awaited = "finished main " + page + "\n";

  std::ofstream{trace};
  first_request().arm();
  const auto start = Clock::now();
  auto child = std::make_unique<ChildProcess>(std::move(command.arguments), std::move(*environment), output);
  if (!child->started()) return std::unexpected("cannot start the " + program.name);
  auto since_start = [&](Clock::time_point at) {
    return std::chrono::duration<double, std::milli>(at - start).count();
  };

  Launch result;
  std::optional<Clock::time_point> requested;
  bool loaded = !program.webkit;
  while (!requested || !loaded) {
    if (!requested) {
      requested = first_request().wait(2ms);
      if (requested) {
        result.first_request_ms = since_start(*requested);
        result.cpu_milliseconds = tree_cpu_milliseconds(child->pid());
      }
    } else {
      std::this_thread::sleep_for(2ms);
    }
    if (!loaded && read_file(trace).find(awaited) != std::string::npos) {
      loaded = true;
      result.load_event_ms = since_start(Clock::now());
    }
    if (const auto status = child->wait(0ms)) {
      stop_tree(std::move(child));
      return std::unexpected(program.name + " ended before the page loaded (status " + std::to_string(*status) +
                             "; is another copy holding the single-instance socket?)\n" + tail(read_file(output), 10) +
                             "trace:\n" + read_file(trace));
    }
    if (Clock::now() - start > kLoadLimit) {
      stop_tree(std::move(child));
      return std::unexpected(program.name + " did not load " + page + " within 30 s\ntrace:\n" + read_file(trace) +
                             tail(read_file(output), 10));
    }
  }
  std::this_thread::sleep_until(*requested + settle);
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
  if (request.target == "/") {
    first_request().note();
    return answer("text/html; charset=utf-8", kAppPage);
  }
  if (request.target == "/app.css") return answer("text/css", kAppStyles);
  if (request.target == "/app.js") return answer("text/javascript", kAppScript);
  return Answer{.bytes = response_text(404, no_store, "not found")};
}

// --- rounds and figures ---

struct Options {
  int rounds = 10;
  int settle_ms = 3000;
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
  std::vector<double> first_request_ms, load_event_ms, cpu_milliseconds, megabytes;
  std::size_t processes = 0;
};

// samples[scenario][program], without the warm-up round; empty for a program the scenario
// does not apply to.
using SampleTable = std::vector<std::vector<Samples>>;

bool applies(const Scenario& scenario, const Program& program) { return program.webkit || !scenario.webkit_only; }

std::expected<SampleTable, std::string> run_rounds(const std::vector<Scenario>& scenarios,
                                                   const std::vector<Program>& programs, const std::string& page,
                                                   const Options& options, const fs::path& work) {
  SampleTable samples(scenarios.size(), std::vector<Samples>(programs.size()));
  int launches = 0;
  for (int round = -1; round < options.rounds; ++round) {
    for (std::size_t s = 0; s < scenarios.size(); ++s) {
      for (std::size_t k = 0; k < programs.size(); ++k) {
        // Alternate the order, so no program always inherits another's warm caches.
        const std::size_t p = (round & 1) ? programs.size() - 1 - k : k;
        if (!applies(scenarios[s], programs[p])) continue;
        const fs::path folder = work / ("launch-" + std::to_string(++launches));
        auto result = launch(programs[p], scenarios[s], page, folder, std::chrono::milliseconds(options.settle_ms));
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        if (!result) return std::unexpected(scenarios[s].name + ", " + programs[p].name + ": " + result.error());
        if (round < 0) continue;
        auto& into = samples[s][p];
        into.first_request_ms.push_back(result->first_request_ms);
        if (programs[p].webkit) into.load_event_ms.push_back(result->load_event_ms);
        into.cpu_milliseconds.push_back(result->cpu_milliseconds);
        into.megabytes.push_back(result->memory.megabytes);
        into.processes = std::max(into.processes, result->memory.processes);
      }
    }
    if (round >= 0) std::fprintf(stderr, "round %d of %d done\n", round + 1, options.rounds);
  }
  return samples;
}

// The machine's 1, 5 and 15 minute load averages.
std::string load_average() {
  std::istringstream fields(read_file("/proc/loadavg"));
  std::string one, five, fifteen;
  fields >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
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
    {"until the first request", "ms from process start", &Samples::first_request_ms},
    {"until the load event", "ms from process start", &Samples::load_event_ms},
    {"processor time until the first request", "ms, process and descendants", &Samples::cpu_milliseconds},
    {"proportional set size after the first request", "MB, process and descendants", &Samples::megabytes, true},
};

// The shell's figure against another program's of the same scenario: the ratio of the
// medians, and the median of the ratios of one round (programs of one round ran back to
// back, under about the same load, so that figure drifts less with the machine's load).
void print_ratio(const char* against, const std::vector<double>& shell, const std::vector<double>& other,
                 const char* over = "shell") {
  if (shell.empty() || other.empty()) return;
  std::vector<double> paired;
  for (std::size_t i = 0; i < shell.size() && i < other.size(); ++i) paired.push_back(shell[i] / other[i]);
  std::printf("%-18s %-9s %8.2fx %8.2fx            %s / %s (%.2fx median of rounds)\n", "", "ratio",
              summarise(shell).min / summarise(other).min, summarise(shell).median / summarise(other).median, over,
              against, summarise(paired).median);
}

void print_figures(const std::vector<Scenario>& scenarios, const std::vector<Program>& programs,
                   const SampleTable& samples) {
  for (const Figure& figure : kFigures) {
    std::printf("\n%s (%s)\n%-18s %-9s %9s %9s %9s\n", figure.heading, figure.unit, "", "", "min", "median", "max");
    for (std::size_t s = 0; s < scenarios.size(); ++s) {
      bool first = true;
      for (std::size_t p = 0; p < programs.size(); ++p) {
        const auto& values = samples[s][p].*figure.values;
        if (values.empty()) continue;
        const Summary summary = summarise(values);
        std::printf("%-18s %-9s %9.1f %9.1f %9.1f", first ? scenarios[s].name.c_str() : "", programs[p].name.c_str(),
                    summary.min, summary.median, summary.max);
        first = false;
        if (figure.with_processes) std::printf("   in %zu processes", samples[s][p].processes);
        std::printf("\n");
      }
      // programs: shell, floor, then Chromium when present, and the restored shell last.
      print_ratio("floor", samples[s][0].*figure.values, samples[s][1].*figure.values);
      print_ratio("shell", samples[s].back().*figure.values, samples[s][0].*figure.values, "restored");
      if (programs.size() > 3) {
        print_ratio("chromium", samples[s][0].*figure.values, samples[0][2].*figure.values);
        if (s > 0) print_ratio("default floor", samples[s][0].*figure.values, samples[0][1].*figure.values);
      }
    }
  }
  std::printf(
      "\naims: until the first request, the shell within 1.02x of the floor in each mode, at most 0.85x of the "
      "default floor and 0.8x of chromium; memory at most 0.6x of chromium's; the restored shell within 1.02x of the "
      "shell\n");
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
  const std::vector<Scenario> scenarios = {
      {"default", {}, false},
      {"compositing off", {"WEBKIT_DISABLE_COMPOSITING_MODE=1"}, true},
      // The web engine's own default, which the shell keeps when the variable is set.
      {"compositing on", {"WEBKIT_DISABLE_COMPOSITING_MODE=0"}, true},
  };
  std::vector<Program> programs = {{"shell", shell_command, true}, {"floor", floor_command, true}};
  if (!chromium_program().empty()) {
    programs.push_back({"chromium", chromium_command, false});
  } else {
    std::fputs("bench_window: no chromium (set CHROMIUM or put it on the PATH); measuring without it\n", stderr);
  }
  programs.push_back({"restored", restored_shell_command, true});

  std::printf("window start-up on DISPLAY=%s: %d rounds after one warm-up, memory %d ms after the first request\n",
              display, options->rounds, options->settle_ms);
  const std::string load_before = load_average();
  const auto samples =
      run_rounds(scenarios, programs, (*server)->url("/"), *options, isolated ? fs::path("/tmp") : outside / "tmp");
  leave_private_tmp(outside, isolated.has_value());
  if (!samples) {
    std::fprintf(stderr, "bench_window: %s\n", samples.error().c_str());
    return 1;
  }
  print_figures(scenarios, programs, *samples);
  // The machine's load, which stretches every figure: before and after the rounds.
  std::printf("load average (1, 5, 15 min): %s before the rounds, %s after\n", load_before.c_str(),
              load_average().c_str());
  return 0;
}
