// Reads a constructor string ("https://example.com/:id?q#h") into per-component strings.
#include <array>

#include <url/url.h>
#include "canonicalize.h"
#include "component.h"
#include "pattern_string.h"
#include "text.h"
#include "urlpattern/urlpattern.h"

namespace urlpattern {
namespace {

using detail::Token;
using detail::TokenType;

// Init means nothing is known yet and Authority means "//" or a special scheme was read but it is
// not yet known whether userinfo follows; neither has its own Init member, and neither has Done.
enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

// Only the component states have a member; the others give null, so change_state must not store
// text while leaving Init, Authority or Done.
std::optional<std::string>* field(Init& init, State state) {
  switch (state) {
    case State::Protocol:
      return &init.protocol;
    case State::Username:
      return &init.username;
    case State::Password:
      return &init.password;
    case State::Hostname:
      return &init.hostname;
    case State::Port:
      return &init.port;
    case State::Pathname:
      return &init.pathname;
    case State::Search:
      return &init.search;
    case State::Hash:
      return &init.hash;
    default:
      return nullptr;
  }
}

// Walks the lenient token list once and switches state at separator tokens. Each component is the
// input text between component_start_ and the separator that ends it. Some states read ahead and
// then rewind to the component start once they know what the text was.
class ConstructorStringParser {
 public:
  ConstructorStringParser(std::string_view input, std::vector<Token> tokens)
      : input_(input), tokens_(std::move(tokens)) {}

  // Each pass sets token_increment_ to 1; change_state and rewind set it to 0, so after a switch
  // the next pass starts exactly at the new index.
  std::expected<Init, std::string> run() {
    while (token_index_ < tokens_.size()) {
      token_increment_ = 1;
      if (tokens_[token_index_].type == TokenType::End) {
        // Reaching the end still in Init means no protocol ":" was seen, so the whole input is
        // relative. It is read again from its first token as hash, search or pathname; e.g. "?q=1"
        // becomes a search pattern.
        if (state_ == State::Init) {
          rewind();
          if (is_hash_prefix())
            change_state(State::Hash, 1);
          else if (is_search_prefix())
            change_state(State::Search, 1);
          else
            change_state(State::Pathname, 0);
          token_index_ += token_increment_;
          continue;
        }
        // An authority that met neither "@" nor a path, search or hash separator is all hostname,
        // so it is read again from its start as one.
        if (state_ == State::Authority) {
          rewind_and_set_state(State::Hostname);
          token_index_ += token_increment_;
          continue;
        }
        // Done stores the text of the component that was being read, ending at the End token.
        change_state(State::Done, 0);
        break;
      }
      // Inside a group, separator characters belong to the pattern, so every token but the group's
      // own close is skipped; nested groups are counted.
      if (is_group_open()) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (is_group_close()) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      switch (state_) {
        case State::Init:
          // A ":" shows the text read so far was a protocol, so it is read again from the start in
          // Protocol state.
          if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
          break;
        case State::Protocol:
          if (is_protocol_suffix()) {
            if (!compute_protocol_matches_special_scheme()) return std::unexpected(std::move(error_));
            State next = State::Pathname;
            std::size_t skip = 1;
            if (next_is_authority_slashes()) {
              next = State::Authority;
              skip = 3;
            } else if (protocol_matches_special_scheme_) {
              next = State::Authority;
            }
            change_state(next, skip);
          }
          break;
        case State::Authority:
          // An "@" shows the authority began with userinfo, so it is read again from its start as
          // username.
          if (is_identity_terminator()) {
            rewind_and_set_state(State::Username);
          } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set_state(State::Hostname);
          }
          break;
        case State::Username:
          if (is_password_prefix())
            change_state(State::Password, 1);
          else if (is_identity_terminator())
            change_state(State::Hostname, 1);
          break;
        case State::Password:
          if (is_identity_terminator()) change_state(State::Hostname, 1);
          break;
        case State::Hostname:
          // A ":" inside IPv6 brackets is part of the address; e.g. "[::1]:8080" splits only at
          // the ":" after "]".
          if (is_ipv6_open())
            ++ipv6_bracket_depth_;
          else if (is_ipv6_close())
            --ipv6_bracket_depth_;
          else if (is_port_prefix() && ipv6_bracket_depth_ == 0)
            change_state(State::Port, 1);
          else if (is_pathname_start())
            change_state(State::Pathname, 0);
          else if (is_search_prefix())
            change_state(State::Search, 1);
          else if (is_hash_prefix())
            change_state(State::Hash, 1);
          break;
        case State::Port:
          if (is_pathname_start())
            change_state(State::Pathname, 0);
          else if (is_search_prefix())
            change_state(State::Search, 1);
          else if (is_hash_prefix())
            change_state(State::Hash, 1);
          break;
        case State::Pathname:
          if (is_search_prefix())
            change_state(State::Search, 1);
          else if (is_hash_prefix())
            change_state(State::Hash, 1);
          break;
        case State::Search:
          if (is_hash_prefix()) change_state(State::Hash, 1);
          break;
        case State::Hash:
        case State::Done:
          break;
      }
      token_index_ += token_increment_;
    }
    // Once a hostname is given, a missing port becomes an empty pattern rather than staying
    // absent.
    if (result_.hostname && !result_.port) result_.port = "";
    return std::move(result_);
  }

