/*
 * Draws one run as a block: a header, a failure summary, a strip of storage events and the action
 * rows. RunBlock works these out on each render from its props and from the signals they carry:
 * the collapsed runs, the Azurite lines and the storage snapshots. An effect writes the merged
 * storage lines back into the snapshots, and later renders merge them again, so lines outlive
 * their place in the Azurite list. A header click updates the collapsed set and, when it opens the
 * block, selects the run.
 */
#include "components/run_detail/run_block.h"

#include <string_view>
#include <unordered_set>
#include <utility>

#include "components/run_detail/action_row.h"
#include "components/run_detail/parts.h"
#include "components/run_detail/storage_events.h"
#include "platform/text/unicode.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "utils/utils.h"

namespace components::run_detail {

namespace {

namespace wf = services::workflows;

// The run's storage lines: those the block kept that the Azurite list no
// longer holds (it rotated past them, however much noise came after), then
// the run's lines the list holds now. A kept line still in the list is
// judged again from the list, so a request kept before its status arrived
// leaves the strip once it turns out to be noise.
std::vector<std::string> merged_lines(const std::vector<std::string>& kept, const std::vector<std::string>& held,
                                      const std::vector<std::string>& live) {
  // The set holds views into HELD, which must stay unchanged while it is in use. With kept lines A
  // and B, a list of B and C, and only C belonging to the run, the result is A and C: A has left
  // the list, while B is still in it but no longer counts.
  const std::unordered_set<std::string_view> in_list(held.begin(), held.end());
  std::vector<std::string> out;
  for (const auto& line : kept) {
    if (!in_list.contains(line)) out.push_back(line);
  }
  out.insert(out.end(), live.begin(), live.end());
  return out;
}

// Returns a pointer into ACTIONS, valid only as long as that vector is, or null when no action is
// failing. First means first in the order given.
const wf::ActionItem* first_failing(const std::vector<wf::ActionItem>& actions) {
  for (const auto& action : actions) {
    if (is_failing_status(action.properties.status)) return &action;
  }
  return nullptr;
}

}  // namespace

// Lowers the status itself, so callers pass it as it was reported. It serves runs and actions
// alike, and a cancelled one counts as failing.
bool is_failing_status(const std::string& status) {
  const std::string lc = text::to_lower(status);
  return lc == "failed" || lc == "timedout" || lc == "cancelled";
}

// The action's own message comes first, then the console's. The bare code is used only when
// neither exists, and the fixed sentence when there is no code either.
std::string failure_message(const wf::ActionItem& action, const ActionErrorMap& action_errors) {
  if (action.properties.error && action.properties.error->message) return *action.properties.error->message;
  if (auto it = action_errors.find(action.name); it != action_errors.end()) return it->second;
  if (action.properties.code) return *action.properties.code;
  return "No error message reported.";
}

ui::Element RunBlock(const RunBlockProps& props) {
  auto events_open = ui::use_signal(false);

  const wf::RunItem& run = props.run;
  const std::string status_lc = text::to_lower(run.properties.status);
  // A block whose rows are another run's (the actions shown are the
  // selected run's) has nothing of its own to show: it reads as closed, and
  // a click selects it, which brings its rows.
  const bool shows_other_run = props.actions_run && *props.actions_run != run.name;
  // A running run stays open even when its name is in the collapsed set, unless the rows belong to
  // another run.
  const bool collapsed =
      shows_other_run || (status_lc != "running" && props.collapsed_runs.get().contains(run.name));

  const std::vector<std::string>& held = props.azurite_lines.get().lines;
  std::vector<std::string> live_lines;
  // Without a start time there is no window to pick lines by, so only lines kept earlier can
  // appear.
  if (run.properties.startTime) {
    live_lines = storage_events_for_run(held, *run.properties.startTime, run.properties.endTime);
  }
  const auto& snapshots = props.storage_snapshots.get();
  // A static empty vector lets both branches of the choice below refer to an existing vector, so
  // no snapshot is copied just to be read.
  static const std::vector<std::string> kNone;
  const auto snapshot = snapshots.find(run.name);
  const std::vector<std::string> event_lines =
      merged_lines(snapshot != snapshots.end() ? snapshot->second : kNone, held, live_lines);
  const auto summaries = summarize_storage_events(event_lines);
  bool has_errors = false;
  for (const auto& s : summaries) has_errors = has_errors || is_error_event(s);

  // The effects' functions are the first render's: what changes reaches them
  // through these cells, written only when the value differs.
  auto lines_cell = use_prop_cell(event_lines);
  auto errors_cell = use_prop_cell(has_errors);
  auto name_cell = use_prop_cell(run.name);
  // Only the lines are read with get, so they alone are meant to run this again; the name and the
  // snapshots are peeked, and writing the snapshots does not restart the effect that wrote them.
  ui::use_effect([lines_cell, name_cell, snapshots = props.storage_snapshots] {
    const auto& lines = lines_cell.get();
    // An empty list leaves an earlier snapshot in place instead of overwriting it.
    if (lines.empty()) return;
    const std::string name = name_cell.peek();
    const auto& current = snapshots.peek();
    // The render reads the snapshots as well, so writing equal lines would cause another render
    // for nothing. This check ends the cycle once the merged lines have settled.
    if (auto it = current.find(name); it != current.end() && it->second == lines) return;
    std::vector<std::string> copy = lines;
    snapshots.update([&](auto& map) { map[name] = std::move(copy); });
  });
  // The cell changes only when the error state does, so the strip is opened once as errors appear.
  // A user who closes it then is not overruled by further renders with errors.
  ui::use_effect([errors_cell, events_open] {
    if (errors_cell.get()) events_open.set(true);
  });

  // Only the run the actions belong to draws them and a failure summary.
  static const std::vector<wf::ActionItem> kNoActions;
  // If no run is named for the actions, this is false and shows_other_run is false too: the block
  // can be open, but it has no action rows.
  const bool own_actions = props.actions_run == run.name;
  const auto& actions = own_actions ? props.actions : kNoActions;
  const wf::ActionItem* failing = first_failing(actions);

  ui::Element header =
      ui::div().cls("run-header").attr("style", "cursor:pointer").on_click([collapsed_runs = props.collapsed_runs,
                                                                            name = run.name,
                                                                            on_select = props.on_select_run,
                                                                            shows_other_run] {
        bool expanded_now = false;
        collapsed_runs.update([&](std::set<std::string>& set) {
          // A name found in the set is removed, and the block opens. A name not in the set is
          // added, unless the rows shown are another run's; then the set stays as it is and the
          // click only selects this run.
          expanded_now = set.erase(name) > 0 || shows_other_run;
          if (!expanded_now) set.insert(name);
        });
        // Called after the update has returned, so the callback does not run while the set is
        // being changed.
        if (expanded_now) on_select(name);
      })(ui::span()
             .cls("run-collapse-chevron")
             .attr("style", "display:inline-block;width:14px;text-align:center;margin-right:4px;font-size:10px;")(
                 collapsed ? "▶" : "▼"),
         ui::span().attr("class", "run-status " + status_lc)(run.properties.status), ui::span()(run.name),
         run.properties.startTime
             ? ui::span().attr("style", "margin-left:auto")(utils::fmt_utc_as_local(*run.properties.startTime))
             : ui::nothing());

  ui::Element summary = ui::nothing();
  // The collapsed state is not consulted here, so a closed block still shows why its run failed,
  // provided the actions are its own.
  if (own_actions && is_failing_status(run.properties.status)) {
    if (failing) {
      summary = ui::div()
                    .cls("run-failure-summary")
                    .attr("style", "padding:6px 10px;background:rgba(248,81,73,0.08);border-left:3px solid #f85149;font-size:12px;")(
                        ui::span().attr("style", "font-weight:600;color:#f85149;margin-right:6px;")("❌ " + failing->name),
                        ui::span().attr("style", "opacity:0.9;")(failure_message(*failing, props.action_errors)));
    } else {
      summary = ui::div()
                    .cls("run-failure-summary")
                    .attr("style",
                          "padding:6px 10px;background:rgba(248,81,73,0.08);border-left:3px solid #f85149;font-size:12px;"
                          "opacity:0.8;")(
                        "❌ Failed — no action-level error available (runtime did not persist action history).");
    }
  }

  ui::Element strip = ui::nothing();
  ui::Element list = ui::nothing();
  if (!collapsed) {
    if (!summaries.empty()) {
      // Marked as kept only when the list holds none of the run's lines any more. A mix of kept
      // and current lines carries no mark.
      const bool kept = live_lines.empty();
      // The number counts summaries, not the raw lines they were made from.
      std::string label = "📦 Storage events (" + std::to_string(summaries.size()) + ")" + (kept ? " · kept" : "");
      if (has_errors) label += " — ⚠ errors";
      std::vector<ui::Element> lines;
      if (events_open.get()) {
        for (const auto& s : summaries) lines.push_back(event_line(s));
      }
      strip = ui::div().cls(has_errors ? "az-events-strip error" : "az-events-strip")(
          ui::div()
              .cls("az-events-header")
              .attr("style", "cursor:pointer;padding:2px 8px;font-size:11px;opacity:0.8")
              .title(kept ? "Snapshot kept from this run — the live Azurite log buffer has rotated past these lines."
                          : "Azurite storage activity within this run's time window.")
              .on_click([events_open] { events_open.set(!events_open.peek()); })(
                  ui::span().attr("style", "display:inline-block;width:12px;")(events_open.get() ? "▼" : "▶"), label),
          events_open.get()
              ? ui::div()
                    .cls("az-events-body")
                    .attr("style",
                          "padding:4px 8px 4px 22px;font-family:monospace;font-size:11px;max-height:200px;overflow:auto;")(
                        std::move(lines))
              : ui::nothing());
    }
    // Holds pointers into the actions, so choosing the rows copies no records. With failures_only
    // there is at most one row, the first failing action.
    std::vector<const wf::ActionItem*> listed;
    if (props.failures_only) {
      if (failing) listed.push_back(failing);
    } else {
      for (const auto& action : actions) listed.push_back(&action);
    }
    std::vector<ui::Element> rows;
    for (const wf::ActionItem* action : listed) {
      ActionRowProps rp;
      rp.action = *action;
      rp.max_ms = props.max_ms;
      rp.live = props.live;
      rp.workflow = props.workflow;
      rp.run_id = run.name;
      // Depth and label keep their defaults: these are the top-level rows, shown without indent
      // under the action's own name.
      if (auto it = props.action_errors.find(action->name); it != props.action_errors.end()) rp.console_error = it->second;
      rp.action_errors = props.action_errors;
      rp.management_base = props.management_base;
      rows.push_back(ui::component(ActionRow, std::move(rp)).key(action->name));
    }
    if (props.failures_only && !failing) {
      list = ui::div().cls("failures-only-empty")("No failed action in this run.");
    } else {
      list = ui::fragment(std::move(rows));
    }
  }

  return ui::div().cls("run-block")(std::move(header), std::move(summary), std::move(strip), std::move(list));
}

}  // namespace components::run_detail
