/*
 * Writes the source of build_app_context as straight-line statements. The helpers turn values into
 * C++ expression text: cpp_literal for strings, json_expr for JSON, sized for brace-initialised
 * integers. PatternNames and GrantLists give one named variable to each distinct glob, origin text
 * and grant list. To find those names, the grant tables are rendered into a side stream first; the
 * pattern definitions, then the list definitions, then the tables are written, so that every name
 * is declared before it is used. emit_manifest fills each manifest through one `permission`
 * pointer that the generated function declares once.
 */
#include "cpp_emitter.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

namespace codegen {
namespace {

// Brace initialisation fixes the type of the literal: sized("std::uint64_t", 7) gives
// "std::uint64_t{7}".
std::string sized(std::string_view type, std::uint64_t number) {
  return std::string(type) + "{" + std::to_string(number) + "}";
}

std::string hex_byte(std::uint8_t byte) {
  char text[8];
  // Each byte becomes a leading space, a two-digit lower-case hex number and a comma; 10 becomes "
  // 0x0a,". Seven characters plus the terminator fit in the buffer.
  std::snprintf(text, sizeof text, " 0x%02x,", byte);
  return text;
}

// A template so that it serves both the configuration's JSON and fw::acl::ScopeValue, which
// value_list passes in. It recurses through arrays and objects, keeping nlohmann's own member
// order.
template <class AnyJson>
std::string json_expr(const AnyJson& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "nlohmann::json(nullptr)";
    case nlohmann::json::value_t::boolean:
      return value.template get<bool>() ? "nlohmann::json(true)" : "nlohmann::json(false)";
    case nlohmann::json::value_t::number_integer:
      // Integer and unsigned values keep their JSON kind because the generated expression
      // constructs from a value of the matching width.
      return "nlohmann::json(std::int64_t{" + std::to_string(value.template get<std::int64_t>()) + "})";
    case nlohmann::json::value_t::number_unsigned:
      return "nlohmann::json(" + sized("std::uint64_t", value.template get<std::uint64_t>()) + ")";
    case nlohmann::json::value_t::number_float: {
      char text[40];
      // Seventeen significant digits are enough for any double to read back to the same value.
      std::snprintf(text, sizeof text, "%.17g", value.template get<double>());
      return std::string("nlohmann::json(double(") + text + "))";
    }
    case nlohmann::json::value_t::string:
      return "nlohmann::json(" + cpp_literal(value.template get_ref<const std::string&>()) + ")";
    case nlohmann::json::value_t::array: {
      std::string out = "nlohmann::json::array({";
      const char* separator = "";
      for (const auto& item : value) {
        out += separator + json_expr(item);
        separator = ", ";
      }
      return out + "})";
    }
    case nlohmann::json::value_t::object: {
      if (value.empty()) return "nlohmann::json::object()";
      std::string out = "nlohmann::json::object({";
      const char* separator = "";
      for (const auto& [key, item] : value.items()) {
        out += separator + ("{" + cpp_literal(key) + ", " + json_expr(item) + "}");
        separator = ", ";
      }
      return out + "})";
    }
    default:
      return "nlohmann::json()";  // binary and discarded values never come from the data files
  }
}

// Renders strings as a braced list of literals, such as {"a", "b"}; an empty vector gives "{}".
std::string text_list(const std::vector<std::string>& texts) {
  std::string out = "{";
  const char* separator = "";
  for (const auto& text : texts) {
    out += separator + cpp_literal(text);
    separator = ", ";
  }
  return out + "}";
}

std::string value_list(const std::vector<fw::acl::ScopeValue>& values) {
  std::string out = "{";
  const char* separator = "";
  for (const auto& value : values) {
    out += separator + json_expr(value);
    separator = ", ";
  }
  return out + "}";
}

// Keeps an absent list (nullopt) apart from a present but empty one, which becomes an empty
// vector.
std::string optional_values(const std::optional<std::vector<fw::acl::ScopeValue>>& values) {
  if (!values) return "std::nullopt";
  return "std::vector<fw::acl::ScopeValue>" + value_list(*values);
}

std::string optional_text(const std::optional<std::string>& text) {
  return text ? "std::string(" + cpp_literal(*text) + ")" : "std::nullopt";
}

// Names the one compiled pattern per distinct text.
class PatternNames {
 public:
  // Names are numbered from 1 in order of first use. The first distinct text gets prefix + "1",
  // the next prefix + "2", because the map's size counts texts seen so far.
  explicit PatternNames(std::string prefix) : prefix_(std::move(prefix)) {}
  const std::string& name(const std::string& text) {
    // The placeholder is filled only on first sight, so a repeated text returns the name it
    // already has.
    auto [at, fresh] = names_.emplace(text, "");
    if (fresh) {
      at->second = prefix_ + std::to_string(names_.size());
      // The map iterates in text order, so this vector keeps first-use order, the order in which
      // the definitions are written.
      order_.push_back(text);
    }
    return at->second;
  }
  const std::vector<std::string>& texts_in_order() const { return order_; }
  // map::at throws for a text that was never named, so this is called only with texts from
  // texts_in_order.
  const std::string& existing(const std::string& text) const { return names_.at(text); }

