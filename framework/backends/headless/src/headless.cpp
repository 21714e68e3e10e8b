/*
 * Implements the in-memory display backend. One State, shared through a shared_ptr, holds a
 * mutex-guarded task queue, every window's record and hooks, the trace and the test's settings.
 * run drains the queue on its calling thread until it reaches the marker that request_quit
 * appends, then stops accepting tasks and drops the rest; post runs at once on that thread and
 * queues from any other. Each injection queues a lambda holding State only weakly, so a task that
 * outlives the backend does nothing. Framework hooks are copied out under the lock and called
 * after it is released, because they call back into the backend.
 */
#include <framework/backends/headless.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include <framework/json.h>
#include <framework/page_protocol.h>

namespace fw::headless {

namespace {

// One trace line: the action, then its fields; control bytes and "\" are escaped so
// that every action stays on one line. Bytes, not code points, as "\xhh": tests compare a
// field with the exact bytes a page or a window was given.
std::string trace_line(std::string_view action, std::string_view label, std::string_view detail = {}) {
  // Example: action "navigate", label "main", detail "a<TAB>b" gives `navigate main a\x09b`; a
  // backslash is doubled so a literal backslash cannot be mistaken for the start of an escape.
  std::string line(action);
  for (std::string_view field : {label, detail}) {
    // An empty field is left out entirely, spaces included, so an empty label and a missing one
    // give the same line.
    if (field.empty()) continue;
    line += ' ';
    for (const char c : field) {
      // Read as unsigned so bytes 0x80 and above, such as UTF-8 continuation bytes, are copied
      // through instead of being taken as negative and escaped.
      const auto byte = static_cast<unsigned char>(c);
      if (c == '\\') {
        line += "\\\\";
      } else if (byte < 0x20 || byte == 0x7f) {
        // Only bytes below 0x20 or 0x7f reach here, so "\x" plus two hex digits and the terminator
        // fit in the eight bytes.
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
        line += escaped;
      } else {
        line += c;
      }
    }
  }
  return line;
}

// The write end of the signal pipe; the handler may touch nothing else.
std::atomic<int> signal_pipe_write{-1};

// Writes one byte to the pipe and nothing more, since POSIX allows only a few calls such as write
// inside a handler. The reader thread started by the constructor turns each byte into a close-all
// task on the loop. With no pipe set up (fd -1) the signal is ignored.
extern "C" void on_termination_signal(int) noexcept {
  const int fd = signal_pipe_write.load();
  if (fd >= 0) {
    const char byte = 1;
    // The result is discarded; a handler has no way to report a failed write.
    [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
  }
}

// Shared error for every per-window call whose label matches no open window; the label of a closed
// window counts as unknown too.
std::unexpected<std::string> no_window(std::string_view label) {
  return std::unexpected("no window labelled \"" + std::string(label) + "\"");
}

// A window as the backend keeps it: the record tests read, the framework's hooks, and the token
// the page API would send, which post_message puts into injected calls. destroy_window clears the
// hooks but keeps the entry.
struct LiveWindow {
  WindowRecord record;
  WebViewHooks hooks;
  std::string page_token;
};

// The answer of one injected message: the reply envelope, read back. Released
// unanswered, it tells the test so instead of breaking its promise.
struct InjectedReply {
  std::promise<PageCallAnswer> answer;
  bool answered = false;

  // False when the call had its answer already.
  bool deliver(const std::string& envelope) {
    // exchange marks the reply answered and returns the old flag, so the second and later
    // deliveries return false without touching the promise, which can be set only once.
    if (std::exchange(answered, true)) return false;
    // An envelope that is not a JSON object with a boolean resolved field becomes a rejection
    // whose value quotes the raw envelope, so the test sees what was sent instead of an exception.
    auto read = parse_json(envelope);
    if (!read || !read->is_object() || !read->contains(kReplyResolvedKey) || !(*read)[kReplyResolvedKey].is_boolean())
      answer.set_value(PageCallAnswer{false, "malformed reply envelope: " + envelope});
    else
      answer.set_value(PageCallAnswer{(*read)[kReplyResolvedKey].get<bool>(), std::move((*read)[kReplyValueKey])});
    return true;
  }
  // Runs when the last copy of the reply callback is destroyed, for instance when the message
  // reached no hook or the loop dropped the task; the call then resolves as rejected, so a waiting
  // future never hangs or gets broken_promise.
  ~InjectedReply() {
    if (!answered) answer.set_value(PageCallAnswer{false, kUnansweredRejection});
  }
};

}  // namespace

// Everything the backend shares with its queued tasks and the signal thread; those hold it only
// weakly, so it lives as long as the backend object. Fields other than the atomic main_thread are
// read and written under mutex.
struct HeadlessBackend::State {
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  // Starts as the constructing thread and is reset by run, so before run the constructing thread
  // counts as the main thread.
  std::atomic<std::thread::id> main_thread{std::this_thread::get_id()};
  // quit_requested lets only the first request queue a marker; quitting turns true only when the
  // loop runs that marker, so tasks queued before quit still run.
  bool quit_requested = false;
  bool quitting = false;  // set by the quit marker when the loop reaches it
  // Cleared when run ends: enqueue then refuses every task.
  bool accepting = true;
  int exit_code = 0;

