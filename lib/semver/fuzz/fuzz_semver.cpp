#include <cstddef>
#include <cstdint>
#include <string_view>

#include "semver/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = semver::parse(text);
  if (v) {
    // The normal form must read back to the same version.
    auto again = semver::parse(v->to_string());
    if (!again || !(*again == *v)) __builtin_trap();
    if (semver::compare_with_build(*v, *again) != 0) __builtin_trap();
  }
  return 0;
}
