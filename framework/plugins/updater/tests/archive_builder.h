/*
 * Test helper that writes tar.gz archives into a string with libarchive, so tests can hand any mix
 * of paths, entry kinds and modes to the unpacking code. make_tar_gz turns each Entry into a
 * header, adds data only for files, and returns the gzip-compressed pax output produced by the
 * append_bytes callback.
 */
#pragma once
// Builds real tar.gz archives in memory, including the malformed ones an attacker could send.

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

namespace fw::plugins::updater::testing {

// One archive entry: `content` holds the data for files and the target for symbolic and hard
// links, and `mode` is stored as given, special bits included.
struct Entry {
  enum class Kind { File, Directory, Symlink, Hardlink, Fifo, CharDevice };
  std::string path;
  Kind kind = Kind::File;
  std::string content{};  // file data, or the link target
  unsigned mode{0644};
};

// libarchive's write callback: appends each output block to the std::string passed as user data
// and reports all of it written.
inline la_ssize_t append_bytes(archive*, void* user, const void* buffer, size_t length) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

inline std::string make_tar_gz(const std::vector<Entry>& entries) {
  std::string out;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  // A last block of one byte ends the output right after the data instead of padding it out to a
  // full block.
  archive_write_set_bytes_in_last_block(writer, 1);
  archive_write_open(writer, &out, nullptr, &append_bytes, nullptr);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case Entry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Kind::Directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Entry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      // A hard link is written as a regular file with a link target and no size, so no data
      // follows its header.
      case Entry::Kind::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case Entry::Kind::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
      case Entry::Kind::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, 0x0103);
        break;
    }
    archive_write_header(writer, entry);
    // Only files with content get a data write, matching the size set in their header.
    if (e.kind == Entry::Kind::File && !e.content.empty())
      archive_write_data(writer, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

}  // namespace fw::plugins::updater::testing
