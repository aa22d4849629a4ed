// One action of a run inside a run block: status icon, name, duration and a
// timing bar, the detail and save buttons, the error text and, for the
// container actions, the child actions or repetitions as nested rows. What
// goes beyond the action record is fetched from the management API on first
// need and kept for the row's life. UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/run_detail/error_extract.h"
#include "platform/rt/task.h"
#include "platform/ui/element.h"
#include "services/workflow_records.h"

namespace components::run_detail {

struct ActionRowProps {
  services::workflows::ActionItem action;
  std::int64_t max_ms = 1;
  bool live = false;
  std::string workflow;
  std::string run_id;
  std::uint8_t depth = 0;
  std::optional<std::string> console_error;
  ActionErrorMap action_errors;
  // The name shown ("[i] name" for a numbered repetition); empty: the action's
  // own name, which every request uses.
  std::string label;
  std::string management_base;  // where every request goes
  bool operator==(const ActionRowProps&) const = default;
};
ui::Element ActionRow(const ActionRowProps& props);

// A child row: the record and the name it is shown under.
struct ChildAction {
  services::workflows::ActionItem action;
  std::string label;
  bool operator==(const ChildAction&) const = default;
};

// The child actions of a container: scoped repetitions of If, Scope and
// Until; the actions of every repetition of a Foreach, one request after the
// other, labelled "[i] " from two repetitions on, asked at BASE. Failures
// give fewer rows.
rt::Task<std::vector<ChildAction>> fetch_children(std::string base, std::string workflow, std::string run,
                                                  std::string action, std::optional<std::string> type);

// The status icon; IN_PROGRESS is set for an unrecognised status while LIVE.
struct ActionIcon {
  std::string_view icon;
  bool in_progress = false;
};
ActionIcon action_icon(std::string_view status_lc, bool live);
// "…" (0 ms in progress), "{:.1f}s" from 1000 ms, else "{}ms".
std::string duration_text(std::int64_t ms, bool in_progress);
// MS of MAX_MS in percent, clamped to 1..100 and rounded.
long bar_percent(std::int64_t ms, std::int64_t max_ms);

}  // namespace components::run_detail
