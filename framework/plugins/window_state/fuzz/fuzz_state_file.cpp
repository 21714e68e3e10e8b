// Any bytes as a window-state file: read without crashing, and whatever reads as
// valid survives being written and read again.

#include <framework/plugins/window_state/state_file.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fw::plugins::window_state;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto cache = parse_state_file(text);
  if (!cache) return 0;
  const auto again = parse_state_file(serialize_state_file(*cache));
  if (!again || *again != *cache) std::abort();
  return 0;
}
