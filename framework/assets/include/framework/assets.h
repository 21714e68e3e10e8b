#pragma once
// The asset interface: how the framework reads the files embedded in the executable.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// A content-security hash to add to an HTML page's policy.
struct CspHash {
  std::string_view algorithm;
  std::string_view value;
};

class Assets {
 public:
  virtual ~Assets() = default;

  // Called once when the application sets up, before the setup hook.
  virtual void setup() = 0;
  // The decoded bytes of the file at `path` ("/offline.html"), or nothing when absent or corrupt.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view path) const = 0;
  // Every entry as (path, stored bytes), in table order.
  virtual void iter(
      const std::function<void(std::string_view path, std::span<const std::uint8_t> stored)>& visit) const = 0;
  // The global hashes followed by those of the page at `path`.
  virtual std::vector<CspHash> csp_hashes(std::string_view path) const = 0;
};

}  // namespace fw
