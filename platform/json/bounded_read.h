// Reading files that come from outside the program (project folders, user
// picks) without trusting what sits at the path: a FIFO must not hang the
// reader, a device or a link to one must not be read until memory runs out.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/base/result.h"

namespace jsonio {

// The size bound of read_regular_file unless the caller names another.
inline constexpr std::size_t kMaxReadBytes = std::size_t{32} << 20;

// Reads the whole regular file at PATH. Symbolic links are followed; the file
// is opened non-blocking and checked after the open, so whatever replaces it
// in between is caught too.
//
// Blocking (disk I/O): call through rt::blocking from the UI thread.
// Failure messages are the reason alone, for the caller to put after the
// path: the operating system's text ("No such file or directory", "Is a
// directory"), "not a regular file", or "larger than 32 MiB".
[[nodiscard]] Result<std::string> read_regular_file(const std::filesystem::path& path,
                                                    std::size_t max_bytes = kMaxReadBytes);

}  // namespace jsonio
