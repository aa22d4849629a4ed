/*
 * Draws one action of a run and loads on demand what its record lacks. ActionRow turns the record
 * and its own signals into elements. Its click handlers and one effect spawn tasks that ask the
 * services and write the answers back into those signals, which the render reads. Container rows
 * get their children from fetch_children and render ActionRow again for each child, one level
 * deeper.
 */
#include "components/run_detail/action_row.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "components/run_detail/sql_chips.h"
#include "platform/json/atomic_file.h"
#include "platform/rt/blocking.h"
#include "platform/text/unicode.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/script.h"
#include "platform/ui/spawn.h"
#include "platform/web/dialogs.h"
#include "services/action_io.h"
#include "services/workflow_scan.h"
#include "services/workflows.h"

namespace components::run_detail {

namespace {

namespace wf = services::workflows;
using services::action_io::DownloadKind;

// These are the types fetch_children can list, and the two must agree: a type added only here
// would get an expand button that brings no rows. The match is case-sensitive, and a missing type
// is not a container.
bool is_container(const std::optional<std::string>& type) {
  return type && (*type == "If" || *type == "Scope" || *type == "Until" || *type == "Foreach");
}

// Falls back to the compact form when pretty printing throws, so that failure alone does not leave
// the caller without text.
std::string pretty_or_compact(const Json& value) {
  try {
    return jsonio::pretty(value);
  } catch (...) {
    return jsonio::compact(value);
  }
}

web::FileFilter filter_for(DownloadKind kind) {
  switch (kind) {
    case DownloadKind::Csv: return {"CSV files", {"*.csv"}};
    case DownloadKind::Html: return {"HTML files", {"*.html"}};
    case DownloadKind::Json: return {"JSON files", {"*.json"}};
    // Text shares the return after the switch, which also gives the function a result for a value
    // outside the listed kinds.
    case DownloadKind::Txt: break;
  }
  return {"Text files", {"*.txt"}};
}

// The save flow: the detail, the download, the dialog, the write on the pool.
rt::Task<void> save_output(ui::Page page, std::string base, std::string workflow, std::string run,
                           wf::ActionItem action, ui::Signal<std::optional<std::string>> save_error) {
  auto detail = co_await wf::get_action_detail(base, workflow, run, action.name);
  if (!detail) co_return;
  const Json* format_value = jsonio::pointer(*detail, "/properties/inputs/format");
  std::optional<std::string> format;
  // A format that is not a string is treated like an absent one, and prepare_download gets an
  // empty optional.
  if (format_value && format_value->is_string()) format = format_value->get<std::string>();
  auto download = services::action_io::prepare_download(action.name, action.properties.type, format, *detail);
  if (!download) co_return;
  web::SaveFileOptions options;
  options.title = "Save action output";
  options.suggested_name = download->file_name;
  options.filters = {filter_for(download->kind)};
  auto chosen = co_await web::choose_save_file(web::window_of(page), std::move(options));
  if (!chosen) co_return;
  // The job owns its path and content instead of referring to this coroutine's locals. The content
  // is moved out of the download, so it must not be read again below.
  auto write = rt::blocking_result([path = *chosen, content = std::move(download->content)] {
    auto written = jsonio::write_file_atomic(path, content);
    return written ? std::optional<std::string>() : std::optional<std::string>(written.error());
  });
  auto written = co_await std::move(write);
  // Two layers can fail: the outer result tells whether the blocking job itself went through, the
  // inner optional holds the error of the write. Both are folded into one optional, where empty
  // means the file was written.
  const auto error = written ? std::move(*written) : std::optional<std::string>(written.error());
  // A successful save sets nullopt, which also removes the message of an earlier failed one.
  save_error.set(error ? std::optional<std::string>("⚠ Save failed: " + *error) : std::nullopt);
}

// The background fetch of a failed action without its own error.
rt::Task<void> fetch_error(std::string base, std::string workflow, std::string run, wf::ActionItem action,
                           ui::Signal<std::optional<std::string>> fetched_error,
                           ui::Signal<std::optional<std::string>> fetched_properties) {
  auto detail = co_await wf::get_action_detail(base, workflow, run, action.name);
  if (!detail) co_return;
  // The type from the record is filled in when the detail has none, because
  // extract_error_from_detail picks its explanation of a "NotSpecified" code by /properties/type.
  Json value = std::move(*detail);
  if (action.properties.type) {
    if (Json* props = jsonio::pointer(value, "/properties"); props && props->is_object() && !props->contains("type")) {
      (*props)["type"] = *action.properties.type;
    }
  }
  // At most one of the two signals is set: the error text if one can be extracted, otherwise the
  // formatted properties, which the row shows in a block of their own.
  if (auto error = extract_error_from_detail(value)) {
    fetched_error.set(std::move(error));
  } else if (value.is_object() && value.contains("properties")) {
    fetched_properties.set(pretty_or_compact(value["properties"]));
  }
}

}  // namespace

// Expects the status in lower case. The final statuses are tested before LIVE, so an action that
// has finished does not spin while its run goes on. A status such as "running" gives the spinning
// icon while live and the hourglass otherwise.
ActionIcon action_icon(std::string_view status, bool live) {
  if (status == "failed") return {"❌"};
  if (status == "skipped") return {"⏭"};
  if (status == "succeeded") return {"✅"};
  if (status == "timedout" || status == "cancelled") return {"⏳"};
  if (live) return {"⟳", true};
  return {"⏳"};
}

// For example 0 gives "0ms" when not in progress, 999 gives "999ms" and 1540 gives "1.5s". The
// buffer cannot overflow: the largest 64-bit count of milliseconds is a number of seconds with 16
// digits, followed by a point and one decimal.
std::string duration_text(std::int64_t ms, bool in_progress) {
  if (ms == 0 && in_progress) return "…";
  if (ms >= 1000) {
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, static_cast<double>(ms) / 1000.0, std::chars_format::fixed, 1);
    return std::string(buf, end.ptr) + "s";
  }
  return std::to_string(ms) + "ms";
}

