#pragma once
// Reading a small file whose name someone else may have put something else behind: only a
// regular file is read, never more than a bound, and nothing else there is waited on.

#include <cstddef>
#include <filesystem>
#include <string>

#include <framework/result.h>

namespace fw {

enum class Links { follow, refuse };

// The bytes of the regular file at `file`. A FIFO, a device or a directory there is not
// opened (opening some devices does something by itself) and is left as it is; with
// Links::refuse, neither is a symbolic link. Fails with "<file>: <the system's reason>",
// "<file>: not a regular file" or "<file>: larger than <limit> bytes".
[[nodiscard]] Result<std::string> read_regular_file(const std::filesystem::path& file, std::size_t limit,
                                                    Links links = Links::follow);

}  // namespace fw
