// One bounded run of a tool's probe command (`which x`, `x --version`,
// `docker info`) as the tool discovery and the tool check trace it.
//
// Blocking (runs a child process); any thread but the UI thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace services::detail {

struct ProbeRun {
  std::optional<std::string> spawn_error;  // the OS's reason when the program could not start
  int exit_code = -1;                      // -1 after a signal or the time-out
  std::string out;                         // standard output
  std::string err;                         // standard error, trimmed

  bool ok() const { return !spawn_error && exit_code == 0; }
  // "exit=N stderr=TEXT", the traces' words for a run that failed.
  std::string exit_text() const;
};

// Runs ARGV (no shell) with standard input from /dev/null, killed after BOUND.
ProbeRun run_probe(std::vector<std::string> argv, std::chrono::milliseconds bound);

// The first line of TEXT that is not blank, trimmed.
std::optional<std::string> first_line(std::string_view text);

}  // namespace services::detail