  // find_open matches only open entries, so a label can be reused once its window closes while the
  // old record stays visible through windows().
  std::vector<LiveWindow> windows;  // in creation order; closed ones stay as records
  std::vector<std::string> opened_texts;
  std::vector<std::string> actions;
  std::optional<std::string> window_creation_error;
  std::optional<std::string> opener_error;
  std::function<void(std::vector<std::string>)> urls_opened;
  DialogResponder dialog_responder;
  std::vector<AskedDialog> asked_dialogs;
  // Kept after that window closes; show_message_dialog checks it against the open windows before
  // using it.
  std::string focused_label;  // the window that last took focus
  std::ofstream trace;
  std::vector<Monitor> monitors;
  PhysicalPosition new_window_position;
  bool positions_available = true;

  bool on_main() const { return std::this_thread::get_id() == main_thread.load(); }

  // Caller holds `mutex`.
  LiveWindow* find_open(std::string_view label) {
    for (auto& window : windows)
      if (window.record.open && window.record.label == label) return &window;
    return nullptr;
  }

  // Caller holds `mutex`.
  void record(std::string line) {
    if (trace.is_open()) {
      trace << line << '\n';
      trace.flush();
    }
    actions.push_back(std::move(line));
  }

  // Callable from any thread. Returns false once run has ended, letting callers settle their
  // promises themselves; the notify comes after unlocking so the woken loop can take the mutex at
  // once.
  bool enqueue(std::function<void()> task) {
    {
      std::lock_guard lock(mutex);
      if (!accepting) return false;
      queue.push_back(std::move(task));
    }
    wake.notify_one();
    return true;
  }

  // The framework decides; a load that goes ahead becomes the page. Main thread.
  bool load(std::string_view label, std::string_view target) {
    // Hooks are copied under the lock and called without it: decide_navigation and the load hooks
    // may call back into the backend, which would deadlock on the non-recursive mutex.
    std::function<bool(std::string_view)> decide;
    std::function<void()> started, finished;
    {
      std::lock_guard lock(mutex);
      LiveWindow* window = find_open(label);
      if (!window) return false;
      decide = window->hooks.decide_navigation;
      started = window->hooks.page_load_started;
      finished = window->hooks.page_load_finished;
    }
    // Without a decide hook every navigation goes ahead. Example: if decide returns false for X, X
    // is appended to refused, no load hook runs and load returns false.
    const bool proceed = !decide || decide(target);
    {
      std::lock_guard lock(mutex);
      // Looked up again because the decision ran unlocked and may have closed the window; then
      // nothing is recorded, but the decision is still returned and the load hooks copied earlier
      // still run.
      if (LiveWindow* window = find_open(label))
        (proceed ? window->record.history : window->record.refused).emplace_back(target);
    }
    // A load that goes ahead finishes at once.
    if (proceed && started) started();
    if (proceed && finished) finished();
    return proceed;
  }

