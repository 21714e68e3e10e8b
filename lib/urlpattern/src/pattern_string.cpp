/*
 * Turns a pattern string into a list of parts, and turns parts back into a regular expression or
 * pattern text. The Tokenizer walks the input one code point at a time and emits tokens, always
 * ending with an End token; under the lenient policy a bad spot becomes an InvalidChar token
 * instead of a failure. PatternParser tokenizes strictly and builds FixedText and group parts. It
 * buffers adjacent literal text in pending_ and passes every literal, prefix and suffix through
 * the caller's encoding callback. generate_regex_and_names builds an anchored expression with one
 * capture per non-fixed part. generate_pattern_string writes the parts as text, adding braces and
 * escapes wherever plain output would be read back differently.
 */
#include "pattern_string.h"

#include <optional>

#include "text.h"

namespace urlpattern::detail {
namespace {

// Only the contents of a regexp group are held to the ASCII range.
bool is_ascii(char32_t c) { return c < 0x80; }

// index_ marks the start of the token being read and next_index_ the position just past cp_. Each
// add() moves index_ to where the next token starts, and that is what advances run()'s loop.
class Tokenizer {
 public:
  Tokenizer(std::string_view input, TokenizePolicy policy) : in_(input), policy_(policy) {}

  std::expected<std::vector<Token>, std::string> run() {
    const std::size_t n = in_.size();
    while (index_ < n) {
      seek_and_get_next(index_);
      if (cp_ == U'*') {
        add_default(TokenType::Asterisk);
        continue;
      }
      if (cp_ == U'+' || cp_ == U'?') {
        add_default(TokenType::OtherModifier);
        continue;
      }
      if (cp_ == U'\\') {
        // A backslash in the last position has nothing to escape. In lenient mode the backslash
        // alone becomes InvalidChar and scanning resumes after it.
        if (index_ == n - 1) {
          if (!error(next_index_, index_, "a pattern cannot end with \"\\\"")) return fail();
          continue;
        }
        const std::size_t escaped_index = next_index_;
        get_next();
        // The token's index is the backslash's position, but its value is only the escaped code
        // point: "\+" at position 4 gives EscapedChar "+" with index 4.
        add_default_length(TokenType::EscapedChar, next_index_, escaped_index);
        continue;
      }
      if (cp_ == U'{') {
        add_default(TokenType::Open);
        continue;
      }
      if (cp_ == U'}') {
        add_default(TokenType::Close);
        continue;
      }
      if (cp_ == U':') {
        std::size_t name_position = next_index_;
        const std::size_t name_start = name_position;
        // Reads name code points after the colon, telling the check whether each one is the first
        // of the name, and stops with name_position on the first code point that fails.
        while (name_position < n) {
          seek_and_get_next(name_position);
          if (!is_valid_name_code_point(cp_, name_position == name_start)) break;
          name_position = next_index_;
        }
        // With an empty name, lenient mode turns the colon alone into InvalidChar and tokenizes
        // the following code point afresh.
        if (name_position <= name_start) {
          if (!error(name_start, index_, "\":\" must be followed by a group name")) return fail();
          continue;
        }
        // The value leaves out the colon, so ":id/" yields Name "id" at the colon's index and
        // resumes at the slash.
        add_default_length(TokenType::Name, name_position, name_start);
        continue;
      }
      if (cp_ == U'(') {
        if (!regexp(n)) return fail();
        continue;
      }
      add_default(TokenType::Char);
    }
    // The End token has an empty value and the input length as its index, and it is always the
    // last token; the parser relies on this to stop.
    add_default_length(TokenType::End, index_, index_);
    return std::move(tokens_);
  }

