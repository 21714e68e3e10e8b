#pragma once
// The window-state file: one JSON object mapping window labels to saved states.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <framework/result.h>

namespace fw::plugins::window_state {

// One window's saved state; sizes and positions in physical pixels. The members are
// in the order of the file's keys.
struct SavedWindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;  // outer position
  std::int32_t y = 0;
  std::int32_t prev_x = 0;  // the position before the last move
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  friend bool operator==(const SavedWindowState&, const SavedWindowState&) = default;
};

// By window label.
using StateCache = std::map<std::string, SavedWindowState, std::less<>>;

// Bytes the reader takes at most; a state file is a few hundred.
inline constexpr std::size_t kMaxStateFileBytes = std::size_t{1} << 20;

// The bytes of the regular file at `path` (a link to one is followed), or nothing when
// there is none, it cannot be read, or it holds more than `limit` bytes. Anything else
// there (a FIFO, a device, a directory) is not opened for long and never waited on, and
// is left as it is.
std::optional<std::string> read_state_file(const std::filesystem::path& path, std::size_t limit = kMaxStateFileBytes);

// The whole file, or nothing when any part of it is not a valid state file: every
// record holds each of the ten keys once, with its type and range (or is an array of
// the ten values in key order); other keys are ignored; only white space may follow.
std::optional<StateCache> parse_state_file(std::string_view text);

// Pretty-printed with two spaces per level, record keys in member order, no line
// feed after the closing brace.
std::string serialize_state_file(const StateCache& cache);

// Replaces `path` with `bytes` so that a crash at any moment leaves either the old
// file or the new one: a temporary file in the same directory, flushed to disk, then
// renamed over it. The temporary file has no name while it is written (where the file
// system allows), and what a crashed write left goes at the next: regular files named
// "<file name>.unfinished-write~" and six letters or digits, a name no person picks.
[[nodiscard]] Result<> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace fw::plugins::window_state
