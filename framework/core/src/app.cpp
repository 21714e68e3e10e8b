/*
 * The application's core. AppState keeps the labels of open windows, the plugins, the native
 * listeners and an exit gate. Each window's backend hooks reach back into that state only through
 * a weak pointer, so once the state is gone they do nothing. App::run_until_exit runs the backend
 * loop. The loop starts with on_loop_started, which creates the declared windows, runs setup and
 * delivers Ready. When the loop ends, Exit is delivered, the remaining windows are destroyed and
 * outstanding exit holds are waited for. Builder gathers plugins and hooks, wires the asset and
 * opened-URL handlers, and initializes plugins before handing out the App.
 */
#include <framework/app.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include <framework/acl/authority.h>
#include <framework/page_scripts.h>
#include <framework/process.h>

#include "app_state.h"
#include "page_recovery.h"
#include "restart.h"

namespace fw {
namespace detail {

AppState::~AppState() {
  // Web views hold hooks into this state; they go first.
  backend.reset();
}

bool AppState::has_window(std::string_view label) {
  std::lock_guard lock(windows_mutex);
  return windows.contains(label);
}

// The duplicate-label check and the insertion after the backend has created the view are separate
// locked steps. Both callers shown run this on the main thread.
Result<Window> AppState::create_window_here(WindowBuilder builder) {
  if (builder.label.empty()) return error("a window needs a label");
  if (has_window(builder.label)) return error("a window labelled \"" + builder.label + "\" already exists");

  WindowOptions spec{
      .label = builder.label,
      .initial_url = std::move(builder.initial_url),
      .title = std::move(builder.title),
      .inner_size = builder.inner_size,
      .min_inner_size = builder.min_inner_size,
      .user_agent = std::move(builder.user_agent),
      .page_scripts = {},
      .page_token = make_page_token(),
      .hooks = {},
  };
  // Page script order: this view's token first, then the label metadata, then the page-API
  // scripts, then each plugin's scripts in registration order.
  spec.page_scripts.push_back(js::page_token_script(spec.page_token));
  spec.page_scripts.push_back(js::page_metadata_script(builder.label, builder.label));
  for (std::string_view script : context.page_api_scripts) spec.page_scripts.emplace_back(script);
  for (const auto& plugin : plugins)
    for (std::string_view script : plugin->page_scripts()) spec.page_scripts.emplace_back(script);

  // The backend keeps these hooks and the state keeps the backend, so a strong pointer here would
  // form a cycle. Each hook returns without effect once the state is gone.
  std::weak_ptr<AppState> weak = weak_from_this();
  // With no on_navigation every navigation goes ahead. A target that url::parse refuses also goes
  // ahead without asking.
  spec.hooks.decide_navigation = [decide = std::move(builder.on_navigation)](std::string_view target) {
    if (!decide) return true;
    auto parsed = url::parse(target);
    if (!parsed) return true;  // nothing to judge: the web view reports its own error
    return decide(*parsed);
  };
  // Hands over the window's own page token together with each message, so the message can be tied
  // to the view it came from.
  spec.hooks.page_message = [weak, label = builder.label, token = spec.page_token](PageMessage message) {
    if (auto state = weak.lock()) state->receive_page_message(label, token, std::move(message));
  };
  spec.hooks.new_window_requested = [weak, label = builder.label](std::string_view target, std::string page_url) {
    if (auto state = weak.lock()) state->receive_new_window_request(label, target, std::move(page_url));
  };
  spec.hooks.page_load_started = [weak, label = builder.label] {
    if (auto state = weak.lock()) state->page_load_started(label);
  };
  // One PageRecovery per window, shared by two hooks. Every finished load is reported to it. Every
  // loss asks it whether to reload initial_url or to give up and call on_page_lost_repeatedly;
  // with that callback empty, the window stays empty.
  auto recovery = std::make_shared<PageRecovery>();
  spec.hooks.page_load_finished = [recovery] { recovery->load_finished(); };
  spec.hooks.page_lost = [weak, recovery, label = builder.label, initial_url = spec.initial_url,
                          given_up = std::move(builder.on_page_lost_repeatedly)] {
    auto state = weak.lock();
    if (!state) return;
    if (recovery->page_lost(PageRecovery::Clock::now()) == PageRecovery::Step::LoadInitialPage) {
      (void)state->backend->navigate(label, initial_url);
    } else if (given_up) {
      given_up();
    }
  };
  // Plugins see CloseRequested before close_window runs. The order matters because
  // deliver_window_event drops events for labels no longer in the set, and close_window removes
  // the label.
  spec.hooks.close_requested = [weak, label = builder.label] {
    auto state = weak.lock();
    if (!state) return;
    state->deliver_window_event(label,
                                WindowEvent{.kind = WindowEvent::Kind::CloseRequested, .size = {}, .position = {}});
    state->close_window(label);
  };
  spec.hooks.resized = [weak, label = builder.label](PhysicalSize size) {
    if (auto state = weak.lock())
      state->deliver_window_event(label, WindowEvent{.kind = WindowEvent::Kind::Resized, .size = size, .position = {}});
  };
  spec.hooks.moved = [weak, label = builder.label](PhysicalPosition position) {
    if (auto state = weak.lock())
      state->deliver_window_event(label,
                                  WindowEvent{.kind = WindowEvent::Kind::Moved, .size = {}, .position = position});
  };

  // The label is recorded only after the backend has created the view, so a failed creation leaves
  // no entry. Plugins hear of the window afterwards, so a lookup by label from on_window_created
  // finds it.
  if (auto created = backend->create_window(std::move(spec)); !created) return std::unexpected(created.error());
  {
    std::lock_guard lock(windows_mutex);
    windows.insert(builder.label);
  }
  Window window = make_window(builder.label);
  const AppHandle app = handle();
  for (const auto& plugin : plugins) plugin->on_window_created(app, window);
  return window;
}

// An unknown or already closed label erases nothing and returns at once, so closing the same
// window twice does nothing. Whether this was the last window is decided under the same lock. The
// listeners and the backend view are dropped outside it.
void AppState::close_window(const std::string& label) {
  bool last = false;
  {
    std::lock_guard lock(windows_mutex);
    if (windows.erase(label) == 0) return;
    page_loads.erase(label);
    last = windows.empty();
  }
  forget_page_listeners(label);
  (void)backend->destroy_window(label);
  // Closing the last window marks the gate quitting and ends the loop with status 0.
  if (last) {
    mark_quitting();
    backend->quit(0);
  }
}

void AppState::mark_quitting() {
  std::lock_guard lock(exit_gate->mutex);
  exit_gate->quitting = true;
}

// Waits up to exit_hold_limit for every hold to be released. It sets closed even on timeout, so
// hold_exit refuses from then on. For example, with a limit of 5000 ms and one hold never
// released, it returns after 5000 ms and writes the warning line.
void AppState::wait_for_exit_holds() {
  std::unique_lock lock(exit_gate->mutex);
  const bool released = exit_gate->released.wait_for(lock, exit_hold_limit, [&] { return exit_gate->holds == 0; });
  exit_gate->closed = true;
  if (!released)
    std::fprintf(stderr, "ending with work in progress after waiting %lld ms for it\n",
                 static_cast<long long>(exit_hold_limit.count()));
}

void AppState::deliver_window_event(const std::string& label, const WindowEvent& event) {
  if (!has_window(label)) return;
  const AppHandle app = handle();
  const Window window = make_window(label);
  for (const auto& plugin : plugins) plugin->on_window_event(app, window, event);
}

// Plugins get each run event in registration order, then the application's callback, if any.
void AppState::deliver(const RunEvent& event) {
  const AppHandle app = handle();
  for (const auto& plugin : plugins) plugin->on_run_event(app, event);
  if (run_callback) run_callback(app, event);
}

// Assets are set up before any window can request them. An invalid declared URL or a failed
// creation ends the process with status 101. Setup runs after the declared windows exist, and
// Ready comes last.
void AppState::on_loop_started() {
  if (context.assets) context.assets->setup();
  for (const DeclaredWindow& declared : context.settings.app.declared_windows) {
    auto target = url::parse(declared.url);
    if (!target)
      fatal_stop("window \"" + declared.label + "\" has an invalid URL: " + std::string(target.error().message));
    WindowBuilder builder;
    builder.label = declared.label;
    builder.initial_url = *target;
    builder.title = declared.title;
    builder.inner_size = {declared.width, declared.height};
    auto created = create_window_here(std::move(builder));
    if (!created) fatal_stop("unable to create window \"" + declared.label + "\": " + created.error());
  }
  if (setup) {
    if (auto done = setup(handle()); !done) fatal_stop("error while setting up the application: " + done.error());
  }
  RunEvent ready;
  ready.kind = RunEvent::Kind::Ready;
  deliver(ready);
}

}  // namespace detail

// --- ExitHold ---

ExitHold& ExitHold::operator=(ExitHold&& other) noexcept {
  // The hold this object had is released before it takes over the other's. The moved-from object's
  // gate pointer is then left empty, so its own release does nothing.
  if (this != &other) {
    release();
    gate_ = std::move(other.gate_);
  }
  return *this;
}

ExitHold::~ExitHold() { release(); }

// The count drops under the lock and waiters are woken after it. Resetting gate_ makes a second
// release, or the destructor's, do nothing.
void ExitHold::release() {
  if (!gate_) return;
  {
    std::lock_guard lock(gate_->mutex);
    --gate_->holds;
  }
  gate_->released.notify_all();
  gate_.reset();
}

// --- AppHandle ---

std::optional<Window> AppHandle::window(std::string_view label) const {
  // A window that closes between the check and the handle still gives a handle, whose operations
  // then report not found.
  if (!state_->has_window(label)) return std::nullopt;
  return state_->make_window(std::string(label));
}

// Labels are copied under the lock; the handles are made after it is released.
std::vector<Window> AppHandle::windows() const {
  std::vector<std::string> labels;
  {
    std::lock_guard lock(state_->windows_mutex);
    labels.assign(state_->windows.begin(), state_->windows.end());
  }
  std::vector<Window> result;
  result.reserve(labels.size());
  for (auto& label : labels) result.push_back(state_->make_window(std::move(label)));
  return result;
}

Result<Window> AppHandle::create_window(WindowBuilder builder) const {
  return answer_on_main_thread([&] { return state_->create_window_here(std::move(builder)); });
}

Runtime& AppHandle::runtime() const { return state_->runtime; }
ResourceTable& AppHandle::resources() const { return state_->resources; }

void AppHandle::emit(std::string_view event, const nlohmann::json& payload) const {
  state_->emit(event, payload, std::nullopt);
}

// Each call takes the next id under listeners_mutex.
ListenerId AppHandle::listen(std::string event, EventListener listener) const {
  std::lock_guard lock(state_->listeners_mutex);
  const ListenerId id = state_->next_listener++;
  state_->listeners.emplace(id, std::make_pair(std::move(event), std::move(listener)));
  return id;
}

// Erasing an unknown id does nothing.
void AppHandle::unlisten(ListenerId id) const {
  std::lock_guard lock(state_->listeners_mutex);
  state_->listeners.erase(id);
}

// The first plugin of that name in registration order, or nullptr.
Plugin* AppHandle::plugin(std::string_view name) const {
  for (const auto& candidate : state_->plugins)
    if (candidate->name() == name) return candidate.get();
  return nullptr;
}

std::vector<Plugin*> AppHandle::plugins() const {
  std::vector<Plugin*> result;
  for (const auto& candidate : state_->plugins) result.push_back(candidate.get());
  return result;
}

const AppContext& AppHandle::context() const { return state_->context; }
Backend& AppHandle::backend() const { return *state_->backend; }

// Unlike request_restart, this is never refused: a later exit request still reaches the backend
// with its code.
void AppHandle::request_exit(int code) const {
  state_->mark_quitting();
  state_->backend->quit(code);
}

// Only the first exit or restart request wins. Once the gate is quitting, this returns false and
// changes nothing.
bool AppHandle::request_restart() const {
  {
    std::lock_guard lock(state_->exit_gate->mutex);
    if (state_->exit_gate->quitting) return false;
    state_->exit_gate->quitting = true;
    state_->restart = true;
  }
  state_->backend->quit(0);
  // Off the main thread the caller never returns. On the main thread it gets true and can return
  // to the loop, which has been told to quit.
  if (!state_->backend->is_main_thread())
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  return true;
}

bool AppHandle::quitting() const {
  std::lock_guard lock(state_->exit_gate->mutex);
  return state_->exit_gate->quitting;
}

// Holds are still granted while quitting. They are refused only once wait_for_exit_holds has
// closed the gate.
Result<ExitHold> AppHandle::hold_exit() const {
  std::lock_guard lock(state_->exit_gate->mutex);
  if (state_->exit_gate->closed) return error("the application is ending");
  ++state_->exit_gate->holds;
  return ExitHold(state_->exit_gate);
}

bool AppHandle::is_main_thread() const { return state_->backend->is_main_thread(); }

Result<> AppHandle::run_on_main_thread(std::function<void()> task) const {
  if (!state_->backend->post(std::move(task))) return error("the event loop has ended");
  return {};
}

Result<> AppHandle::wait_on_main_thread(std::function<void()> task) const {
  // Running directly on the main thread avoids waiting for a message the waiting thread itself
  // would have to run.
  if (is_main_thread()) {
    task();
    return {};
  }
  struct Outcome {
    std::mutex mutex;
    std::condition_variable settled;
    bool done = false;
    bool ran = false;
    // The first settle decides and later ones are ignored. After a run, settle(true) comes first,
    // so the Request destructor's settle(false) changes nothing.
    void settle(bool has_run) {
      {
        std::lock_guard lock(mutex);
        if (std::exchange(done, true)) return;
        ran = has_run;
      }
      settled.notify_all();
    }
  };
  // The queued request alone owns the task: released unrun (the loop ended, the backend
  // went), it settles the wait as dropped.
  struct Request {
    std::shared_ptr<Outcome> outcome;
    std::function<void()> task;
    ~Request() { outcome->settle(false); }
  };
  auto outcome = std::make_shared<Outcome>();
  auto request = std::make_shared<Request>(outcome, std::move(task));
  (void)state_->backend->post([request = std::move(request)] {
    request->task();
    request->task = nullptr;  // nothing of it outlives the wait
    request->outcome->settle(true);
  });
  std::unique_lock lock(outcome->mutex);
  outcome->settled.wait(lock, [&] { return outcome->done; });
  if (!outcome->ran) return error("the event loop has ended");
  return {};
}

// --- App ---

App::~App() {
  // A moved-from App has no state.
  if (!state_) return;
  // Native listeners and resources that pages held may hold handles of this application;
  // dropping them with the application ends that cycle. They are destroyed outside the lock.
  decltype(state_->listeners) listeners;
  {
    std::lock_guard lock(state_->listeners_mutex);
    listeners.swap(state_->listeners);
  }
  state_->resources.clear();
}

int App::run_until_exit(RunEventCallback callback) {
  // The callback is stored before the loop starts, so it receives Ready.
  state_->run_callback = std::move(callback);
  std::weak_ptr<detail::AppState> weak = state_;
  const int code = state_->backend->run([weak] {
    if (auto state = weak.lock()) state->on_loop_started();
  });
  // Marked quitting here too, so a restart requested from the Exit event is refused.
  state_->mark_quitting();
  RunEvent exit;
  exit.kind = RunEvent::Kind::Exit;
  exit.exit_code = code;
  state_->deliver(exit);
  // Clean-up: the windows go with the loop.
  std::vector<std::string> labels;
  {
    std::lock_guard lock(state_->windows_mutex);
    labels.assign(state_->windows.begin(), state_->windows.end());
    state_->windows.clear();
    state_->page_loads.clear();
  }
  for (const auto& label : labels) (void)state_->backend->destroy_window(label);
  state_->wait_for_exit_holds();
  return code;
}

bool App::restart_requested() const { return state_->restart; }

void App::run(RunEventCallback callback) {
  const int code = run_until_exit(std::move(callback));
  // A restart is attempted only after the loop and every exit hold are done. The process then ends
  // with the loop's code.
  if (restart_requested()) detail::start_again();
  exit_process(code);
}

// --- Builder ---

Builder::Builder() = default;
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  // A null plugin is ignored.
  if (plugin) plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::exit_hold_limit(std::chrono::milliseconds limit) {
  exit_hold_limit_ = limit;
  return *this;
}

Result<App> Builder::build(AppContext context, std::unique_ptr<Backend> backend) {
  if (!backend) return error("no display backend");
  // Read before anything could replace the executable's folder: a restart after an update
  // starts the executable of the new bundle at this same place.
  (void)executable_path();
  auto state = std::make_shared<detail::AppState>();
  state->context = std::move(context);
  state->backend = std::move(backend);
  state->plugins = std::move(plugins_);
  state->command_handler = std::move(command_handler_);
  state->setup = std::move(setup_);
  state->exit_hold_limit = exit_hold_limit_;

  if (const std::optional<Icon>& icon = state->context.window_icon) state->backend->set_default_window_icon(*icon);
  std::weak_ptr<detail::AppState> weak = state;
  state->backend->set_asset_handler([weak](std::string_view request_url) {
    auto target = weak.lock();
    // Without a live state or an asset source, every request gets status 500 with an empty
    // plain-text body.
    if (!target || !target->context.assets) return AssetResponse{500, "text/plain", {}};
    return serve_asset(*target->context.assets, request_url);
  });
  state->backend->set_urls_opened_hook([weak](const std::vector<std::string>& texts) {
    auto target = weak.lock();
    if (!target) return;
    RunEvent event;
    event.kind = RunEvent::Kind::UrlsOpened;
    // Texts that do not parse as URLs are dropped. The event is still delivered, even when none is
    // left.
    for (const auto& text : texts)
      if (auto parsed = url::parse(text)) event.urls.push_back(std::move(*parsed));
    target->deliver(event);
  });

  const AppHandle app = state->handle();
  // Each plugin gets its settings entry by name, or nullptr. The first error stops the build:
  // later plugins are not initialized and no App is returned.
  for (const auto& plugin : state->plugins) {
    const auto& settings = state->context.settings.plugin_settings;
    const auto entry = settings.find(std::string(plugin->name()));
    if (auto ready = plugin->initialize(app, entry == settings.end() ? nullptr : &entry->second); !ready)
      return std::unexpected(ready.error());
  }
  return App(std::move(state));
}

}  // namespace fw