 private:
  // Returns false only on a strict-policy error.
  bool regexp(std::size_t n) {
    // depth counts open parentheses, including the one at index_; start is the first code point
    // inside the group.
    std::size_t depth = 1;
    std::size_t position = next_index_;
    const std::size_t start = position;
    while (position < n) {
      seek_and_get_next(position);
      if (!is_ascii(cp_)) {
        return error(start, index_, "a regular expression group may hold only ASCII characters");
      }
      // Only the first code point inside is checked, so "(?:a)" is refused while "(a(?:b))" is
      // allowed.
      if (position == start && cp_ == U'?') {
        return error(start, index_, "a regular expression group cannot begin with \"?\"");
      }
      if (cp_ == U'\\') {
        // The escaped code point is consumed together with the backslash, so an escaped ")" never
        // closes the group.
        if (position == n - 1) return error(start, index_, "unterminated regular expression group");
        get_next();
        if (!is_ascii(cp_)) {
          return error(start, index_, "a regular expression group may hold only ASCII characters");
        }
        position = next_index_;
        continue;
      }
      if (cp_ == U')') {
        if (--depth == 0) {
          position = next_index_;
          break;
        }
      } else if (cp_ == U'(') {
        ++depth;
        // A nested group must be non-capturing. The code peeks at the next code point, requires
        // "?", then rewinds next_index_ so the next pass reads that "?" again.
        if (position == n - 1) return error(start, index_, "unterminated regular expression group");
        const std::size_t temporary = next_index_;
        get_next();
        if (cp_ != U'?') {
          return error(start, index_, "capturing groups inside a regular expression group are not allowed");
        }
        next_index_ = temporary;
      }
      position = next_index_;
    }
    if (depth != 0) return error(start, index_, "unterminated regular expression group");
    // position lies just past the closing ")", so the length leaves it out. For "(\d+)" at 0,
    // start is 1, position is 5 and the value is "\d+".
    const std::size_t length = position - start - 1;
    if (length == 0) return error(start, index_, "empty regular expression group");
    add(TokenType::Regexp, position, start, length);
    return true;
  }

  // Every caller first makes sure next_index_ is below the input size.
  void get_next() { cp_ = in_.cps[next_index_++]; }
  void seek_and_get_next(std::size_t index) {
    next_index_ = index;
    get_next();
  }
  // The token records the current token start as its index and the given slice as its value;
  // index_ then jumps to next_position.
  void add(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
    tokens_.push_back({type, index_, std::string(in_.substr(value_position, value_length))});
    index_ = next_position;
  }
  void add_default_length(TokenType type, std::size_t next_position, std::size_t value_position) {
    add(type, next_position, value_position, next_position - value_position);
  }
  void add_default(TokenType type) { add_default_length(type, next_index_, index_); }

  // Under the strict policy this stores a message citing the token start and reports failure.
  // Under the lenient policy it emits InvalidChar for value_position up to next_position and
  // resumes there. For regexp errors that slice is just the "(", so scanning restarts inside the
  // group.
  bool error(std::size_t next_position, std::size_t value_position, std::string_view why) {
    if (policy_ == TokenizePolicy::Strict) {
      message_ = std::string(why) + " (at position " + std::to_string(index_) + ")";
      return false;
    }
    add_default_length(TokenType::InvalidChar, next_position, value_position);
    return true;
  }
  std::unexpected<std::string> fail() { return std::unexpected(std::move(message_)); }

