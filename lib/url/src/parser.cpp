// The basic URL parser (no encoding override, no state override).
//
// The state machine follows the standard's states. Instead of building a record and serializing
// it afterwards, each component is written straight into the output buffer in serialization
// order, and the Url keeps offsets into it. Path segments are appended as "/segment" and
// shortening a path cuts the buffer back to the last '/'.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "internal.h"
#include "url/url.h"

namespace url {

namespace {

// One value per state of the standard's basic URL parser; run() switches on it once per input
// position.
enum class State : std::uint8_t {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

std::unexpected<ParseError> fail(std::string_view message) { return std::unexpected<ParseError>(ParseError{message}); }

bool is_scheme_byte(unsigned char c) {
  return detail::is_ascii_alpha(c) || detail::is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

// Covers NUL and every byte below the space, which is what preprocess trims from both ends.
bool is_c0_control_or_space(unsigned char c) { return c <= 0x20; }

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && detail::is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// A drive letter counts as leading only when the input ends right after it or continues with '/',
// backslash, '?' or '#', so "c:x" does not start with one.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Only `a` is lowercased, so `b` must already be lowercase, as every literal passed here is.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (detail::ascii_lower(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i])) return false;
  }
  return true;
}

// Percent-encoded dots count in either case: "%2E" is a single-dot segment and ".%2E" is a
// double-dot one.
bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") || equals_ignore_case(s, "%2e%2e");
}

enum class SchemeType : std::uint8_t { NotSpecial, File, OtherSpecial };

// file is kept apart from the other special schemes because it has its own states and drive-letter
// rules.
SchemeType scheme_type(std::string_view scheme) {
  if (scheme == "file") return SchemeType::File;
  return is_special_scheme(scheme) ? SchemeType::OtherSpecial : SchemeType::NotSpecial;
}

// Input with leading/trailing C0 controls and spaces trimmed, tabs and newlines removed, and
// invalid UTF-8 replaced. Copies only when something has to be removed or replaced.
std::string_view preprocess(std::string_view input, std::string& storage) {
  while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.front()))) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.back()))) input.remove_suffix(1);
  // One pass over the input, eight bytes at a time: non-ASCII bytes, and bytes below 0x0E that
  // may be tabs or newlines (checked exactly only then).
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  // The word test sets the high bit of any byte below 0x0E. A borrow can also flag a neighbouring
  // byte, so a hit only triggers the exact scan below and never decides by itself.
  std::uint64_t non_ascii = 0, low_bytes = 0;
  std::size_t i = 0;
  for (; i + 8 <= input.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, input.data() + i, 8);
    non_ascii |= word & highs;
    low_bytes |= (word - ones * 0x0E) & ~word & highs;
  }
  for (; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    non_ascii |= c & 0x80u;
    // Tail bytes set bit 0 instead of a high bit; only zero versus nonzero matters.
    low_bytes |= static_cast<std::uint64_t>(c < 0x0E);
  }
  bool has_tab_or_newline = false;
  if (low_bytes != 0) {
    for (char c : input) has_tab_or_newline = has_tab_or_newline || c == '\t' || c == '\n' || c == '\r';
  }
  const bool has_non_ascii = non_ascii != 0;
  const bool invalid_utf8 = has_non_ascii && !detail::is_valid_utf8(input);
  // With nothing to strip or repair, the trimmed view of the caller's input is returned and
  // `storage` stays untouched.
  if (!has_tab_or_newline && !invalid_utf8) return input;
  std::string stripped;
  std::string_view text = input;
  if (has_tab_or_newline) {
    stripped.reserve(input.size());
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') stripped.push_back(c);
    }
    text = stripped;
  }
  // When both fixes apply, replacement runs on the stripped text. Otherwise the stripped copy is
  // moved into `storage`, which the returned view points into.
  if (invalid_utf8) {
    storage.reserve(text.size() + 8);
    detail::append_utf8_with_replacement(storage, text);
  } else {
    storage = std::move(stripped);
  }
  return storage;
}

}  // namespace

