/*
 * Parses version text into a Version by splitting at the first '+' and then at the first '-', then
 * checking the three numbers and the two identifier lists; to_string writes the same parts back.
 * Precedence compares the three numbers, then ranks a missing pre-release above a present one,
 * then compares the pre-release lists with compare_identifiers. compare_with_build falls back to
 * the build lists through that same helper. Numeric identifiers are compared as digit text and
 * never converted, so they may exceed 64 bits.
 */
#include "semver/semver.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace semver {
namespace {

std::string quoted(std::string_view s) { return '"' + std::string(s) + '"'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only ASCII letters, digits and '-' are allowed; '.' never reaches this check because the text is
// split at dots first.
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// An empty text is not all digits, so an empty identifier never counts as numeric.
bool all_digits(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_digit); }

// The checks run in order: empty, any non-digit (a sign or a blank, as in " 1"), a leading zero
// ("0" alone passes, "00" fails), then overflow. For example, "18446744073709551616" makes
// from_chars report out of range. `what` only names the field in the message.
std::expected<std::uint64_t, std::string> parse_number(std::string_view text, std::string_view what) {
  if (text.empty()) return std::unexpected("empty " + std::string(what) + " version number");
  if (!all_digits(text)) {
    return std::unexpected("invalid " + std::string(what) + " version number " + quoted(text));
  }
  if (text.size() > 1 && text[0] == '0') {
    return std::unexpected("leading zero in " + std::string(what) + " version number " + quoted(text));
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) {
    return std::unexpected(std::string(what) + " version number " + quoted(text) + " is too large");
  }
  return value;
}

// Splits at every dot, so "rc.1.x-y" gives {"rc","1","x-y"}. A leading, trailing or doubled dot,
// or an empty text, yields an empty identifier and fails. numeric_strict is set only for
// pre-release: it rejects "01" but accepts "0" and "0a".
std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view text, bool numeric_strict,
                                                                       std::string_view what) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    // When no dot is left, the npos length takes the rest of the text.
    std::string_view id = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return std::unexpected("empty " + std::string(what) + " identifier");
    if (!std::ranges::all_of(id, is_identifier_char)) {
      return std::unexpected("invalid character in " + std::string(what) + " identifier " + quoted(id));
    }
    if (numeric_strict && all_digits(id) && id.size() > 1 && id[0] == '0') {
      return std::unexpected("leading zero in " + std::string(what) + " identifier " + quoted(id));
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Compares two all-digit texts without leading zeros by value, for any length.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // All zeros, including "0", strip to empty. Longer digit text is the larger value: "10" vs "9"
  // has sizes 2 and 1, so it is greater. Equal lengths compare byte-wise, which matches numeric
  // order.
  std::size_t za = a.find_first_not_of('0');
  std::size_t zb = b.find_first_not_of('0');
  std::string_view va = za == std::string_view::npos ? std::string_view{} : a.substr(za);
  std::string_view vb = zb == std::string_view::npos ? std::string_view{} : b.substr(zb);
  if (va.size() != vb.size()) return va.size() <=> vb.size();
  return va.compare(vb) <=> 0;
}

std::strong_ordering compare_text(std::string_view a, std::string_view b) { return a.compare(b) <=> 0; }

}  // namespace

// Numbers are written in decimal without leading zeros, so parse reads the result back to an equal
// Version, which the fuzz target checks.
std::string Version::to_string() const {
  std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  // An empty list adds nothing, so neither "-" nor "+" appears without identifiers after it.
  auto append = [&out](char sep, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      out += i == 0 ? sep : '.';
      out += ids[i];
    }
  };
  append('-', pre);
  append('+', build);
  return out;
}

std::expected<Version, std::string> parse(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty version text"));
  std::string_view rest = text;
  std::string_view build_text;
  bool has_build = false;
  // The split at '+' comes first, so a '-' in the build metadata ("1.0.0+a-b") stays there.
  // has_build keeps "1.0.0+" apart from no build, so its empty text is parsed and rejected.
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    build_text = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  std::string_view pre_text;
  bool has_pre = false;
  // Only the first '-' splits, so "1.0.0-a-b" has the pre-release "a-b" and "1.0.0--" has "-".
  if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    pre_text = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }

  std::string_view parts[3];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = rest.find('.', start);
    if (count == 3) {
      return std::unexpected(quoted(text) + " has more than three version numbers");
    }
    parts[count++] = rest.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count != 3) {
    return std::unexpected(quoted(text) + " is not of the form major.minor.patch");
  }

  Version v;
  static constexpr std::string_view names[3] = {"major", "minor", "patch"};
  std::uint64_t* fields[3] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = parse_number(parts[i], names[i]);
    if (!n) return std::unexpected(std::move(n.error()));
    *fields[i] = *n;
  }
  if (has_pre) {
    auto ids = parse_identifiers(pre_text, true, "pre-release");
    if (!ids) return std::unexpected(std::move(ids.error()));
    v.pre = std::move(*ids);
  }
  if (has_build) {
    auto ids = parse_identifiers(build_text, false, "build metadata");
    if (!ids) return std::unexpected(std::move(ids.error()));
    v.build = std::move(*ids);
  }
  return v;
}

namespace {

// Identifier lists compare element by element: all-digit identifiers by value and below the
// others, the others as text; a list that is a prefix of the other ranks lower. Build
// identifiers may carry leading zeros, so there equal values tie-break on length ("1" < "01").
std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Only the first n shared entries are compared. For {"alpha","1"} vs {"alpha","beta"}, the first
  // pair ties as text, then all-digit "1" ranks below "beta". When all shared entries tie, size
  // decides, so {"alpha"} < {"alpha","1"}.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const bool an = all_digits(a[i]);
    const bool bn = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (an && bn) {
      c = compare_numeric(a[i], b[i]);
      // This is reached only when the values are equal but the texts differ, which needs a leading
      // zero. For build "1" vs "01", sizes 1 and 2 give less.
      if (std::is_eq(c)) c = a[i].size() <=> b[i].size();
    } else if (an != bn) {
      c = an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      // Byte-wise comparison, so "A" (0x41) ranks below "a" (0x61).
      c = compare_text(a[i], b[i]);
    }
    if (std::is_neq(c)) return c;
  }
  return a.size() <=> b.size();
}

}  // namespace

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; std::is_neq(c)) return c;
  if (auto c = a.minor <=> b.minor; std::is_neq(c)) return c;
  if (auto c = a.patch <=> b.patch; std::is_neq(c)) return c;
  // A version without a pre-release ranks above one with.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // When both lists are empty, the size comparison gives equal.
  return compare_identifiers(a.pre, b.pre);
}

// Equal numeric identifiers must also have equal length, so a zero result means every field is
// identical. This returns equal exactly when operator== holds.
std::strong_ordering compare_with_build(const Version& a, const Version& b) {
  if (auto c = compare_precedence(a, b); std::is_neq(c)) return c;
  return compare_identifiers(a.build, b.build);
}

}  // namespace semver
