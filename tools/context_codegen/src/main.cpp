// context_codegen: reads the application configuration, the permission manifests and the
// capability, and writes the source of build_app_context. Any fault in the data fails the
// build with a message naming it.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cpp_emitter.h"
#include "model.h"
#include "strict_json.h"
#include "window_icon.h"

namespace {

// Filled by parse_arguments; the manifests keep their command-line order, which the banner of the
// generated source repeats.
struct Arguments {
  std::string app;
  std::string capability;
  std::vector<std::string> manifests;
  std::string header;
  std::string output;
  bool framework_page_scripts = false;
  codegen::PageApis page_apis;
  // A test build of the context: these replace the updater's endpoints and public key.
  std::string updater_endpoint;
  std::string updater_pubkey_file;  // holds the base64 text, as the settings do
};

constexpr std::string_view kUsage =
    "usage: context_codegen --app FILE --capability FILE --manifest FILE... --header NAME --output FILE"
    " [--framework-page-scripts] [--page-api NAME=SCRIPT...] [--updater-endpoint URL --updater-pubkey-file FILE]";

// Every option except --framework-page-scripts takes the next argument as its value. When that is
// missing, the usage text comes back. An unknown option is refused by name.
std::expected<Arguments, std::string> parse_arguments(int argc, char** argv) {
  Arguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--framework-page-scripts") {
      arguments.framework_page_scripts = true;
      continue;
    }
    if (i + 1 >= argc) return std::unexpected(std::string(kUsage));
    const std::string value = argv[++i];
    if (option == "--app")
      arguments.app = value;
    else if (option == "--capability")
      arguments.capability = value;
    else if (option == "--manifest")
      arguments.manifests.push_back(value);
    else if (option == "--header")
      arguments.header = value;
    else if (option == "--output")
      arguments.output = value;
    else if (option == "--page-api") {
      // A malformed or repeated --page-api stops parsing with add_page_api's message.
      if (auto added = codegen::add_page_api(arguments.page_apis, value); !added) return std::unexpected(added.error());
    } else if (option == "--updater-endpoint")
      arguments.updater_endpoint = value;
    else if (option == "--updater-pubkey-file")
      arguments.updater_pubkey_file = value;
    else
      return std::unexpected("unknown option " + std::string(option) + "\n" + std::string(kUsage));
  }
  // The app, capability, header and output files are required; manifests may be none.
  if (arguments.app.empty() || arguments.capability.empty() || arguments.header.empty() || arguments.output.empty()) {
    return std::unexpected(std::string(kUsage));
  }
  // Both updater options or neither; only one of them is a usage error.
  if (arguments.updater_endpoint.empty() != arguments.updater_pubkey_file.empty())
    return std::unexpected("--updater-endpoint and --updater-pubkey-file go together\n" + std::string(kUsage));
  return arguments;
}

// The test build's updater settings in place of the configured ones, same keys, same order.
std::expected<void, std::string> replace_updater_settings(codegen::AppConfig& config, const std::string& endpoint,
                                                          const std::string& pubkey_file) {
  // The whole file is read as bytes. Trailing newlines and carriage returns are trimmed, so a key
  // saved with a final line break still matches the configured format.
  std::ifstream file(pubkey_file, std::ios::binary);
  std::ostringstream text;
  if (!file || !(text << file.rdbuf())) return std::unexpected("cannot read " + pubkey_file);
  std::string pubkey = text.str();
  while (!pubkey.empty() && (pubkey.back() == '\n' || pubkey.back() == '\r')) pubkey.pop_back();
  // Only the first "updater" entry is changed. Its endpoints become a one-element array, and
  // pubkey is replaced in place, keeping the key order.
  for (auto& [name, settings] : config.plugin_settings) {
    if (name != "updater") continue;
    settings["endpoints"] = codegen::Json::array({endpoint});
    settings["pubkey"] = pubkey;
    return {};
  }
  return std::unexpected(std::string("the configuration has no \"updater\" settings to replace"));
}

// Order matters. The app configuration is read first and then overridden for a test build. Every
// manifest is read and collected before the capability is resolved against them, and the first
// failure ends the run with its message.
std::expected<std::string, std::string> generate(const Arguments& arguments) {
  auto app_data = codegen::read_strict_json(arguments.app);
  if (!app_data) return std::unexpected(app_data.error());
  auto config = codegen::read_app_config(*app_data, arguments.app);
  if (!config) return std::unexpected(config.error());
  if (!arguments.updater_endpoint.empty()) {
    auto replaced = replace_updater_settings(*config, arguments.updater_endpoint, arguments.updater_pubkey_file);
    if (!replaced) return std::unexpected(replaced.error());
  }

  std::vector<codegen::NamedManifest> manifests;
  for (const auto& file : arguments.manifests) {
    auto data = codegen::read_strict_json(file);
    if (!data) return std::unexpected(data.error());
    auto manifest = codegen::read_manifest(*data, file);
    if (!manifest) return std::unexpected(manifest.error());
    manifests.push_back(std::move(*manifest));
  }
  auto manifest_map = codegen::collect_manifests(std::move(manifests));
  if (!manifest_map) return std::unexpected(manifest_map.error());

  auto capability = codegen::read_strict_json(arguments.capability);
  if (!capability) return std::unexpected(capability.error());
  auto grants = codegen::resolve_capability(*manifest_map, *capability, arguments.capability);
  if (!grants) return std::unexpected(grants.error());

  codegen::EmitOptions options;
  options.declaring_header = arguments.header;
  options.framework_page_scripts = arguments.framework_page_scripts;
  options.page_apis = arguments.page_apis;
  // The banner lists the app file, then the capability, then the manifests in command-line order.
  options.source_files = {arguments.app, arguments.capability};
  options.source_files.insert(options.source_files.end(), arguments.manifests.begin(), arguments.manifests.end());
  return codegen::emit_context_source(*config, *manifest_map, *grants, codegen::draw_window_icon(), options);
}

// Leaves an unchanged output alone so that nothing recompiles needlessly.
bool write_if_changed(const std::filesystem::path& file, const std::string& text) {
  {
    // A missing or unreadable output simply falls through to the write; identical contents leave
    // the file and its timestamp untouched.
    std::ifstream existing(file, std::ios::binary);
    std::ostringstream old;
    if (existing && (old << existing.rdbuf()) && old.str() == text) return true;
  }
  // The text goes to a sibling ".tmp" file and is then renamed over the output, so the output is
  // replaced in one step rather than rewritten in place.
  const auto temporary = std::filesystem::path(file.string() + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    // Both the write and the flush must succeed before the rename is tried.
    if (!(out << text) || !out.flush()) return false;
  }
  std::error_code error;
  // The error_code overload reports failure instead of throwing.
  std::filesystem::rename(temporary, file, error);
  return !error;
}

}  // namespace

// Exit status 2 means bad usage, 1 means a fault in the data or a failed write, and 0 means
// success.
int main(int argc, char** argv) {
  auto arguments = parse_arguments(argc, argv);
  if (!arguments) {
    std::fprintf(stderr, "context_codegen: %s\n", arguments.error().c_str());
    return 2;
  }
  auto source = generate(*arguments);
  if (!source) {
    std::fprintf(stderr, "context_codegen: %s\n", source.error().c_str());
    return 1;
  }
  if (!write_if_changed(arguments->output, *source)) {
    std::fprintf(stderr, "context_codegen: cannot write %s\n", arguments->output.c_str());
    return 1;
  }
  return 0;
}