// Builds one URL by writing each component to the end of out_ in serialization order while
// recording its offsets in url_. run() drives the states, and the helpers only append or cut back
// at the end of out_. run() moves out_ into the result, so each Parser serves a single parse.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : input_(input), base_(base) {
    out_.reserve(input.size() + 16);
    url_.href_.clear();
    url_.scheme_end_ = url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.path_start_ = 0;
    url_.opaque_path_ = false;
  }

  std::expected<Url, ParseError> run();

 private:
  static constexpr std::uint32_t npos = Url::npos;

  std::uint32_t size() const { return static_cast<std::uint32_t>(out_.size()); }
  bool special() const { return type_ != SchemeType::NotSpecial; }
  // Returns -1 past the end, which stands for the standard's EOF code point in every state.
  int at(std::size_t i) const { return i < input_.size() ? static_cast<unsigned char>(input_[i]) : -1; }
  std::string_view remaining_from(std::size_t i) const {
    return i < input_.size() ? input_.substr(i) : std::string_view();
  }

  void set_scheme_from_base();
  void begin_authority();
  void copy_authority_from_base();
  void copy_path_from_base();
  void copy_query_from_base();
  void set_empty_host();
  bool end_after_base_path(int c, State& state);
  void start_query();
  void start_fragment();
  void start_segment();
  bool finish_segment(int c);
  void shorten_path();
  std::string_view path_text() const { return std::string_view(out_).substr(url_.path_start_); }

  std::string_view input_;
  const Url* base_;
  std::string out_;
  Url url_;
  SchemeType type_ = SchemeType::NotSpecial;
  std::uint32_t segment_start_ = 0;  // index of the '/' opening the segment being read
};

// Starts the output over with the base's scheme and ':' and takes its scheme type.
void Parser::set_scheme_from_base() {
  out_.assign(base_->scheme());
  url_.scheme_end_ = size();
  out_.push_back(':');
  type_ = scheme_type(base_->scheme());
}

// "//" and an empty userinfo; the host follows.
void Parser::begin_authority() {
  out_ += "//";
  // All three offsets point just after "//", so username, password and host stay empty until
  // something is written.
  url_.username_end_ = url_.host_start_ = url_.host_end_ = size();
}

// Username, password, host and port of the base.
void Parser::copy_authority_from_base() {
  url_.host_kind_ = base_->host_kind_;
  url_.port_ = base_->port_;
  // Without a host the base has no "//" to copy, so all authority offsets collapse to the current
  // end.
  if (base_->host_kind_ == HostKind::None) {
    url_.username_end_ = url_.host_start_ = url_.host_end_ = size();
    return;
  }
  // Copies the base's href from after "scheme:" through the end of its port (the ':' and digits
  // when it has one). The base offsets are moved by `shift`, the difference between the two write
  // positions.
  const std::uint32_t shift = size() - (base_->scheme_end_ + 1);
  const std::uint32_t authority_end =
      base_->port_ == Url::no_port ? base_->host_end_
                                   : base_->host_end_ + 1 + static_cast<std::uint32_t>(base_->port_text().size());
  out_.append(base_->href_, base_->scheme_end_ + 1, authority_end - (base_->scheme_end_ + 1));
  url_.username_end_ = base_->username_end_ + shift;
  url_.host_start_ = base_->host_start_ + shift;
  url_.host_end_ = base_->host_end_ + shift;
}

void Parser::copy_path_from_base() {
  url_.path_start_ = size();
  out_ += base_->pathname();
}

void Parser::copy_query_from_base() {
  // Only a present query is copied; the base's fragment never is.
  if (auto query = base_->query()) {
    url_.query_start_ = size();
    out_.push_back('?');
    out_ += *query;
  }
}

