// Any bytes a peer may send: decoding never crashes, and what replacement yields is
// always valid UTF-8 that a receiver accepts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "framework/plugins/single_instance/second_launch_message.h"

using namespace fw::plugins::single_instance;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto decoded = decode_second_launch_message(bytes);
  if (decoded.has_value() != is_valid_utf8(bytes)) std::abort();

  const std::string replaced = replace_invalid_utf8(bytes);
  if (!is_valid_utf8(replaced)) std::abort();
  if (decoded && replaced != bytes) std::abort();

  if (decoded) {
    const auto again = decode_second_launch_message(encode_second_launch_message(decoded->cwd, decoded->args));
    if (!again || again->args != decoded->args) std::abort();
  }
  return 0;
}
