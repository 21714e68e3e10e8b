// Real keys and signatures made by the minisign command-line tool, for tests and benchmarks.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace minisign::testing {

struct KeyPair {
  std::filesystem::path public_key_file;
  std::filesystem::path secret_key_file;
  std::string public_key_base64;  // base64 of the public-key file, as the updater settings hold it
};

// `minisign -G` without a password, into `directory`.
[[nodiscard]] std::expected<KeyPair, std::string> generate_key_pair(const std::filesystem::path& directory);

// `minisign -S` (pre-hashed, or legacy with `-l`) over `file`; base64 of the signature file.
[[nodiscard]] std::expected<std::string, std::string> sign_file(const KeyPair& keys, const std::filesystem::path& file,
                                                                bool legacy = false,
                                                                std::string_view trusted_comment = {});

// Writes `data` to `file` and signs it.
[[nodiscard]] std::expected<std::string, std::string> sign_data(const KeyPair& keys, const std::filesystem::path& file,
                                                                std::string_view data, bool legacy = false);

std::string encode_base64(std::string_view bytes);
[[nodiscard]] std::expected<std::string, std::string> read_file(const std::filesystem::path& file);

}  // namespace minisign::testing