// After the base's path has been taken over: '?' starts an empty query, '#' keeps the base's
// query and starts a fragment, the end keeps the base's query. False for any other character.
bool Parser::end_after_base_path(int c, State& state) {
  if (c == '?') {
    start_query();
    state = State::Query;
  } else if (c == '#') {
    copy_query_from_base();
    start_fragment();
    state = State::Fragment;
  } else if (c == -1) {
    copy_query_from_base();
  } else {
    return false;
  }
  return true;
}

// Cuts the output back to "scheme:" and writes an empty "//" authority, dropping anything written
// after the scheme.
void Parser::set_empty_host() {
  out_.resize(url_.scheme_end_ + 1);
  begin_authority();
  url_.host_kind_ = HostKind::Empty;
  url_.port_ = Url::no_port;
}

void Parser::start_query() {
  url_.query_start_ = size();
  out_.push_back('?');
}

void Parser::start_fragment() {
  url_.fragment_start_ = size();
  out_.push_back('#');
}

void Parser::start_segment() {
  segment_start_ = size();
  out_.push_back('/');
}

// Removes the last path segment, except a lone drive letter of a file URL.
void Parser::shorten_path() {
  const std::string_view path = path_text();
  if (type_ == SchemeType::File && path.size() == 3 && is_normalized_windows_drive_letter(path.substr(1))) return;
  if (path.empty()) return;
  // Cutting at the last '/' drops that slash along with the segment: "/a/b" becomes "/a", and "/a"
  // becomes empty.
  out_.resize(url_.path_start_ + path.rfind('/'));
}

// Path state at a segment end: appends the segment the standard's way (dot segments resolved).
// Returns whether `c` ends the segment with a slash.
bool Parser::finish_segment(int c) {
  // The segment is everything after its opening '/'. For "..", the segment and the one before it
  // go, and a '/' is put back when no slash follows, so "/a/b/.." becomes "/a/". When a slash
  // follows, the next start_segment supplies it.
  const bool slash = c == '/' || (special() && c == '\\');
  const std::string_view segment = std::string_view(out_).substr(segment_start_ + 1);
  if (is_double_dot_segment(segment)) {
    out_.resize(segment_start_);
    shorten_path();
    if (!slash) out_.push_back('/');
  } else if (is_single_dot_segment(segment)) {
    // A "." segment vanishes. Before a slash its '/' goes too; at the end the '/' stays, so "/a/."
    // becomes "/a/".
    out_.resize(slash ? segment_start_ : segment_start_ + 1);
  } else if (type_ == SchemeType::File && segment_start_ == url_.path_start_ && is_windows_drive_letter(segment)) {
    // A drive letter as the first segment of a file path gets ':' in place of '|', so "C|" becomes
    // "C:".
    out_[segment_start_ + 2] = ':';
  }
  return slash;
}

