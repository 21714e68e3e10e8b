// Host parsing: IPv6 in brackets, opaque hosts of non-special URLs, domains (through UTS #46)
// and the IPv4 forms a domain that ends in a number takes.
#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal.h"

namespace url::detail {
namespace {

// Builds the lookup table at compile time from a 17-byte literal that includes NUL, which is why
// the length is given explicitly. The domain table adds every C0 control, '%' and 0x7F to the host
// table.
constexpr ByteSet make_forbidden(bool domain) {
  ByteSet set{};
  for (unsigned char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) set[c] = true;
  if (domain) {
    for (int c = 0; c <= 0x1F; ++c) set[c] = true;
    set['%'] = true;
    set[0x7F] = true;
  }
  return set;
}

constexpr ByteSet forbidden_host = make_forbidden(false);
constexpr ByteSet forbidden_domain = make_forbidden(true);

bool is_forbidden_host_byte(unsigned char c) { return forbidden_host[c]; }
bool is_forbidden_domain_byte(unsigned char c) { return forbidden_domain[c]; }

// --- IPv6 -------------------------------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

// Parses the text between the brackets into eight 16-bit pieces. `compress` is the piece index
// where "::" stood, or -1. `at` returns -1 past the end, so each character check also works as an
// end test.
std::optional<Ipv6> parse_ipv6(std::string_view input) {
  Ipv6 address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  const auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  // Leading "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // A leading "::" counts as one zero piece, so compression begins at index 1. For "::1" the 1
    // lands in piece 1 and is moved to piece 7 at the end.
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    // A ninth piece fails, and so does any text left after eight pieces.
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::".
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits form a piece. A fifth digit is left over and then fails the check
    // below for ':' or the end, so "12345" is rejected.
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<unsigned char>(at(p)))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // Trailing dotted IPv4 part: rewind over the digits just read.
      if (length == 0) return std::nullopt;
      // Rewinding lets the dotted part be read again as decimal. It needs two free pieces, hence
      // the limit of index 6.
      p -= static_cast<std::size_t>(length);
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;  // leading zero
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single ':' at the end, as in "1:", fails.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Moves the pieces read after "::" to the end of the address, back to front, leaving zeros in
  // the gap. Without "::", exactly eight pieces are required.
  if (compress != -1) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

void append_ipv6(std::string& out, const Ipv6& address) {
  // The first longest run of two or more zero pieces becomes "::".
  int compress = -1, longest = 1, found = -1, found_size = 0;
  for (int i = 0; i < 8; ++i) {
    if (address[i] != 0) {
      if (found_size > longest) {
        compress = found;
        longest = found_size;
      }
      found = -1;
      found_size = 0;
    } else {
      if (found == -1) found = i;
      ++found_size;
    }
  }
  // A zero run that reaches piece 7 is only seen here, because no non-zero piece closed it inside
  // the loop.
  if (found_size > longest) compress = found;

  out.push_back('[');
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    // Skips the zero pieces of the compressed run; the first non-zero piece ends the skipping.
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // At i == 0 both colons are written here. Elsewhere the previous piece already ended with
      // ':'. So [1,0,0,0,0,0,0,0] becomes "[1::]" and [0,0,0,0,0,0,0,1] becomes "[::1]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char digits[4];
    int len = 0;
    unsigned v = address[i];
    do {
      digits[len++] = "0123456789abcdef"[v & 0xF];
      v >>= 4;
    } while (v != 0);
    while (len > 0) out.push_back(digits[--len]);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

// --- IPv4 -------------------------------------------------------------------------------------

// The IPv4 number parser; values above 2^32 saturate (they fail the range checks anyway).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // Empty parts fail here, so "1..2" is not an address. A bare "0x" or a lone "0" reads as zero. A
  // leading '0' selects octal, so "010" is 8 and "08" fails on the digit 8.
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (unsigned char c : input) {
    unsigned digit;
    if (radix == 16) {
      if (!is_ascii_hex(c)) return std::nullopt;
      digit = static_cast<unsigned>(hex_value(c));
    } else {
      if (!is_ascii_digit(c) || static_cast<unsigned>(c - '0') >= radix) return std::nullopt;
      digit = static_cast<unsigned>(c - '0');
    }
    value = value * radix + digit;
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;
  }
  return value;
}

// Decides whether a host must be read as IPv4. After one trailing dot is dropped, the last label
// must be all digits or a valid IPv4 number such as "0x1f". "example.com" does not qualify; "a.1"
// does, and it then fails in parse_ipv4.
bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (unsigned char c : last) all_digits = all_digits && is_ascii_digit(c);
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts. Every part but the last must be at most 255, and the last part fills
// the remaining bytes. For "0x7f.1" the parts are 127 and 1, the limit for two parts is 2^24, and
// the result is 127 << 24 | 1, written as 127.0.0.1.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  // Only one trailing dot is dropped, and a lone "." keeps it and then fails on its empty part.
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    const std::string_view part = input.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (count == 4) return std::nullopt;  // more than four parts
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // For a count of 4 the limit is 2^8; for a count of 1 it is 2^32.
  const std::uint64_t limit = 1ull << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

// Writes the four bytes in decimal, from most significant to least, separated by dots.
void append_ipv4(std::string& out, std::uint32_t address) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out.push_back('.');
  }
}

// --- Domains ----------------------------------------------------------------------------------

