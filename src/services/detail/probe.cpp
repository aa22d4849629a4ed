/*
 * Runs a child process within a time limit and folds a failed start, a time-out and a normal exit
 * into one record; a separate helper picks the first useful line from text.
 */
#include "services/detail/probe.h"

#include "platform/proc/capture.h"
#include "platform/text/strings.h"
#include "services/detail/setup_io.h"

namespace services::detail {
namespace {

// The OS's reason from proc's "Could not start 'x': reason".
std::string os_error(const std::string& message) {
  // "Could not start 'az': No such file" gives "No such file": the separator is three characters
  // long.
  const auto sep = message.find("': ");
  if (message.starts_with("Could not start '") && sep != std::string::npos) return message.substr(sep + 3);
  return message;
}

}  // namespace

std::string ProbeRun::exit_text() const { return "exit=" + std::to_string(exit_code) + " stderr=" + err; }

ProbeRun run_probe(std::vector<std::string> argv, std::chrono::milliseconds bound) {
  ProbeRun run;
  auto ran = proc::run_capture(proc::Command{.argv = std::move(argv)}, bound);
  if (!ran) {
    run.spawn_error = os_error(ran.error());
    return run;
  }
  // A time-out overrides the captured code, so ok() cannot be true for a killed run.
  run.exit_code = ran->timed_out ? -1 : ran->exit_code;
  run.out = std::move(ran->out);
  run.err = std::string(text::trim(ran->err));
  return run;
}

std::optional<std::string> first_line(std::string_view text) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    // Without a newline nl is npos, and substr then takes all that remains.
    auto line = text::trim(text.substr(0, nl));
    if (!line.empty()) return std::string(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

}  // namespace services::detail