  // Shared path for state changes the framework is not told about: appends `name` to operations,
  // traces `action`, then applies the edit, all in one locked section. Example: set_decorations(l,
  // true) stores "set-decorations true" but traces only "set-decorations l".
  Result<> operation(std::string_view label, std::string_view name, std::string_view action,
                     const std::function<void(WindowRecord&)>& apply = {}) {
    std::lock_guard lock(mutex);
    LiveWindow* window = find_open(label);
    if (!window) return no_window(label);
    window->record.operations.emplace_back(name);
    record(trace_line(action, label));
    if (apply) apply(window->record);
    return {};
  }

  // Edits a window's record, then reports a changed position and size to the
  // framework, outside the lock: its handlers ask the backend again.
  Result<> change_window(std::string_view label, const std::function<void(WindowRecord&)>& change,
                         std::string_view operation_name = {}) {
    PhysicalSize size_before, size_after;
    PhysicalPosition position_before, position_after;
    std::function<void(PhysicalSize)> resized;
    std::function<void(PhysicalPosition)> moved;
    {
      std::lock_guard lock(mutex);
      LiveWindow* window = find_open(label);
      if (!window) return no_window(label);
      if (!operation_name.empty()) {
        window->record.operations.emplace_back(operation_name);
        record(trace_line(operation_name, label));
      }
      size_before = window->record.size;
      position_before = window->record.position;
      change(window->record);
      size_after = window->record.size;
      position_after = window->record.position;
      resized = window->hooks.resized;
      moved = window->hooks.moved;
      // On a positionless display the record still takes the new position, but the framework hears
      // of no move.
      if (!positions_available) position_after = position_before;
    }
    // A move is reported before a resize, each only when its value really changed; maximising an
    // already maximised window is recorded and traced but reports nothing.
    if (position_after != position_before && moved) moved(position_after);
    if (size_after != size_before && resized) resized(size_after);
    return {};
  }

  // The monitor holding the window's corner, else the first. Caller holds `mutex`.
  std::optional<Monitor> monitor_of(const WindowRecord& window) const {
    // Half-open bounds: a monitor at x 0 with width 1920 holds corners x 0 to 1919, and a corner
    // at 1920 belongs to a monitor starting there.
    for (const Monitor& monitor : monitors)
      if (window.position.x >= monitor.position.x &&
          window.position.x - monitor.position.x < static_cast<std::int64_t>(monitor.size.width) &&
          window.position.y >= monitor.position.y &&
          window.position.y - monitor.position.y < static_cast<std::int64_t>(monitor.size.height))
        return monitor;
    // With no monitors there is nothing to fall back on, so maximize sets its flag but leaves size
    // and position alone.
    if (monitors.empty()) return std::nullopt;
    return monitors.front();
  }

  // The loop ends when it reaches this request: work queued before it still runs.
  void request_quit(int code) {
    {
      std::lock_guard lock(mutex);
      // Only the first request counts: a later quit(code) neither queues a second marker nor
      // changes the exit code.
      if (quit_requested) return;
      quit_requested = true;
      queue.push_back([this, code] {
        std::lock_guard inner(mutex);
        quitting = true;
        exit_code = code;
      });
    }
    wake.notify_one();
  }

