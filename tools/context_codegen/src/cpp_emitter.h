#pragma once
// Writes the straight-line C++ source of build_app_context.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"
#include "window_icon.h"

namespace codegen {

// The plugins' page APIs: plugin name -> the qualified name of its embedded script, a
// `const std::string_view` that the build defines. The context lists them after the core
// script in this map's order, by plugin name, as it keys the plugins' manifests.
using PageApis = std::map<std::string, std::string>;

struct EmitOptions {
  std::string declaring_header;         // included first; declares build_app_context and stop_context_construction
  bool framework_page_scripts = false;  // false: empty placeholders in place of the scripts
  PageApis page_apis;
  std::vector<std::string> source_files;  // named in the banner
};

// Adds one "NAME=SCRIPT" of the build's command line to `page_apis`; refuses a plugin
// named twice and a script that is not a qualified C++ name.
[[nodiscard]] std::expected<void, std::string> add_page_api(PageApis& page_apis, std::string_view argument);

std::string emit_context_source(const AppConfig& config, const fw::acl::ManifestMap& manifests,
                                const GrantPlanTables& grants, const std::array<std::uint8_t, kIconBytes>& icon,
                                const EmitOptions& options);

// A C++ string literal holding exactly `text`.
std::string cpp_literal(std::string_view text);

}  // namespace codegen