 private:
  // Stores the text of the state being left, then sets components that a jump skipped over.
  // Finally it moves past `skip` separator tokens and starts the next component there, so
  // separators never become part of a component.
  void change_state(State new_state, std::size_t skip) {
    if (state_ != State::Init && state_ != State::Authority && state_ != State::Done) {
      *field(result_, state_) = make_component_string();
    }
    if (state_ != State::Init && new_state != State::Done) {
      const bool before_host = state_ == State::Protocol || state_ == State::Authority || state_ == State::Username ||
                               state_ == State::Password;
      const bool before_path = before_host || state_ == State::Hostname || state_ == State::Port;
      // E.g. "https:?q" leaves Protocol for Search with no hostname, so hostname becomes "".
      if (before_host &&
          (new_state == State::Port || new_state == State::Pathname || new_state == State::Search ||
           new_state == State::Hash) &&
          !result_.hostname) {
        result_.hostname = "";
      }
      if (before_path && (new_state == State::Search || new_state == State::Hash) && !result_.pathname) {
        result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
      }
      // Going straight to Hash from anything before the search pins search to "".
      if ((before_path || state_ == State::Pathname) && new_state == State::Hash && !result_.search) {
        result_.search = "";
      }
    }
    state_ = new_state;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  // Lookahead past the end reads the last token instead of leaving the vector.
  const Token& safe_token(std::size_t index) const { return index < tokens_.size() ? tokens_[index] : tokens_.back(); }

  // Only a plain, escaped or invalid character token counts as a separator; a name, regexp or
  // wildcard token with the same text does not.
  bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
    const Token& token = safe_token(index);
    if (token.value != value) return false;
    return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
           token.type == TokenType::InvalidChar;
  }
  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, "/") && is_non_special_pattern_char(token_index_ + 2, "/");
  }
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, "@"); }
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, "/"); }
  // "?" is also a modifier token. It starts the search only at the very beginning or when the
  // token before is not one it can modify (a name, regexp, group close or "*"); e.g. in "/:id?" it
  // makes ":id" optional.
  bool is_search_prefix() const {
    if (is_non_special_pattern_char(token_index_, "?")) return true;
    if (tokens_[token_index_].value != "?") return false;
    if (token_index_ == 0) return true;
    const Token& previous = safe_token(token_index_ - 1);
    return previous.type != TokenType::Name && previous.type != TokenType::Regexp &&
           previous.type != TokenType::Close && previous.type != TokenType::Asterisk;
  }
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, "#"); }
  bool is_group_open() const { return tokens_[token_index_].type == TokenType::Open; }
  bool is_group_close() const { return tokens_[token_index_].type == TokenType::Close; }
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, "["); }
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, "]"); }

  // The slice ends at the current token's index, so the separator that ended the component is left
  // out.
  std::string make_component_string() const {
    const Token& token = tokens_[token_index_];
    const Token& start = safe_token(component_start_);
    return std::string(input_.substr(start.index, token.index - start.index));
  }

  // A protocol pattern that fails to compile aborts the whole parse with its error, kept in error_
  // for run to return.
  bool compute_protocol_matches_special_scheme() {
    auto component =
        detail::Component::compile(make_component_string(), detail::canonicalize_protocol, detail::default_options);
    if (!component) {
      error_ = std::move(component.error());
      return false;
    }
    protocol_matches_special_scheme_ = component->matches_special_scheme();
    return true;
  }

  detail::CodePoints input_;
  std::vector<Token> tokens_;
  Init result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  std::size_t ipv6_bracket_depth_ = 0;
  // Set by the protocol check; decides whether an authority follows without "//" and what pathname
  // a skipped path gets.
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::Init;
  std::string error_;
};

}  // namespace

// Invalid UTF-8 is replaced before tokenising, so tokens and error messages refer to the same
// text.
std::expected<Init, std::string> parse_constructor_string(std::string_view text, std::optional<std::string_view> base) {
  const std::string input = url::utf8_with_replacement(text);
  auto tokens = detail::tokenize(input, detail::TokenizePolicy::Lenient);
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  auto init = ConstructorStringParser(input, std::move(*tokens)).run();
  if (!init) return std::unexpected("invalid URL pattern \"" + input + "\": " + init.error());
  if (!base && !init->protocol) {
    return std::unexpected("the URL pattern \"" + input + "\" is relative and needs a base URL");
  }
  // The base is only stored here; create combines it with the components.
  if (base) init->base_url = url::utf8_with_replacement(*base);
  return init;
}

}  // namespace urlpattern