const UIDNA* uts46() {
  // Nontransitional processing, CheckBidi and CheckJoiners on; STD3 rules off. CheckHyphens and
  // VerifyDnsLength are off too: ICU always reports those, so their error bits are ignored below.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* instance = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    // A failed open leaves the cached pointer null for the life of the process, and every
    // domain_to_ascii call then fails.
    return U_SUCCESS(status) ? instance : nullptr;
  }();
  return idna;
}

// Any error bit outside this mask rejects the domain.
constexpr std::uint32_t ignored_idna_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                              UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                              UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Unicode ToASCII of a non-ASCII, valid UTF-8 domain.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  // ICU takes 32-bit lengths, so longer input is refused.
  if (idna == nullptr || domain.size() > 0x7FFFFFFF) return std::nullopt;
  // The first attempt uses a guess of twice the input plus 64 bytes. On overflow, ICU reports the
  // needed length, the buffer is resized to it and the call runs once more. A second overflow
  // falls through to failure.
  std::string result(domain.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                                  result.data(), static_cast<int32_t>(result.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      result.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~ignored_idna_errors) != 0) return std::nullopt;
    result.resize(static_cast<std::size_t>(length));
    return result;
  }
  return std::nullopt;
}

}  // namespace

// Brackets select IPv6; opaque hosts keep their bytes with only C0 controls encoded; other hosts
// are lowercased, percent-decoded, mapped through UTS #46 when non-ASCII, and turned into IPv4
// when the last label is numeric. On every error path, `out` is left at its length on entry.
std::expected<HostKind, std::string_view> parse_host(std::string& out, std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::unexpected<std::string_view>(errors::invalid_ipv6_address);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected<std::string_view>(errors::invalid_ipv6_address);
    append_ipv6(out, *address);
    return HostKind::IPv6;
  }

  // The forbidden-byte check runs before the empty check, but an empty input passes it trivially
  // and yields an Empty host with nothing appended.
  if (is_opaque) {
    for (unsigned char c : input) {
      if (is_forbidden_host_byte(c)) return std::unexpected<std::string_view>(errors::invalid_domain_character);
    }
    if (input.empty()) return HostKind::Empty;
    append_encoded(out, input, encode_set(PercentEncodeSet::C0Control));
    return HostKind::Opaque;
  }

  const std::size_t start = out.size();

  // Common case first: plain ASCII without escapes is lower-cased and checked in one pass.
  {
    // The lowercased copy is written speculatively. It is kept only when no byte needs decoding;
    // otherwise it is discarded so the decoded text can replace it.
    out.resize(start + input.size());
    char* write = out.data() + start;
    bool forbidden = false, needs_decoding = false;
    for (unsigned char c : input) {
      needs_decoding = needs_decoding || c == '%' || c >= 0x80;
      // This flag decides the outcome only in the no-decoding branch; decoded text is checked
      // again further down.
      forbidden = forbidden || forbidden_domain[c];
      *write++ = static_cast<char>(ascii_lower(c));
    }
    if (!needs_decoding) {
      if (forbidden) {
        out.resize(start);
        return std::unexpected<std::string_view>(errors::invalid_domain_character);
      }
    } else {
      out.resize(start);
    }
    if (needs_decoding) {
      // Percent-decode, read as UTF-8, and map through UTS #46 when not ASCII.
      std::string decoded;
      append_percent_decoded(decoded, input);
      bool non_ascii = false;
      for (unsigned char c : decoded) non_ascii = non_ascii || c >= 0x80;
      if (!non_ascii) {
        // Escapes that decode to ASCII skip UTS #46, so "%41.com" becomes "a.com".
        for (unsigned char c : decoded) out.push_back(static_cast<char>(ascii_lower(c)));
      } else {
        std::string valid;
        std::string_view domain = decoded;
        // Invalid UTF-8 produced by decoding is repaired with U+FFFD before ICU sees it.
        if (!is_valid_utf8(domain)) {
          append_utf8_with_replacement(valid, domain);
          domain = valid;
        }
        auto ascii = domain_to_ascii(domain);
        if (!ascii) return std::unexpected<std::string_view>(errors::invalid_international_domain_name);
        // A domain that ICU maps to an empty string is reported as an empty host instead of being
        // accepted.
        if (ascii->empty()) return std::unexpected<std::string_view>(errors::empty_host);
        out += *ascii;
      }
      // Decoding and mapping can produce bytes the fast check never saw; for example, "%25"
      // decodes to '%'. So the finished text is checked again.
      for (std::size_t i = start; i < out.size(); ++i) {
        if (is_forbidden_domain_byte(static_cast<unsigned char>(out[i]))) {
          out.resize(start);
          return std::unexpected<std::string_view>(errors::invalid_domain_character);
        }
      }
    }
  }

  const std::string_view result = std::string_view(out).substr(start);
  // A numeric last label commits the host to IPv4: the text is replaced by the normalized address,
  // or the whole host fails. So "1.2.3.4.5" is rejected rather than kept as a domain.
  if (ends_in_a_number(result)) {
    auto ipv4 = parse_ipv4(result);
    out.resize(start);
    if (!ipv4) return std::unexpected<std::string_view>(errors::invalid_ipv4_address);
    append_ipv4(out, *ipv4);
    return HostKind::IPv4;
  }
  return HostKind::Domain;
}

}  // namespace url::detail