  // Asks each open window to close through its close_requested hook, called unlocked because the
  // framework answers by calling back into the backend; when no open window has such a hook, the
  // loop is asked to end with code 0 instead.
  void close_all_windows() {
    std::vector<std::function<void()>> requests;
    {
      std::lock_guard lock(mutex);
      for (auto& window : windows)
        if (window.record.open && window.hooks.close_requested) requests.push_back(window.hooks.close_requested);
    }
    if (requests.empty()) {
      request_quit(0);
      return;
    }
    for (auto& request : requests) request();
  }
};

// Copies the display options into State and opens the trace file in append mode, keeping lines
// already in it. When termination signals are to close windows, SIGINT and SIGTERM are routed
// through a pipe; if the pipe cannot be made, the signals are left as they were.
HeadlessBackend::HeadlessBackend(Options options) : state_(std::make_shared<State>()) {
  state_->monitors = std::move(options.monitors);
  state_->new_window_position = options.new_window_position;
  state_->positions_available = options.positions_available;
  if (options.trace_file) state_->trace.open(*options.trace_file, std::ios::app);
  if (options.close_on_termination_signals) {
    int fds[2];
    if (::pipe(fds) == 0) {
      // A global: a later backend with this option replaces the write end, so signals then reach
      // only that backend.
      signal_pipe_write = fds[1];
      struct sigaction action {};
      action.sa_handler = on_termination_signal;
      sigemptyset(&action.sa_mask);
      // SA_RESTART resumes system calls the signal interrupts, such as the reader thread's read,
      // instead of failing them with EINTR.
      action.sa_flags = SA_RESTART;
      sigaction(SIGINT, &action, nullptr);
      sigaction(SIGTERM, &action, nullptr);
      std::weak_ptr<State> weak = state_;
      // Detached reader: each byte queues close_all_windows on the loop, so windows close on the
      // main thread; it holds State weakly and returns at the first byte after the backend is
      // gone.
      std::thread([weak, read_end = fds[0]] {
        char byte;
        while (::read(read_end, &byte, 1) == 1) {
          auto state = weak.lock();
          if (!state) return;
          state->enqueue([weak] {
            if (auto alive = weak.lock()) alive->close_all_windows();
          });
        }
      }).detach();
    }
  }
}

HeadlessBackend::~HeadlessBackend() = default;

// Makes the calling thread the main thread, then calls started before taking any task, so posts
// made by started run inline.
int HeadlessBackend::run(std::function<void()> started) {
  State& s = *state_;
  s.main_thread = std::this_thread::get_id();
  if (started) started();
  std::unique_lock lock(s.mutex);
  // Tasks run with the lock released so they can enqueue, post or call any backend method; the
  // loop re-checks quitting after every wake-up, spurious ones included.
  while (!s.quitting) {
    if (s.queue.empty()) {
      s.wake.wait(lock);
      continue;
    }
    auto task = std::move(s.queue.front());
    s.queue.pop_front();
    lock.unlock();
    task();
    // The task and its captures are destroyed before relocking, since destroying them may answer a
    // page call through InjectedReply's destructor, as with the dropped tasks below.
    task = nullptr;
    lock.lock();
  }
  // From here enqueue refuses new tasks, and tasks still queued behind the quit marker never run.
  s.accepting = false;
  auto dropped = std::move(s.queue);
  const int code = s.exit_code;
  lock.unlock();
  dropped.clear();  // outside the lock: a dropped task may answer a page call
  return code;
}

void HeadlessBackend::quit(int code) { state_->request_quit(code); }

bool HeadlessBackend::is_main_thread() const { return state_->on_main(); }

// On the main thread the task runs before post returns, so the caller sees its effects at once;
// from any other thread it is queued, and false means the loop has ended.
bool HeadlessBackend::post(std::function<void()> task) {
  if (state_->on_main()) {
    task();
    return true;
  }
  return state_->enqueue(std::move(task));
}

void HeadlessBackend::set_urls_opened_hook(std::function<void(std::vector<std::string>)> hook) {
  std::lock_guard lock(state_->mutex);
  state_->urls_opened = std::move(hook);
}

// Fails without leaving a record when a creation error is set or an open window already has the
// label. The physical size is the logical size times the first monitor's scale, truncated: 800x600
// at 1.5 gives 1200x900, and a width of 801 gives 1201. The initial page then loads like any
// navigation, so decide_navigation may refuse it.
Result<> HeadlessBackend::create_window(WindowOptions spec) {
  const std::string label = spec.label;
  const std::string initial(spec.initial_url.href());
  {
    std::lock_guard lock(state_->mutex);
    if (const std::optional<std::string>& error = state_->window_creation_error) return std::unexpected(*error);
    if (state_->find_open(label)) return std::unexpected("a window labelled \"" + label + "\" exists already");
    LiveWindow window;
    window.record.label = label;
    window.record.title = std::move(spec.title);
    window.record.inner_size = spec.inner_size;
    window.record.min_inner_size = spec.min_inner_size;
    const double scale = state_->monitors.empty() ? 1.0 : state_->monitors.front().scale_factor;
    window.record.size = {static_cast<std::uint32_t>(spec.inner_size.width * scale),
                          static_cast<std::uint32_t>(spec.inner_size.height * scale)};
    window.record.position = state_->new_window_position;
    window.record.user_agent = std::move(spec.user_agent);
    window.record.page_scripts.assign(spec.page_scripts.begin(), spec.page_scripts.end());
    window.hooks = std::move(spec.hooks);
    // Copied before the move on the next line: the record's copy is for tests, the LiveWindow's
    // copy is what injected page calls send.
    window.record.page_token = spec.page_token;
    window.page_token = std::move(spec.page_token);
    state_->windows.push_back(std::move(window));
    state_->record(trace_line("create-window", label, initial));
  }
  // Loaded after the lock is released because load takes the lock itself and calls the framework's
  // hooks.
  state_->load(label, initial);
  return {};
}

// Clearing the hooks releases whatever they captured, while the closed record stays in windows().
Result<> HeadlessBackend::destroy_window(std::string_view label) {
  std::lock_guard lock(state_->mutex);
  LiveWindow* window = state_->find_open(label);
  if (!window) return no_window(label);
  window->record.open = false;
  window->hooks = {};
  state_->record(trace_line("destroy-window", label));
  return {};
}

// Traced as a request before the framework decides; whether the load went ahead shows in history
// or refused.
Result<> HeadlessBackend::navigate(std::string_view label, const url::Url& target) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->find_open(label)) return no_window(label);
    state_->record(trace_line("navigate", label, target.href()));
  }
  state_->load(label, target.href());
  return {};
}

