/*
 * Reads a whole file into memory, refusing anything that is not a regular file or that exceeds
 * limit bytes. Unless links is follow, both lstat and O_NOFOLLOW refuse a final symlink. The file
 * type is checked by name and then again on the open descriptor. The size is checked through fstat
 * and again while reading.
 */
#include <framework/regular_file.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace fw {

Result<std::string> read_regular_file(const std::filesystem::path& file, std::size_t limit, Links links) {
  const auto failed = [&file](int code) {
    return error(file.string() + ": " + std::error_code(code, std::generic_category()).message());
  };
  const auto not_regular = [&file] { return error(file.string() + ": not a regular file"); };
  const auto too_large = [&file, limit] {
    return error(file.string() + ": larger than " + std::to_string(limit) + " bytes");
  };
  const bool follow = links == Links::follow;
  struct stat info {};
  if ((follow ? ::stat(file.c_str(), &info) : ::lstat(file.c_str(), &info)) != 0) return failed(errno);
  if (!S_ISREG(info.st_mode)) return not_regular();
  // Checked again once open: the name may have moved on in between.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return failed(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &info) != 0) return failed(errno);
  if (!S_ISREG(info.st_mode)) return not_regular();
  // The cast compares in an unsigned type as wide as any size, so a large st_size is not cut down
  // before the test.
  if (static_cast<std::uintmax_t>(info.st_size) > limit) return too_large();
  // The size is only a hint: the file may grow while it is read.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::array<char, std::size_t{64} * 1024> block{};
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed(errno);
    if (got == 0) return bytes;
    // Written as limit minus the bytes held so it cannot overflow. With limit 10 and 8 bytes held,
    // a read of 3 is refused.
    if (static_cast<std::size_t>(got) > limit - bytes.size()) return too_large();
    bytes.append(block.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace fw
