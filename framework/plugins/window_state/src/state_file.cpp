#include <framework/plugins/window_state/state_file.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include <framework/json.h>
#include <framework/regular_file.h>

namespace fw::plugins::window_state {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 10> kKeys = {"width",  "height",    "x",       "y",         "prev_x",
                                                    "prev_y", "maximized", "visible", "decorated", "fullscreen"};

bool is_known_key(std::string_view key) {
  for (std::string_view known : kKeys)
    if (key == known) return true;
  return false;
}

template <class T>
bool read_integer(const json& value, T& out) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    out = static_cast<T>(number);
    return true;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        number > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
      return false;
    out = static_cast<T>(number);
    return true;
  }
  return false;  // floating point numbers are no integers here, not even 1.0
}

bool read_bool(const json& value, bool& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}

// The i-th field of the record, in key order.
bool read_field(std::size_t index, const json& value, SavedWindowState& state) {
  switch (index) {
    case 0:
      return read_integer(value, state.width);
    case 1:
      return read_integer(value, state.height);
    case 2:
      return read_integer(value, state.x);
    case 3:
      return read_integer(value, state.y);
    case 4:
      return read_integer(value, state.prev_x);
    case 5:
      return read_integer(value, state.prev_y);
    case 6:
      return read_bool(value, state.maximized);
    case 7:
      return read_bool(value, state.visible);
    case 8:
      return read_bool(value, state.decorated);
    case 9:
      return read_bool(value, state.fullscreen);
  }
  return false;
}

std::optional<SavedWindowState> read_record(const json& record) {
  SavedWindowState state;
  if (record.is_array()) {
    if (record.size() != kKeys.size()) return std::nullopt;
    for (std::size_t i = 0; i < kKeys.size(); ++i)
      if (!read_field(i, record[i], state)) return std::nullopt;
    return state;
  }
  if (!record.is_object()) return std::nullopt;
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    const auto found = record.find(kKeys[i]);
    if (found == record.end() || !read_field(i, *found, state)) return std::nullopt;
  }
  return state;
}

}  // namespace

std::optional<StateCache> parse_state_file(std::string_view text) {
  // The JSON value keeps only the last of repeated keys; a record's known key given
  // twice makes the file invalid, so repeats are caught while parsing. Keys of a
  // record object sit at depth 2.
  bool repeated = false;
  std::set<std::string, std::less<>> record_keys;
  const json::parser_callback_t watch = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start && depth == 1) {
      record_keys.clear();
    } else if (event == json::parse_event_t::key && depth == 2 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (is_known_key(key) && !record_keys.insert(key).second) repeated = true;
    }
    return true;
  };
  const json document = fw::parse_json(text, watch).value_or(json(json::value_t::discarded));
  if (document.is_discarded() || repeated || !document.is_object()) return std::nullopt;
  StateCache cache;
  for (const auto& [label, record] : document.items()) {
    auto state = read_record(record);
    if (!state) return std::nullopt;
    cache.insert_or_assign(label, *state);
  }
  return cache;
}

