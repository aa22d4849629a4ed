// The Azurite tab's condensing of the debug log: which lines to show, the
// queues the workflow runtime polls and those it stopped polling. Pure; UI
// thread (the panel runs it on every render of the tab) or any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace components::log_panel {

struct AzuriteSummary {
  std::vector<std::string> shown;    // in input order
  std::vector<std::string> polling;  // queues polled recently, ascending
  std::vector<std::string> silent;   // polled earlier, not among the newest 20 polls, ascending
  std::size_t hidden = 0;            // suppressed level lines plus polling lines
  bool operator==(const AzuriteSummary&) const = default;
};

// The HTTP status a line reports after "ErrorHTTPStatusCode=", "StatusCode="
// or "Set HTTP code: " (the first marker with digits right after it that fit
// 16 bits); none otherwise.
std::optional<std::uint16_t> azurite_status_code(std::string_view line);

// The queue of a trigger job's polling line ("FlowTriggerJob-WHEN…"), lower
// case; none when the line names none.
std::optional<std::string> extract_azurite_poll_queue(std::string_view line);

// Hides the info lines of requests that went well and the runtime's table
// polling, and sorts the polled queues into polling and silent.
AzuriteSummary process_azurite_lines(const std::vector<std::string>& lines);

}  // namespace components::log_panel
