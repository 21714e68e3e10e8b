// URL patterns after the WHATWG URL Pattern Standard: a pattern made from a constructor
// string (with an optional base URL) or from per-component pattern strings, tested against
// URLs or component dictionaries, with the matched groups of every component.
// Compiled patterns are immutable and safe to share between threads.
#pragma once

#include <array>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace urlpattern {

// Per-component strings: pattern strings when making a pattern, URL parts when matching.
// An absent member is not the same as an empty one.
struct Init {
  std::optional<std::string> protocol{};
  std::optional<std::string> username{};
  std::optional<std::string> password{};
  std::optional<std::string> hostname{};
  std::optional<std::string> port{};
  std::optional<std::string> pathname{};
  std::optional<std::string> search{};
  std::optional<std::string> hash{};
  std::optional<std::string> base_url{};

  friend bool operator==(const Init&, const Init&) = default;
};

struct Options {
  bool ignore_case = false;
};

// Reads a constructor string ("https://example.com/:id") into an Init. Without a base the
// text must name a protocol; with one, the base is kept in `base_url` for create().
[[nodiscard]] std::expected<Init, std::string> parse_constructor_string(
    std::string_view text, std::optional<std::string_view> base = std::nullopt);

struct ComponentResult {
  std::string input;
  // Group name to matched text, in pattern order; an unmatched optional group has no value.
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct MatchResult {
  // What was matched: the URL text (and base text) or the Init given.
  std::vector<std::variant<std::string, Init>> inputs;
  ComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

class UrlPattern {
 public:
  [[nodiscard]] static std::expected<UrlPattern, std::string> create(
      std::string_view constructor_string, std::optional<std::string_view> base = std::nullopt, Options options = {});
  [[nodiscard]] static std::expected<UrlPattern, std::string> create(const Init& init, Options options = {});

  // A URL text that does not parse never matches.
  bool test(std::string_view url, std::optional<std::string_view> base = std::nullopt) const;
  bool test(const Init& input) const;
  std::optional<MatchResult> exec(std::string_view url, std::optional<std::string_view> base = std::nullopt) const;
  std::optional<MatchResult> exec(const Init& input) const;

  // Normalised pattern strings of the components.
  std::string_view protocol() const;
  std::string_view username() const;
  std::string_view password() const;
  std::string_view hostname() const;
  std::string_view port() const;
  std::string_view pathname() const;
  std::string_view search() const;
  std::string_view hash() const;
  bool has_regexp_groups() const;

 private:
  struct Components;
  explicit UrlPattern(std::shared_ptr<const Components> components);
  std::optional<MatchResult> match(const std::array<std::string_view, 8>& values,
                                   std::vector<std::variant<std::string, Init>> inputs, bool want_groups) const;
  std::shared_ptr<const Components> components_;
};

// Compiles each distinct (Init, Options) once and hands out the shared result; for tables
// that repeat the same few patterns many times. Not thread-safe; the results are.
class PatternCache {
 public:
  [[nodiscard]] std::expected<std::shared_ptr<const UrlPattern>, std::string> get(const Init& init,
                                                                                  Options options = {});

 private:
  struct Entry {
    Init init;
    bool ignore_case;
    std::shared_ptr<const UrlPattern> pattern;
  };
  std::vector<Entry> entries_;
};

}  // namespace urlpattern