// The divisor is raised to at least 1, so a MAX_MS of 0 does not divide by zero. The lower clamp
// keeps a sliver of the bar for 0 ms. As an example, 250 of 2000 is 12.5, which rounds to 13.
long bar_percent(std::int64_t ms, std::int64_t max_ms) {
  double pct = static_cast<double>(ms) / static_cast<double>(std::max<std::int64_t>(max_ms, 1)) * 100.0;
  pct = std::clamp(pct, 1.0, 100.0);
  return std::lround(pct);
}

rt::Task<std::vector<ChildAction>> fetch_children(std::string base, std::string workflow, std::string run,
                                                  std::string action, std::optional<std::string> type) {
  std::vector<ChildAction> out;
  // A missing type compares unequal to each of these names, so it falls through to the empty
  // result below.
  if (type == "If" || type == "Scope" || type == "Until") {
    auto listed = co_await wf::list_scoped_repetitions(base, workflow, run, action);
    if (listed) {
      for (auto& item : *listed) out.push_back({item, item.name});
    }
    co_return out;
  }
  if (type != "Foreach") co_return out;
  auto repetitions = co_await wf::list_repetitions(base, workflow, run, action);
  if (!repetitions) co_return out;
  // A single repetition needs no number, since its action names are not repeated by another one.
  const bool numbered = repetitions->size() >= 2;
  for (std::size_t i = 0; i < repetitions->size(); ++i) {
    auto listed = co_await wf::list_repetition_actions(base, workflow, run, action, (*repetitions)[i].name);
    // The index is the repetition's place in the list, so one whose request fails leaves a gap in
    // the labels: if the first of three fails, the rows start at "[1] ".
    if (!listed) continue;
    for (auto& item : *listed) {
      // The label has to be built before the next statement moves the item, because it reads the
      // item's name.
      std::string label = numbered ? "[" + std::to_string(i) + "] " + item.name : item.name;
      out.push_back({std::move(item), std::move(label)});
    }
  }
  co_return out;
}

