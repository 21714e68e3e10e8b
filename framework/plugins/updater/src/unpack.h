#pragma once
// Unpacks a release archive (gzip, then tar) into a directory.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <framework/result.h>

namespace fw::plugins::updater {

inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{2} << 30;  // 2 GiB

// Drops the first component of every entry's path and unpacks the rest under `directory`,
// skipping entries with nothing left. Refuses "..", absolute paths, writes through symbolic
// links, device files and FIFOs, and more than `max_bytes` of file data; restores permission
// bits without owners, and leaves no set-user-id, set-group-id or sticky bit and no write bit
// for group or others on anything below `directory`.
[[nodiscard]] Result<> unpack_archive(std::string_view bytes, const std::filesystem::path& directory,
                                      std::uint64_t max_bytes = kMaxUnpackedBytes);

}  // namespace fw::plugins::updater