  CodePoints in_;
  TokenizePolicy policy_;
  std::vector<Token> tokens_;
  std::size_t index_ = 0;
  std::size_t next_index_ = 0;
  char32_t cp_ = 0;
  std::string message_;
};

std::string segment_wildcard_regexp(const PatternOptions& options) {
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

constexpr std::string_view full_wildcard_regexp = ".*";

std::string_view modifier_text(Modifier m) {
  switch (m) {
    case Modifier::ZeroOrMore:
      return "*";
    case Modifier::Optional:
      return "?";
    case Modifier::OneOrMore:
      return "+";
    case Modifier::None:
      break;
  }
  return "";
}

// Reads the token vector left to right through index_. parts_ collects the output; pending_ holds
// literal text not yet emitted, which is encoded and flushed as one FixedText part before each
// group and at the end. options_ is a reference, so the options must outlive the parser.
class PatternParser {
 public:
  PatternParser(const PatternOptions& options, EncodingCallback callback)
      : options_(options), encode_(callback), segment_wildcard_(segment_wildcard_regexp(options)) {}

  std::expected<std::vector<Part>, std::string> run(std::string_view input) {
    auto tokens = tokenize(input, TokenizePolicy::Strict);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    tokens_ = std::move(*tokens);
    // Each pass ends either by consuming something or by requiring End. Since End is always the
    // last token, try_consume never reads past the vector, and the loop stops once End is taken.
    while (index_ < tokens_.size()) {
      const Token* char_token = try_consume(TokenType::Char);
      const Token* name_token = try_consume(TokenType::Name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        // A single Char right before a group becomes its prefix only when it equals the options'
        // prefix. With pathname options, "/:id" gives prefix "/", while "a:id" sends "a" to the
        // pending text.
        std::string prefix = char_token ? char_token->value : "";
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        if (!flush_pending()) return fail();
        const Token* modifier = try_consume_modifier();
        if (!add_part(prefix, name_token, regexp_or_wildcard, "", modifier)) return fail();
        continue;
      }
      // A Char consumed above with no group after it is plain text and joins pending_.
      const Token* fixed = char_token;
      if (!fixed) fixed = try_consume(TokenType::EscapedChar);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      // Braced form: text, optional name, optional regexp or wildcard, text, "}", optional
      // modifier. The first text run takes every Char and EscapedChar token, so the suffix can be
      // non-empty only when a name or regexp sits between them.
      if (try_consume(TokenType::Open)) {
        std::string prefix = consume_text();
        name_token = try_consume(TokenType::Name);
        regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
        std::string suffix = consume_text();
        if (!consume_required(TokenType::Close, "\"}\"")) return fail();
        const Token* modifier = try_consume_modifier();
        if (!add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier)) return fail();
        continue;
      }
      // Anything else must be End. Pending text is flushed first so that trailing literals still
      // become a part; a stray token such as "}" fails here, with its position in the message.
      if (!flush_pending()) return fail();
      if (!consume_required(TokenType::End, "the end of the pattern")) return fail();
    }
    return std::move(parts_);
  }

 private:
  // The returned pointer points into tokens_ and stays valid while tokens_ is unchanged.
  const Token* try_consume(TokenType type) {
    const Token& next = tokens_[index_];
    if (next.type != type) return nullptr;
    ++index_;
    return &next;
  }
  const Token* try_consume_modifier() {
    if (const Token* t = try_consume(TokenType::OtherModifier)) return t;
    return try_consume(TokenType::Asterisk);
  }
  // "*" counts as a full wildcard only when there is no name. In ":id*" it is left for
  // try_consume_modifier and becomes ZeroOrMore.
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = try_consume(TokenType::Regexp);
    if (!name_token && !t) t = try_consume(TokenType::Asterisk);
    return t;
  }
  bool consume_required(TokenType type, std::string_view what) {
    if (try_consume(type)) return true;
    const Token& got = tokens_[index_];
    // For "{a" this gives: expected "}" at position 2. No "found" clause is added, because the End
    // token sits there.
    message_ = "expected " + std::string(what) + " at position " + std::to_string(got.index);
    if (got.type != TokenType::End) message_ += " but found \"" + got.value + "\"";
    return false;
  }
  std::string consume_text() {
    std::string result;
    while (true) {
      const Token* t = try_consume(TokenType::Char);
      if (!t) t = try_consume(TokenType::EscapedChar);
      if (!t) break;
      result += t->value;
    }
    return result;
  }
  // A failure from the callback leaves its message in message_ for fail() to return.
  std::optional<std::string> encode(std::string_view text) {
    auto encoded = encode_(text);
    if (!encoded) {
      message_ = std::move(encoded.error());
      return std::nullopt;
    }
    return std::move(*encoded);
  }
  // Empty pending text emits nothing, so consecutive groups get no empty FixedText part between
  // them.
  bool flush_pending() {
    if (pending_.empty()) return true;
    auto encoded = encode(pending_);
    if (!encoded) return false;
    pending_.clear();
    parts_.push_back({PartType::FixedText, std::move(*encoded), Modifier::None, "", "", ""});
    return true;
  }