ui::Element ActionRow(const ActionRowProps& props) {
  // All hook calls come before the first branch, so each render makes the same calls in the same
  // order. Keep new ones up here as well.
  auto expanded = ui::use_signal(false);
  auto children_loading = ui::use_signal(false);
  auto children = ui::use_signal(std::vector<ChildAction>{});
  auto detail_shown = ui::use_signal(false);
  auto detail_loading = ui::use_signal(false);
  auto detail_text = ui::use_signal(std::string());
  auto fetched_error = ui::use_signal(std::optional<std::string>());
  auto error_fetch_started = ui::use_signal(false);
  auto fetched_properties = ui::use_signal(std::optional<std::string>());
  auto save_error = ui::use_signal(std::optional<std::string>());

  const wf::ActionItem& action = props.action;
  const std::string status = text::to_lower(action.properties.status);
  std::optional<std::string> own_error;
  // The message is preferred, and the code stands in for it when there is none. Either one keeps
  // the effect below from asking for the detail.
  if (action.properties.error) own_error = action.properties.error->message ? action.properties.error->message
                                                                            : action.properties.error->code;

  // Once, after the first render, with the first render's condition (a row
  // that turns failed later fetches nothing). The flag is only peeked: a
  // re-run would cancel the fetch it started.
  ui::use_effect([props, status, own_error, error_fetch_started, fetched_error, fetched_properties] {
    if (error_fetch_started.peek()) return;
    if ((status != "failed" && status != "timedout") || own_error) return;
    // Set before the task is spawned, so another run of the effect finds the flag and starts no
    // second request.
    error_fetch_started.set(true);
    ui::spawn(fetch_error(props.management_base, props.workflow, props.run_id, props.action, fetched_error,
                          fetched_properties));
  });

  const bool container = is_container(action.properties.type);
  // An unknown duration counts as 0, which duration_text shows as "…" while the action is in
  // progress.
  const std::int64_t duration = wf::duration_ms(action.properties.startTime, action.properties.endTime).value_or(0);
  const ActionIcon icon = action_icon(status, props.live);
  // Each nesting level moves the row 18 pixels to the right, so depth 2 gives 36. The error,
  // properties and detail blocks use the same padding and line up with their row.
  const std::uint32_t indent = static_cast<std::uint32_t>(props.depth) * 18;
  const std::string pad = "padding-left:" + std::to_string(indent) + "px";
  // The record's own error comes first, then the console's, then the fetched text. A fetched error
  // is therefore visible only when the other two are absent.
  std::optional<std::string> error_text = own_error ? own_error : props.console_error;
  if (!error_text) error_text = fetched_error.get();

  ui::Element expand;
  if (container) {
    const char* glyph = children_loading.get() ? "…" : expanded.get() ? "▼" : "▶";
    expand = ui::button()
                 .cls("btn-icon action-expand")
                 .title(expanded.get() ? "Collapse" : "Expand child actions")
                 .on_click([props, expanded, children, children_loading] {
                   if (expanded.peek()) {
                     expanded.set(false);
                     return;
                   }
                   // Children stay in the signal after a collapse, so opening the row again needs
                   // no request. An empty list counts as not loaded: a container that gave no rows
                   // is asked again at the next expand.
                   if (!children.peek().empty()) {
                     expanded.set(true);
                     return;
                   }
                   children_loading.set(true);
                   ui::spawn([props, expanded, children, children_loading]() -> rt::Task<void> {
                     auto loaded = co_await fetch_children(props.management_base, props.workflow, props.run_id,
                                                           props.action.name, props.action.properties.type);
                     // The rows are stored before the row is marked expanded, so an expanded row
                     // already has its children to draw.
                     children.set(std::move(loaded));
                     children_loading.set(false);
                     expanded.set(true);
                   });
                 })(glyph);
  } else {
    expand = ui::span().cls("action-expand-placeholder");
  }

  const char* detail_glyph = detail_loading.get() ? "…" : detail_shown.get() ? "▲" : "⋯";
  ui::Element detail_button =
      ui::button()
          .cls("btn-icon action-detail-btn")
          .title(detail_shown.get() ? "Hide detail" : "Show input / output")
          .on_click([props, detail_shown, detail_loading, detail_text] {
            if (detail_shown.peek()) {
              detail_shown.set(false);
              return;
            }
            // Text that is already there is shown again without a request. Any non-empty text
            // counts as loaded, the error text included.
            if (!detail_text.peek().empty()) {
              detail_shown.set(true);
              return;
            }
            detail_loading.set(true);
            ui::spawn([props, detail_shown, detail_loading, detail_text]() -> rt::Task<void> {
              auto detail = co_await wf::get_action_detail(props.management_base, props.workflow, props.run_id,
                                                           props.action.name);
              // A failure is put into the same signal as ordinary text, so the detail block shows
              // it without a separate path.
              std::string shown = detail ? pretty_or_compact(*detail) : "Error fetching detail: " + detail.error();
              detail_text.set(std::move(shown));
              detail_loading.set(false);
              detail_shown.set(true);
            });
          })(detail_glyph);

  ui::Element save_button = ui::nothing();
  // A status of "skipped" or "notspecified" gets no save button. The comparison relies on the
  // status having been lowered above.
  if (status != "skipped" && status != "notspecified") {
    save_button = ui::button()
                      .cls("btn-icon action-detail-btn")
                      .title("Save this action's output to disk (auto-detects CSV / JSON / text)")
                      .on_click([props, save_error] {
                        ui::spawn(save_output(ui::use_page(), props.management_base, props.workflow, props.run_id,
                                              props.action, save_error));
                      })("💾");
  }

  // Fixed positions, nothing() where a part is absent.
  std::vector<ui::Element> parts;
  parts.push_back(ui::div()
                      .cls(icon.in_progress ? "action-row action-row-live" : "action-row")
                      .attr("style", pad)(
                          std::move(expand), ui::span().cls(icon.in_progress ? "action-icon spin" : "action-icon")(icon.icon),
                          ui::span().cls("action-name")(props.label.empty() ? action.name : props.label),
                          ui::span().cls("action-duration")(duration_text(duration, icon.in_progress)),
                          ui::div().cls("timing-bar-bg")(
                              ui::div()
                                  .attr("class", "timing-bar " + status)
                                  .style("width", std::to_string(bar_percent(duration, props.max_ms)) + "%")),
                          std::move(detail_button), std::move(save_button)));
  // The text under a skipped action is styled as a warning, under any other status as an error.
  parts.push_back(error_text ? ui::div().cls(status == "skipped" ? "action-warning" : "action-error").attr("style", pad)(
                                   *error_text)
                             : ui::nothing());
  const auto& save_failed = save_error.get();
  parts.push_back(save_failed ? ui::div().cls("action-error action-save-error").attr("style", pad)(*save_failed)
                              : ui::nothing());
  const auto& properties = fetched_properties.get();
  parts.push_back(properties ? ui::el("pre").cls("action-detail-pre").attr(
                                   "style", pad + "; font-size:11px; max-height:240px; overflow:auto;")(*properties)
                             : ui::nothing());
  ui::Element hint = ui::nothing();
  ui::Element detail = ui::nothing();
  if (detail_shown.get()) {
    const std::string& text = detail_text.get();
    // The signal holds only text, so the detail is parsed again to look for the SQL hint. The text
    // of a failed fetch is not JSON; parsing then fails and just the plain block is shown.
    if (auto parsed = jsonio::parse(text)) {
      if (auto missing = services::sql_hint::detect(*parsed)) {
        hint = ui::component(SqlMissingHint, SqlMissingHintProps{std::move(*missing), indent});
      }
    }
    detail = ui::el("pre").cls("action-detail-pre").attr("style", pad)(text);
  }
  parts.push_back(std::move(hint));
  parts.push_back(std::move(detail));
  std::vector<ui::Element> rows;
  if (expanded.get()) {
    const auto& kids = children.get();
    // Child bars are scaled to the longest sibling instead of the parent's maximum: siblings of
    // 200 and 800 ms get bars of 25 and 100 percent. Children without a duration do not affect the
    // scale.
    std::int64_t child_max = 1;
    for (const auto& child : kids) {
      if (auto d = wf::duration_ms(child.action.properties.startTime, child.action.properties.endTime)) {
        child_max = std::max(child_max, *d);
      }
    }
    for (const auto& child : kids) {
      ActionRowProps cp;
      cp.action = child.action;
      cp.max_ms = child_max;
      cp.live = props.live;
      cp.workflow = props.workflow;
      cp.run_id = props.run_id;
      // The sum is an int and is narrowed back to eight bits, so the depth, and with it the
      // indent, would start again at 0 after 255.
      cp.depth = static_cast<std::uint8_t>(props.depth + 1);
      // The lookup uses the action's name, not the label, because the map is keyed by the name
      // quoted in the console. Repetitions of the same action therefore share one console message.
      if (auto it = props.action_errors.find(child.action.name); it != props.action_errors.end()) {
        cp.console_error = it->second;
      }
      cp.action_errors = props.action_errors;
      cp.label = child.label;
      cp.management_base = props.management_base;
      // The label serves as the key because names repeat across the repetitions of a Foreach,
      // while "[0] Send" and "[1] Send" stay distinct.
      rows.push_back(ui::component(ActionRow, std::move(cp)).key(child.label));
    }
  }
  // The child rows go in as one fragment, so the list of parts has the same length however many
  // children there are.
  parts.push_back(ui::fragment(std::move(rows)));
  return ui::fragment(std::move(parts));
}

}  // namespace components::run_detail
