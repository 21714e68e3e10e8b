// The pattern-string tokenizer.
#include "pattern_string.h"

#include "text.h"

namespace urlpattern::detail {
namespace {

bool is_ascii(char32_t c) { return c < 0x80; }

// Reads the pattern one code point at a time. index_ is the start of the current token,
// next_index_ is just past cp_, and each emitted token sets index_ to the resume point.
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
        // A trailing backslash fails under the strict policy; under the lenient policy it becomes
        // an InvalidChar token of its own.
        if (index_ == n - 1) {
          if (!error(next_index_, index_, "a pattern cannot end with \"\\\"")) return fail();
          continue;
        }
        const std::size_t escaped_index = next_index_;
        get_next();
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
        while (name_position < n) {
          seek_and_get_next(name_position);
          if (!is_valid_name_code_point(cp_, name_position == name_start)) break;
          name_position = next_index_;
        }
        // No valid name code point follows the colon. Under the lenient policy only the colon
        // becomes InvalidChar, and the next code point is tokenized normally.
        if (name_position <= name_start) {
          if (!error(name_start, index_, "\":\" must be followed by a group name")) return fail();
          continue;
        }
        add_default_length(TokenType::Name, name_position, name_start);
        continue;
      }
      if (cp_ == U'(') {
        if (!regexp(n)) return fail();
        continue;
      }
      add_default(TokenType::Char);
    }
    add_default_length(TokenType::End, index_, index_);
    return std::move(tokens_);
  }

 private:
  // Returns false only on a strict-policy error.
  bool regexp(std::size_t n) {
    std::size_t depth = 1;
    std::size_t position = next_index_;
    const std::size_t start = position;
    while (position < n) {
      seek_and_get_next(position);
      if (!is_ascii(cp_)) {
        return error(start, index_, "a regular expression group may hold only ASCII characters");
      }
      // Only the first code point inside the group may not be "?", so "(?:x)" fails while
      // "(x(?:y))" passes.
      if (position == start && cp_ == U'?') {
        return error(start, index_, "a regular expression group cannot begin with \"?\"");
      }
      if (cp_ == U'\\') {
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
        // An inner "(" must be followed by "?". The peeked code point is unread by restoring
        // next_index_, and the next iteration handles it.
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
    // position is one past the closing ")": "(ab)" at 0 has start 1 and position 4, giving value
    // "ab" of length 2.
    const std::size_t length = position - start - 1;
    if (length == 0) return error(start, index_, "empty regular expression group");
    add(TokenType::Regexp, position, start, length);
    return true;
  }

  void get_next() { cp_ = in_.cps[next_index_++]; }
  void seek_and_get_next(std::size_t index) {
    next_index_ = index;
    get_next();
  }
  void add(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
    tokens_.push_back({type, index_, std::string(in_.substr(value_position, value_length))});
    index_ = next_position;
  }
  void add_default_length(TokenType type, std::size_t next_position, std::size_t value_position) {
    add(type, next_position, value_position, next_position - value_position);
  }
  void add_default(TokenType type) { add_default_length(type, next_index_, index_); }

  // On failure under the strict policy, message_ cites the token's start. Otherwise an InvalidChar
  // token spans value_position up to next_position; for regexp errors that is just the "(".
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

}  // namespace

std::expected<std::vector<Token>, std::string> tokenize(std::string_view input, TokenizePolicy policy) {
  return Tokenizer(input, policy).run();
}

}  // namespace urlpattern::detail