Result<> HeadlessBackend::show(std::string_view label) {
  return state_->operation(label, "show", "show", [](WindowRecord& window) { window.visible = true; });
}
Result<> HeadlessBackend::unminimize(std::string_view label) {
  return state_->operation(label, "unminimize", "unminimize", [](WindowRecord& window) { window.minimized = false; });
}
// focused_label changes only after the operation succeeded, so focusing an unknown label leaves
// the previous focus in place.
Result<> HeadlessBackend::set_focus(std::string_view label) {
  auto done = state_->operation(label, "focus", "focus");
  if (done) {
    std::lock_guard lock(state_->mutex);
    state_->focused_label = label;
  }
  return done;
}

// Only recorded for tests: no script runs and nothing is traced.
Result<> HeadlessBackend::evaluate_script(std::string_view label, std::string_view script) {
  std::lock_guard lock(state_->mutex);
  LiveWindow* window = state_->find_open(label);
  if (!window) return no_window(label);
  window->record.scripts_run.emplace_back(script);
  return {};
}

// The text is recorded and traced before any configured error is returned, so failed attempts
// appear too; it goes in the label field and is escaped like one.
Result<> HeadlessBackend::open_with_system_handler(std::string_view text) {
  std::lock_guard lock(state_->mutex);
  state_->opened_texts.emplace_back(text);
  state_->record(trace_line("open-with-system-handler", text));
  if (const std::optional<std::string>& error = state_->opener_error) return std::unexpected(*error);
  return {};
}

Result<PhysicalSize> HeadlessBackend::inner_size(std::string_view label) {
  std::lock_guard lock(state_->mutex);
  LiveWindow* window = state_->find_open(label);
  if (!window) return no_window(label);
  return window->record.size;
}

// The window is checked before positions, so an unknown label gives the no-window error even on a
// positionless display.
Result<PhysicalPosition> HeadlessBackend::outer_position(std::string_view label) {
  std::lock_guard lock(state_->mutex);
  LiveWindow* window = state_->find_open(label);
  if (!window) return no_window(label);
  if (!state_->positions_available) return std::unexpected(std::string("window positions are not available"));
  return window->record.position;
}

