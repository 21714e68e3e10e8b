#pragma once
// Per-user directories of the application.

#include <filesystem>
#include <functional>
#include <string_view>

#include <framework/result.h>

namespace fw {

// Reads one environment variable; nullptr when unset.
using EnvironmentReader = std::function<const char*(const char* name)>;

// $XDG_CONFIG_HOME (when set to an absolute path), else the home directory's ".config",
// joined with `identifier`. Fails without a home directory or with an identifier that
// is not one plain directory name.
[[nodiscard]] Result<std::filesystem::path> config_dir_for(std::string_view identifier,
                                                           const EnvironmentReader& environment);

}  // namespace fw