  bool add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                const std::string& suffix, const Token* modifier_token) {
    Modifier modifier = Modifier::None;
    if (modifier_token) {
      if (modifier_token->value == "?")
        modifier = Modifier::Optional;
      else if (modifier_token->value == "*")
        modifier = Modifier::ZeroOrMore;
      else if (modifier_token->value == "+")
        modifier = Modifier::OneOrMore;
    }
    // A brace with no group and no modifier, such as "{abc}", only adds its text to pending_,
    // where it merges with neighbouring literals.
    if (!name_token && !regexp_or_wildcard && modifier == Modifier::None) {
      pending_ += prefix;
      return true;
    }
    if (!flush_pending()) return false;
    if (!name_token && !regexp_or_wildcard) {
      // An optional or repeated literal such as "{abc}?" becomes its own FixedText part carrying
      // the modifier, while "{}?" yields no part at all.
      if (prefix.empty()) return true;
      auto encoded = encode(prefix);
      if (!encoded) return false;
      parts_.push_back({PartType::FixedText, std::move(*encoded), modifier, "", "", ""});
      return true;
    }
    std::string regexp_value;
    if (!regexp_or_wildcard)
      regexp_value = segment_wildcard_;
    else if (regexp_or_wildcard->type == TokenType::Asterisk)
      regexp_value = full_wildcard_regexp;
    else
      regexp_value = regexp_or_wildcard->value;

    // Regexp text equal to a wildcard's expression is normalised to that wildcard type with an
    // empty value. So "(.*)" and "*" both give FullWildcard, and with delimiter "/" the text
    // "[^\/]+?" gives SegmentWildcard.
    PartType type = PartType::Regexp;
    if (regexp_value == segment_wildcard_) {
      type = PartType::SegmentWildcard;
      regexp_value.clear();
    } else if (regexp_value == full_wildcard_regexp) {
      type = PartType::FullWildcard;
      regexp_value.clear();
    }

    std::string name;
    if (name_token) {
      name = name_token->value;
    } else {
      // Unnamed groups are named "0", "1", and so on, in order of appearance.
      name = std::to_string(next_numeric_name_++);
    }
    // Names must be unique among all parts so far. FixedText parts carry empty names, and a group
    // name here is never empty.
    for (const Part& p : parts_) {
      if (p.name == name) {
        message_ = "duplicate group name \"" + name + "\"";
        return false;
      }
    }
    auto encoded_prefix = encode(prefix);
    if (!encoded_prefix) return false;
    auto encoded_suffix = encode(suffix);
    if (!encoded_suffix) return false;
    parts_.push_back({type, std::move(regexp_value), modifier, std::move(name), std::move(*encoded_prefix),
                      std::move(*encoded_suffix)});
    return true;
  }

  std::unexpected<std::string> fail() { return std::unexpected(std::move(message_)); }

  const PatternOptions& options_;
  EncodingCallback encode_;
  std::string segment_wildcard_;
  std::vector<Token> tokens_;
  std::vector<Part> parts_;
  std::string pending_;
  std::size_t index_ = 0;
  std::size_t next_numeric_name_ = 0;
  std::string message_;
};

// Names made by the numeric counter start with a digit, so generate_pattern_string uses this check
// to tell unnamed groups from named ones.
bool starts_with_ascii_digit(std::string_view s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

}  // namespace

std::expected<std::vector<Token>, std::string> tokenize(std::string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

std::expected<std::vector<Part>, std::string> parse_pattern_string(std::string_view input,
                                                                   const PatternOptions& options,
                                                                   EncodingCallback encode) {
  return PatternParser(options, encode).run(input);
}

// Gives the name of each non-fixed part in order, which is the same list generate_regex_and_names
// stores in names.
std::vector<std::string> group_names(const std::vector<Part>& parts) {
  std::vector<std::string> names;
  for (const Part& part : parts) {
    if (part.type != PartType::FixedText) names.push_back(part.name);
  }
  return names;
}

namespace {

// Works byte by byte, putting a backslash before each byte found in special; escape_regexp_string
// turns "a.b/" into "a\.b\/". Every special byte is ASCII, so the bytes of multibyte UTF-8
// sequences pass through unchanged.
std::string backslash_escaped(std::string_view input, std::string_view special) {
  std::string result;
  result.reserve(input.size());
  for (char c : input) {
    if (special.find(c) != std::string_view::npos) result += '\\';
    result += c;
  }
  return result;
}

}  // namespace

std::string escape_regexp_string(std::string_view input) { return backslash_escaped(input, ".+*?^${}()[]|/\\"); }

std::string escape_pattern_string(std::string_view input) { return backslash_escaped(input, "+*?:{}()\\"); }

// The expression is anchored with ^ and $ and has one capture per non-fixed part, with names in
// the same order, so capture i+1 belongs to names[i]. From options only the delimiter is used, for
// segment wildcards.
RegexAndNames generate_regex_and_names(const std::vector<Part>& parts, const PatternOptions& options) {
  RegexAndNames out;
  std::string& r = out.regex;
  r = "^";
  for (const Part& part : parts) {
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        r += escape_regexp_string(part.value);
      } else {
        r += "(?:";
        r += escape_regexp_string(part.value);
        r += ")";
        r += modifier_text(part.modifier);
      }
      continue;
    }
    out.names.push_back(part.name);
    std::string value = part.value;
    if (part.type == PartType::SegmentWildcard)
      value = segment_wildcard_regexp(options);
    else if (part.type == PartType::FullWildcard)
      value = full_wildcard_regexp;

    // Without a prefix or suffix the group captures directly. With "+" or "*" the repetition sits
    // inside the capture, so one group holds every repeat, as in "((?:[^\/]+?)*)".
    if (part.prefix.empty() && part.suffix.empty()) {
      if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
        r += "(" + value + ")";
        r += modifier_text(part.modifier);
      } else {
        r += "((?:" + value + ")";
        r += modifier_text(part.modifier);
        r += ")";
      }
      continue;
    }
    const std::string prefix = escape_regexp_string(part.prefix);
    const std::string suffix = escape_regexp_string(part.suffix);
    // With a prefix or suffix, the whole prefix, capture and suffix sequence takes the modifier;
    // pathname "/:id?" gives "(?:\/([^\/]+?))?".
    if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
      r += "(?:" + prefix + "(" + value + ")" + suffix + ")";
      r += modifier_text(part.modifier);
      continue;
    }
    // Repeats share one capture: the first value, then each further value preceded by suffix and
    // prefix. Pathname "/:id+" gives "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))", and "*" only adds a
    // trailing "?".
    r += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" + suffix + ")";
    if (part.modifier == Modifier::ZeroOrMore) r += "?";
  }
  r += "$";
  return out;
}