Result<bool> HeadlessBackend::window_flag(std::string_view label, WindowFlag flag) {
  std::lock_guard lock(state_->mutex);
  LiveWindow* window = state_->find_open(label);
  if (!window) return no_window(label);
  const WindowRecord& record = window->record;
  switch (flag) {
    case WindowFlag::Maximized:
      return record.maximized;
    case WindowFlag::Minimized:
      return record.minimized;
    case WindowFlag::Visible:
      return record.visible;
    case WindowFlag::Decorated:
      return record.decorated;
    case WindowFlag::Resizable:
      return record.resizable;
    case WindowFlag::Fullscreen:
      return record.fullscreen;
  }
  // Reached only for a value outside the listed flags.
  return false;
}

Result<> HeadlessBackend::set_decorations(std::string_view label, bool decorated) {
  return state_->operation(label, decorated ? "set-decorations true" : "set-decorations false", "set-decorations",
                           [decorated](WindowRecord& window) { window.decorated = decorated; });
}

// On a positionless display the record is left untouched and nothing is traced, with the same
// order of errors as outer_position.
Result<> HeadlessBackend::set_position(std::string_view label, PhysicalPosition position) {
  if (!state_->positions_available) {
    std::lock_guard lock(state_->mutex);
    if (!state_->find_open(label)) return no_window(label);
    return std::unexpected(std::string("window positions are not available"));
  }
  return state_->change_window(
      label, [position](WindowRecord& window) { window.position = position; },
      "set-position " + std::to_string(position.x) + "," + std::to_string(position.y));
}

// The operation and trace line are kept even when the size is unchanged; resized fires only for a
// real change.
Result<> HeadlessBackend::set_size(std::string_view label, PhysicalSize size) {
  return state_->change_window(
      label, [size](WindowRecord& window) { window.size = size; },
      "set-size " + std::to_string(size.width) + "x" + std::to_string(size.height));
}

// The lambda runs under the lock inside change_window, which is why it may call monitor_of.
// Example: a window at (2000, 100) with monitors at (0,0) 1920x1080 and (1920,0) 2560x1440 moves
// to (1920,0), becomes 2560x1440, and both changes are reported.
Result<> HeadlessBackend::maximize(std::string_view label) {
  State& s = *state_;
  return s.change_window(
      label,
      [&s](WindowRecord& window) {
        if (window.maximized) return;
        window.maximized = true;
        if (auto monitor = s.monitor_of(window)) {
          window.position = monitor->position;
          window.size = monitor->size;
        }
      },
      "maximize");
}

Result<> HeadlessBackend::set_fullscreen(std::string_view label, bool fullscreen) {
  return state_->operation(label, fullscreen ? "set-fullscreen true" : "set-fullscreen false", "set-fullscreen",
                           [fullscreen](WindowRecord& window) { window.fullscreen = fullscreen; });
}

Result<std::vector<Monitor>> HeadlessBackend::monitors() {
  std::lock_guard lock(state_->mutex);
  return state_->monitors;
}

// The change runs on the loop with no operation name, so nothing is added to operations or the
// trace; only a real size or position change reaches the framework.
void HeadlessBackend::inject_window_change(std::string label, std::function<void(WindowRecord&)> change) {
  std::weak_ptr<State> weak = state_;
  state_->enqueue([weak, label = std::move(label), change = std::move(change)] {
    if (auto state = weak.lock()) (void)state->change_window(label, change);
  });
}

// Open windows keep their geometry; only later create_window and maximize calls read the new list.
void HeadlessBackend::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(state_->mutex);
  state_->monitors = std::move(monitors);
}

