#include <cstddef>
#include <cstdint>
#include <string_view>

#include "minisign/minisign.h"

// Any text as a key, as a signature file and as base64 of either: an error or a value, never
// a crash. A parsed pair verifies (or not) over the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto key = minisign::PublicKey::parse(text);
  auto key64 = minisign::PublicKey::from_base64(text);
  auto signature = minisign::Signature::parse(text);
  auto signature64 = minisign::Signature::from_base64(text);
  if (signature) {
    minisign::PublicKey same_id;
    same_id.key_id = signature->key_id;
    if (minisign::verify(same_id, *signature, text)) __builtin_trap();
  }
  if (key && signature64) (void)minisign::verify(*key, *signature64, text);
  (void)key64;
  return 0;
}