std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options) {
  std::string result;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    const Part& part = parts[index];
    const Part* previous = index > 0 ? &parts[index - 1] : nullptr;
    const Part* next = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        result += escape_pattern_string(part.value);
        continue;
      }
      result += "{" + escape_pattern_string(part.value) + "}";
      result += modifier_text(part.modifier);
      continue;
    }
    // Numeric names come from the counter and are not written out; any other name is written as
    // ":name".
    const bool custom_name = !starts_with_ascii_digit(part.name);
    // A suffix, or a prefix other than the options' prefix, can only be expressed inside braces.
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A bare named segment wildcard could swallow what follows. Fixed text starting with a name
    // code point would lengthen the name, and an unnamed next group's "(...)" or "*" would attach
    // to this name. So :id followed by text "x" is written "{:id}x".
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard && part.modifier == Modifier::None &&
        next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::FixedText) {
        needs_grouping = is_valid_name_code_point(first_code_point(next->value), false);
      } else {
        needs_grouping = starts_with_ascii_digit(next->name);
      }
    }
    // For a group with no prefix of its own, fixed text ending in the prefix character would give
    // up that character as the group's prefix on re-reading. So "/" followed by :id is written
    // "/{:id}".
    if (!needs_grouping && part.prefix.empty() && previous && previous->type == PartType::FixedText &&
        !options.prefix.empty() && !previous->value.empty() && previous->value.back() == options.prefix[0]) {
      needs_grouping = true;
    }
    if (needs_grouping) result += "{";
    result += escape_pattern_string(part.prefix);
    if (custom_name) result += ":" + part.name;
    if (part.type == PartType::Regexp) {
      result += "(" + part.value + ")";
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      result += "(" + segment_wildcard_regexp(options) + ")";
    } else if (part.type == PartType::FullWildcard) {
      // "*" is written unless it would read as a modifier of the part before, which happens when
      // that part is an unmodified group and nothing separates the two. A named full wildcard
      // always uses "(.*)", because "*" right after a name is taken as a modifier.
      if (!custom_name && (!previous || previous->type == PartType::FixedText || previous->modifier != Modifier::None ||
                           needs_grouping || !part.prefix.empty())) {
        result += "*";
      } else {
        result += "(";
        result += full_wildcard_regexp;
        result += ")";
      }
    }
    // A suffix that starts with a name code point would extend a bare name, so a backslash goes
    // before it, as in "{:id\x}".
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty() &&
        is_valid_name_code_point(first_code_point(part.suffix), false)) {
      result += "\\";
    }
    result += escape_pattern_string(part.suffix);
    if (needs_grouping) result += "}";
    result += modifier_text(part.modifier);
  }
  return result;
}

}  // namespace urlpattern::detail
