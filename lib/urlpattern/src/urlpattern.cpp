/*
 * Builds URL patterns and matches URLs against them. create turns a constructor string or an Init
 * into eight component patterns, protocol through hash, and compiles each with its own
 * canonicalising callback and options. The results go into one immutable Components block held by
 * shared_ptr, so copies of a UrlPattern share it. process_init is the common step for patterns and
 * match inputs: it fills components from a base URL, then applies the init's own fields,
 * canonicalising them only for URL inputs. test and exec reduce a URL string or an Init to eight
 * component strings for match, which requires every component to match and, for exec, collects
 * groups.
 */
#include "urlpattern/urlpattern.h"

#include <url/url.h>

#include <array>

#include "canonicalize.h"
#include "component.h"
#include "pattern_string.h"

namespace urlpattern {

using detail::Component;

// parts is indexed by Index. has_regexp_groups is the OR over all parts and is set once, at the
// end of create.
struct UrlPattern::Components {
  std::array<Component, 8> parts;  // protocol, username, password, hostname, port, pathname, search, hash
  bool has_regexp_groups = false;
};

namespace {

// The enumerators follow the same order as kFields, kNames and Components::parts; loops over index
// i rely on these positions lining up.
enum Index { kProtocol, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash };

// Pointers to Init's members in Index order, so the eight fields can be read and written in a
// loop.
constexpr std::array<std::optional<std::string> Init::*, 8> kFields = {
    &Init::protocol, &Init::username, &Init::password, &Init::hostname,
    &Init::port,     &Init::pathname, &Init::search,   &Init::hash};

enum class InitType { Pattern, Url };

// Every string taken from an Init passes through url::utf8_with_replacement before any processing.
std::string sanitized(const std::string& text) { return url::utf8_with_replacement(text); }

// For patterns, text inherited from a base URL is escaped with escape_pattern_string so its
// characters match literally instead of acting as pattern syntax. For URL inputs it is kept as is.
std::string process_base_url_string(std::string_view input, InitType type) {
  if (type != InitType::Pattern) return std::string(input);
  return detail::escape_pattern_string(input);
}

// Patterns also count "\/" and "{/" as absolute, because an escape or a group opener may precede
// the slash. For example, "{/a}" is absolute as a pattern, "\/a" is absolute only as a pattern,
// and "a" is never absolute.
bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::Url) return false;
  if (input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// Fills in components from the base URL and canonicalises (for URLs) what the init gives.
std::expected<Init, std::string> process_init(const Init& init, InitType type,
                                              const std::array<std::optional<std::string>, 8>& start) {
  // start seeds the result. create passes an empty array, so unset pattern fields stay nullopt;
  // init_values passes empty strings, so every URL component has a value.
  Init result;
  for (std::size_t i = 0; i < 8; ++i) result.*kFields[i] = start[i];
  const bool pattern = type == InitType::Pattern;

  std::optional<url::Url> base;
  if (init.base_url) {
    auto parsed = url::parse(*init.base_url);
    if (!parsed) {
      return std::unexpected("invalid base URL \"" + *init.base_url + "\": " + std::string(parsed.error().message));
    }
    base = std::move(*parsed);
    const url::Url& b = *base;
    if (!init.protocol) result.protocol = process_base_url_string(b.scheme(), type);
    if (!pattern && !init.protocol && !init.hostname && !init.port && !init.username) {
      result.username = process_base_url_string(b.username(), type);
    }
    if (!pattern && !init.protocol && !init.hostname && !init.port && !init.username && !init.password) {
      result.password = process_base_url_string(b.password(), type);
    }
    if (!init.protocol && !init.hostname) {
      result.hostname = process_base_url_string(b.hostname(), type);
    }
    if (!init.protocol && !init.hostname && !init.port) {
      result.port = std::string(b.port_text());
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname) {
      result.pathname = process_base_url_string(b.pathname(), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search) {
      result.search = process_base_url_string(b.query().value_or(""), type);
    }
    if (!init.protocol && !init.hostname && !init.port && !init.pathname && !init.search && !init.hash) {
      result.hash = process_base_url_string(b.fragment().value_or(""), type);
    }
  }

  // take stores the message here before returning false, so each failing branch below can return
  // it.
  std::string error;
  // Pattern strings are kept as given; URL parts are canonicalised.
  auto take = [&](std::optional<std::string>& target, std::expected<std::string, std::string> value) {
    if (!value) {
      error = std::move(value.error());
      return false;
    }
    target = std::move(*value);
    return true;
  };
  // Pattern text is kept verbatim; URL text goes through the component's canonicaliser, whose
  // error becomes the take failure.
  auto processed = [&](std::string_view value, detail::EncodingCallback canonicalize) {
    return pattern ? std::expected<std::string, std::string>(std::string(value)) : canonicalize(value);
  };
  auto without = [](std::string_view value, bool leading, char c) {
    if (!value.empty() && (leading ? value.front() : value.back()) == c) {
      leading ? value.remove_prefix(1) : value.remove_suffix(1);
    }
    return value;
  };

  if (init.protocol &&
      !take(result.protocol, processed(without(*init.protocol, false, ':'), detail::canonicalize_protocol))) {
    return std::unexpected(error);
  }
  if (init.username && !take(result.username, processed(*init.username, detail::canonicalize_username))) {
    return std::unexpected(error);
  }
  if (init.password && !take(result.password, processed(*init.password, detail::canonicalize_password))) {
    return std::unexpected(error);
  }
  if (init.hostname && !take(result.hostname, processed(*init.hostname, detail::canonicalize_hostname))) {
    return std::unexpected(error);
  }
  // Read after the protocol step so that port canonicalisation and the pathname canonicaliser
  // choice see the final protocol, whether it was given or inherited.
  const std::string protocol_text = result.protocol.value_or("");
  if (init.port && !take(result.port, pattern ? std::expected<std::string, std::string>(*init.port)
                                              : detail::canonicalize_port(*init.port, protocol_text))) {
    return std::unexpected(error);
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    // A relative pathname is resolved against the base's directory. For example, base path "/a/b"
    // with pathname "c" gives "/a/c". This is skipped for opaque base paths and absolute
    // pathnames, and a base path without '/' leaves the pathname unchanged.
    if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
      const std::string base_path = process_base_url_string(base->pathname(), type);
      if (auto slash = base_path.rfind('/'); slash != std::string::npos) {
        pathname = base_path.substr(0, slash + 1) + pathname;
      }
    }
    // An empty or special protocol uses hierarchical path canonicalisation; any other protocol
    // uses the opaque form.
    const auto canonicalize = (protocol_text.empty() || url::is_special_scheme(protocol_text))
                                  ? detail::canonicalize_pathname
                                  : detail::canonicalize_opaque_pathname;
    if (!take(result.pathname, processed(pathname, canonicalize))) return std::unexpected(error);
  }
  if (init.search && !take(result.search, processed(without(*init.search, true, '?'), detail::canonicalize_search))) {
    return std::unexpected(error);
  }
  if (init.hash && !take(result.hash, processed(without(*init.hash, true, '#'), detail::canonicalize_hash))) {
    return std::unexpected(error);
  }
  return result;
}

// True for "[::1]" and for "{[" or "\[" prefixes. Inputs shorter than two characters are never
// treated as IPv6.
bool hostname_pattern_is_ipv6(std::string_view input) {
  if (input.size() < 2) return false;
  if (input[0] == '[') return true;
  return (input[0] == '{' || input[0] == '\\') && input[1] == '[';
}

// Only fields that are set are copied, so unset fields stay nullopt and the base-URL inheritance
// in process_init is unaffected.
Init sanitized(const Init& init) {
  Init out;
  for (auto field : kFields) {
    if (init.*field) out.*field = sanitized(*(init.*field));
  }
  if (init.base_url) out.base_url = sanitized(*init.base_url);
  return out;
}

// Component names in Index order, used in compile error messages.
constexpr std::array<std::string_view, 8> kNames = {"protocol", "username", "password", "hostname",
                                                    "port",     "pathname", "search",   "hash"};

}  // namespace

UrlPattern::UrlPattern(std::shared_ptr<const Components> components) : components_(std::move(components)) {}

// The constructor string is first split into an Init, then handled exactly like an Init argument.
std::expected<UrlPattern, std::string> UrlPattern::create(std::string_view constructor_string,
                                                          std::optional<std::string_view> base, Options options) {
  auto init = parse_constructor_string(constructor_string, base);
  if (!init) return std::unexpected(std::move(init.error()));
  return create(*init, options);
}

std::expected<UrlPattern, std::string> UrlPattern::create(const Init& raw_init, Options options) {
  const Init init = sanitized(raw_init);
  auto processed = process_init(init, InitType::Pattern, {});
  if (!processed) return std::unexpected(std::move(processed.error()));
  Init& p = *processed;
  for (auto field : kFields) {
    // Fields still unset after base inheritance become the wildcard "*".
    if (!(p.*field)) p.*field = "*";
  }
  // A port equal to the special scheme's default is dropped. For example, protocol "https" with
  // port "443" gives port "".
  if (url::is_special_scheme(*p.protocol)) {
    if (auto port = url::default_port(*p.protocol); port && *p.port == std::to_string(*port)) {
      p.port = "";
    }
  }

  auto components = std::make_shared<Components>();
  std::string error;
  // After the first failure every later call returns at once, so the error names the first
  // component that failed.
  auto compile = [&](Index index, detail::EncodingCallback encode, const detail::PatternOptions& pattern_options) {
    if (!error.empty()) return;
    auto c = Component::compile(*(p.*kFields[index]), encode, pattern_options);
    if (!c) {
      error = "invalid " + std::string(kNames[index]) + " pattern \"" + *(p.*kFields[index]) + "\": " + c.error();
      return;
    }
    components->parts[index] = std::move(*c);
  };
  // Adapts the one-argument canonicalize_port call to the callback type; the two-argument form
  // with a protocol is used only in process_init.
  const detail::EncodingCallback port_callback = [](std::string_view v) { return detail::canonicalize_port(v); };

  compile(kProtocol, detail::canonicalize_protocol, detail::default_options);
  compile(kUsername, detail::canonicalize_username, detail::default_options);
  compile(kPassword, detail::canonicalize_password, detail::default_options);
  if (hostname_pattern_is_ipv6(*p.hostname)) {
    compile(kHostname, detail::canonicalize_ipv6_hostname, detail::hostname_options);
  } else {
    compile(kHostname, detail::canonicalize_hostname, detail::hostname_options);
  }
  compile(kPort, port_callback, detail::default_options);
  // The pathname choice below reads the compiled protocol part, so errors up to here must be
  // reported before it is consulted.
  if (!error.empty()) return std::unexpected(std::move(error));

  // ignore_case affects only pathname, search and hash; protocol through port are compiled with
  // default_options unchanged.
  detail::PatternOptions compile_options = detail::default_options;
  compile_options.ignore_case = options.ignore_case;
  if (components->parts[kProtocol].matches_special_scheme()) {
    detail::PatternOptions path_options = detail::pathname_options;
    path_options.ignore_case = options.ignore_case;
    compile(kPathname, detail::canonicalize_pathname, path_options);
  } else {
    compile(kPathname, detail::canonicalize_opaque_pathname, compile_options);
  }
  compile(kSearch, detail::canonicalize_search, compile_options);
  compile(kHash, detail::canonicalize_hash, compile_options);
  if (!error.empty()) return std::unexpected(std::move(error));

  for (const Component& c : components->parts) {
    components->has_regexp_groups = components->has_regexp_groups || c.has_regexp_groups();
  }
  return UrlPattern(std::move(components));
}

// Each part runs against its value in Index order, and the first part that fails ends the match
// with nullopt. With want_groups false, groups are not collected and an empty MatchResult only
// signals success.
std::optional<MatchResult> UrlPattern::match(const std::array<std::string_view, 8>& values,
                                             std::vector<std::variant<std::string, Init>> inputs,
                                             bool want_groups) const {
  std::array<std::vector<std::optional<std::string>>, 8> groups;
  for (std::size_t i = 0; i < 8; ++i) {
    if (!components_->parts[i].exec(values[i], want_groups ? &groups[i] : nullptr)) {
      return std::nullopt;
    }
  }
  MatchResult result;
  if (!want_groups) return result;
  result.inputs = std::move(inputs);
  std::array<ComponentResult*, 8> out = {&result.protocol, &result.username, &result.password, &result.hostname,
                                         &result.port,     &result.pathname, &result.search,   &result.hash};
  for (std::size_t i = 0; i < 8; ++i) {
    out[i]->input = std::string(values[i]);
    const auto& names = components_->parts[i].group_names();
    for (std::size_t g = 0; g < names.size(); ++g) {
      // Group names come from the compiled component. A name with no captured value at that
      // position is reported as nullopt.
      out[i]->groups.emplace_back(names[g], g < groups[i].size() ? std::move(groups[i][g]) : std::nullopt);
    }
  }
  return result;
}

namespace {

// An unparseable base or URL yields nullopt instead of an error message, so test returns false and
// exec returns nullopt.
std::optional<url::Url> parse_url(std::string_view text, std::optional<std::string_view> base_text) {
  std::optional<url::Url> base;
  if (base_text) {
    auto parsed = url::parse(*base_text);
    if (!parsed) return std::nullopt;
    base = std::move(*parsed);
  }
  auto parsed = url::parse(text, base ? &*base : nullptr);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Views into `u`, component by component.
std::array<std::string_view, 8> url_values(const url::Url& u) {
  // An absent query or fragment becomes an empty view. The views borrow from u, which must outlive
  // the match call.
  return {u.scheme(),    u.username(), u.password(),           u.hostname(),
          u.port_text(), u.pathname(), u.query().value_or(""), u.fragment().value_or("")};
}

// The Init is processed in URL mode, so its fields are canonicalised. Any canonicalisation error
// makes the input unmatchable.
std::optional<std::array<std::string, 8>> init_values(const Init& input) {
  std::array<std::optional<std::string>, 8> start;
  start.fill(std::string());
  auto applied = process_init(sanitized(input), InitType::Url, start);
  if (!applied) return std::nullopt;
  std::array<std::string, 8> values;
  for (std::size_t i = 0; i < 8; ++i) values[i] = ((*applied).*kFields[i]).value_or("");
  return values;
}

// The views point into values, so the array must stay alive until match returns.
std::array<std::string_view, 8> views(const std::array<std::string, 8>& values) {
  std::array<std::string_view, 8> out;
  for (std::size_t i = 0; i < 8; ++i) out[i] = values[i];
  return out;
}

}  // namespace

bool UrlPattern::test(std::string_view url, std::optional<std::string_view> base) const {
  auto parsed = parse_url(url, base);
  return parsed && match(url_values(*parsed), {}, false).has_value();
}

bool UrlPattern::test(const Init& input) const {
  auto values = init_values(input);
  return values && match(views(*values), {}, false).has_value();
}

std::optional<MatchResult> UrlPattern::exec(std::string_view url, std::optional<std::string_view> base) const {
  auto parsed = parse_url(url, base);
  if (!parsed) return std::nullopt;
  // inputs records the URL and base exactly as passed, for MatchResult::inputs.
  std::vector<std::variant<std::string, Init>> inputs{std::string(url)};
  if (base) inputs.emplace_back(std::string(*base));
  return match(url_values(*parsed), std::move(inputs), true);
}

std::optional<MatchResult> UrlPattern::exec(const Init& input) const {
  auto values = init_values(input);
  if (!values) return std::nullopt;
  // The raw input, not the sanitized copy, is recorded as the match input.
  return match(views(*values), {input}, true);
}

std::string_view UrlPattern::protocol() const { return components_->parts[kProtocol].pattern_string(); }
std::string_view UrlPattern::username() const { return components_->parts[kUsername].pattern_string(); }
std::string_view UrlPattern::password() const { return components_->parts[kPassword].pattern_string(); }
std::string_view UrlPattern::hostname() const { return components_->parts[kHostname].pattern_string(); }
std::string_view UrlPattern::port() const { return components_->parts[kPort].pattern_string(); }
std::string_view UrlPattern::pathname() const { return components_->parts[kPathname].pattern_string(); }
std::string_view UrlPattern::search() const { return components_->parts[kSearch].pattern_string(); }
std::string_view UrlPattern::hash() const { return components_->parts[kHash].pattern_string(); }
bool UrlPattern::has_regexp_groups() const { return components_->has_regexp_groups; }

// Linear search on Init equality plus the ignore_case flag; equal requests get the same shared
// pattern. Failed creations are not stored, so an invalid init is compiled again on every call.
std::expected<std::shared_ptr<const UrlPattern>, std::string> PatternCache::get(const Init& init, Options options) {
  for (const Entry& e : entries_) {
    if (e.ignore_case == options.ignore_case && e.init == init) return e.pattern;
  }
  auto pattern = UrlPattern::create(init, options);
  if (!pattern) return std::unexpected(std::move(pattern.error()));
  auto shared = std::make_shared<const UrlPattern>(std::move(*pattern));
  entries_.push_back({init, options.ignore_case, shared});
  return shared;
}

}  // namespace urlpattern