std::expected<Url, ParseError> Parser::run() {
  // The fixed encode sets are looked up once per run; the query set depends on the scheme and is
  // chosen in the Query state.
  const detail::ByteSet& path_set = detail::encode_set(PercentEncodeSet::Path);
  const detail::ByteSet& userinfo_set = detail::encode_set(PercentEncodeSet::Userinfo);
  const detail::ByteSet& c0_set = detail::encode_set(PercentEncodeSet::C0Control);
  const detail::ByteSet& fragment_set = detail::encode_set(PercentEncodeSet::Fragment);

  State state = State::SchemeStart;
  std::size_t pointer = 0;
  std::size_t buffer_start = 0;  // start in input_ of the text collected by the host states
  // Tracks '[' and ']' so that a ':' inside an IPv6 literal is not taken as the port separator.
  bool inside_brackets = false;
  std::uint32_t port_value = 0;
  bool port_digits = false;

  // One step per code unit; `pointer` may be moved back (the standard's "decrease pointer by 1"
  // is written as `continue` without advancing).
  while (true) {
    const int c = at(pointer);
    switch (state) {
      case State::SchemeStart:
        // An ASCII alpha starts a scheme; anything else is a relative URL.
        if (c != -1 && detail::is_ascii_alpha(static_cast<unsigned char>(c))) {
          // The first scheme letter is lowercased into out_ at once; out_ is cleared again if no
          // ':' follows the scheme.
          out_.push_back(static_cast<char>(detail::ascii_lower(static_cast<unsigned char>(c))));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          continue;
        }
        break;

      case State::Scheme:
        if (c != -1 && is_scheme_byte(static_cast<unsigned char>(c))) {
          // The whole run of scheme characters at once.
          std::size_t end = pointer + 1;
          while (end < input_.size() && is_scheme_byte(static_cast<unsigned char>(input_[end]))) ++end;
          const std::size_t from = out_.size();
          // After the run is appended, the loop lands on the next non-scheme byte, which then
          // decides between ':' and a relative URL.
          out_.append(input_, pointer, end - pointer);
          for (std::size_t k = from; k < out_.size(); ++k) {
            out_[k] = static_cast<char>(detail::ascii_lower(static_cast<unsigned char>(out_[k])));
          }
          pointer = end;
          continue;
        } else if (c == ':') {
          url_.scheme_end_ = size();
          out_.push_back(':');
          type_ = scheme_type(std::string_view(out_).substr(0, url_.scheme_end_));
          // The authority offsets start at the end of "scheme:", so a URL that never gets an
          // authority still has empty ranges.
          url_.username_end_ = url_.host_start_ = url_.host_end_ = size();
          if (type_ == SchemeType::File) {
            state = State::File;
          } else if (special() && base_ != nullptr &&
                     base_->scheme() == std::string_view(out_).substr(0, url_.scheme_end_)) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(pointer + 1) == '/') {
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            url_.path_start_ = size();
            url_.opaque_path_ = true;
            state = State::OpaquePath;
          }
        } else {
          // Not a scheme after all: start over as a relative URL.
          out_.clear();
          state = State::NoScheme;
          // Restarting at 0 rereads the letters already consumed, this time as relative-reference
          // text.
          pointer = 0;
          continue;
        }
        break;

      case State::NoScheme:
        if (base_ == nullptr) return fail(errors::relative_url_without_base);
        // With an opaque-path base only a "#fragment" can be resolved; anything else fails.
        if (base_->opaque_path_ && c != '#') {
          return fail(errors::relative_url_with_cannot_be_a_base_base);
        }
        if (base_->opaque_path_) {
          // Only a fragment: the base without its fragment, then the new one.
          const std::uint32_t end = base_->fragment_start_ != Url::npos
                                        ? base_->fragment_start_
                                        : static_cast<std::uint32_t>(base_->href_.size());
          out_.assign(base_->href_, 0, end);
          url_.scheme_end_ = base_->scheme_end_;
          url_.username_end_ = base_->username_end_;
          url_.host_start_ = base_->host_start_;
          url_.host_end_ = base_->host_end_;
          url_.host_kind_ = base_->host_kind_;
          url_.port_ = base_->port_;
          url_.path_start_ = base_->path_start_;
          url_.query_start_ = base_->query_start_;
          url_.opaque_path_ = true;
          type_ = scheme_type(base_->scheme());
          start_fragment();
          state = State::Fragment;
        } else if (base_->scheme() != "file") {
          state = State::Relative;
          continue;
        } else {
          state = State::File;
          continue;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        // With a base of the same special scheme, "//" forces a new authority and anything else
        // resolves against the base.
        if (c == '/' && at(pointer + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::Relative;
          continue;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          url_.path_start_ = size();
          start_segment();
          state = State::Path;
          continue;
        }
        break;

      case State::Relative:
        // Scheme of the base; the rest depends on what comes first.
        set_scheme_from_base();
        // A leading slash stops reuse at the authority. Otherwise the authority and path come from
        // the base and the new text replaces the last segment, so "b" against "/a/c" gives "/a/b".
        if (c == '/' || (special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          copy_authority_from_base();
          copy_path_from_base();
          if (!end_after_base_path(c, state)) {
            shorten_path();
            start_segment();
            state = State::Path;
            continue;
          }
        }
        break;

      case State::RelativeSlash:
        // For special schemes, a slash followed by another slash or a backslash means a new
        // authority; a single slash keeps the base's authority and starts a fresh absolute path.
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copy_authority_from_base();
          url_.path_start_ = size();
          start_segment();
          state = State::Path;
          continue;
        }
        break;

      case State::SpecialAuthoritySlashes:
        // The slashes are optional here: "http:example.com" still reaches the authority, and the
        // next state skips any extra slashes or backslashes.
        if (c == '/' && at(pointer + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          continue;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          continue;
        }
        break;

      case State::Authority: {
        // The authority runs to the first '/', '?', '#' (or '\' when special); userinfo is all
        // before its last '@', split at the first ':'. Every '@' inside the userinfo is encoded.
        out_.resize(url_.scheme_end_ + 1);
        begin_authority();
        std::size_t end = pointer;
        std::size_t last_at = std::string_view::npos;
        for (; end < input_.size(); ++end) {
          const char ch = input_[end];
          if (ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) break;
          if (ch == '@') last_at = end;
        }
        if (last_at != std::string_view::npos) {
          const std::string_view userinfo = input_.substr(pointer, last_at - pointer);
          const std::size_t colon = userinfo.find(':');
          detail::append_encoded(out_, userinfo.substr(0, colon), userinfo_set);
          url_.username_end_ = size();
          if (colon != std::string_view::npos) {
            out_.push_back(':');
            detail::append_encoded(out_, userinfo.substr(colon + 1), userinfo_set);
            // An empty password leaves no ':' behind, so "u:@h" serializes as "u@h".
            if (size() == url_.username_end_ + 1) out_.pop_back();  // empty password
          }
          // The '@' is written only when a username or password was written, so "@host" and
          // ":@host" give no userinfo.
          if (size() > url_.scheme_end_ + 3) out_.push_back('@');
          url_.host_start_ = url_.host_end_ = size();
          if (last_at + 1 == end) return fail(errors::empty_host);
          pointer = last_at + 1;
        }
        // Without an '@', the whole authority is host and port, which the Host state reads from
        // here.
        buffer_start = pointer;
        inside_brackets = false;
        state = State::Host;
        continue;
      }

      case State::Host: {
        // The host runs to a ':' outside brackets or to the end of the authority.
        std::size_t end = pointer;
        for (; end < input_.size(); ++end) {
          const char ch = input_[end];
          if (ch == '/' || ch == '?' || ch == '#' || (special() && ch == '\\')) break;
          if (ch == '[') inside_brackets = true;
          if (ch == ']') inside_brackets = false;
          if (ch == ':' && !inside_brackets) break;
        }
        pointer = end;
        const std::string_view buffer = input_.substr(buffer_start, pointer - buffer_start);
        const bool port_follows = at(pointer) == ':';
        if (buffer.empty() && (port_follows || special())) return fail(errors::empty_host);
        auto kind = detail::parse_host(out_, buffer, !special());
        if (!kind) return fail(kind.error());
        url_.host_kind_ = *kind;
        url_.host_end_ = size();
        if (port_follows) {
          port_value = 0;
          port_digits = false;
          state = State::Port;
          // Uses break rather than continue, so the ':' is stepped over before Port reads any
          // digits.
          break;
        }
        url_.path_start_ = size();
        state = State::PathStart;
        continue;
      }

      case State::Port:
        if (c != -1 && detail::is_ascii_digit(static_cast<unsigned char>(c))) {
          // Checking after each digit keeps port_value within 32 bits and rejects anything above
          // 65535, however many digits follow.
          port_value = port_value * 10 + static_cast<std::uint32_t>(c - '0');
          if (port_value > 0xFFFF) return fail(errors::invalid_port_number);
          port_digits = true;
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (port_digits) {
            const auto scheme = std::string_view(out_).substr(0, url_.scheme_end_);
            if (default_port(scheme) != port_value) {
              url_.port_ = port_value;
              out_.push_back(':');
              out_ += std::to_string(port_value);
            }
          }
          url_.path_start_ = size();
          state = State::PathStart;
          continue;
        } else {
          return fail(errors::invalid_port_number);
        }
        break;

      case State::File:
        // The scheme is rewritten as "file:" because this state is also entered from NoScheme with
        // a file base, where nothing has been written yet.
        out_.assign("file:");
        url_.scheme_end_ = 4;
        type_ = SchemeType::File;
        set_empty_host();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ != nullptr && base_->scheme() == "file") {
          // Host, path and query of the base.
          out_.resize(url_.host_start_);
          out_ += base_->hostname();
          url_.host_end_ = size();
          url_.host_kind_ = base_->host_kind_;
          copy_path_from_base();
          // Without slashes the input is relative to the file base. A leading drive letter such as
          // "C:/x" replaces the whole base path instead of only its last segment.
          if (!end_after_base_path(c, state)) {
            if (!starts_with_windows_drive_letter(remaining_from(pointer))) {
              shorten_path();
            } else {
              out_.resize(url_.path_start_);
            }
            start_segment();
            state = State::Path;
            continue;
          }
        } else {
          url_.path_start_ = size();
          start_segment();
          state = State::Path;
          continue;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          // The second slash begins a possible host, and buffer_start marks its first byte.
          buffer_start = pointer + 1;
          state = State::FileHost;
        } else {
          if (base_ != nullptr && base_->scheme() == "file") {
            out_.resize(url_.host_start_);
            out_ += base_->hostname();
            url_.host_end_ = size();
            url_.host_kind_ = base_->host_kind_;
            url_.path_start_ = size();
            const std::string_view base_path = base_->pathname();
            // Keep the base's drive letter unless the input brings its own.
            if (!starts_with_windows_drive_letter(remaining_from(pointer)) && base_path.size() >= 3 &&
                is_normalized_windows_drive_letter(base_path.substr(1, 2)) &&
                (base_path.size() == 3 || base_path[3] == '/')) {
              out_ += base_path.substr(0, 3);
            }
          } else {
            url_.path_start_ = size();
          }
          start_segment();
          state = State::Path;
          continue;
        }
        break;

      case State::FileHost:
        // The host runs to the first '/', backslash, '?', '#' or the end; ':' is not a separator
        // in this state.
        if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
          const std::string_view buffer = input_.substr(buffer_start, pointer - buffer_start);
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/" is a path, not a host; the drive letter starts the first segment.
            url_.path_start_ = size();
            start_segment();
            out_ += buffer;
            state = State::Path;
            continue;
          }
          if (!buffer.empty()) {
            auto kind = detail::parse_host(out_, buffer, false);
            if (!kind) return fail(kind.error());
            url_.host_kind_ = *kind;
            // The comparison uses the parsed, lowercased host, so "LOCALHOST" is emptied as well.
            if (std::string_view(out_).substr(url_.host_start_) == "localhost") {
              out_.resize(url_.host_start_);
              url_.host_kind_ = HostKind::Empty;
            }
            url_.host_end_ = size();
          }
          url_.path_start_ = size();
          state = State::PathStart;
          continue;
        }
        break;

      case State::PathStart:
        // For special URLs the path always starts with '/'. A '/' or backslash here is that slash;
        // any other byte begins the first segment after an implied slash.
        if (special()) {
          start_segment();
          state = State::Path;
          if (c != '/' && c != '\\') continue;
        } else if (c == '?') {
          start_query();
          state = State::Query;
        } else if (c == '#') {
          start_fragment();
          state = State::Fragment;
        } else if (c != -1) {
          start_segment();
          state = State::Path;
          if (c != '/') continue;
        }
        break;

      case State::Path:
        if (c == -1 || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
          // finish_segment resolves dot segments. A slash opens the next segment, while '?', '#'
          // or the end close the path.
          if (finish_segment(c)) {
            start_segment();
          } else if (c == '?') {
            start_query();
            state = State::Query;
          } else if (c == '#') {
            start_fragment();
            state = State::Fragment;
          }
        } else {
          // Runs of plain bytes in one go.
          std::size_t end = pointer + 1;
          while (end < input_.size()) {
            const char ch = input_[end];
            if (ch == '/' || ch == '\\' || ch == '?' || ch == '#') break;
            ++end;
          }
          detail::append_encoded(out_, input_.substr(pointer, end - pointer), path_set);
          pointer = end;
          continue;
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          start_query();
          state = State::Query;
        } else if (c == '#') {
          start_fragment();
          state = State::Fragment;
        } else if (c == ' ') {
          // A blank before the query or fragment would be lost as trailing space; encode it.
          const int next = at(pointer + 1);
          if (next == '?' || next == '#') {
            out_ += "%20";
          } else {
            out_.push_back(' ');
          }
        } else if (c != -1) {
          std::size_t end = pointer + 1;
          while (end < input_.size() && input_[end] != '?' && input_[end] != '#' && input_[end] != ' ') ++end;
          detail::append_encoded(out_, input_.substr(pointer, end - pointer), c0_set);
          pointer = end;
          continue;
        }
        break;

      case State::Query: {
        // With c == -1 the query is empty, as in "x?", and the loop ends.
        if (c == -1) break;
        // Up to the fragment, in one go.
        std::size_t end = input_.find('#', pointer);
        if (end == std::string_view::npos) end = input_.size();
        const detail::ByteSet& query_set =
            detail::encode_set(special() ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query);
        detail::append_encoded(out_, input_.substr(pointer, end - pointer), query_set);
        pointer = end;
        if (pointer < input_.size()) {
          start_fragment();
          state = State::Fragment;
          // Stepping past the '#' means the Fragment state starts on the first fragment byte.
          ++pointer;
        }
        continue;
      }

      case State::Fragment:
        if (c != -1) {
          // The fragment runs to the end of the input, so it is encoded in one call.
          detail::append_encoded(out_, input_.substr(pointer), fragment_set);
          pointer = input_.size();
          continue;
        }
        break;
    }
    // Every state that reaches here at the end of input stops the loop; states that `continue` at
    // the end get another look at EOF first.
    if (c == -1) break;
    ++pointer;
  }

  // A path that would read as an authority ("//x") on a URL without a host gets "/." in front.
  if (url_.host_kind_ == HostKind::None && !url_.opaque_path_ && path_text().starts_with("//")) {
    out_.insert(url_.path_start_, "/.");
    url_.path_start_ += 2;
    if (url_.query_start_ != npos) url_.query_start_ += 2;
    if (url_.fragment_start_ != npos) url_.fragment_start_ += 2;
  }
  // The length is checked once the whole output exists, since every offset must fit below npos.
  if (out_.size() >= npos) return fail(errors::url_too_long);
  url_.href_ = std::move(out_);
  return std::move(url_);
}

std::expected<Url, ParseError> parse(std::string_view input, const Url* base) {
  // Offsets are 32-bit; percent-encoding can triple the input.
  if (input.size() >= (0xFFFFFFFFull - 64) / 3) return fail(errors::url_too_long);
  std::string storage;
  // `text` may point into `storage`, which lives until the parse below returns.
  const std::string_view text = preprocess(input, storage);
  Parser parser(text, base);
  return parser.run();
}

}  // namespace url
