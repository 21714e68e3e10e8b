// The pattern-string parser: tokens to a part list.
#include "pattern_string.h"

#include <optional>

namespace urlpattern::detail {
namespace {

class PatternParser {
 public:
  // Precomputes the segment wildcard regexp so that add_part can recognise an explicit regexp
  // equal to it.
  PatternParser(const PatternOptions& options, EncodingCallback callback)
      : options_(options), encode_(callback), segment_wildcard_(segment_wildcard_regexp(options)) {}

  // Each pass reads one of four forms: an optional prefix character followed by a name and/or
  // regexp or wildcard, a plain or escaped character, a brace group, or the end token.
  std::expected<std::vector<Part>, std::string> run(std::string_view input) {
    auto tokens = tokenize(input, TokenizePolicy::Strict);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    tokens_ = std::move(*tokens);
    while (index_ < tokens_.size()) {
      const Token* char_token = try_consume(TokenType::Char);
      const Token* name_token = try_consume(TokenType::Name);
      const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        std::string prefix = char_token ? char_token->value : "";
        // Only a character equal to options.prefix becomes the part's prefix; any other character
        // stays in the fixed text that precedes the part.
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        // Fixed text collected so far must become its own part before this one, to keep the parts
        // in source order.
        if (!flush_pending()) return fail();
        const Token* modifier = try_consume_modifier();
        if (!add_part(prefix, name_token, regexp_or_wildcard, "", modifier)) return fail();
        continue;
      }
      const Token* fixed = char_token;
      if (!fixed) fixed = try_consume(TokenType::EscapedChar);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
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
      // Nothing else is allowed here, so the only valid token is End; consuming it sets index_
      // past the last token and ends the loop.
      if (!flush_pending()) return fail();
      if (!consume_required(TokenType::End, "the end of the pattern")) return fail();
    }
    return std::move(parts_);
  }

 private:
  const Token* try_consume(TokenType type) {
    const Token& next = tokens_[index_];
    if (next.type != type) return nullptr;
    ++index_;
    return &next;
  }
  // An asterisk following a name, regexp or group is read as the zero-or-more modifier.
  const Token* try_consume_modifier() {
    if (const Token* t = try_consume(TokenType::OtherModifier)) return t;
    return try_consume(TokenType::Asterisk);
  }
  // An asterisk counts as a full wildcard only without a name, because in ":name*" it is a
  // modifier.
  const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = try_consume(TokenType::Regexp);
    if (!name_token && !t) t = try_consume(TokenType::Asterisk);
    return t;
  }
  bool consume_required(TokenType type, std::string_view what) {
    if (try_consume(type)) return true;
    const Token& got = tokens_[index_];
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
  // On failure, stores the callback's error in message_, which fail() then returns.
  std::optional<std::string> encode(std::string_view text) {
    auto encoded = encode_(text);
    if (!encoded) {
      message_ = std::move(encoded.error());
      return std::nullopt;
    }
    return std::move(*encoded);
  }
  // Encodes the accumulated fixed text as one FixedText part; empty text adds nothing.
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
    // A brace group of plain text with no modifier, such as "{abc}", simply merges into the
    // surrounding fixed text.
    if (!name_token && !regexp_or_wildcard && modifier == Modifier::None) {
      pending_ += prefix;
      return true;
    }
    if (!flush_pending()) return false;
    if (!name_token && !regexp_or_wildcard) {
      // "{}" with a modifier produces no part.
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

    PartType type = PartType::Regexp;
    // An explicit regexp whose text equals a wildcard regexp is stored as that wildcard type with
    // an empty value, so both spellings give the same parts.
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
      // Unnamed groups are numbered 0, 1, 2… in source order; the counter advances even if the
      // name check below fails.
      name = std::to_string(next_numeric_name_++);
    }
    // Every part's name is checked, so a repeated name fails the whole parse.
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

  // Held by reference, so the options must outlive the parser.
  const PatternOptions& options_;
  EncodingCallback encode_;
  std::string segment_wildcard_;
  std::vector<Token> tokens_;
  std::vector<Part> parts_;
  // Literal text that has not yet been encoded into a FixedText part.
  std::string pending_;
  std::size_t index_ = 0;
  std::size_t next_numeric_name_ = 0;
  std::string message_;
};

}  // namespace

std::expected<std::vector<Part>, std::string> parse_pattern_string(std::string_view input,
                                                                   const PatternOptions& options,
                                                                   EncodingCallback encode) {
  // A new parser for each call, since index_, the counter and the collected parts start fresh only
  // on construction.
  return PatternParser(options, encode).run(input);
}

}  // namespace urlpattern::detail
