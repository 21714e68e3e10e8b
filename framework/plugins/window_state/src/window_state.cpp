#include <framework/plugins/window_state.h>

#include <framework/app.h>
#include <framework/command_args.h>

namespace fw::plugins::window_state {

namespace {

// The largest width or height, in physical pixels, of a window that X (and so GDK) shows.
constexpr std::uint32_t kLargestSide = 32767;

// One of the rectangle's four corners lies on the monitor (left and top edges in,
// right and bottom edges out).
bool on_monitor(const SavedWindowState& state, const Monitor& monitor) {
  const std::int64_t left = monitor.position.x, top = monitor.position.y;
  const std::int64_t right = left + monitor.size.width, bottom = top + monitor.size.height;
  const std::int64_t xs[] = {state.x, std::int64_t{state.x} + state.width};
  const std::int64_t ys[] = {state.y, std::int64_t{state.y} + state.height};
  for (const std::int64_t x : xs)
    for (const std::int64_t y : ys)
      if (x >= left && x < right && y >= top && y < bottom) return true;
  return false;
}

// The flags argument of a page command: absent means every flag; bits beyond them are refused.
Result<std::uint32_t> flags_argument(const PageCall& call) {
  auto flags = optional_arg<std::uint32_t>(call, "flags");
  if (!flags) return std::unexpected(flags.error());
  const std::uint32_t value = flags->value_or(ALL);
  if (value > ALL) return error("Invalid state flags bits: " + std::to_string(value));
  return value;
}

// The yes/no parts of a record that are read from the window as they stand.
struct FlagQuery {
  std::uint32_t flag;
  Result<bool> (Window::*query)() const;
  bool SavedWindowState::*field;
};
constexpr FlagQuery kFlagQueries[] = {
    {FULLSCREEN, &Window::is_fullscreen, &SavedWindowState::fullscreen},
    {DECORATIONS, &Window::is_decorated, &SavedWindowState::decorated},
    {VISIBLE, &Window::is_visible, &SavedWindowState::visible},
};

Result<> read_flags(const Window& window, SavedWindowState& state, std::uint32_t flags) {
  for (const FlagQuery& part : kFlagQueries) {
    if (!(flags & part.flag)) continue;
    auto value = (window.*part.query)();
    if (!value) return std::unexpected(value.error());
    state.*part.field = *value;
  }
  return {};
}

void answer(PageCall& call, const Result<>& done) {
  if (done)
    call.responder.resolve(nullptr);
  else
    call.responder.reject(done.error());
}

}  // namespace

std::string WindowStatePlugin::key_of(std::string_view label) const {
  return options_.map_label ? options_.map_label(label) : std::string(label);
}

Result<> WindowStatePlugin::initialize(const AppHandle& app, const nlohmann::json*) {
  // Any failure leaves the cache empty: the windows open as their builders say.
  auto dir = app.config_dir();
  if (!dir) return {};
  auto text = read_state_file(*dir / options_.filename);
  if (!text) return {};
  auto parsed = parse_state_file(*text);
  if (!parsed) return {};
  std::lock_guard lock(cache_mutex_);
  cache_ = std::move(*parsed);
  // A maximised window's last move was its maximise.
  for (const auto& entry : cache_)
    if (entry.second.maximized) moved_maximized_.insert(entry.first);
  return {};
}

void WindowStatePlugin::on_run_event(const AppHandle& app, const RunEvent& event) {
  if (event.kind == RunEvent::Kind::Exit) (void)save(app, ALL);
}

void WindowStatePlugin::on_window_created(const AppHandle& app, const Window& window) {
  if (options_.denylist.contains(window.label())) return;
  if (!options_.skip_initial_state.contains(window.label())) (void)restore(app, window, options_.flags);
  std::lock_guard lock(cache_mutex_);
  cache_.try_emplace(key_of(window.label()));
}

Result<> WindowStatePlugin::restore(const AppHandle& app, const Window& window, std::uint32_t flags) {
  std::lock_guard restoring(restore_mutex_);
  restoring_ = true;
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag = false; }
  } done{restoring_};
  std::lock_guard lock(cache_mutex_);

  const std::string key = key_of(window.label());
  const auto found = cache_.find(key);
  if (found != cache_.end() && found->second != SavedWindowState{}) {
    SavedWindowState& saved = found->second;
    // A size the window system cannot show (a side of 0, which it refuses, or one so large
    // that GDK never paints the window) was never saved by us: it counts as left out, and
    // the rest still applies, like a position on no monitor. The window's own size takes
    // its place in the record, for the monitor test and for the next write.
    const bool size_saved =
        saved.width > 0 && saved.height > 0 && saved.width <= kLargestSide && saved.height <= kLargestSide;
    if (!size_saved) {
      auto size = window.inner_size();
      if (!size) return std::unexpected(size.error());
      saved.width = size->width;
      saved.height = size->height;
    }
    if (flags & DECORATIONS)
      if (auto set = window.set_decorations(saved.decorated); !set) return set;
    if (flags & POSITION) {
      auto monitors = app.available_monitors();
      if (!monitors) return std::unexpected(monitors.error());
      for (const Monitor& monitor : *monitors) {
        if (!on_monitor(saved, monitor)) continue;
        // Where the desktop places windows itself (Wayland) the position cannot be
        // set; the rest of the state still is.
        (void)window.set_position(saved.maximized ? PhysicalPosition{saved.prev_x, saved.prev_y}
                                                  : PhysicalPosition{saved.x, saved.y});
        break;
      }
    }
    if ((flags & SIZE) && size_saved)
      if (auto set = window.set_size({saved.width, saved.height}); !set) return set;
    if ((flags & MAXIMIZED) && saved.maximized)
      if (auto set = window.maximize(); !set) return set;
    if (flags & FULLSCREEN)
      if (auto set = window.set_fullscreen(saved.fullscreen); !set) return set;
    if ((flags & VISIBLE) && saved.visible) {
      if (auto shown = window.show(); !shown) return shown;
      if (auto focused = window.set_focus(); !focused) return focused;
    }
    return {};
  }

  // Nothing saved: the window as it is now becomes its record.
  SavedWindowState current;
  if (flags & SIZE) {
    auto size = window.inner_size();
    if (!size) return std::unexpected(size.error());
    current.width = size->width;
    current.height = size->height;
  }
  if (flags & POSITION)
    if (auto position = window.outer_position()) {
      current.x = position->x;
      current.y = position->y;
    }
  if (flags & MAXIMIZED) {
    auto maximized = window.is_maximized();
    if (!maximized) return std::unexpected(maximized.error());
    current.maximized = *maximized;
  }
  if (auto read = read_flags(window, current, flags); !read) return read;
  cache_.insert_or_assign(key, current);
  if (flags & VISIBLE) {
    if (auto shown = window.show(); !shown) return shown;
    if (auto focused = window.set_focus(); !focused) return focused;
  }
  return {};
}

