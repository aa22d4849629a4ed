// Where the program's outside tools live. A desktop session's PATH is often
// shorter than a login shell's, so tools installed by Homebrew, Node version
// managers or into the home folder are looked for in a fixed list of extra
// folders as well.
//
// Plain blocking functions that read the file system and the environment
// and may run `which`; nothing is cached. Any thread (not the UI thread when
// `which` may run).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/proc/command.h"

namespace services::runtime_manager {

// The extra tool folders that exist now (a link to a folder counts), each
// once, in a fixed order: the system folders, then folders under HOME, then
// the "bin" folder of each Node version under ~/.nvm/versions/node in
// descending byte order of the version folder names. Never fails.
std::vector<std::filesystem::path> unix_extra_dirs();

// The places resolution looks in besides PATH. The defaults describe this
// process; tests point them at fixtures.
struct ToolRoots {
  std::optional<std::filesystem::path> exe_dir;  // folder of the running executable
  std::filesystem::path dev_bin;                  // "bin" of the source tree this build came from
  std::optional<std::vector<std::filesystem::path>> extra_dirs;  // nullopt: unix_extra_dirs()
};
ToolRoots default_roots();

// The first existing NAME in the extra tool folders, else the first
// non-empty line `which NAME` prints when it succeeds, else nothing.
std::optional<std::string> find_on_path(std::string_view name);
std::optional<std::string> find_on_path(std::string_view name, const ToolRoots& roots);

// The program to start for NAME: (azurite only: the machine's copy first)
// beside the executable in bin/NAME or bin/NAME/NAME, then the source tree's
// bin, then find_on_path, else the bare NAME (left to the OS's own lookup).
// Never fails.
std::string resolve_tool(std::string_view name);
std::string resolve_tool(std::string_view name, const ToolRoots& roots);

// resolve_tool without the azurite preference, telling each step it took.
struct TracedTool {
  std::string program;
  std::vector<std::string> trace;  // lines without line ends
};
TracedTool resolve_tool_traced(std::string_view name);
TracedTool resolve_tool_traced(std::string_view name, const ToolRoots& roots);

// An unstarted command running the resolved docker with ARGS.
proc::Command docker_cmd(std::vector<std::string> args);
proc::Command docker_cmd(std::vector<std::string> args, const ToolRoots& roots);

}  // namespace services::runtime_manager