 private:
  std::string prefix_;
  std::map<std::string, std::string> names_;
  std::vector<std::string> order_;
};

// Naming each text also registers it, so listing a grant's patterns is what brings their
// definitions into the output.
std::string pattern_list(PatternNames& names, const std::vector<std::string>& texts) {
  std::string out = "{";
  const char* separator = "";
  for (const auto& text : texts) {
    out += separator + names.name(text);
    separator = ", ";
  }
  return out + "}";
}

// Each grant becomes one brace aggregate: the scope id or nullopt, the window globs, the webview
// globs, then the remote-origin variable or LocalOrigin{} when the grant has no remote.
std::string grant_list(const std::vector<GrantPlan>& grants, PatternNames& globs, PatternNames& origins) {
  std::string out = "std::vector<fw::acl::CommandGrant>{\n";
  for (const auto& grant : grants) {
    out += "      {" + (grant.scope_id ? sized("std::uint64_t", *grant.scope_id) : std::string("std::nullopt")) + ", " +
           pattern_list(globs, grant.windows) + ", " + pattern_list(globs, grant.webviews) + ", " +
           (grant.remote ? origins.name(*grant.remote) : std::string("fw::acl::LocalOrigin{}")) + "},\n";
  }
  return out + "  }";
}

// Keys share one grant list per distinct text of it: most keys carry the very same grants.
class GrantLists {
 public:
  // Both pattern registries are held by reference and shared with the caller, which writes their
  // definitions afterwards.
  GrantLists(PatternNames& globs, PatternNames& origins) : globs_(globs), origins_(origins) {}
  const std::string& name(const std::vector<GrantPlan>& grants) {
    // The whole list is rendered even for a repeat; its patterns already have names, so the text
    // comes out identical and the lookup finds it.
    std::string text = grant_list(grants, globs_, origins_);
    auto [at, fresh] = names_.emplace(text, "");
    if (fresh) {
      at->second = "grants_" + std::to_string(names_.size());
      // Definitions pile up in first-use order. The caller must emit them after the pattern
      // variables they name and before the tables that name them.
      definitions_ += "  const std::vector<fw::acl::CommandGrant> " + at->second + " = " + text + ";\n";
    }
    return at->second;
  }
  const std::string& definitions() const { return definitions_; }

 private:
  PatternNames& globs_;
  PatternNames& origins_;
  std::map<std::string, std::string> names_;
  std::string definitions_;
};

// One emplace per key, in the map's key order, each naming the shared list for its grants.
void emit_grant_table(std::ostream& out, std::string_view variable,
                      const std::map<std::string, std::vector<GrantPlan>>& table, GrantLists& lists) {
  out << "  fw::acl::CommandGrantMap " << variable << ";\n";
  for (const auto& [key, grants] : table) {
    out << "  " << variable << ".emplace(" << cpp_literal(key) << ", " << lists.name(grants) << ");\n";
  }
}

// Writes one GrantScope entry, allow then deny; `key_expr` is already C++ text, a sized number or
// a literal.
void emit_scope(std::ostream& out, std::string_view variable, const std::string& key_expr, const ScopePlan& scope) {
  out << "  " << variable << ".emplace(" << key_expr << ", fw::acl::GrantScope{" << value_list(scope.allow) << ", "
      << value_list(scope.deny) << "});\n";
}

}  // namespace

// Quote and backslash get a backslash, and printable ASCII stays as is. Every other byte becomes a
// three-digit octal escape, so a newline turns into \012 and byte 0xC3 into \303.
std::string cpp_literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);  // octal escapes stop after three digits
      out += escape;
    }
  }
  return out + "\"";
}

