// One scenario card: header with toggle, badge and buttons, the rename form,
// the description and the lines of the scenario's last run.
#include <utility>

#include "components/tests_panel/tests_panel_parts.h"
#include "platform/rt/blocking.h"
#include "platform/text/unicode.h"
#include "platform/ui/spawn.h"
#include "utils/utils.h"

namespace components::tests_panel::detail {

namespace fs = std::filesystem;
using scenario::StepOutcome;

namespace {

// The same test save_rename applies to the name, used here to disable the rename form's Save
// button.
bool blank(std::string_view s) { return text::trim_white_space(s).empty(); }

// erase returns how many names it removed: 1 means the name was there and is now gone, 0 means it
// was absent and is inserted. Used on the set of collapsed cards, so a scenario not yet in the set
// is drawn expanded.
void toggle_in(const ui::Signal<std::set<std::string>>& set, const std::string& name) {
  set.update([&](std::set<std::string>& names) {
    if (!names.erase(name)) names.insert(name);
  });
}

// A blank name returns before anything changes, which leaves the form open. Otherwise the form
// closes at once, before the file work is done, and a failure shows up only in the status line.
void save_rename(const TestsCells& c, const fs::path& project, const scenario::Scenario& s) {
  const std::string name(text::trim_white_space(c.name_input.peek()));
  if (name.empty()) return;
  c.renaming.set(std::nullopt);
  // The job holds its own copies of the scenario and the name, because it runs on the pool after
  // this function has returned and its reference parameters may be gone.
  change_then_reload(c, project, [s, name]() -> Status {
    auto renamed = scenario::rename(s, name);
    if (!renamed.ok()) return {"Rename failed: " + renamed.error(), true};
    return {"Renamed to " + renamed->source_path.string(), false};
  });
}

// The copy goes to the project's scenarios folder, whichever folder the original was read from.
// The reload that follows the change brings the new card into the list.
void duplicate(const TestsCells& c, const fs::path& project, const scenario::Scenario& s) {
  change_then_reload(c, project, [s, project]() -> Status {
    auto copy = scenario::duplicate(s, scenario::scenarios_dir(project));
    if (!copy.ok()) return {"Duplicate failed: " + copy.error(), true};
    return {"Duplicated to " + copy->source_path.string(), false};
  });
}

// The confirmation is withdrawn first, so the card shows the plain Delete button again while the
// file is being removed, and also if the removal fails.
void confirm_delete(const TestsCells& c, const fs::path& project, const scenario::Scenario& s) {
  c.confirm_delete.set(std::nullopt);
  change_then_reload(c, project, [s]() -> Status {
    auto removed = scenario::delete_scenario(s);
    if (!removed.ok()) return {"Delete failed: " + removed.error(), true};
    return {"Deleted " + s.source_path.string(), false};
  });
}

void open_file(const fs::path& path) {
  // The path is converted to UTF-8 text before the coroutine starts, and the pool job takes its
  // own copy of that text.
  ui::spawn([path = text::lossy_utf8(path.string())]() -> rt::Task<void> {
    auto job = rt::blocking_result([path] { utils::open_in_editor(path); });
    // Nothing is reported, as for every editor start.
    (void)co_await std::move(job);
  });
}

// The first press only stores the scenario's name. The cell holds a single name, so asking on
// another card takes the question away from this one.
ui::Element delete_control(const TestsCells& c, const PanelEnv& env, const scenario::Scenario& s, bool confirming) {
  if (!confirming) {
    return ui::button()
        .cls("btn btn-small")
        .title("Delete this scenario")
        .on_click([c, name = s.name] { c.confirm_delete.set(name); })("Delete");
  }
  return ui::fragment({ui::button()
                           .cls("btn btn-small btn-danger")
                           .title("Confirm — delete the scenario file")
                           .on_click([c, project = env.project, s] { confirm_delete(c, project, s); })("⚠ Confirm"),
                       ui::button().cls("btn btn-small").on_click([c] { c.confirm_delete.set(std::nullopt); })("✕")});
}

}  // namespace

// Draws one result line. The class and icon start out as those of a passed step, and the switch
// changes them for the other outcomes.
ui::Element step_line(const scenario::StepResult& line) {
  const char* cls = "scenario-step ok";
  const char* icon = "✅";
  switch (line.outcome) {
    case StepOutcome::Passed:
      break;
    case StepOutcome::Failed:
      cls = "scenario-step fail";
      icon = "❌";
      break;
    case StepOutcome::Skipped:
      cls = "scenario-step skipped";
      icon = "⊘";
      break;
  }
  ui::Element time = ui::nothing();
  // A skipped step shows no time; the others show their milliseconds, such as "120ms".
  if (line.outcome != StepOutcome::Skipped) {
    time = ui::span().cls("scenario-step-time")(std::to_string(line.elapsed_ms) + "ms");
  }
  // The index counts from 0 and the display from 1, so index 0 reads "1".
  return ui::div().cls(cls)(ui::span().cls("scenario-step-num")(std::to_string(line.index + 1)),
                            ui::span().cls("scenario-step-icon")(icon),
                            ui::span().cls("scenario-step-label")(line.label),
                            ui::span().cls("scenario-step-detail")(line.detail), std::move(time));
}

// The order of the tests sets the priority: a run under way hides the results of the last one, and
// no results at all reads as not run. "Passed" needs every line to be neither failed nor skipped.
// Of five lines with one failed and two skipped, the badge counts only the failed one: "1 failed".
ui::Element summary_badge(bool this_one_runs, const std::vector<scenario::StepResult>& lines) {
  if (this_one_runs) return ui::span().cls("scenario-badge running")("running…");
  if (lines.empty()) return ui::span().cls("scenario-badge idle")("not run");
  std::size_t failed = 0;
  std::size_t skipped = 0;
  for (const auto& line : lines) {
    if (line.outcome == StepOutcome::Failed) ++failed;
    if (line.outcome == StepOutcome::Skipped) ++skipped;
  }
  if (failed == 0 && skipped == 0) return ui::span().cls("scenario-badge ok")("✅ passed");
  return ui::span().cls("scenario-badge fail")("❌ " + std::to_string(failed) + " failed");
}

// Builds one card from the shared cells. The last results, the collapsed state, the open rename
// form and the pending deletion are all looked up by the scenario's name, so a card keeps no state
// of its own between renders.
ui::Element scenario_row(const TestsCells& c, const PanelEnv& env, const scenario::Scenario& s,
                         const std::optional<std::string>& running) {
  // RUNNING is empty when nothing runs, and an empty optional equals no name. With "A" running,
  // this is true on A's card and false on the others, yet the Run button is disabled on all of
  // them.
  const bool this_one_runs = running == s.name;
  std::vector<scenario::StepResult> lines;
  if (auto found = c.results.get().find(s.name); found != c.results.get().end()) lines = found->second;
  const bool collapsed = c.collapsed.get().contains(s.name);
  const bool renaming = c.renaming.get() == s.name;
  const bool confirming = c.confirm_delete.get() == s.name;

  auto toggle = ui::span()
                    .cls("scenario-toggle")
                    .title(collapsed ? "Expand this scenario" : "Collapse this scenario")
                    .on_click([c, name = s.name] { toggle_in(c.collapsed, name); })(
                        ui::span().cls("scenario-chevron")(collapsed ? "▸" : "▾"),
                        ui::span().cls("scenario-name")(s.name),
                        ui::span().cls("scenario-count")(std::to_string(s.steps.size()) + " step(s)"));
  auto buttons = ui::div().attr("style", "display:flex;gap:6px;margin-left:auto")(
      ui::button()
          .cls("btn btn-small")
          .title("Rename this scenario")
          .on_click([c, name = s.name] {
            // The name cell also serves the recording's create form and review, so it is filled
            // with this scenario's name before the form opens; otherwise the form would start with
            // whatever was typed there.
            c.name_input.set(name);
            c.renaming.set(name);
          })("Rename"),
      ui::button()
          .cls("btn btn-small")
          .title("Copy this scenario to a new file")
          .on_click([c, project = env.project, s] { duplicate(c, project, s); })("Duplicate"),
      ui::button()
          .cls("btn btn-small")
          .title("Open the scenario JSON in your editor")
          .on_click([path = s.source_path] { open_file(path); })("Edit"),
      delete_control(c, env, s, confirming),
      ui::button()
          .cls("btn btn-run btn-small")
          .disabled(running.has_value())
          .title(!running || this_one_runs ? "Run every step in order" : "Another scenario is running")
          .on_click([c, env, s] { start_run_one(c, env, s); })(this_one_runs ? "Running…" : "▶ Run"));

  std::vector<ui::Element> parts;
  parts.push_back(ui::div().cls("scenario-header")(std::move(toggle), summary_badge(this_one_runs, lines),
                                                   std::move(buttons)));
  // The rename form is drawn on a collapsed card too, since its button stays in the header; the
  // description and result lines below are left out there.
  if (renaming) {
    parts.push_back(ui::div().cls("db-create-row")(
        ui::input()
            .cls("db-field-input")
            .attr("style", "flex:1")
            .value(c.name_input.get())
            .on_input([c](const ui::Event& e) { c.name_input.set(e.value); }),
        ui::button()
            .cls("btn btn-run btn-small")
            .disabled(blank(c.name_input.get()))
            .on_click([c, project = env.project, s] { save_rename(c, project, s); })("Save"),
        ui::button().cls("btn btn-small").on_click([c] { c.renaming.set(std::nullopt); })("Cancel")));
  }
  if (!collapsed && !s.description.empty()) parts.push_back(ui::div().cls("scenario-desc")(s.description));
  if (!collapsed && !lines.empty()) {
    std::vector<ui::Element> rows;
    rows.reserve(lines.size());
    for (const auto& line : lines) rows.push_back(step_line(line));
    parts.push_back(ui::div().cls("scenario-steps")(std::move(rows)));
  }
  // The key is the file path rather than the name, so it stays tied to the file when two scenarios
  // carry the same name.
  return ui::div()
      .key(text::lossy_utf8(s.source_path.string()))
      .cls(collapsed ? "scenario-card collapsed" : "scenario-card")(std::move(parts));
}

}  // namespace components::tests_panel::detail
