/*
 * Renders the pane as a function of its props plus the signals RunDetail creates at the top: the
 * tab signal picks one body, and the header and chip bar are placed above it. Source text flows
 * one way, from the source signal through pretty_source to the outline and to the page's
 * highlighter, whose reply lands in a signal that SourceBody shows. The header and the run blocks
 * share state through the same Cells, so "Failures only" and "Collapse all" in the header act on
 * blocks built later in the same render. Click handlers capture signals, callbacks and strings by
 * value, because they run after the render that made them has returned.
 */
#include "components/run_detail/run_detail.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "components/run_detail/error_extract.h"
#include "components/run_detail/parts.h"
#include "components/run_detail/run_block.h"
#include "components/run_detail/service_hint.h"
#include "components/run_detail/source_view.h"
#include "components/run_detail/sql_chips.h"
#include "components/tooltip.h"
#include "platform/rt/thread.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/script.h"
#include "platform/ui/spawn.h"
#include "services/workflow_scan.h"
#include "utils/utils.h"

namespace components::run_detail {

namespace {

using namespace std::chrono_literals;
using Kind = services::workflow_analysis::AnalysisTrigger::Kind;

// Common markup for chips that are just an arrow, a type and a name. The HTTP and Service Bus
// trigger chips are built by hand in chip_bar because they also hold the payload button.
ui::Element chip(const char* classes, const std::string& title, ui::Element direction, const char* type,
                 const std::string& name) {
  return ui::span().cls(classes).title(title)(std::move(direction), ui::span().cls("wf-type")(type),
                                               ui::span().cls("wf-name")(name));
}

// ▼ marks what the workflow is triggered by or reads, ▲ what it sends to, writes or calls.
ui::Element dir_in() { return ui::span().cls("wf-dir wf-dir-in")("▼"); }
ui::Element dir_out() { return ui::span().cls("wf-dir wf-dir-out")("▲"); }

// Handles to the pane's view state, passed by reference to the helpers during a render. The struct
// itself is a local of RunDetail, so a handler must capture the single signal it needs and not a
// reference to Cells.
struct Cells {
  // Names of the folded runs. A name may stay here after its run has left the list; header() looks
  // up only the listed runs, so leftovers do no harm.
  ui::Signal<std::set<std::string>> collapsed_runs;
  // Held by the pane and not by a block, because the blocks exist only while the Run tab is shown.
  ui::Signal<std::map<std::string, std::vector<std::string>>> storage_snapshots;
  ui::Signal<bool> failures_only;
  ui::Signal<bool> payload_open;
  // The two copied flags and editor_opening are handed to flash() with a duration; while one is
  // true its button shows the changed label.
  ui::Signal<bool> payload_copied;
  ui::Signal<bool> source_copied;
  ui::Signal<bool> editor_opening;
};

// Reads the signals with get(), so the labels follow the state. The handlers then write the
// opposite of what the button showed when it was drawn.
ui::Element header(const RunDetailProps& props, const Cells& c) {
  const std::string& tab = props.detail_tab.get();
  std::vector<ui::Element> tabs;
  // Only the first pair spells out its type, and the others take it from there. The first string
  // is what goes into detail_tab and what RunDetail compares against, so renaming one means
  // changing those comparisons too; the second is just the label.
  for (auto [value, label] : {std::pair{"Source", "⟨/⟩ Source"}, {"Run", "▶ Run"}, {"Logs", "📜 Logs"}}) {
    tabs.push_back(ui::button()
                       .cls(tab == value ? "detail-tab active" : "detail-tab")
                       .on_click([cell = props.detail_tab, v = std::string(value)] { cell.set(v); })(label));
  }
  // The failures and collapse buttons affect run blocks only, so they are disabled on the other
  // tabs.
  const bool on_run_tab = tab == "Run";
  const bool failures = c.failures_only.get();
  const auto& collapsed = c.collapsed_runs.get();
  // Starts as false for an empty list, otherwise the button would offer "Expand all" with nothing
  // to expand. With runs a and b and only a folded, this ends false and a click folds both; with
  // both folded it ends true and a click unfolds them.
  bool all_collapsed = !props.runs.empty();
  for (const auto& run : props.runs) all_collapsed = all_collapsed && collapsed.contains(run.name);
  std::vector<std::string> names;
  for (const auto& run : props.runs) names.push_back(run.name);

  std::vector<ui::Element> right;
  right.push_back(tooltip("Trigger workflow",
                          ui::button().cls("btn btn-run btn-small").disabled(!props.workflow || props.live).on_click(
                              [cb = props.on_run] { cb(); })("▶ Trigger"),
                          "bottom"));
  // Live mode disables Trigger and Refresh, while Flush below stays available.
  right.push_back(tooltip("Refresh run history",
                          ui::button().cls("btn btn-run btn-small").disabled(props.live).on_click(
                              [cb = props.on_refresh] { cb(); })("⟳ Refresh"),
                          "bottom"));
  right.push_back(tooltip("Flush history — hides all existing runs. Only runs triggered after this point will appear.",
                          ui::button().cls("btn btn-small btn-clear").on_click([cb = props.on_clear_runs] { cb(); })(
                              "⊘ Flush"),
                          "bottom"));
  right.push_back(tooltip(failures ? "Showing only the first failed action per run — click to show every action."
                                   : "Hide downstream-skipped noise: show only the first failed action per run.",
                          ui::button()
                              .cls(failures ? "btn btn-small btn-toggle on" : "btn btn-small btn-toggle")
                              .disabled(!on_run_tab)
                              .on_click([cell = c.failures_only, failures] { cell.set(!failures); })(
                                  failures ? "● Failures only" : "○ Failures only"),
                          "bottom"));
  right.push_back(tooltip(all_collapsed ? "Expand all run blocks" : "Collapse all run blocks",
                          ui::button()
                              .cls("btn btn-run btn-small")
                              .disabled(props.runs.empty() || !on_run_tab)
                              .on_click([cell = c.collapsed_runs, all_collapsed, names] {
                                // Edits the current set and not the one seen at render. Inserting
                                // a name that is already folded changes nothing, and clear() also
                                // drops names of runs no longer listed.
                                cell.update([&](std::set<std::string>& set) {
                                  if (all_collapsed) {
                                    set.clear();
                                  } else {
                                    set.insert(names.begin(), names.end());
                                  }
                                });
                              })(all_collapsed ? "⊞ Expand all" : "⊟ Collapse all"),
                          "bottom"));
  right.push_back(props.live ? ui::span().cls("live-badge")("● LIVE") : ui::nothing());
  return ui::div().id("detail-header")(
      ui::div().cls("detail-header-left")(ui::h2()(props.workflow.value_or("Select a workflow")),
                                          ui::div().cls("detail-tabs")(std::move(tabs))),
      ui::div().cls("detail-header-right")(std::move(right)));
}

// Builds the trigger chip first, then the payload popover, then one chip per entry of the analysis
// lists. An HTTP or timer trigger alone does not earn a bar: a Recurrence workflow with empty
// lists gets none, but with one HTTP host it gets both the Timer chip and the host's chip.
ui::Element chip_bar(const RunDetailProps& props, const Cells& c) {
  const auto& a = props.analysis;
  const Kind kind = a.trigger.kind;
  const bool any_list = !a.sb_in.empty() || !a.sb_out.empty() || !a.blob_in.empty() || !a.blob_out.empty() ||
                        !a.http_hosts.empty() || !a.maps.empty() || !a.sql_sprocs.empty();
  if (!props.workflow || !(kind == Kind::ServiceBus || kind == Kind::Blob || any_list)) return ui::nothing();

  // Both an empty string and an exact "{}" count as having no sample, and then payload_btn yields
  // nothing.
  const bool payload_button = !props.suggested_payload.empty() && props.suggested_payload != "{}";
  // Captures by reference, which works because it is called only inside the switch below. The
  // click handler it creates outlives this call and therefore copies the signal; it reads the
  // value at click time, so it toggles the current state.
  auto payload_btn = [&](const char* title) {
    if (!payload_button) return ui::nothing();
    return ui::button().cls("wf-chip-payload-btn").title(title).on_click([cell = c.payload_open] {
      cell.set(!cell.peek());
    })("📋");
  };
  ui::Element trigger;
  switch (kind) {
    case Kind::Http:
      trigger = ui::span().cls("wf-chip wf-chip-http").title("HTTP trigger")(
          dir_in(), ui::span().cls("wf-type")("HTTP"), payload_btn("Show sample payload"));
      break;
    case Kind::ServiceBus:
      trigger = ui::span().cls("wf-chip wf-chip-sb").title("Service Bus trigger: reads from " + a.trigger.text)(
          dir_in(), ui::span().cls("wf-type")("SB"), ui::span().cls("wf-name")(a.trigger.text),
          payload_btn("Show sample message body"));
      break;
    case Kind::Blob:
      trigger = chip("wf-chip wf-chip-blob", "Blob trigger: listens on " + a.trigger.text, dir_in(), "Blob", a.trigger.text);
      break;
    case Kind::Recurrence:
      trigger = chip("wf-chip wf-chip-timer", "Scheduled trigger", dir_in(), "Timer", a.trigger.text);
      break;
    case Kind::Other:
      // An empty span stands in for a trigger of another kind; the bar is then there only for the
      // lists.
      trigger = ui::span();
      break;
  }

  ui::Element popover = ui::nothing();
  if (c.payload_open.get()) {
    popover = ui::div().cls("wf-payload-popover")(
        ui::div().cls("wf-payload-popover-header")(
            ui::span()("Sample payload"),
            ui::div().attr("style", "display:flex;gap:6px;align-items:center")(
                ui::button().cls("wf-payload-copy-btn").on_click([copied = c.payload_copied, text = props.suggested_payload] {
                  // The text was captured when the popover was drawn, so what is copied is what is
                  // shown.
                  copy_in_page(text);
                  flash(copied, 2000ms);
                })(c.payload_copied.get() ? "✅ Copied" : "📋 Copy"),
                ui::button().cls("btn-icon").on_click([cell = c.payload_open] { cell.set(false); })("×"))),
        ui::el("pre").cls("wf-payload-code")(props.suggested_payload));
  }

  std::vector<ui::Element> chips;
  for (const auto& q : a.sb_in) {
    // The triggering queue already has its chip. With a trigger on "orders" and sb_in holding
    // "orders" and "audit", only "audit" is added here. Outputs are not filtered, so a workflow
    // that also sends to "orders" shows it again with ▲.
    if (kind == Kind::ServiceBus && q == a.trigger.text) continue;
    chips.push_back(chip("wf-chip wf-chip-sb", "Reads from queue: " + q, dir_in(), "SB", q));
  }
  for (const auto& q : a.sb_out) chips.push_back(chip("wf-chip wf-chip-sb", "Sends to queue: " + q, dir_out(), "SB", q));
  for (const auto& b : a.blob_in) {
    // The same rule for the container that triggers the workflow.
    if (kind == Kind::Blob && b == a.trigger.text) continue;
    chips.push_back(chip("wf-chip wf-chip-blob", "Reads from container: " + b, dir_in(), "Blob", b));
  }
  for (const auto& b : a.blob_out) {
    chips.push_back(chip("wf-chip wf-chip-blob", "Writes to container: " + b, dir_out(), "Blob", b));
  }
  for (const auto& h : a.http_hosts) chips.push_back(chip("wf-chip wf-chip-http", "Calls: " + h, dir_out(), "HTTP", h));
  for (const auto& m : a.maps) {
    chips.push_back(ui::span().cls("wf-chip wf-chip-liquid").title("Liquid transform: " + m)(
        ui::span().cls("wf-type")("🔄"), ui::span().cls("wf-name")(m)));
  }
  const auto& exists = props.sproc_exists.get();
  for (const auto& sp : a.sql_sprocs) {
    // Three states: exists, does not exist, not known. A procedure absent from the map and one
    // stored with an empty value both arrive at the chip as not known.
    std::optional<bool> known;
    if (auto it = exists.find(sp.name); it != exists.end()) known = it->second;
    chips.push_back(ui::component(SqlSprocChip, SqlSprocChipProps{sp.name, sp.params, known}));
  }
  return ui::div().cls("wf-analysis-bar")(std::move(trigger), std::move(popover), std::move(chips));
}

// Shared by the Source and Logs tabs when no workflow is selected; the tab name only chooses the
// wording.
ui::Element hint(const RunDetailProps& props, std::string_view tab) {
  return ui::div().cls("empty-state")(render_service_hint(props.azurite_state, props.func_state, props.on_start_azurite,
                                                          props.on_start_func, props.services_ready,
                                                          props.workflow_count, tab, props.listing));
}

// Without a workflow the hint replaces everything. Otherwise an optional health card sits above
// the log lines; a health_error being present is itself the sign of an unhealthy workflow, and no
// card is drawn for a healthy one.
ui::Element logs_body(const RunDetailProps& props) {
  if (!props.workflow) return ui::div().id("status-view")(hint(props, "logs"));
  ui::Element card = ui::nothing();
  if (props.health_error) {
    card = ui::div().cls("status-container")(
        ui::h3()("Workflow Status"),
        ui::div().cls("status-card unhealthy")(
            ui::span().cls("status-icon")("🔴"),
            ui::div().cls("status-info")(ui::span().cls("status-label")("Unhealthy"),
                                         ui::p().cls("status-message")(*props.health_error))));
  }
  std::vector<ui::Element> lines;
  for (const auto& line : props.log_lines) {
    // Keyed by the line's sequence number and not its position, so a row keeps its identity when
    // lines are added or dropped around it. This needs seq to be unique within log_lines.
    lines.push_back(ui::div().key(std::to_string(line.seq)).cls("log-line")(
        ui::span().cls("log-time")(line.time), ui::span().cls(services::log_level_class(line.level))(line.msg)));
  }
  ui::Element scroll = lines.empty() ? ui::div().cls("empty-state")("No related logs found in current session.")
                                     : ui::div().cls("status-logs-scroll")(std::move(lines));
  return ui::div().id("status-view")(std::move(card), ui::div().cls("status-logs-full")(std::move(scroll)));
}

}  // namespace

// RunDetail passes the result to every run block as max_ms, so all blocks measure against one
// scale. Actions without a computable duration are skipped: 250, none and 900 give 900. Starting
// from 1 keeps the result positive for an empty list or when all durations are zero.
std::int64_t max_duration_ms(const std::vector<services::workflows::ActionItem>& actions) {
  std::int64_t most = 1;
  for (const auto& action : actions) {
    if (auto d = services::workflows::duration_ms(action.properties.startTime, action.properties.endTime)) {
      most = std::max(most, *d);
    }
  }
  return most;
}

// Every use_ call stands before the tab branches, so each render makes the same calls in the same
// order and the state survives a tab switch. Keep new hooks up here and out of the branches.
ui::Element RunDetail(const RunDetailProps& props) {
  Cells c{
      .collapsed_runs = ui::use_signal(std::set<std::string>{}),
      .storage_snapshots = ui::use_signal(std::map<std::string, std::vector<std::string>>{}),
      .failures_only = ui::use_signal(false),
      .payload_open = ui::use_signal(false),
      .payload_copied = ui::use_signal(false),
      .source_copied = ui::use_signal(false),
      .editor_opening = ui::use_signal(false),
  };
  auto pretty = ui::use_memo([source = props.source] { return pretty_source(source.get()); });
  // Built from the pretty text and not the raw source, because its line numbers must match the
  // text in the pre that the scroll scripts measure.
  auto outline = ui::use_memo([pretty] { return services::workflow_outline::build_outline(pretty.get()); });
  // These three live here and not in SourceBody, which is unmounted on the other tabs; the
  // highlighted text and the folded sections are therefore still there on return. The sections are
  // identified by their index in the outline.
  auto highlighted_html = ui::use_signal(std::string());
  auto active_section = ui::use_signal(std::size_t{0});
  auto collapsed_sections = ui::use_signal(std::set<std::size_t>{});

  // Highlighting in the page, once per pretty text; a newer text cancels the
  // older reply with the effect's previous run.
  ui::use_effect([pretty, highlighted_html] {
    const std::string text = pretty.get();
    if (text.empty()) {
      // With no text there is nothing to send to the page, and the HTML of the previous workflow
      // must not stay on screen.
      highlighted_html.set("");
      return;
    }
    ui::spawn([page = ui::use_page(), text, highlighted_html]() -> rt::Task<void> {
      auto reply = co_await page.eval(std::string(kHighlightScript), highlight_data(text));
      // Without a reply the HTML already shown is left as it is.
      if (!reply) co_return;
      // The script replies with a string, which is stored as is; any other JSON value is turned
      // into compact text instead.
      highlighted_html.set(reply->is_string() ? reply->get<std::string>() : jsonio::compact(*reply));
    });
  });

  const std::string& tab = props.detail_tab.get();
  ui::Element body;
  if (tab == "Run") {
    // The scale and the error map are worked out once per render and given to all blocks, not
    // recomputed for each run.
    const std::int64_t max_ms = max_duration_ms(props.actions);
    const ActionErrorMap errors = build_action_error_map(props.log_lines);
    const bool failures = c.failures_only.get();
    std::vector<ui::Element> blocks;
    // An empty list has two meanings: the listing failed, or there really are no runs. The flag
    // matters only for an empty list; if the props hold runs, they are shown as usual.
    if (props.runs.empty() && props.runs_unreachable) {
      blocks.push_back(ui::div().cls("empty-state")(
          "The Functions host is not answering, so no runs can be listed. Click func start in the toolbar to start "
          "it, then click ⟳ Refresh."));
    } else if (props.runs.empty()) {
      blocks.push_back(ui::div().cls("empty-state")("No runs yet. Click ▶ to trigger the workflow."));
    }
    for (const auto& run : props.runs) {
      // The props are filled by position, so the order here must follow the field order of
      // RunBlockProps. Every block gets the same actions along with actions_run, by which it can
      // tell whether they are its own. The key by run name keeps a block tied to its run when a
      // new run shifts the list.
      blocks.push_back(ui::component(RunBlock, RunBlockProps{run, props.actions, props.actions_run, max_ms, props.live,
                                                             props.workflow.value_or(""), props.on_select_run,
                                                             c.collapsed_runs, props.azurite_lines, c.storage_snapshots,
                                                             failures, errors, props.management_base})
                           .key(run.name));
    }
    body = ui::div().id("runs")(std::move(blocks));
  } else if (tab == "Logs") {
    body = logs_body(props);
  } else if (!props.workflow) {
    body = ui::div().id("source-view")(hint(props, "source"));
  } else {
    const bool copied = c.source_copied.get();
    const bool opening = c.editor_opening.get();
    ui::Element editor = ui::nothing();
    // The button exists only when the path of the definition is known.
    if (props.source_path) {
      editor = ui::button()
                   .cls("source-copy-btn")
                   .title("Open in editor")
                   .disabled(opening)
                   .on_click([path = *props.source_path, cell = c.editor_opening] {
                     // The flag is set off first so the button is disabled at once. Opening the
                     // editor then happens on its own thread, keeping the UI thread free; that
                     // thread gets a copy of the path and touches no signal.
                     flash(cell, 1500ms);
                     rt::start_thread([path] { utils::open_in_editor(path); });
                   })(opening ? "⏳" : "✎");
    }
    body = ui::div().id("source-view")(ui::div().cls("source-wrap")(
        copied ? ui::div()
                     .attr("style",
                           "position:absolute; top:8px; left:50%; transform:translateX(-50%); background:#238636; "
                           "color:#fff; padding:4px 14px; border-radius:6px; font-size:12px; font-weight:600; "
                           "pointer-events:none; z-index:20; box-shadow:0 2px 8px rgba(0,0,0,0.3);")("✅ Copied!")
               : ui::nothing(),
        ui::div().cls("source-toolbar")(
            ui::button()
                .cls("source-copy-btn")
                .title("Copy to clipboard")
                .disabled(copied)
                .on_click([source = props.source, cell = c.source_copied] {
                  // The text as on disk, not the pretty one shown.
                  utils::copy_to_clipboard(source.peek());
                  // One flag drives the disabled button, its tick and the badge over the source,
                  // so the three appear and vanish together.
                  flash(cell, 2000ms);
                })(copied ? "✅" : "📋"),
            std::move(editor)),
        ui::div().cls("source-body")(ui::component(
            SourceBody, SourceBodyProps{outline, highlighted_html, active_section, collapsed_sections}))));
  }

  return ui::div().id("detail")(header(props, c), chip_bar(props, c), std::move(body));
}

}  // namespace components::run_detail