Result<> WindowStatePlugin::refresh(const Window& window, SavedWindowState& state, std::uint32_t flags) const {
  bool maximized = false, minimized = false;
  if (flags & (SIZE | POSITION | MAXIMIZED)) {
    auto answer = window.is_maximized();
    if (!answer) return std::unexpected(answer.error());
    maximized = *answer;
  }
  if (flags & (SIZE | POSITION)) {
    auto answer = window.is_minimized();
    if (!answer) return std::unexpected(answer.error());
    minimized = *answer;
  }
  if (flags & MAXIMIZED) state.maximized = maximized;
  if (auto read = read_flags(window, state, flags); !read) return read;
  if (maximized || minimized) return {};
  if (flags & SIZE) {
    auto size = window.inner_size();
    if (!size) return std::unexpected(size.error());
    if (size->width > 0 && size->height > 0) {
      state.width = size->width;
      state.height = size->height;
    }
  }
  // A desktop that keeps positions to itself (Wayland) leaves them as they were, and
  // the rest is still saved.
  if (flags & POSITION)
    if (auto position = window.outer_position()) {
      state.x = position->x;
      state.y = position->y;
    }
  return {};
}

void WindowStatePlugin::on_window_event(const AppHandle&, const Window& window, const WindowEvent& event) {
  if (options_.denylist.contains(window.label())) return;
  switch (event.kind) {
    case WindowEvent::Kind::Resized: {
      if (!(options_.flags & SIZE) || restoring_) return;
      auto minimized = window.is_minimized();
      if (!minimized || *minimized) return;
      // Undecorated or fixed-size windows count as not maximised.
      auto maximized = window.is_maximized();
      auto decorated = window.is_decorated();
      auto resizable = window.is_resizable();
      if (!maximized || !decorated || !resizable) return;
      if (*maximized && *decorated && *resizable) return;  // the maximised size is not the window's own
      std::lock_guard lock(cache_mutex_);
      auto found = cache_.find(key_of(window.label()));
      if (found == cache_.end()) return;
      found->second.width = event.size.width;
      found->second.height = event.size.height;
      return;
    }
    case WindowEvent::Kind::Moved: {
      if (!(options_.flags & POSITION) || restoring_) return;
      auto minimized = window.is_minimized();
      if (!minimized || *minimized) return;
      auto maximized = window.is_maximized();
      const bool now_maximized = maximized && *maximized;
      std::lock_guard lock(cache_mutex_);
      const std::string key = key_of(window.label());
      auto found = cache_.find(key);
      if (found == cache_.end()) return;
      SavedWindowState& state = found->second;
      // A window manager may move a window more than once for one maximise (its frame
      // settles after the border goes): "prev_x", "prev_y" keep the position from
      // before the first of those moves.
      if (!now_maximized || !moved_maximized_.contains(key)) {
        state.prev_x = state.x;
        state.prev_y = state.y;
      }
      state.x = event.position.x;
      state.y = event.position.y;
      if (now_maximized)
        moved_maximized_.insert(key);
      else
        moved_maximized_.erase(key);
      return;
    }
    case WindowEvent::Kind::CloseRequested: {
      std::lock_guard lock(cache_mutex_);
      auto found = cache_.find(key_of(window.label()));
      if (found != cache_.end()) (void)refresh(window, found->second, options_.flags);
      return;
    }
  }
}

