/*
 * Translates an ECMAScript regular expression, with the "v" flag's class syntax, into a PCRE2
 * pattern meant to match the same text. A prescan first lists every capturing group so that back
 * references can be checked and named groups numbered. A recursive-descent Translator then writes
 * PCRE2 text into out_ as it reads disjunctions, terms, groups, escapes and quantifiers. Character
 * classes are built into a SetExpr tree and emitted as brackets and lookarounds. The "m" and "s"
 * group modifiers change the translator's state rather than PCRE2's, and the result flags groups
 * whose empty capture must read as unset.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "regex_engine.h"
#include "text.h"

namespace urlpattern::detail {
namespace {

// JavaScript's \s: WhiteSpace and LineTerminator.
constexpr std::string_view kSpaceItems =
    "\\x{9}-\\x{D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}\\x{FEFF}";
// The four ECMAScript line terminators as PCRE2 escapes, for use inside brackets for ".", "^" and
// "$".
constexpr std::string_view kLineTerminators = "\\x{A}\\x{D}\\x{2028}\\x{2029}";

// The "\x{..}" form can write any code point, and the buffer holds the longest, "\x{10FFFF}", with
// its NUL.
std::string hex_code_point(char32_t cp) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\x{%X}", static_cast<unsigned>(cp));
  return buffer;
}

// Only ASCII code points can be in these sets, so the narrowing cast never aliases a wider code
// point onto one.
bool is_one_of(char32_t c, std::string_view set) {
  return c < 0x80 && set.find(static_cast<char>(c)) != std::string_view::npos;
}
bool is_syntax_character(char32_t c) { return is_one_of(c, "^$\\.*+?()[]{}|"); }
bool is_class_set_syntax_character(char32_t c) { return is_one_of(c, "()[]{}/-\\|"); }
bool is_class_set_reserved_punctuator(char32_t c) { return is_one_of(c, "&-!#%,:;<=>@`~"); }
bool is_class_set_double_punctuator_char(char32_t c) { return is_one_of(c, "&!#$%*+,.:;<=>?@^`~"); }

// Gives -1 for a non-hex code point, which callers test for to stop or reject an escape.
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// A set of code points inside a class, as a tree of PCRE2 pieces.
struct SetExpr {
  // Items is a bracket body; Union, Intersection and Subtraction hold two or more operands;
  // Complement holds exactly one child.
  enum class Kind { Items, Union, Intersection, Subtraction, Complement } kind = Kind::Items;
  std::string items;  // PCRE2 bracket body, for Items
  std::vector<SetExpr> children;
};

// Each Translator reads one source and is used for a single run.
class Translator {
 public:
  explicit Translator(std::string_view source) : in_(source) {}

  // The top disjunction stops only at the end or at a ")", so leftover input is an unmatched ")";
  // e.g. "a)b".
  std::expected<Pcre2Pattern, std::string> run() {
    if (!prescan()) return fail();
    if (!disjunction()) return fail();
    if (pos_ < in_.size()) {
      message_ = in_.cps[pos_] == ')' ? "unmatched \")\"" : "unexpected \"" + std::string(in_.substr(pos_, 1)) + "\"";
      return fail();
    }
    result_.pattern = std::move(out_);
    // Slot 0 stands for the whole match, so there is one slot per group plus one; term grows the
    // vector only when it flags a group.
    result_.empty_means_unset.resize(group_names_.size() + 1, false);
    return std::move(result_);
  }

 private:
  // Counts capturing groups and records their names so that back references can be checked
  // and named groups can become plain numbered ones.
  bool prescan() {
    // class_depth counts nested "v" classes so that "(" inside them is not a group. The escape
    // branch skips the next code point, so "\(" and "\[" are never counted.
    bool in_class = false;
    std::size_t class_depth = 0;
    for (std::size_t i = 0; i < in_.size(); ++i) {
      char32_t c = in_.cps[i];
      if (c == '\\') {
        ++i;
        continue;
      }
      if (c == '[') {
        in_class = true;
        ++class_depth;
        continue;
      }
      if (c == ']' && in_class) {
        if (--class_depth == 0) in_class = false;
        continue;
      }
      if (in_class || c != '(') continue;
      // Of the "(?" forms only "(?<name>" captures; lookbehinds "(?<=" and "(?<!", "(?:",
      // lookaheads and modifier groups do not. The name is checked later by group_name.
      if (i + 1 < in_.size() && in_.cps[i + 1] == '?') {
        if (i + 2 < in_.size() && in_.cps[i + 2] == '<' && i + 3 < in_.size() && in_.cps[i + 3] != '=' &&
            in_.cps[i + 3] != '!') {
          std::string name;
          std::size_t j = i + 3;
          while (j < in_.size() && in_.cps[j] != '>') append_utf8(name, in_.cps[j++]);
          // Duplicate names are rejected even when they sit in different alternatives.
          for (const auto& existing : group_names_) {
            if (!existing.empty() && existing == name) {
              message_ = "duplicate capture group name \"" + name + "\"";
              return false;
            }
          }
          group_names_.push_back(std::move(name));
        }
        continue;
      }
      // A plain "(" is an unnamed capture, recorded with an empty name.
      group_names_.emplace_back();
    }
    return true;
  }

  bool at_end() const { return pos_ >= in_.size(); }
  // Past the end this gives a value above any code point, so it compares unequal to every
  // character the parser looks for.
  char32_t peek(std::size_t ahead = 0) const {
    return pos_ + ahead < in_.size() ? in_.cps[pos_ + ahead] : char32_t(0xFFFFFFFF);
  }
  // Keeps the first message, since callers that fail because an inner step failed would otherwise
  // overwrite the precise cause.
  bool error(std::string why) {
    if (message_.empty()) message_ = std::move(why);
    return false;
  }
  std::unexpected<std::string> fail() { return std::unexpected("invalid regular expression: " + message_); }

  bool disjunction() {
    if (!alternative()) return false;
    while (peek() == '|') {
      ++pos_;
      out_ += '|';
      if (!alternative()) return false;
    }
    return true;
  }

  bool alternative() {
    while (!at_end() && peek() != '|' && peek() != ')') {
      if (!term()) return false;
    }
    return true;
  }

  // direct_capture_ is cleared so that a quantifier is tied to a capture group only when that
  // group is this very atom.
  bool term() {
    const char32_t c = peek();
    bool quantifiable = true;
    direct_capture_ = 0;
    // Without "m", "^" and "$" anchor the whole subject as \A and \z, with no allowance for a
    // final newline. With "m", "^" asserts that no non-terminator precedes (the start or just
    // after a line terminator), and "$" asserts the same for what follows.
    if (c == '^' || c == '$') {
      ++pos_;
      if (multiline_) {
        out_ += c == '^' ? "(?<![^" : "(?![^";
        out_ += kLineTerminators;
        out_ += "])";
      } else {
        out_ += c == '^' ? "\\A" : "\\z";
      }
      quantifiable = false;
    } else if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      out_ += '\\';
      append_utf8(out_, peek(1));
      pos_ += 2;
      quantifiable = false;
    } else if (c == '(') {
      if (!group(quantifiable)) return false;
    } else if (c == '.') {
      ++pos_;
      // With "s" any code point matches; otherwise only the line terminators are excluded.
      if (dot_all_) {
        out_ += "(?s:.)";
      } else {
        out_ += "[^";
        out_ += kLineTerminators;
        out_ += "]";
      }
    } else if (c == '[') {
      SetExpr set;
      if (!character_class(set)) return false;
      out_ += emit(set);
    } else if (c == '\\') {
      if (!atom_escape()) return false;
    } else if (c == '*' || c == '+' || c == '?' || c == '{') {
      return error("nothing to repeat");
    } else if (c == ')' || c == ']' || c == '}') {
      return error("lone \"" + std::string(in_.substr(pos_, 1)) + "\"");
    } else {
      literal(c);
      ++pos_;
    }
    // Saved before the quantifier is read, as it belongs to the atom just written.
    const std::size_t atom_capture = direct_capture_;
    const std::size_t before = out_.size();
    if (!quantifier(quantifiable)) return false;
    // ECMAScript rejects an optional iteration that matches the empty string, which leaves
    // the group unmatched; PCRE2 keeps it as "". Such groups report an empty capture as unset.
    const std::string_view q = std::string_view(out_).substr(before);
    // E.g. ECMAScript gives group 1 of "(a*)?" on "" as undefined, while PCRE2 reports "", so that
    // group is flagged. Only the zero-or-one forms, greedy or lazy, are caught.
    if (atom_capture != 0 && (q == "?" || q == "??" || q == "{0,1}" || q == "{0,1}?")) {
      result_.empty_means_unset.resize(group_names_.size() + 1, false);
      result_.empty_means_unset[atom_capture] = true;
    }
    return true;
  }

  // Only ASCII letters and digits go out as they are; everything else becomes "\x{..}", so "." or
  // "(" taken literally can never act as PCRE2 syntax.
  void literal(char32_t c) {
    if (c < 0x80 && (is_ascii_letter(c) || is_digit(c))) {
      out_ += static_cast<char>(c);
    } else {
      out_ += hex_code_point(c);
    }
  }

  // A brace quantifier is written again from its parsed numbers. Its checks fail in order:
  // incomplete, nothing to repeat, out of order, too large. E.g. "a{2,}" gives "{2,}" and "a{3,1}"
  // is rejected.
  bool quantifier(bool quantifiable) {
    const char32_t c = peek();
    if (c == '*' || c == '+' || c == '?') {
      if (!quantifiable) return error("nothing to repeat");
      ++pos_;
      append_utf8(out_, c);
    } else if (c == '{') {
      std::size_t save = pos_;
      ++pos_;
      auto min = number();
      if (!min) return error("incomplete quantifier");
      std::string text = "{" + std::to_string(*min);
      std::optional<unsigned long long> max = *min;
      if (peek() == ',') {
        ++pos_;
        text += ',';
        if (peek() == '}') {
          max.reset();
        } else {
          max = number();
          if (!max) return error("incomplete quantifier");
          text += std::to_string(*max);
        }
      }
      if (peek() != '}') {
        pos_ = save;
        return error("incomplete quantifier");
      }
      ++pos_;
      if (!quantifiable) return error("nothing to repeat");
      if (max && *max < *min) return error("numbers out of order in {} quantifier");
      // PCRE2 limits repeat counts to 65535.
      if (*min > 65535 || (max && *max > 65535)) return error("quantifier number too large");
      out_ += text + "}";
    } else {
      return true;
    }
    if (peek() == '?') {
      ++pos_;
      out_ += '?';
    }
    return true;
  }

  // The value stops growing at 1000000, so a long run of digits cannot overflow yet still reads as
  // above 65535 and is rejected.
  std::optional<unsigned long long> number() {
    if (!is_digit(peek())) return std::nullopt;
    unsigned long long value = 0;
    while (is_digit(peek())) {
      if (value < 1000000) value = value * 10 + (peek() - '0');
      ++pos_;
    }
    return value;
  }

  // Groups and classes recurse; PCRE2 refuses deeper nesting than this anyway.
  static constexpr std::size_t kMaxNesting = 250;

  // Capture numbers are given in opening order, the same order prescan used for the names, so a
  // named group goes out as a plain numbered one. The "m" and "s" state is saved so that modifiers
  // end with their group.
  bool group(bool& quantifiable) {
    ++pos_;  // '('
    if (++nesting_ > kMaxNesting) return error("groups nested too deeply");
    const bool saved_multiline = multiline_;
    const bool saved_dot_all = dot_all_;
    std::size_t capture = 0;
    if (peek() != '?') {
      capture = ++captures_opened_;
      out_ += '(';
    } else {
      const char32_t k = peek(1);
      if (k == ':') {
        pos_ += 2;
        out_ += "(?:";
      } else if (k == '=' || k == '!') {
        pos_ += 2;
        out_ += k == '=' ? "(?=" : "(?!";
        // A lookaround is an assertion, so a following quantifier is rejected.
        quantifiable = false;
      } else if (k == '<' && (peek(2) == '=' || peek(2) == '!')) {
        out_ += peek(2) == '=' ? "(?<=" : "(?<!";
        pos_ += 3;
        quantifiable = false;
      } else if (k == '<') {
        pos_ += 2;
        if (!group_name()) return false;
        capture = ++captures_opened_;
        out_ += '(';
      } else if (k == 'i' || k == 'm' || k == 's' || k == '-') {
        pos_ += 1;
        if (!modifiers()) return false;
      } else {
        return error("invalid group");
      }
    }
    if (!disjunction()) return false;
    if (peek() != ')') return error("missing \")\"");
    ++pos_;
    out_ += ')';
    multiline_ = saved_multiline;
    dot_all_ = saved_dot_all;
    // Set after the body, since each inner term clears direct_capture_.
    direct_capture_ = capture;
    --nesting_;
    return true;
  }

  // Each code point is checked by is_valid_name_code_point, with "first" allowing a stricter rule
  // for the first one; an empty or unterminated name is an error.
  bool group_name() {
    bool first = true;
    bool any = false;
    while (!at_end() && peek() != '>') {
      if (!is_valid_name_code_point(peek(), first)) return error("invalid capture group name");
      first = false;
      any = true;
      ++pos_;
    }
    if (!any || at_end()) return error("invalid capture group name");
    ++pos_;  // '>'
    return true;
  }

  // "(?ims-ims:" — only "i" reaches PCRE2; "m" and "s" change how "^", "$" and "." are written.
  bool modifiers() {
    std::string add;
    std::string remove;
    std::string* current = &add;
    while (peek() == 'i' || peek() == 'm' || peek() == 's' || peek() == '-') {
      if (peek() == '-') {
        if (current == &remove) return error("invalid group modifiers");
        current = &remove;
      } else {
        char f = static_cast<char>(peek());
        if (add.find(f) != std::string::npos || remove.find(f) != std::string::npos) {
          return error("repeated group modifier");
        }
        *current += f;
      }
      ++pos_;
    }
    if (peek() != ':' || (add.empty() && remove.empty())) return error("invalid group modifiers");
    ++pos_;
    out_ += "(?";
    if (add.find('i') != std::string::npos) out_ += 'i';
    if (remove.find('i') != std::string::npos) out_ += "-i";
    out_ += ':';
    if (add.find('m') != std::string::npos) multiline_ = true;
    if (remove.find('m') != std::string::npos) multiline_ = false;
    if (add.find('s') != std::string::npos) dot_all_ = true;
    if (remove.find('s') != std::string::npos) dot_all_ = false;
    return true;
  }

  // Back references are written as "\g{n}", so digits that follow cannot be read as part of the
  // number or as an octal escape. A number above the prescan's group count is rejected; e.g. "\3"
  // with two groups.
  bool atom_escape() {
    ++pos_;  // '\'
    if (at_end()) return error("\"\\\" at end of pattern");
    const char32_t c = peek();
    if (c >= '1' && c <= '9') {
      const auto n = number();
      if (!n || *n > group_names_.size()) return error("invalid back reference");
      out_ += "\\g{" + std::to_string(*n) + "}";
      return true;
    }
    if (c == 'k') {
      ++pos_;
      if (peek() != '<') return error("invalid named reference");
      ++pos_;
      std::string name;
      while (!at_end() && peek() != '>') append_utf8(name, in_.cps[pos_++]);
      if (at_end()) return error("invalid named reference");
      ++pos_;
      for (std::size_t i = 0; i < group_names_.size(); ++i) {
        if (!group_names_[i].empty() && group_names_[i] == name) {
          // group_names_[0] is group 1, hence i + 1.
          out_ += "\\g{" + std::to_string(i + 1) + "}";
          return true;
        }
      }
      return error("invalid named reference");
    }
    SetExpr set;
    bool is_set = false;
    if (!class_escape(set, is_set)) return false;
    if (is_set) {
      out_ += emit(set);
      return true;
    }
    auto cp = character_escape(false);
    if (!cp) return false;
    literal(*cp);
    return true;
  }

  // \d \D \s \S \w \W \p{..} \P{..}; the backslash is already consumed.
  bool class_escape(SetExpr& set, bool& is_set) {
    const char32_t c = peek();
    is_set = true;
    switch (c) {
      case 'd':
        set.items = "0-9";
        break;
      case 'D':
        set.items = "\\D";
        break;
      case 'w':
        set.items = "A-Za-z0-9_";
        break;
      case 'W':
        set.items = "\\W";
        break;
      case 's':
        set.items = kSpaceItems;
        break;
      case 'S': {
        SetExpr space;
        space.items = kSpaceItems;
        set.kind = SetExpr::Kind::Complement;
        set.children.push_back(std::move(space));
        break;
      }
      case 'p':
      case 'P': {
        ++pos_;
        if (peek() != '{') return error("invalid property name");
        ++pos_;
        std::string name;
        while (!at_end() && peek() != '}') {
          char32_t n = peek();
          if (!(is_ascii_letter(n) || is_digit(n) || n == '_' || n == '=')) {
            return error("invalid property name");
          }
          name += static_cast<char>(n);
          ++pos_;
        }
        if (at_end() || name.empty()) return error("invalid property name");
        auto translated = property_name(name);
        if (!translated) return false;
        set.items = std::string(c == 'p' ? "\\p{" : "\\P{") + *translated + "}";
        break;
      }
      default:
        is_set = false;
        return true;
    }
    ++pos_;
    return true;
  }

  // E.g. "General_Category=Lu" gives "Lu", "Script=Greek" gives "sc:Greek", and a name without "="
  // passes unchanged; any other key or a second "=" is an error.
  std::optional<std::string> property_name(const std::string& name) {
    const auto eq = name.find('=');
    if (eq == std::string::npos) return name;
    const std::string key = name.substr(0, eq);
    const std::string value = name.substr(eq + 1);
    if (value.empty() || value.find('=') != std::string::npos) {
      error("invalid property name");
      return std::nullopt;
    }
    if (key == "General_Category" || key == "gc") return value;
    if (key == "Script" || key == "sc") return "sc:" + value;
    if (key == "Script_Extensions" || key == "scx") return "scx:" + value;
    error("invalid property name");
    return std::nullopt;
  }

  // CharacterEscape (and, inside a class, "\b" and the reserved punctuators). The backslash is
  // already consumed; the escape's code point is returned.
  std::optional<char32_t> character_escape(bool in_class) {
    const char32_t c = peek();
    ++pos_;
    switch (c) {
      case 'f':
        return U'\f';
      case 'n':
        return U'\n';
      case 'r':
        return U'\r';
      case 't':
        return U'\t';
      case 'v':
        return U'\v';
      case 'c': {
        if (!is_ascii_letter(peek())) break;
        return static_cast<char32_t>(in_.cps[pos_++] % 32);
      }
      case '0':
        if (is_digit(peek())) break;
        return U'\0';
      case 'x': {
        int h = hex_value(peek());
        int l = hex_value(peek(1));
        if (h < 0 || l < 0) break;
        pos_ += 2;
        return static_cast<char32_t>(h * 16 + l);
      }
      case 'u': {
        auto cp = unicode_escape();
        if (!cp) return std::nullopt;
        return cp;
      }
      default:
        if (is_syntax_character(c) || c == '/') return c;
        if (in_class && c == 'b') return U'\b';
        if (in_class && is_class_set_reserved_punctuator(c)) return c;
        break;
    }
    // Every case that breaks out of the switch ends here as an invalid escape.
    error("invalid escape");
    return std::nullopt;
  }

  std::optional<char32_t> unicode_escape() {
    if (peek() == '{') {
      ++pos_;
      unsigned long value = 0;
      bool any = false;
      while (hex_value(peek()) >= 0) {
        value = value * 16 + static_cast<unsigned long>(hex_value(peek()));
        // Leaving the loop with the value still too large makes the check below reject it.
        if (value > 0x10FFFF) break;
        any = true;
        ++pos_;
      }
      if (!any || peek() != '}' || value > 0x10FFFF) {
        error("invalid Unicode escape");
        return std::nullopt;
      }
      ++pos_;
      return checked_scalar(static_cast<char32_t>(value));
    }
    auto four = [this]() -> std::optional<char32_t> {
      char32_t v = 0;
      for (int i = 0; i < 4; ++i) {
        int h = hex_value(peek(static_cast<std::size_t>(i)));
        if (h < 0) return std::nullopt;
        v = v * 16 + static_cast<char32_t>(h);
      }
      pos_ += 4;
      return v;
    };
    auto lead = four();
    if (!lead) {
      error("invalid Unicode escape");
      return std::nullopt;
    }
    if (*lead >= 0xD800 && *lead <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
      const std::size_t save = pos_;
      pos_ += 2;
      auto trail = four();
      if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF) {
        return 0x10000 + ((*lead - 0xD800) << 10) + (*trail - 0xDC00);
      }
      pos_ = save;
    }
    return checked_scalar(*lead);
  }

  // Lone surrogates have no UTF-8 form, so they cannot be written into the pattern.
  std::optional<char32_t> checked_scalar(char32_t cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      error("lone surrogates are not supported");
      return std::nullopt;
    }
    return cp;
  }

  // "[" ClassContents "]" with the "v" flag's set notation.
  bool character_class(SetExpr& result) {
    ++pos_;  // '['
    if (++nesting_ > kMaxNesting) return error("character classes nested too deeply");
    bool negated = false;
    if (peek() == '^') {
      negated = true;
      ++pos_;
    }
    SetExpr contents;
    if (!class_contents(contents)) return false;
    if (peek() != ']') return error("missing \"]\"");
    ++pos_;
    --nesting_;
    if (negated) {
      result.kind = SetExpr::Kind::Complement;
      result.children.push_back(std::move(contents));
    } else {
      result = std::move(contents);
    }
    return true;
  }

  // The first operand decides the class's form: "&&" makes an intersection, "--" a subtraction,
  // and anything else a union. Mixing them is rejected, and "[]" is an empty Items that matches
  // nothing.
  bool class_contents(SetExpr& result) {
    if (peek() == ']') {
      result.kind = SetExpr::Kind::Items;
      return true;
    }
    SetExpr first;
    bool first_is_single = false;
    char32_t first_char = 0;
    if (!class_operand(first, first_is_single, first_char)) return false;

    if (peek() == '&' && peek(1) == '&') return set_operation(result, std::move(first), '&');
    if (peek() == '-' && peek(1) == '-') return set_operation(result, std::move(first), '-');

    result.kind = SetExpr::Kind::Union;
    if (!union_rest(result, std::move(first), first_is_single, first_char)) return false;
    return true;
  }

  // Every operand must be followed by the same operator or by "]"; e.g. "[a&&&b]" and "[\w--\d a]"
  // are rejected.
  bool set_operation(SetExpr& result, SetExpr first, char32_t op) {
    result.kind = op == '&' ? SetExpr::Kind::Intersection : SetExpr::Kind::Subtraction;
    result.children.push_back(std::move(first));
    while (peek() == op && peek(1) == op) {
      pos_ += 2;
      if (op == '&' && peek() == '&') return error("invalid set operation in character class");
      SetExpr operand;
      bool single = false;
      char32_t ch = 0;
      if (!class_operand(operand, single, ch)) return false;
      result.children.push_back(std::move(operand));
    }
    if (peek() != ']') return error("invalid set operation in character class");
    return true;
  }

  // A range needs single characters on both sides; e.g. "[a-z]" becomes the bracket body
  // "\x{61}-\x{7A}", while "[\d-z]" is rejected, not read as a literal "-".
  bool union_rest(SetExpr& result, SetExpr first, bool first_is_single, char32_t first_char) {
    SetExpr pending = std::move(first);
    bool pending_single = first_is_single;
    char32_t pending_char = first_char;
    while (true) {
      if (peek() == '-' && peek(1) != '-' && pending_single) {
        ++pos_;
        SetExpr upper;
        bool single = false;
        char32_t hi = 0;
        if (!class_operand(upper, single, hi)) return false;
        if (!single) return error("invalid character class range");
        if (hi < pending_char) return error("range out of order in character class");
        pending.items = hex_code_point(pending_char) + "-" + hex_code_point(hi);
        pending_single = false;
      }
      result.children.push_back(std::move(pending));
      if (peek() == ']' || at_end()) return true;
      if ((peek() == '&' && peek(1) == '&') || (peek() == '-' && peek(1) == '-')) {
        return error("invalid set operation in character class");
      }
      pending = SetExpr{};
      if (!class_operand(pending, pending_single, pending_char)) return false;
    }
  }

  // One ClassSetOperand: a nested class, a class escape or a single character.
  bool class_operand(SetExpr& out, bool& single, char32_t& ch) {
    // Under the "v" syntax, characters such as "(" or "-" must be escaped, and doubled punctuators
    // such as "!!" are reserved. "\q{..}" string literals are not translated.
    single = false;
    if (at_end()) return error("missing \"]\"");
    const char32_t c = peek();
    if (c == '[') return character_class(out);
    if (c == '\\') {
      ++pos_;
      if (at_end()) return error("\"\\\" at end of pattern");
      if (peek() == 'q') return error("string literals in character classes are not supported");
      bool is_set = false;
      if (!class_escape(out, is_set)) return false;
      if (is_set) return true;
      auto cp = character_escape(true);
      if (!cp) return false;
      single = true;
      ch = *cp;
      out.items = hex_code_point(ch);
      return true;
    }
    if (is_class_set_syntax_character(c)) {
      return error("\"" + std::string(in_.substr(pos_, 1)) + "\" must be escaped in a character class");
    }
    if (is_class_set_double_punctuator_char(c) && peek(1) == c) {
      return error("reserved double punctuator in character class");
    }
    ++pos_;
    single = true;
    ch = c;
    out.items = hex_code_point(c);
    return true;
  }

  // A PCRE2 expression that matches one code point of the set.
  static std::string emit(const SetExpr& set) {
    switch (set.kind) {
      case SetExpr::Kind::Items:
        return set.items.empty() ? "(?!)" : "[" + set.items + "]";
      case SetExpr::Kind::Union: {
        std::string items;
        std::vector<std::string> others;
        for (const SetExpr& child : set.children) {
          if (child.kind == SetExpr::Kind::Items)
            items += child.items;
          else
            others.push_back(emit(child));
        }
        if (others.empty()) return items.empty() ? "(?!)" : "[" + items + "]";
        std::string out = "(?:";
        bool first = true;
        if (!items.empty()) {
          out += "[" + items + "]";
          first = false;
        }
        for (const auto& o : others) {
          if (!first) out += '|';
          out += o;
          first = false;
        }
        return out + ")";
      }
      case SetExpr::Kind::Intersection:
      case SetExpr::Kind::Subtraction: {
        const char* look = set.kind == SetExpr::Kind::Intersection ? "(?=" : "(?!";
        std::string out = "(?:";
        for (std::size_t i = 1; i < set.children.size(); ++i) out += look + emit(set.children[i]) + ")";
        return out + emit(set.children[0]) + ")";
      }
      case SetExpr::Kind::Complement: {
        const SetExpr& inner = set.children[0];
        if (inner.kind == SetExpr::Kind::Items && !inner.items.empty()) return "[^" + inner.items + "]";
        if (inner.kind == SetExpr::Kind::Union) {
          bool all_items = true;
          std::string items;
          for (const SetExpr& child : inner.children) {
            all_items = all_items && child.kind == SetExpr::Kind::Items;
            items += child.items;
          }
          if (all_items) return items.empty() ? "(?s:.)" : "[^" + items + "]";
        }
        // The complement of an empty set is any code point.
        if (inner.kind == SetExpr::Kind::Items) return "(?s:.)";
        return "(?:(?!" + emit(inner) + ")(?s:.))";
      }
    }
    return "(?!)";
  }

  // The source as code points, so pos_ counts whole characters.
  CodePoints in_;
  std::size_t pos_ = 0;
  std::string out_;
  std::string message_;
  std::vector<std::string> group_names_;  // one per capturing group; "" when unnamed
  bool multiline_ = false;
  bool dot_all_ = false;
  // Counts capture groups as they open, giving each its number.
  std::size_t captures_opened_ = 0;
  // Shared by groups and classes, so mixed nesting also counts toward kMaxNesting.
  std::size_t nesting_ = 0;
  std::size_t direct_capture_ = 0;  // the capture group that the last atom was, or 0
  // Its empty_means_unset may be filled during the parse; run adds the pattern text at the end.
  Pcre2Pattern result_;
};

}  // namespace

// Each call uses a fresh Translator.
std::expected<Pcre2Pattern, std::string> ecmascript_to_pcre2(std::string_view source) {
  return Translator(source).run();
}

}  // namespace urlpattern::detail
