/*
 * Encodes and decodes the second-launch message and provides the UTF-8 checks both ends use.
 * walk_utf8 steps through text with ICU's U8_NEXT, which gives a negative code point for each
 * maximal ill-formed subsequence; is_valid_utf8 and replace_invalid_utf8 build on it, the encoder
 * repairs its inputs with them, and the decoder rejects any stream that fails is_valid_utf8.
 */
#include "framework/plugins/single_instance/second_launch_message.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace fw::plugins::single_instance {
namespace {

constexpr std::string_view kSeparator{"\0\0", 2};
constexpr std::string_view kReplacementCharacter{"\xEF\xBF\xBD"};

// Calls `on_piece(bytes, valid)` for each code point or maximal ill-formed subsequence.
template <class OnPiece>
void walk_utf8(std::string_view text, OnPiece&& on_piece) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    const std::int32_t start = offset;
    UChar32 code_point = 0;
    // U8_NEXT advances offset past one code point or one ill-formed subsequence, so each pass
    // makes progress and the pieces cover the text exactly.
    U8_NEXT(bytes, offset, length, code_point);
    on_piece(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start)), code_point >= 0);
  }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  // U8_NEXT takes a 32-bit length; a text that long is no message of ours.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  bool valid = true;
  walk_utf8(text, [&](std::string_view, bool piece_valid) { valid = valid && piece_valid; });
  return valid;
}

std::string replace_invalid_utf8(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return {};
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  walk_utf8(text, [&](std::string_view piece, bool valid) { out.append(valid ? piece : kReplacementCharacter); });
  return out;
}

std::string encode_second_launch_message(std::string_view cwd, std::span<const std::string> args) {
  std::string message;
  // An invalid working directory is dropped rather than repaired; the separator is always written,
  // so cwd "/w" with arguments {"/bin/o", "x"} gives "/w", two zero bytes, "/bin/o", one zero
  // byte, "x".
  if (is_valid_utf8(cwd)) message.append(cwd);
  message.append(kSeparator);
  for (std::size_t index = 0; index < args.size(); ++index) {
    if (index > 0) message.push_back('\0');
    message.append(replace_invalid_utf8(args[index]));
  }
  return message;
}

std::optional<SecondLaunchMessage> decode_second_launch_message(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  SecondLaunchMessage message;
  std::string_view argument_text;
  // The first two-zero-byte run ends the cwd, which comes from a C string without zero bytes; an
  // empty argument, as in {"/bin/o", "", "x"}, also yields two zero bytes, but only after this
  // separator.
  if (const auto separator = bytes.find(kSeparator); separator != std::string_view::npos) {
    message.cwd.assign(bytes.substr(0, separator));
    argument_text = bytes.substr(separator + kSeparator.size());
  }
  message.args = split_at_zero_bytes(argument_text);
  return message;
}

std::vector<std::string> split_at_zero_bytes(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const auto zero = text.find('\0', start);
    // For the last piece zero is npos and substr clamps the count to the end; "a", zero, zero, "b"
    // splits into "a", "", "b".
    pieces.emplace_back(text.substr(start, zero - start));
    if (zero == std::string_view::npos) break;
    start = zero + 1;
  }
  return pieces;
}

}  // namespace fw::plugins::single_instance
