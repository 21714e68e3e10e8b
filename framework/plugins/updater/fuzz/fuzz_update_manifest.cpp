#include <cstddef>
#include <cstdint>
#include <string_view>

#include <framework/json.h>

#include "manifest.h"

// Any body the update service could send: a JSON error, a manifest error, or a manifest whose
// download can be looked up.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto json = fw::parse_json(text);  // as the update check reads the body
  if (!json) return 0;
  auto manifest = fw::plugins::updater::read_manifest(*json);
  if (!manifest) return 0;
  auto download = fw::plugins::updater::select_download(*manifest, {"linux-x86_64-bundle", "linux-x86_64"});
  if (!manifest->platforms && !download) __builtin_trap();  // without platforms the top-level pair is always there
  (void)fw::plugins::updater::check_rfc3339(text);
  return 0;
}
