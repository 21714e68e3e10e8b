#include <framework/paths.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <framework/app.h>

#include "app_state.h"

namespace fw {

namespace {

// The password database's home of this user, for processes started without HOME.
std::optional<std::filesystem::path> home_of_user() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
      found->pw_dir[0] != '/')
    return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

Result<std::filesystem::path> config_dir_for(std::string_view identifier, const EnvironmentReader& environment) {
  // The identifier is build-time data, but it becomes a path component: keep it one.
  if (identifier.empty() || identifier == "." || identifier == ".." || identifier.find('/') != std::string_view::npos ||
      identifier.find('\0') != std::string_view::npos)
    return error("the application identifier \"" + std::string(identifier) + "\" cannot name a directory");
  // Relative values are invalid by the XDG rules and are ignored.
  if (const char* config = environment("XDG_CONFIG_HOME"); config && config[0] == '/')
    return std::filesystem::path(config) / identifier;
  std::optional<std::filesystem::path> home;
  if (const char* value = environment("HOME"); value && value[0] == '/')
    home = value;
  else
    home = home_of_user();
  if (!home) return error("no home directory");
  return *home / ".config" / identifier;
}

Result<std::filesystem::path> AppHandle::config_dir() const {
  return config_dir_for(state_->context.settings.identifier, [](const char* name) { return std::getenv(name); });
}

}  // namespace fw
