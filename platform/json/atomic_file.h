// Crash-safe replacement of a file's contents: readers (and the user after a
// crash or power loss) see either the old file or the new one, never a mix.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/base/result.h"

namespace jsonio {

// Writes BYTES to a temporary file in PATH's folder (created exclusively with a
// random name), flushes it to disk, gives it the mode of the file it replaces
// (or MODE_IF_NEW, or the usual 0666 less umask when the file is new), renames
// it over PATH and flushes the folder. A symbolic link at PATH is followed: its
// target is replaced and the link stays. The owner and group of an existing
// file are kept when the process may set them. An existing file that is
// read-only (no write bit, or not writable by this process) is refused:
// "Could not write /p/x.json: x.json is read-only, so nothing was written".
//
// Blocking (disk I/O): call through rt::blocking from the UI thread.
// On failure PATH is untouched, the temporary file is removed, and the message
// names PATH: "Could not write /p/x.json: No space left on device".
[[nodiscard]] Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                             std::optional<std::filesystem::perms> mode_if_new = {});

// write_file_atomic for bytes that come in pieces: FILL appends them through
// the writer it is given (false once a write failed). A failure of FILL
// leaves PATH untouched, removes the temporary file and is returned as it is.
using ByteWriter = std::function<bool(std::string_view)>;
[[nodiscard]] Result<void> write_file_atomic_from(const std::filesystem::path& path,
                                                  const std::function<Result<void>(const ByteWriter&)>& fill,
                                                  std::optional<std::filesystem::perms> mode_if_new = {});

// What write_file_atomic would refuse before writing anything: PATH (an
// existing file) or its folder being read-only to this process. Failure:
// "Could not write /p/x.json: x.json is read-only, so nothing was written", or
// "…: the folder of x.json is read-only, …". Blocking (a stat).
[[nodiscard]] Result<void> check_writable(const std::filesystem::path& path);

}  // namespace jsonio
