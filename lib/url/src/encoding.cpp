/*
 * Builds the percent-encode sets at compile time as 256-entry byte tables, each one extending an
 * earlier set, and implements UTF-8 validation, UTF-8 repair, percent-decoding and
 * percent-encoding with them. utf8_sequence_length is the one decoder that both the validator and
 * the repairer use. percent_encode repairs invalid input first, then encodes through the table
 * that encode_set picks.
 */
#include <string>
#include <string_view>

#include "internal.h"
#include "url/url.h"

namespace url::detail {
namespace {

// With no base, bytes below 0x20 and above 0x7E are marked, so DEL and every non-ASCII byte belong
// to every set. Extra bytes are only ever added, so each set contains its base.
constexpr ByteSet make_set(std::string_view extra, const ByteSet* base = nullptr) {
  ByteSet set{};
  for (int c = 0; c < 256; ++c) {
    set[c] = base ? (*base)[c] : (c < 0x20 || c > 0x7E);
  }
  for (char c : extra) set[static_cast<unsigned char>(c)] = true;
  return set;
}

constexpr ByteSet c0_control_set = make_set("");
// Fragment and query each extend C0; path extends query, userinfo extends path, component extends
// userinfo and form extends component. Special query is query plus "'".
constexpr ByteSet fragment_set = make_set(" \"<>`", &c0_control_set);
constexpr ByteSet query_set = make_set(" \"#<>", &c0_control_set);
constexpr ByteSet special_query_set = make_set("'", &query_set);
constexpr ByteSet path_set = make_set("?^`{}", &query_set);
constexpr ByteSet userinfo_set = make_set("/:;=@[\\]|", &path_set);
constexpr ByteSet component_set = make_set("$%&+,", &userinfo_set);
constexpr ByteSet form_set = make_set("!'()~", &component_set);

}  // namespace

const ByteSet& encode_set(PercentEncodeSet set) {
  switch (set) {
    case PercentEncodeSet::C0Control:
      return c0_control_set;
    case PercentEncodeSet::Fragment:
      return fragment_set;
    case PercentEncodeSet::Query:
      return query_set;
    case PercentEncodeSet::SpecialQuery:
      return special_query_set;
    case PercentEncodeSet::Path:
      return path_set;
    case PercentEncodeSet::Userinfo:
      return userinfo_set;
    case PercentEncodeSet::Component:
      return component_set;
    case PercentEncodeSet::FormUrlencoded:
      return form_set;
  }
  // Reached only for a value outside the enumerators; it falls back to the C0 set.
  return c0_control_set;
}

namespace {

// Length of the well-formed UTF-8 sequence at bytes[i], or 0 when it is not one. `*maximal`
// receives the length of the maximal subpart to replace when it is not (at least 1).
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i, std::size_t* maximal) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  // The lead must be 0x80 or above, since an ASCII lead takes the else branch and reads as
  // invalid; both callers handle ASCII before calling.
  const unsigned char lead = b(i);
  std::size_t needed = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  // The bounds follow the standard table of well-formed UTF-8. E0 needs a second byte of A0–BF, ED
  // 80–9F, F0 90–BF and F4 80–8F; every other continuation byte must be 80–BF. Leads 80–C1 and
  // F5–FF never start a sequence.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    *maximal = 1;
    return 0;
  }
  // k counts the lead plus the continuations accepted so far. The loop stops at the end of input
  // or at the first byte outside the current bounds.
  std::size_t k = 1;
  for (; k <= needed; ++k) {
    if (i + k >= bytes.size()) break;
    const unsigned char c = b(i + k);
    if (c < lower || c > upper) break;
    lower = 0x80;
    upper = 0xBF;
  }
  // For E2 82 41, k=1 accepts 82 and k=2 rejects 41, so maximal is 2: one replacement covers two
  // bytes and 41 is read next.
  if (k > needed) return needed + 1;
  *maximal = k;
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t maximal = 0;
    const std::size_t n = utf8_sequence_length(bytes, i, &maximal);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_utf8_with_replacement(std::string& out, std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      out.push_back(bytes[i]);
      ++i;
      continue;
    }
    std::size_t maximal = 0;
    const std::size_t n = utf8_sequence_length(bytes, i, &maximal);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      // maximal is at least 1, so the loop always advances.
      i += maximal;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
}

void append_percent_decoded(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Two bytes must follow the '%', so a trailing "%" or "%4", or "%zz", is copied as is.
    if (c == '%' && i + 2 < text.size() && is_ascii_hex(static_cast<unsigned char>(text[i + 1])) &&
        is_ascii_hex(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(text[i + 2]))));
      // Skipping the two hex digits means decoded output is never scanned again: "%2541" gives
      // "%41", not a further decoded byte.
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

}  // namespace url::detail

namespace url {

std::string utf8_with_replacement(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  detail::append_utf8_with_replacement(out, bytes);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  detail::append_percent_decoded(out, text);
  return out;
}

std::string percent_encode(std::string_view text, PercentEncodeSet set) {
  std::string valid;
  // valid is declared before this branch and lives to the end of the function, because text points
  // into it afterwards.
  if (!detail::is_valid_utf8(text)) {
    valid = utf8_with_replacement(text);
    text = valid;
  }
  std::string out;
  out.reserve(text.size());
  const detail::ByteSet& bytes = detail::encode_set(set);
  // A blank is in the form set through the query set, so it is turned into '+' here before the
  // table would write it as "%20".
  if (set == PercentEncodeSet::FormUrlencoded) {
    for (unsigned char c : text) {
      if (c == ' ') {
        out.push_back('+');
      } else {
        detail::append_encoded_byte(out, c, bytes);
      }
    }
  } else {
    detail::append_encoded(out, text, bytes);
  }
  return out;
}

}  // namespace url
