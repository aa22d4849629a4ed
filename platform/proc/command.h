// What to run: an argv (never a shell line), environment changes, a working
// folder and optional stdin bytes. Shared by run_capture() and spawn().
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace proc {

struct Command {
  // argv[0] is the program: a name searched on PATH (the child's PATH when
  // env_set changes it), or a path containing '/' used as given.
  std::vector<std::string> argv{};
  // Set in, and removed from, a copy of this process's environment.
  std::map<std::string, std::string> env_set{};
  std::vector<std::string> env_unset{};
  // Empty: this process's working folder.
  std::filesystem::path cwd{};
  // Written to the child's stdin, which is then closed; without it stdin is /dev/null.
  std::optional<std::string> stdin_data{};
};

// The first executable regular file called NAME on this process's PATH, or
// NAME itself when it contains '/' and is executable. Empty PATH entries are
// skipped rather than meaning the current folder. Any thread.
std::optional<std::filesystem::path> find_program(std::string_view name);

// As above, searching the given PATH value instead of the environment's.
std::optional<std::filesystem::path> find_program_in(std::string_view name, std::string_view path_value);

}  // namespace proc