std::string serialize_state_file(const StateCache& cache) {
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  for (const auto& [label, state] : cache) {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["width"] = state.width;
    record["height"] = state.height;
    record["x"] = state.x;
    record["y"] = state.y;
    record["prev_x"] = state.prev_x;
    record["prev_y"] = state.prev_y;
    record["maximized"] = state.maximized;
    record["visible"] = state.visible;
    record["decorated"] = state.decorated;
    record["fullscreen"] = state.fullscreen;
    document[label] = std::move(record);
  }
  // A label that is not UTF-8 is written with replacement characters rather than
  // failing the whole save.
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

std::unexpected<std::string> system_error(std::string_view what, const std::filesystem::path& path) {
  return std::unexpected(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

// Temporary files are named `<file name>`, the marker, and six letters or digits as
// mkostemp makes them. The marker keeps the sweep off a user's own copies
// (".window-state.json.backup", ".window-state.json.orig12").
constexpr std::string_view kTemporaryMarker = ".unfinished-write~";
constexpr std::string_view kNameLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kSuffixLength = 6;

std::string temporary_prefix(const std::filesystem::path& path) {
  return path.filename().string() + std::string(kTemporaryMarker);
}

bool is_temporary_name(std::string_view name, std::string_view file_name) {
  if (name.size() != file_name.size() + kTemporaryMarker.size() + kSuffixLength || !name.starts_with(file_name) ||
      !name.substr(file_name.size()).starts_with(kTemporaryMarker))
    return false;
  return name.substr(file_name.size() + kTemporaryMarker.size()).find_first_not_of(kNameLetters) ==
         std::string_view::npos;
}

// What a write killed between naming its file and the rename left behind: our own names,
// regular files, in this directory only. A save runs under the plugin's lock and one copy
// of the program saves, so no write of ours is still under way here.
void remove_leftovers(int directory, std::string_view file_name) {
  const int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* entries = ::fdopendir(listing);
  if (!entries) {
    ::close(listing);
    return;
  }
  while (const dirent* entry = ::readdir(entries)) {
    struct stat info {};
    if (!is_temporary_name(entry->d_name, file_name)) continue;
    if (::fstatat(directory, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    (void)::unlinkat(directory, entry->d_name, 0);
  }
  ::closedir(entries);
}

std::string random_suffix() {
  std::random_device source;
  std::uniform_int_distribution<std::size_t> pick(0, kNameLetters.size() - 1);
  std::string suffix(kSuffixLength, ' ');
  for (char& letter : suffix) letter = kNameLetters[pick(source)];
  return suffix;
}

Result<> write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t step = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) return system_error("cannot write", path);
    written += static_cast<std::size_t>(step);
  }
  if (::fsync(fd) != 0) return system_error("cannot flush", path);
  return {};
}

// The new bytes in a file without a name, flushed, then linked in under a temporary name:
// a crash before that leaves nothing in the directory. Nothing when the file system has no
// unnamed files (or /proc is missing), so the caller writes a named one.
std::optional<Result<std::string>> write_unnamed(int directory, const std::filesystem::path& path,
                                                 std::string_view bytes) {
  const int fd = ::openat(directory, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return std::nullopt;
    return system_error("cannot create a temporary file beside", path);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (auto written = write_all(fd, bytes, path); !written) return std::unexpected(written.error());
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_prefix(path) + random_suffix();
    if (::linkat(AT_FDCWD, self.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return name;
    if (errno == ENOENT) return std::nullopt;
    if (errno != EEXIST) return system_error("cannot name a temporary file beside", path);
  }
  return system_error("cannot name a temporary file beside", path);
}

Result<std::string> write_named(int directory, const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  std::string temporary = (folder / (temporary_prefix(path) + "XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return system_error("cannot create a temporary file beside", path);
  const std::string name = std::filesystem::path(temporary).filename().string();
  auto written = write_all(fd, bytes, temporary);
  if (::close(fd) != 0 && written) written = system_error("cannot close", temporary);
  if (!written) {
    ::unlinkat(directory, name.c_str(), 0);
    return std::unexpected(written.error());
  }
  return name;
}

}  // namespace

std::optional<std::string> read_state_file(const std::filesystem::path& path, std::size_t limit) {
  auto text = fw::read_regular_file(path, limit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

Result<> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return system_error("cannot open the folder of", path);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{directory};
  remove_leftovers(directory, path.filename().string());

  auto unnamed = write_unnamed(directory, path, bytes);
  Result<std::string> temporary = unnamed ? std::move(*unnamed) : write_named(directory, path, bytes);
  if (!temporary) return std::unexpected(temporary.error());
  if (::renameat(directory, temporary->c_str(), directory, path.filename().c_str()) != 0) {
    auto failed = system_error("cannot replace", path);
    ::unlinkat(directory, temporary->c_str(), 0);
    return failed;
  }
  // The rename itself reaches the disk with the directory.
  (void)::fsync(directory);
  return {};
}

}  // namespace fw::plugins::window_state
