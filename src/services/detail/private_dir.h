// Folders the program keeps its own state in under a place other users may
// write to ("/tmp/azurite", "/tmp/vek-sb-emulator"): made private on first
// use, and refused when someone could have planted them.
//
// Blocking (file system); any thread but the UI thread.
#pragma once

#include <filesystem>

#include "platform/base/result.h"

namespace services::detail {

// Creates DIR's missing parents (through make_folders), and DIR itself with
// mode 0700 when missing; then checks, without following a link, that DIR is
// a folder of this process's user. Failure, for the caller to put after the
// path: "it is a symbolic link", "it is not a folder", "it belongs to another
// user", or the OS's reason.
[[nodiscard]] Result<void> ensure_private_dir(const std::filesystem::path& dir);

// Creates or empties FILE (mode 0600 when new) without following a link
// there. Failure: the OS's reason.
[[nodiscard]] Result<void> empty_file_nofollow(const std::filesystem::path& file);

}  // namespace services::detail
