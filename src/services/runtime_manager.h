// Where the program's outside tools live. A desktop session's PATH is often
// shorter than a login shell's, so tools installed by Homebrew, Node version
// managers or into the home folder are looked for in a fixed list of extra
// folders as well.
//
// Plain blocking functions that read the file system and the environment;
// nothing is cached. Any thread.
#pragma once

#include <filesystem>
#include <vector>

namespace services::runtime_manager {

// The extra tool folders that exist now (a link to a folder counts), each
// once, in a fixed order: the system folders, then folders under HOME, then
// the "bin" folder of each Node version under ~/.nvm/versions/node in
// descending byte order of the version folder names. Never fails.
std::vector<std::filesystem::path> unix_extra_dirs();

}  // namespace services::runtime_manager
