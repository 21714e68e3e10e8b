/*
 * Test helpers that drive the minisign command-line tool. run forks and execs a program with its
 * output silenced and returns the exit status; generate_key_pair and sign_file build the tool's
 * command lines and read the files it writes back in, and encode_base64 turns that text into the
 * base64 the from_base64 parsers take. sign_data writes the data to a file first and then signs
 * that file.
 */
#include "minisign/testing.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace minisign::testing {
namespace {

// Runs a program with its arguments, output to /dev/null; the exit status.
int run(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Output goes to /dev/null in the child only; if it cannot be opened the tool's output is left
    // where it was.
    if (FILE* null = std::fopen("/dev/null", "w")) {
      dup2(fileno(null), STDOUT_FILENO);
      dup2(fileno(null), STDERR_FILENO);
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // execvp takes a null-terminated array of non-const char pointers; the strings belong to argv,
    // which outlives the call.
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // execvp searches PATH for the program; if it cannot start, the child exits with 127, which
    // run returns like any other nonzero status.
    execvp(args[0], args.data());
    // _exit ends the child without running exit handlers or flushing stdio buffers copied from the
    // parent.
    _exit(127);
  }
  int status = 0;
  // Any failing waitpid call is retried until the child's status arrives.
  while (waitpid(pid, &status, 0) < 0) {
  }
  // A child ended by a signal yields -1, the same as a failed fork.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each full 3-byte group becomes 4 symbols.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], alphabet[v & 63]};
  }
  // One leftover byte gives 2 symbols and "==", two give 3 symbols and "="; "hi" encodes to
  // "aGk=".
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
  }
  return out;
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::expected<KeyPair, std::string> generate_key_pair(const std::filesystem::path& directory) {
  std::filesystem::create_directories(directory);
  KeyPair keys{directory / "key.pub", directory / "key.sec", {}};
  // Old key files are removed so the tool writes a fresh pair in their place.
  std::filesystem::remove(keys.public_key_file);
  std::filesystem::remove(keys.secret_key_file);
  // -W writes the secret key without a password, so later signing needs no input.
  if (run({"minisign", "-G", "-W", "-p", keys.public_key_file, "-s", keys.secret_key_file}) != 0) {
    return std::unexpected(std::string("minisign -G failed"));
  }
  auto text = read_file(keys.public_key_file);
  if (!text) return std::unexpected(text.error());
  keys.public_key_base64 = encode_base64(*text);
  return keys;
}

std::expected<std::string, std::string> sign_file(const KeyPair& keys, const std::filesystem::path& file, bool legacy,
                                                  std::string_view trusted_comment) {
  // The signature path is the file's path with ".minisig" appended.
  const std::filesystem::path signature = file.string() + ".minisig";
  std::vector<std::string> argv{"minisign", "-S", "-s", keys.secret_key_file, "-m", file, "-x", signature};
  // -l asks for a legacy signature; -t is passed only for a nonempty trusted comment, so otherwise
  // the tool's default comment is used.
  if (legacy) argv.push_back("-l");
  if (!trusted_comment.empty()) argv.insert(argv.end(), {"-t", std::string(trusted_comment)});
  if (run(argv) != 0) return std::unexpected("minisign -S failed for " + file.string());
  auto text = read_file(signature);
  if (!text) return std::unexpected(text.error());
  return encode_base64(*text);
}

std::expected<std::string, std::string> sign_data(const KeyPair& keys, const std::filesystem::path& file,
                                                  std::string_view data, bool legacy) {
  {
    // The inner scope closes and flushes the stream before minisign reads the file.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) return std::unexpected("cannot write " + file.string());
  }
  return sign_file(keys, file, legacy);
}

}  // namespace minisign::testing
