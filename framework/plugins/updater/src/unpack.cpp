/*
 * Unpacks a gzip-compressed tar held in memory into an existing folder through libarchive's reader
 * and disk writer. unpack_archive feeds the bytes to the reader through read_block. For each entry
 * it rewrites the path with inner_path to sit under the canonical target, clears unsafe permission
 * bits, and counts file data against a byte limit while copying blocks to the writer. Once every
 * entry is written and the writer is closed, strip_unsafe_bits walks the result and clears the
 * same bits from anything made with other modes, such as parent folders libarchive created itself.
 * Any failure returns at once with a message naming the stage.
 */
#include "unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

namespace fw::plugins::updater {
namespace {

// Largest slice read_block hands libarchive per call: a 70 KiB archive arrives as 32, 32 and 6
// KiB, then a zero-length read.
constexpr std::size_t kReadBlock = std::size_t{32} * 1024;

// Owning deleters, so every early return in unpack_archive frees both libarchive handles.
struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Read position over the caller's bytes; read_block returns pointers into this view, so the bytes
// must stay valid while the reader reads.
struct MemorySource {
  std::string_view bytes;
  std::size_t offset = 0;
};

// libarchive's read callback: points `*buffer` at the current offset, advances the offset by up to
// kReadBlock and returns that length; once the offset reaches the end it returns 0, which
// libarchive takes as end of data.
la_ssize_t read_block(archive*, void* user, const void** buffer) noexcept {
  auto* source = static_cast<MemorySource*>(user);
  const std::size_t length = std::min(kReadBlock, source->bytes.size() - source->offset);
  *buffer = source->bytes.data() + source->offset;
  source->offset += length;
  return static_cast<la_ssize_t>(length);
}

// libarchive's message for the last error on `a`, or `fallback` when there is none or it is empty,
// so no error ends with an empty cause.
std::string archive_message(archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  return text != nullptr && *text != '\0' ? std::string(text) : std::string(fallback);
}

// Set-user-id, set-group-id and sticky bits, and write bits for group and others.
constexpr mode_t kUnsafeBits = 07022;

// Directories that libarchive makes for missing parents follow the umask; nothing below
// `root` keeps an unsafe bit, whoever unpacked it.
Result<> strip_unsafe_bits(const std::filesystem::path& root) {
  // Errors from construction and from increment land in `ec` and end the loop, and the check after
  // it reports them; the iterator does not follow symbolic links into other folders and does not
  // visit `root` itself.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != decltype(it)();
       it.increment(ec)) {
    struct stat info {};
    // Entries that vanished or cannot be stat'ed are passed over, and links are skipped because
    // chmod would change the file they point to.
    if (::lstat(it->path().c_str(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
    // Only entries carrying a bit are changed, with file-type bits masked off: 01777 becomes 0755,
    // 04755 becomes 0755, 0666 becomes 0644.
    if ((info.st_mode & kUnsafeBits) != 0 && ::chmod(it->path().c_str(), info.st_mode & 07777 & ~kUnsafeBits) != 0) {
      return error(it->path().string() + ": " + std::error_code(errno, std::generic_category()).message());
    }
  }
  // An iteration error, such as a folder that could not be opened, fails the whole call even
  // though earlier entries were already fixed.
  if (ec) return error(root.string() + ": " + ec.message());
  return {};
}

// The path without its first component, or an error for paths that could leave the target.
Result<std::string> inner_path(std::string_view path) {
  // A leading slash is refused here because the component scan below finds nothing wrong with it.
  if (path.starts_with('/')) return error("the update archive holds an absolute path: " + std::string(path));
  std::string_view rest = path;
  std::size_t start = 0;
  // Checks every slash-separated component, including the empty one after a trailing slash;
  // `start` steps past `end`, so "a/b" checks "a", then "b", and stops when `start` reaches 4.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") {
      return error("the update archive holds a path with \"..\": " + std::string(path));
    }
    start = end + 1;
  }
  // Drops the first component: "top" and "top/" both leave an empty path, which the caller skips,
  // and "top//a" becomes "a" once the extra slash goes.
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::string();
  rest.remove_prefix(slash + 1);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  return std::string(rest);
}

}  // namespace

Result<> unpack_archive(std::string_view bytes, const std::filesystem::path& directory, std::uint64_t max_bytes) {
  std::unique_ptr<archive, ReadDeleter> reader(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> writer(archive_write_disk_new());
  if (!reader || !writer) return error("Out of memory");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // Entries are written under the target's absolute path, so absolute entry paths are refused by
  // inner_path rather than by ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  // The reader keeps the address of `source` and reads through it only while entries are read
  // during this call.
  MemorySource source{bytes};
  if (archive_read_open(reader.get(), &source, nullptr, &read_block, nullptr) != ARCHIVE_OK) {
    return error("the update archive could not be read: " + archive_message(reader.get(), "unknown error"));
  }
  // The symbolic-link check walks the whole path, so the target is named without any.
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::canonical(directory, ec);
  if (ec) return error(directory.string() + ": " + ec.message());
  const std::string base = resolved.string();
  // Running total of file data over all entries, so the limit covers the whole archive rather than
  // each file.
  std::uint64_t written = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int next = archive_read_next_header(reader.get(), &entry);
    if (next == ARCHIVE_EOF) break;
    if (next != ARCHIVE_OK) {
      return error("the update archive could not be read: " + archive_message(reader.get(), "unknown error"));
    }
    // An entry without a pathname is treated as "", which inner_path turns into an empty rest, so
    // the entry is skipped.
    const char* raw_path = archive_entry_pathname(entry);
    const std::string path = raw_path != nullptr ? raw_path : "";
    auto rest = inner_path(path);
    if (!rest) return error(rest.error());
    if (rest->empty()) continue;
    const auto type = archive_entry_filetype(entry);
    const char* link = archive_entry_hardlink(entry);
    // Hard-link entries pass whatever type they store; every other entry must be a regular file,
    // folder or symbolic link.
    if (link == nullptr && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return error("the update archive holds a device file, FIFO or socket: " + path);
    }
    // A hard link's target goes through the same top-folder removal and ".." check and is rebased
    // under `base`, so a link can only join two paths inside the target.
    if (link != nullptr) {
      auto target = inner_path(link);
      if (!target) return error(target.error());
      if (target->empty()) return error("the update archive holds a hard link to its top folder: " + path);
      archive_entry_copy_hardlink(entry, (base + "/" + *target).c_str());
      archive_entry_set_size(entry, 0);  // never write data through a link
    }
    // The path becomes absolute under the canonical target, so the writer's ".." and symbolic-link
    // checks apply to the full path.
    archive_entry_copy_pathname(entry, (base + "/" + *rest).c_str());
    // Clears the bits on the entry itself, so 06755 is written as 0755; parents created implicitly
    // are left to strip_unsafe_bits.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 07777 & ~kUnsafeBits);
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return error("the update archive could not be unpacked: " + archive_message(writer.get(), path));
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    // Folders, links and hard links carry no data, so their loop ends at the first read.
    for (;;) {
      const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read != ARCHIVE_OK) {
        return error("the update archive could not be read: " + archive_message(reader.get(), "unknown error"));
      }
      // The limit is checked before the block is written, so with a 1000-byte limit a first block
      // larger than that fails without any of it reaching disk.
      written += size;
      if (written > max_bytes) {
        return error("the update archive unpacks to more than " + std::to_string(max_bytes) + " bytes");
      }
      // The reader's offset is passed along, so each block is written where the reader placed it
      // in the file.
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
        return error("the update archive could not be unpacked: " + archive_message(writer.get(), path));
      }
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return error("the update archive could not be unpacked: " + archive_message(writer.get(), path));
    }
  }
  // Closing applies the writer's deferred work, such as folder permissions and times, so a failure
  // here still fails the unpack.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return error("the update archive could not be unpacked: " + archive_message(writer.get(), "unknown error"));
  }
  // Runs last, after the writer's deferred fixups, so the modes it reads are final.
  return strip_unsafe_bits(resolved);
}

}  // namespace fw::plugins::updater
