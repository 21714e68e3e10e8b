#include <framework/plugins/window_state/state_file.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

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
  const json document = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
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

}  // namespace

Result<> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  const std::filesystem::path directory = path.parent_path().empty() ? "." : path.parent_path();
  std::string temporary = (directory / (path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return system_error("cannot create a temporary file beside", path);
  auto fail = [&](std::string_view what) {
    auto failed = system_error(what, temporary);
    ::close(fd);
    ::unlink(temporary.c_str());
    return failed;
  };
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t step = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (step < 0 && errno == EINTR) continue;
    if (step <= 0) return fail("cannot write");
    written += static_cast<std::size_t>(step);
  }
  if (::fsync(fd) != 0) return fail("cannot flush");
  if (::close(fd) != 0) {
    auto failed = system_error("cannot close", temporary);
    ::unlink(temporary.c_str());
    return failed;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    auto failed = system_error("cannot replace", path);
    ::unlink(temporary.c_str());
    return failed;
  }
  // The rename itself reaches the disk with the directory.
  if (const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace fw::plugins::window_state