Result<> WindowStatePlugin::save(const AppHandle& app, std::uint32_t flags) {
  auto dir = app.config_dir();
  if (!dir) return std::unexpected(dir.error());
  std::lock_guard lock(cache_mutex_);
  for (const Window& window : app.windows()) {
    if (options_.denylist.contains(window.label())) continue;
    auto found = cache_.find(key_of(window.label()));
    if (found == cache_.end()) continue;
    if (auto refreshed = refresh(window, found->second, flags); !refreshed) return refreshed;
  }
  std::error_code failed;
  std::filesystem::create_directories(*dir, failed);
  if (failed) return error("cannot create " + dir->string() + ": " + failed.message());
  return write_file_atomically(*dir / options_.filename, serialize_state_file(cache_));
}

StateCache WindowStatePlugin::cache() const {
  std::lock_guard lock(cache_mutex_);
  return cache_;
}

bool WindowStatePlugin::handle_command(const AppHandle& app, std::string_view command, PageCall& call) {
  if (command == "filename") {
    call.responder.resolve(options_.filename);
    return true;
  }
  if (command == "save_window_state") {
    auto flags = flags_argument(call);
    if (!flags) {
      call.responder.reject(flags.error());
      return true;
    }
    answer(call, save(app, *flags));
    return true;
  }
  if (command == "restore_state") {
    auto label = required_arg<std::string>(call, "label");
    if (!label) {
      call.responder.reject(label.error());
      return true;
    }
    auto flags = flags_argument(call);
    if (!flags) {
      call.responder.reject(flags.error());
      return true;
    }
    auto window = app.window(*label);
    if (!window) {
      call.responder.reject("Couldn't find window with label: " + *label);
      return true;
    }
    answer(call, restore(app, *window, *flags));
    return true;
  }
  return false;
}

}  // namespace fw::plugins::window_state