// The dialog is recorded and traced before the responder runs; the responder is copied and called
// outside the lock, so it may call back into the backend. Example: with "a" focused but closed and
// "b" then "c" open, the parent is "b".
std::optional<std::string> HeadlessBackend::show_message_dialog(const MessageDialog& dialog) {
  DialogResponder responder;
  {
    std::lock_guard lock(state_->mutex);
    // The focused window, else the first one still open.
    std::string parent;
    if (state_->find_open(state_->focused_label)) parent = state_->focused_label;
    for (const auto& window : state_->windows)
      if (parent.empty() && window.record.open) parent = window.record.label;
    state_->asked_dialogs.push_back(AskedDialog{dialog, parent});
    state_->record(trace_line("message-dialog", parent, dialog.title));
    responder = state_->dialog_responder;
  }
  if (!responder) return std::nullopt;
  return responder(dialog);
}

// The hook is read when the task runs, not when the URLs are injected, so a hook set in between
// still receives them.
void HeadlessBackend::inject_urls_opened(std::vector<std::string> urls) {
  std::weak_ptr<State> weak = state_;
  state_->enqueue([weak, urls = std::move(urls)]() mutable {
    auto state = weak.lock();
    if (!state) return;
    std::function<void(std::vector<std::string>)> hook;
    {
      std::lock_guard lock(state->mutex);
      hook = state->urls_opened;
    }
    if (hook) hook(std::move(urls));
  });
}

// Traces nothing itself; the hook runs only if the window is still open when the loop reaches the
// task.
void HeadlessBackend::inject_close_request(std::string label) {
  queue_window_hook(std::move(label), &WebViewHooks::close_requested);
}

void HeadlessBackend::inject_page_loss(std::string label) {
  queue_window_hook(std::move(label), &WebViewHooks::page_lost, "page-lost");
}

// The hook is picked by member pointer and read when the task runs. action is captured as a
// string_view, so it must outlive the task; both callers pass literals.
void HeadlessBackend::queue_window_hook(std::string label, std::function<void()> WebViewHooks::*hook,
                                        std::string_view action) {
  std::weak_ptr<State> weak = state_;
  state_->enqueue([weak, label = std::move(label), hook, action] {
    auto state = weak.lock();
    if (!state) return;
    std::function<void()> call;
    {
      std::lock_guard lock(state->mutex);
      LiveWindow* window = state->find_open(label);
      if (!window) return;
      if (!action.empty()) state->record(trace_line(action, label));
      call = window->hooks.*hook;
    }
    if (call) call();
  });
}

// Resolves false when the loop has ended, when the backend is gone, when the window is closed, or
// when the framework refuses the navigation; the promise is shared so either the task or this
// function can set it.
std::future<bool> HeadlessBackend::inject_navigation(std::string label, std::string target) {
  auto done = std::make_shared<std::promise<bool>>();
  auto answer = done->get_future();
  std::weak_ptr<State> weak = state_;
  if (!state_->enqueue([weak, done, label = std::move(label), target = std::move(target)] {
        auto state = weak.lock();
        done->set_value(state && state->load(label, target));
      }))
    done->set_value(false);
  return answer;
}

// A message that reaches no hook goes unanswered, which its reply reports.
std::future<PageCallAnswer> HeadlessBackend::post_message(std::string label,
                                                          std::function<std::string(const std::string&)> text,
                                                          std::string page_url) {
  auto reply = std::make_shared<InjectedReply>();
  auto answer = reply->answer.get_future();
  std::weak_ptr<State> weak = state_;
  // A page takes the first answer only; a second one is a fault the trace shows.
  PageMessage message{
      .text = {}, .page_url = std::move(page_url), .reply = [reply, weak, label](const std::string& envelope) {
        if (reply->deliver(envelope)) return;
        if (auto state = weak.lock()) {
          std::lock_guard lock(state->mutex);
          state->record(trace_line("page-call-answered-again", label));
        }
      }};
  // From here the message's reply callback, and any copy of it the framework keeps, is the only
  // owner of InjectedReply, so dropping every copy unanswered settles the future.
  reply.reset();
  state_->enqueue([weak, label = std::move(label), text = std::move(text), message = std::move(message)]() mutable {
    auto state = weak.lock();
    if (!state) return;
    std::function<void(PageMessage)> hook;
    std::string token;
    {
      std::lock_guard lock(state->mutex);
      if (LiveWindow* window = state->find_open(label)) {
        hook = window->hooks.page_message;
        token = window->page_token;
      }
    }
    // Built on the loop from the token current at that moment; for a closed window the token is
    // empty and there is no hook, and dropping the message then reports the call unanswered.
    message.text = text(token);
    if (hook) hook(std::move(message));
  });
  return answer;
}

