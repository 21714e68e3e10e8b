#pragma once
// Writes the straight-line C++ source of build_app_context.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model.h"
#include "window_icon.h"

namespace codegen {

struct EmitOptions {
  std::string declaring_header;           // included first; declares build_app_context and stop_context_construction
  bool framework_page_scripts = false;    // false: six empty placeholder scripts
  std::vector<std::string> source_files;  // named in the banner
};

std::string emit_context_source(const AppConfig& config, const fw::acl::ManifestMap& manifests,
                                const GrantPlanTables& grants, const std::array<std::uint8_t, kIconBytes>& icon,
                                const EmitOptions& options);

// A C++ string literal holding exactly `text`.
std::string cpp_literal(std::string_view text);

}  // namespace codegen