namespace {

// An ASCII letter or underscore first, then letters, digits or underscores; the empty string is
// not an identifier.
bool is_identifier(std::string_view text) {
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (text.empty() || !letter(text.front())) return false;
  return std::ranges::all_of(text, [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// Two or more identifiers joined by "::".
bool is_qualified_name(std::string_view text) {
  // `parts` counts the separators passed. For "a::b", "a" is checked, start moves past "::", and
  // "b" ends the text with parts at 1, so the name is accepted. A lone "a" ends with 0 and is
  // refused, and "a::" or "::a" fail on an empty piece.
  std::size_t parts = 0;
  for (std::size_t start = 0;; ++parts) {
    const auto end = text.find("::", start);
    // When no separator follows, the length overflows past the end and substr clamps it to the
    // rest of the text.
    if (!is_identifier(text.substr(start, end - start))) return false;
    if (end == std::string_view::npos) return parts >= 1;
    start = end + 2;
  }
}

// One manifest as statements that fill `variable`.
void emit_manifest(std::ostream& out, const std::string& variable, const fw::acl::PermissionManifest& manifest) {
  // The generated code declares the manifest and fills it member by member; the caller moves it
  // into the map afterwards.
  out << "  fw::acl::PermissionManifest " << variable << ";\n";
  if (manifest.default_set) {
    const auto& set = *manifest.default_set;
    out << "  " << variable << ".default_set = fw::acl::PermissionSet{" << cpp_literal(set.identifier) << ", "
        << cpp_literal(set.description) << ", " << text_list(set.permissions) << "};\n";
  }
  // Filled member by member: far less code than one aggregate per permission.
  for (const auto& entry : manifest.permissions) {
    const std::string& identifier = entry.first;
    const fw::acl::PermissionDefinition& permission = entry.second;
    // operator[] creates the entry, and the one `permission` pointer declared by
    // emit_context_source is aimed at it for the statements after it.
    out << "  permission = &" << variable << ".permissions[" << cpp_literal(identifier) << "];\n";
    out << "  permission->identifier = " << cpp_literal(permission.identifier) << ";\n";
    // Optional members are written only when set, so unset ones keep the defaults of the generated
    // object.
    if (permission.description) out << "  permission->description = " << optional_text(permission.description) << ";\n";
    for (const auto& command : permission.commands.allow) {
      out << "  permission->commands.allow.push_back(" << cpp_literal(command) << ");\n";
    }
    for (const auto& command : permission.commands.deny) {
      out << "  permission->commands.deny.push_back(" << cpp_literal(command) << ");\n";
    }
    if (permission.scope.allow)
      out << "  permission->scope.allow = " << optional_values(permission.scope.allow) << ";\n";
    if (permission.scope.deny) out << "  permission->scope.deny = " << optional_values(permission.scope.deny) << ";\n";
  }
  // Permission sets come after the permissions and are written whole, one emplace each.
  for (const auto& entry : manifest.permission_sets) {
    const std::string& identifier = entry.first;
    const fw::acl::PermissionSet& set = entry.second;
    out << "  " << variable << ".permission_sets.emplace(" << cpp_literal(identifier) << ", fw::acl::PermissionSet{"
        << cpp_literal(set.identifier) << ", " << cpp_literal(set.description) << ", " << text_list(set.permissions)
        << "});\n";
  }
}

}  // namespace

// Splits at the first '=': the name is what comes before it and must not be empty, the script is
// everything after. For "a=b=c" the script is "b=c", which fails the qualified-name check.
std::expected<void, std::string> add_page_api(PageApis& page_apis, std::string_view argument) {
  const auto equals = argument.find('=');
  const std::string name(argument.substr(0, equals));
  // With no '=', substr takes the whole argument, so the npos test is what catches it.
  if (equals == std::string_view::npos || name.empty())
    return std::unexpected("--page-api wants NAME=SCRIPT, got \"" + std::string(argument) + "\"");
  const std::string script(argument.substr(equals + 1));
  if (!is_qualified_name(script))
    return std::unexpected("--page-api " + name + ": \"" + script + "\" is not a qualified C++ name");
  // emplace leaves an existing entry alone and reports false, which is how a plugin named twice is
  // caught.
  if (!page_apis.emplace(name, script).second) return std::unexpected("--page-api names " + name + " twice");
  return {};
}

// Writes the banner and includes, the page-script declarations, the preamble helpers, the icon and
// script arrays, then the body of build_app_context. The body builds settings, package details and
// manifests, then the patterns, grant lists, tables and scopes, then the permission authority, and
// returns the context.
std::string emit_context_source(const AppConfig& config, const fw::acl::ManifestMap& manifests,
                                const GrantPlanTables& grants, const std::array<std::uint8_t, kIconBytes>& icon,
                                const EmitOptions& options) {
  std::ostringstream out;
  out << "// Generated by context_codegen from:\n";
  for (const auto& file : options.source_files) out << "//   " << file << "\n";
  out << "// Edit those files, not this one.\n\n";
  // The declaring header comes first, so the generated file compiles against its own declaration
  // and gets stop_context_construction.
  out << "#include " << cpp_literal(options.declaring_header) << "\n\n";
  out << R"(#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <framework/acl/authority.h>
#include <framework/app_context.h>
#include <glob/glob.h>
#include <nlohmann/json.hpp>
#include <semver/semver.h>
#include <url/url.h>
)";
  if (options.framework_page_scripts) {
    out << "#include <framework/page_scripts.h>\n";
    // "a::b::c" splits at its last "::" into `namespace a::b` holding an extern declaration of
    // `c`, which the build defines elsewhere.
    for (const auto& [plugin, script] : options.page_apis) {
      const auto last = script.rfind("::");
      out << "\nnamespace " << script.substr(0, last) << " {  // the page API of \"" << plugin << "\"\n"
          << "extern const std::string_view " << script.substr(last + 2) << ";\n}\n";
    }
  }
  // The preamble gives the generated file parsed_or_stop, which unwraps each built-in parse result
  // or calls stop_context_construction with the caller's source location.
  out << R"cpp(
    namespace orvane {
    namespace {

    std::string_view error_text(const url::ParseError& error) { return error.message; }
    std::string_view error_text(const std::string& error) { return error; }

    // Every built-in literal parses; if one did not, the context could not be made at all.
    template <class T, class E>
    T parsed_or_stop(std::expected<T, E> result, std::string_view what,
                     std::source_location where = std::source_location::current()) {
      if (!result) stop_context_construction(what, error_text(result.error()), where);
      return std::move(*result);
    }
  )cpp";
  // The icon bytes are written sixteen to a line.
  out << "alignas(16) constexpr std::uint8_t kWindowIconRgba[" << icon.size() << "] = {";
  for (std::size_t i = 0; i < icon.size(); ++i) {
    out << (i % 16 == 0 ? "\n   " : "") << hex_byte(icon[i]);
  }
  out << "\n};\n\n";
  // One slot for the core script plus one per page API, so the array has the same length whether
  // or not the real scripts are built in.
  const std::size_t script_count = 1 + options.page_apis.size();
  if (!options.framework_page_scripts) {
    out << "// The page-API scripts are not part of this build.\n"
           "constexpr std::string_view kPageApiScripts["
        << script_count << "] = {";
    for (std::size_t i = 0; i < script_count; ++i) out << (i == 0 ? "\"\"" : ", \"\"");
    out << "};\n\n";
  } else {
    // Not constexpr here, because the entries refer to scripts defined in other translation units.
    out << "// The page-API scripts, each its module's own, in injection order.\n"
           "const std::string_view kPageApiScripts["
        << script_count << "] = {\n    fw::js::core_api_script(),\n";
    for (const auto& [plugin, script] : options.page_apis) out << "    " << script << ",\n";
    out << "};\n\n";
  }
  out << "}  // namespace\n\n";

  out << "fw::AppContext build_app_context(AssetTable asset_table) {\n";
  out << "  std::string product_name = " << cpp_literal(config.product_name) << ";\n";
  out << "  std::string version = " << cpp_literal(config.version) << ";\n";
  out << "  std::string identifier = " << cpp_literal(config.identifier) << ";\n\n";

  out << "  fw::ApplicationSettings application;\n";
  out << "  application.security.freeze_prototype = " << (config.freeze_prototype ? "true" : "false") << ";\n";
  out << "  application.global_page_api = " << (config.global_page_api ? "true" : "false") << ";\n\n";

  out << "  fw::BuildSettings build;\n";
  // The development URL is parsed in the generated code, at context construction, through
  // parsed_or_stop.
  out << "  build.development_url = parsed_or_stop(url::parse(" << cpp_literal(config.development_url)
      << "), \"parsing the development URL\");\n";
  out << "  build.frontend_dir = std::filesystem::path(" << cpp_literal(config.frontend_dir) << ");\n\n";

  out << "  fw::BundleSettings bundle;\n";
  out << "  bundle.icons = std::vector<std::string>" << text_list(config.bundle_icons) << ";\n\n";

  out << "  fw::PluginSettings plugin_settings;\n";
  for (const auto& [name, value] : config.plugin_settings) {
    out << "  plugin_settings.emplace(" << cpp_literal(name) << ", " << json_expr(value) << ");\n";
  }
  out << "\n  fw::AppSettings settings{std::move(product_name), std::move(version), std::move(identifier),\n"
         "                           std::nullopt, std::nullopt, std::move(application), std::move(build),\n"
         "                           std::move(bundle), std::move(plugin_settings)};\n\n";

  out << "  auto assets = std::make_unique<AssetTable>(std::move(asset_table));\n\n";

  // A fresh copy, because `version` has already been moved into the settings above.
  out << "  std::string package_version = " << cpp_literal(config.version) << ";\n";
  out << "  fw::PackageDetails package_details{std::string(" << cpp_literal(config.product_name) << "),\n"
      << "                                     parsed_or_stop(semver::parse(package_version), \"parsing the package "
         "version\"),\n"
      << "                                     " << cpp_literal(config.authors) << ", "
      << cpp_literal(config.description) << ", " << cpp_literal(config.package_name) << "};\n\n";

  out << "  fw::acl::ManifestMap manifests;\n";
  // Declared once for every manifest's statements, so it must come before the first emit_manifest
  // output.
  out << "  fw::acl::PermissionDefinition* permission = nullptr;\n";
  int index = 0;
  // Variables are numbered manifest_1, manifest_2, ... in key order, then moved into the map under
  // their keys.
  for (const auto& [key, manifest] : manifests) {
    const std::string variable = "manifest_" + std::to_string(++index);
    emit_manifest(out, variable, manifest);
    out << "  manifests.emplace(" << cpp_literal(key) << ", std::move(" << variable << "));\n";
  }
  out << "\n";

  // The grant tables name their patterns; compile each distinct text once before them.
  PatternNames globs("glob_");
  PatternNames origins("remote_origin_");
  GrantLists lists(globs, origins);
  std::ostringstream tables;
  emit_grant_table(tables, "allowed_commands", grants.allowed, lists);
  emit_grant_table(tables, "denied_commands", grants.denied, lists);
  for (const auto& text : globs.texts_in_order()) {
    out << "  const glob::Pattern " << globs.existing(text) << " = parsed_or_stop(glob::Pattern::compile("
        << cpp_literal(text) << "), " << cpp_literal("compiling the glob pattern \"" + text + "\"") << ");\n";
  }
  for (const auto& text : origins.texts_in_order()) {
    out << "  const fw::acl::RemoteOriginPattern " << origins.existing(text)
        << " = parsed_or_stop(fw::acl::RemoteOriginPattern::parse(" << cpp_literal(text) << "), "
        << cpp_literal("parsing the remote origin pattern \"" + text + "\"") << ");\n";
  }
  out << lists.definitions() << tables.str() << "\n";

  // Command scopes are keyed by numeric scope id and global scopes by name, each written in its
  // map's order.
  out << "  std::map<std::uint64_t, fw::acl::GrantScope> command_scopes;\n";
  for (const auto& [id, scope] : grants.command_scopes) {
    emit_scope(out, "command_scopes", sized("std::uint64_t", id), scope);
  }
  out << "  std::map<std::string, fw::acl::GrantScope> global_scopes;\n";
  for (const auto& [name, scope] : grants.global_scopes) emit_scope(out, "global_scopes", cpp_literal(name), scope);
  // The authority is built from the moved manifests and tables and shared as const. has_app_acl is
  // copied in as a literal.
  out << "\n  auto permission_authority = std::make_shared<const fw::acl::PermissionAuthority>(\n"
         "      std::move(manifests),\n"
         "      fw::acl::ResolvedTables{std::move(allowed_commands), std::move(denied_commands), "
         "std::move(command_scopes),\n"
         "                              std::move(global_scopes), "
      << (grants.has_app_acl ? "true" : "false") << "});\n\n";

  // The context takes the icon array at kIconSize by kIconSize and the page-script array defined
  // in the preamble.
  out << "  return fw::AppContext{std::move(settings),\n"
         "                        std::move(package_details),\n"
         "                        std::nullopt,\n"
         "                        fw::Icon{kWindowIconRgba, "
      << kIconSize << ", " << kIconSize
      << "},\n"
         "                        std::move(permission_authority),\n"
         "                        std::move(assets),\n"
      << "                        kPageApiScripts};\n";
  out << "}\n\n}  // namespace orvane\n";
  return out.str();
}

}  // namespace codegen
