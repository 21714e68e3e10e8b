/*
 * Fuzzes glob compilation and matching: the input splits at its first NUL into pattern and text,
 * and with no NUL the whole input serves as both pattern and text.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "glob/glob.h"

// Input: pattern, a NUL byte, then the text to match.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\0');
  std::string_view pattern = input.substr(0, split);
  std::string_view text = split == std::string_view::npos ? input : input.substr(split + 1);
  if (auto compiled = glob::Pattern::compile(pattern)) {
    (void)compiled->matches(text);
    // Traps if a compiled pattern does not keep its source text byte for byte.
    if (compiled->text() != pattern) __builtin_trap();
  }
  return 0;
}
