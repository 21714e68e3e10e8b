#pragma once
// The bytes a starting copy sends to the running instance: its working directory,
// two zero bytes, then its arguments (argument 0 first) joined by single zero bytes.
// No header, no length: the message ends where the stream ends.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw::plugins::single_instance {

struct SecondLaunchMessage {
  std::string cwd;
  std::vector<std::string> args;

  friend bool operator==(const SecondLaunchMessage&, const SecondLaunchMessage&) = default;
};

// A working directory that is not valid UTF-8 is sent empty; an argument that is not
// valid UTF-8 is sent with each ill-formed sequence replaced by U+FFFD, so the
// receiver (which drops invalid messages whole) still gets the other arguments.
// Arguments cannot contain zero bytes (they come from a C argument vector).
std::string encode_second_launch_message(std::string_view cwd, std::span<const std::string> args);

// Reads a received stream. Empty when the bytes are not valid UTF-8. Without a
// two-zero-byte separator the result has an empty cwd and one empty argument.
std::optional<SecondLaunchMessage> decode_second_launch_message(std::string_view bytes);

// Splits at every zero byte, keeping empty pieces: "" gives one empty text.
std::vector<std::string> split_at_zero_bytes(std::string_view text);

bool is_valid_utf8(std::string_view text);
// Ill-formed sequences become U+FFFD; valid text is returned unchanged.
std::string replace_invalid_utf8(std::string_view text);

}  // namespace fw::plugins::single_instance
