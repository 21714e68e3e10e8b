// Semantic Versioning 2.0.0: strict parsing, the normal text form, precedence,
// and a total order that also ranks build metadata (used by the update check).
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, split at "."
  std::vector<std::string> build;  // build-metadata identifiers, split at "."

  // "1.2.3", then "-" and the pre-release, then "+" and the build metadata.
  std::string to_string() const;

  // Field-wise equality: build metadata counts.
  friend bool operator==(const Version&, const Version&) = default;
};

// Parses the whole text as a version; the error says what is wrong and where.
[[nodiscard]] std::expected<Version, std::string> parse(std::string_view text);

// Precedence of Semantic Versioning 2.0.0; build metadata is ignored.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

// Precedence, and when that is equal the build metadata identifier by identifier:
// all-digit identifiers rank below others, two all-digit ones compare by value and
// then the shorter text lower, others compare as text, and a prefix list ranks lower.
std::strong_ordering compare_with_build(const Version& a, const Version& b);

}  // namespace semver