std::future<PageCallAnswer> HeadlessBackend::inject_page_call(std::string label, std::string command,
                                                              nlohmann::json args, std::string page_url) {
  // What the core page API posts.
  auto text = [command = std::move(command), args = std::move(args)](const std::string& token) {
    // The command, args and the window's token are stored under the protocol's keys, as the core
    // page API sends them.
    return nlohmann::json{{kMessageCommandKey, command}, {kMessageArgsKey, args}, {kMessageTokenKey, token}}.dump();
  };
  return post_message(std::move(label), std::move(text), std::move(page_url));
}

std::future<PageCallAnswer> HeadlessBackend::inject_page_message(std::string label, std::string text,
                                                                 std::string page_url) {
  // Posts the text verbatim and ignores the token, so tests can send messages with no token or a
  // wrong one.
  return post_message(
      std::move(label), [text = std::move(text)](const std::string&) { return text; }, std::move(page_url));
}

// Traced only if the window is open when the task runs; target and page_url reach the hook
// unchanged.
void HeadlessBackend::inject_new_window_request(std::string label, std::string target, std::string page_url) {
  std::weak_ptr<State> weak = state_;
  state_->enqueue([weak, label = std::move(label), target = std::move(target), page_url = std::move(page_url)] {
    auto state = weak.lock();
    if (!state) return;
    std::function<void(std::string_view, std::string)> hook;
    {
      std::lock_guard lock(state->mutex);
      if (LiveWindow* window = state->find_open(label)) {
        hook = window->hooks.new_window_requested;
        state->record(trace_line("new-window-request", label, target));
      }
    }
    if (hook) hook(target, page_url);
  });
}

// Unlike post, always queues, even from the main thread, and ignores a refusal once the loop has
// ended.
void HeadlessBackend::inject(std::function<void()> task) { state_->enqueue(std::move(task)); }

// Checked by every later create_window until cleared with nullopt.
void HeadlessBackend::set_window_creation_error(std::optional<std::string> message) {
  std::lock_guard lock(state_->mutex);
  state_->window_creation_error = std::move(message);
}

void HeadlessBackend::set_system_opener_error(std::optional<std::string> message) {
  std::lock_guard lock(state_->mutex);
  state_->opener_error = std::move(message);
}

void HeadlessBackend::set_dialog_responder(DialogResponder responder) {
  std::lock_guard lock(state_->mutex);
  state_->dialog_responder = std::move(responder);
}

std::vector<HeadlessBackend::AskedDialog> HeadlessBackend::asked_dialogs() const {
  std::lock_guard lock(state_->mutex);
  return state_->asked_dialogs;
}

// Copies the records, closed ones included, so tests read a snapshot that later loop activity does
// not change.
std::vector<WindowRecord> HeadlessBackend::windows() const {
  std::lock_guard lock(state_->mutex);
  std::vector<WindowRecord> result;
  for (const auto& window : state_->windows) result.push_back(window.record);
  return result;
}

// Looks only at open windows: a closed label yields nothing even though its record remains in
// windows().
std::optional<WindowRecord> HeadlessBackend::window(std::string_view label) const {
  std::lock_guard lock(state_->mutex);
  if (LiveWindow* window = state_->find_open(label)) return window->record;
  return std::nullopt;
}

std::vector<std::string> HeadlessBackend::opened_texts() const {
  std::lock_guard lock(state_->mutex);
  return state_->opened_texts;
}

// The same lines as the trace file, kept in memory even when no file was given.
std::vector<std::string> HeadlessBackend::actions() const {
  std::lock_guard lock(state_->mutex);
  return state_->actions;
}

}  // namespace fw::headless
