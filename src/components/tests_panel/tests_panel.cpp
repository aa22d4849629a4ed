/*
 * Renders the Tests view from a set of cells created in TestsPanel and copied into the handlers,
 * so a click and a later render see the same state. Each render reads the cells, builds a fresh
 * environment with its run context, and hands both down through the header, the groups and the
 * scenario rows. Handlers give nothing back to the render: they set cells or start a reload or a
 * run, and the cells those change decide what the next render shows. The first loads start from an
 * effect, so the list begins empty.
 */
#include "components/tests_panel/tests_panel.h"

#include <memory>
#include <utility>

#include "components/tests_panel/tests_panel_parts.h"
#include "platform/ui/hooks.h"
#include "platform/ui/owner.h"
#include "platform/ui/spawn.h"

namespace components::tests_panel {

namespace fs = std::filesystem;
using namespace detail;

namespace {

// One group of the list: its label (none for the scenarios directly in the
// scenarios folder) and its scenarios in list order.
struct ScenarioGroup {
  // Stays nullopt for unlabelled scenarios; group_block then draws no header, so that group cannot
  // be folded or run on its own.
  std::optional<std::string> label;
  std::vector<scenario::Scenario> scenarios;
};

// Consecutive scenarios with the same label form one group; discover's order
// puts every label's scenarios together and the unlabelled ones first.
std::vector<ScenarioGroup> group_scenarios(const fs::path& project, const std::vector<scenario::Scenario>& list) {
  // One pass that only looks at the last group: labels none, a, a, b give three groups of 1, 2 and
  // 1. A label that came back later in the list would open a second group with the same key and
  // fold state, so the input order matters.
  std::vector<ScenarioGroup> groups;
  for (const auto& s : list) {
    auto label = scenario::group_of(project, s);
    // The empty test must come first, since back() on an empty vector is undefined. It also opens
    // the group for a leading unlabelled scenario.
    if (groups.empty() || groups.back().label != label) groups.push_back(ScenarioGroup{std::move(label), {}});
    groups.back().scenarios.push_back(s);
  }
  return groups;
}

constexpr char kBusyTitle[] = "A scenario is already running";

// While a recording runs or its steps await review, Create and Run all are left out; Reload and
// Flush stay in either case.
ui::Element header(const TestsCells& c, const PanelEnv& env, bool idle_or_creating) {
  const bool busy = c.running.get().has_value();
  std::vector<ui::Element> buttons;
  if (idle_or_creating) {
    buttons.push_back(ui::button()
                          .cls("btn btn-small btn-run")
                          .title("Record a scenario: every action you take in the app is captured as a step")
                          .on_click([c] {
                            // The rename and review fields use this same text, so it is cleared
                            // before the form opens, or their leftover would appear as the new
                            // name.
                            c.name_input.set("");
                            c.creating.set(true);
                          })("● Create scenario"));
    buttons.push_back(ui::button()
                          .cls("btn btn-small btn-run")
                          .disabled(busy || c.scenarios.get().empty())
                          .title(busy ? kBusyTitle
                                      : "Run every scenario in order — scenarios share the local emulators, so they "
                                        "run one at a time, not in parallel")
                          .on_click([c, env] { start_run_many(c, env, "Run all", c.scenarios.peek()); })(
                              "▶▶ Run all"));
  }
  buttons.push_back(
      ui::button()
          .cls("btn btn-small")
          .title("Re-read .vek-runner/scenarios from disk — picks up files added, edited, or removed outside the app")
          .on_click([c, project = env.project] { reload(c, project); })("↻ Reload"));
  buttons.push_back(ui::button()
                        .cls("btn btn-small")
                        .title("Clear every scenario's last-run results from this view (does not touch the scenario "
                               "files themselves)")
                        .on_click([c] {
                          // Only results and the status line are cleared; both fold sets and a run
                          // in progress are left as they are.
                          c.results.set({});
                          c.status.set(std::nullopt);
                        })("🧹 Flush results"));
  return ui::div().cls("settings-header")(
      ui::h2()("🧪 Tests"),
      ui::div().attr("style", "display:flex;gap:8px;align-items:center;margin-left:auto")(std::move(buttons)));
}

// Merges into the existing folds instead of replacing them. With A passed, B failed and {B, C}
// folded, the set becomes {A, C}: C has no results, so its state is kept.
void collapse_passed(const TestsCells& c) {
  const Results results = c.results.peek();
  c.collapsed.update([&](std::set<std::string>& folded) {
    for (const auto& [name, lines] : results) {
      bool failed = false;
      // One Failed line is enough. Any other outcome counts as passed here, and so does a result
      // without lines.
      for (const auto& line : lines) failed = failed || line.outcome == scenario::StepOutcome::Failed;
      if (failed) {
        folded.erase(name);
      } else {
        folded.insert(name);
      }
    }
  });
}

ui::Element group_block(const TestsCells& c, const PanelEnv& env, const ScenarioGroup& group,
                        const std::optional<std::string>& running) {
  std::vector<ui::Element> parts;
  const bool folded = group.label && c.collapsed_groups.get().contains(*group.label);
  if (group.label) {
    // Copied because the handlers outlive the group, which belongs to a temporary vector in
    // scenario_list's loop.
    const std::string label = *group.label;
    parts.push_back(ui::div().cls("scenario-group-header")(
        ui::span()
            .cls("scenario-group-toggle")
            .title(folded ? "Expand" : "Collapse")
            .on_click([c, label] {
              c.collapsed_groups.update([&](std::set<std::string>& set) {
                // erase returns how many entries it removed; zero means the group was open, so it
                // is folded now.
                if (!set.erase(label)) set.insert(label);
              });
            })(ui::span().cls("scenario-group-chevron")(folded ? "▸" : "▾"),
               ui::span().cls("scenario-group-name")("📁 " + label),
               ui::span().cls("scenario-count")(std::to_string(group.scenarios.size()) + " scenario(s)")),
        ui::button()
            .cls("btn btn-small btn-run")
            .disabled(running.has_value())
            .title(running ? kBusyTitle : "Run every scenario in '" + label + "', in order")
            .on_click([c, env, label, list = group.scenarios] {
              // This list was copied at render time, so the batch is the one the header counted,
              // unlike Run all, which reads the cell at the click.
              start_run_many(c, env, "Run group: " + label, list);
            })("▶▶ Run group")));
  }
  if (!folded) {
    for (const auto& s : group.scenarios) parts.push_back(scenario_row(c, env, s, running));
  }
  // The key ties the block to its label, so groups that come or go with a reload do not take over
  // each other's elements.
  return ui::div().key(group.label.value_or(""))(std::move(parts));
}

ui::Element scenario_list(const TestsCells& c, const PanelEnv& env) {
  const fs::path folder = scenario::scenarios_dir(env.project);
  const auto& results = c.results.get();
  const auto& collapsed = c.collapsed.get();
  std::vector<ui::Element> title_row;
  title_row.push_back(ui::span().cls("db-section-title")("Scenarios"));
  title_row.push_back(ui::span().cls("scenario-count")(folder.string()));
  if (!results.empty()) {
    title_row.push_back(ui::button()
                            .cls("btn btn-small")
                            .attr("style", "margin-left:auto")
                            .title("Collapse every scenario whose last run passed, leaving failures open")
                            .on_click([c] { collapse_passed(c); })("Collapse passed"));
  }
  if (!collapsed.empty()) {
    title_row.push_back(ui::button()
                            .cls("btn btn-small")
                            .title("Expand every collapsed scenario")
                            .on_click([c] { c.collapsed.set({}); })("Expand all"));
  }
  std::vector<ui::Element> parts;
  parts.push_back(ui::div().cls("db-section-title-row")(std::move(title_row)));
  // Errors are listed above the scenarios that did load, not in place of them.
  for (const auto& line : c.load_errors.get()) parts.push_back(ui::div().cls("settings-status error")(line));
  const auto& list = c.scenarios.get();
  // Also true until the first discover has finished, because the cell starts empty.
  if (list.empty()) {
    parts.push_back(ui::div().cls("empty-state")(
        "No scenarios yet. Use “● Create scenario” to record one, or write ",
        ui::code()(folder.string() + "/<name>.json"), " by hand."));
  }
  // Copied once, so all groups and rows of this render agree on which scenario runs.
  const std::optional<std::string> running = c.running.get();
  for (const auto& group : group_scenarios(env.project, list)) parts.push_back(group_block(c, env, group, running));
  return ui::div().cls("db-section")(std::move(parts));
}

}  // namespace

ui::Element TestsPanel(const TestsPanelProps& props) {
  // This context and the next are dereferenced unchecked, so an ancestor must provide both; only
  // the endpoints have a default.
  const session::LocalServices local = *ui::use_context<session::LocalServices>();
  const session::Runs runs = *ui::use_context<session::Runs>();
  const auto provided = ui::use_context<services::LocalEndpoints>();
  const services::LocalEndpoints endpoints = provided ? *provided : services::LocalEndpoints{};
  // The initialisers follow the field order of TestsCells, and braces evaluate them left to right.
  // Neighbours often share a type, such as the two string sets, so swapping two fields there would
  // still compile but cross their state.
  TestsCells c{
      ui::use_signal(std::optional<Status>{}),
      ui::use_signal(std::vector<scenario::Scenario>{}),
      ui::use_signal(std::vector<std::string>{}),
      ui::use_signal(Results{}),
      ui::use_signal(std::optional<std::string>{}),
      ui::use_signal(std::set<std::string>{}),
      ui::use_signal(std::set<std::string>{}),
      ui::use_signal(std::string{}),
      ui::use_signal(false),
      ui::use_signal(std::optional<std::size_t>{}),
      ui::use_signal(std::string{}),
      ui::use_signal(std::optional<std::string>{}),
      ui::use_signal(std::optional<std::string>{}),
      ui::use_signal(std::optional<std::string>{}),
      ui::use_signal(false),
      ui::use_signal(false),
      ui::use_signal(std::vector<std::pair<std::string, std::string>>{}),
  };
  // Built in two steps: make_run_context takes the environment itself, so the run context starts
  // empty and is filled in next.
  PanelEnv env{local, runs, endpoints, props.logic_apps_dir, project_folder(props.logic_apps_dir), {}};
  env.run_context = make_run_context(c, env);
  ui::use_effect([c, env] { mount_loads(c, env); });

  const auto& recorder = runs.recorder.get();
  // Both tests are needed: a stopped recording with three captured steps is no longer recording,
  // yet still awaits its review.
  const bool idle_or_creating = !recorder.recording && recorder.steps.empty();
  ui::Element status_line = ui::nothing();
  if (const auto& status = c.status.get()) {
    status_line = ui::div().cls(status->second ? "settings-status error" : "settings-status ok")(status->first);
  }
  return ui::div().id("settings-panel")(
      header(c, env, idle_or_creating), std::move(status_line),
      ui::div().cls("settings-scroll")(recording_sections(c, env), scenario_list(c, env)));
}

// Trailing slashes go first, because the filename of a path ending in one is empty:
// "/work/app/logic_apps//" is cut to "/work/app/logic_apps" and gives "/work/app". A lone "/" is
// kept.
fs::path project_folder(std::string_view logic_apps_dir) {
  while (logic_apps_dir.size() > 1 && logic_apps_dir.back() == '/') logic_apps_dir.remove_suffix(1);
  const fs::path dir{std::string(logic_apps_dir)};
  const std::string last = dir.filename().string();
  // A bare relative "logic_apps" has no parent path and is returned as it is, instead of an empty
  // path.
  if ((last == "logic_apps" || last == "logic-apps") && dir.has_parent_path() && dir.parent_path() != dir) {
    return dir.parent_path();
  }
  return dir;
}

}  // namespace components::tests_panel
