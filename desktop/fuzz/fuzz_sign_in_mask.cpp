// Any text a line may show: masking never crashes, and whatever the hand-off would read as
// "code", "state" or "next" in the text it reads as the placeholder in the masked text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <url/url.h>

#include "diagnostic_log.h"

namespace {

bool is_sign_in_name(std::string_view name) { return name == "code" || name == "state" || name == "next"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string masked = orvane::mask_sign_in_values(text);
  const auto parsed = url::parse(masked);
  if (!parsed) return 0;
  for (const auto& [name, value] : url::parse_form_urlencoded(parsed->query().value_or(""))) {
    // A pair without "=" reads as an empty value, which hides nothing.
    if (is_sign_in_name(name) && !value.empty() && value != orvane::kRedactedValue) std::abort();
  }
  return 0;
}
