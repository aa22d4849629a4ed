// The Tests view's pieces: its cells, the rows, the recording sections and
// the actions that call the scenario store. Used only by the panel (and its
// tests). UI thread only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "components/tests_panel/tests_panel.h"
#include "handlers/scenario_run.h"
#include "platform/rt/task.h"
#include "platform/ui/reactive.h"
#include "services/local_endpoints.h"
#include "services/scenario/format.h"
#include "services/scenario/preflight.h"
#include "services/scenario/scenario.h"
#include "services/scenario/settings_restore.h"
#include "services/scenario/store.h"
#include "session/project_session.h"

namespace components::tests_panel::detail {

namespace scenario = services::scenario;

// The status line: (text, is an error).
using Status = std::pair<std::string, bool>;
using Results = std::map<std::string, std::vector<scenario::StepResult>>;

// The panel's own cells; copies share them.
struct TestsCells {
  handlers::scenario_run::StatusCell status;
  ui::Signal<std::vector<scenario::Scenario>> scenarios;
  ui::Signal<std::vector<std::string>> load_errors;
  handlers::scenario_run::ResultsCell results;
  handlers::scenario_run::RunningCell running;
  ui::Signal<std::set<std::string>> collapsed_groups;
  ui::Signal<std::set<std::string>> collapsed;
  // One text for the create form, the review's name field and a rename field.
  ui::Signal<std::string> name_input;
  ui::Signal<bool> creating;
  ui::Signal<std::optional<std::size_t>> editing_step;
  ui::Signal<std::string> edit_text;
  ui::Signal<std::optional<std::string>> edit_error;
  ui::Signal<std::optional<std::string>> renaming;
  ui::Signal<std::optional<std::string>> confirm_delete;
  // "Discard" was clicked once and awaits its confirmation.
  ui::Signal<bool> confirm_discard;
  // A reviewed recording is being written: its save button waits.
  ui::Signal<bool> saving;
  // Loopback (endpoint, key) candidates of the project's Cosmos DB
  // connections; filled once, on the pool, when the panel mounts.
  ui::Signal<std::vector<std::pair<std::string, std::string>>> cosmos_connections;
};

// What every row and action needs besides the cells, built on each render.
struct PanelEnv {
  session::LocalServices local;
  session::Runs runs;
  services::LocalEndpoints endpoints;
  std::string logic_apps_dir;  // the opened folder, handed to runs
  std::filesystem::path project;
  scenario::RunContext run_context;
};

// The run context of this render: the Service Bus host, the Cosmos DB
// target of `cosmos_connections`, the project folder, the context's
// endpoints and the Functions host restart hook over the context's cells.
scenario::RunContext make_run_context(const TestsCells& cells, const PanelEnv& env);

// The loads of the panel's first render: the scenario list, the Cosmos DB
// connections and the restore of a settings backup an interrupted run left.
// Tasks of the current owner.
void mount_loads(const TestsCells& cells, const PanelEnv& env);

// One outcome line of a run.
ui::Element step_line(const scenario::StepResult& line);

// The card header's badge for a scenario's lines.
ui::Element summary_badge(bool this_one_runs, const std::vector<scenario::StepResult>& lines);

// One scenario card; RUNNING is the cell's value read once for the list.
ui::Element scenario_row(const TestsCells& cells, const PanelEnv& env, const scenario::Scenario& s,
                         const std::optional<std::string>& running);

// The create form, the live recording list and the review section (each
// renders nothing when its mode is not on).
ui::Element recording_sections(const TestsCells& cells, const PanelEnv& env);

// Discover on the pool, then `scenarios` and `load_errors`; a failed pool
// job changes nothing.
rt::Task<void> reload_task(TestsCells cells, std::filesystem::path project);
// Starts reload_task as a task of the current owner.
void reload(const TestsCells& cells, const std::filesystem::path& project);

// Runs CHANGE (a store call) on the pool, shows the status it returns, then
// reloads. A task of the current owner.
void change_then_reload(const TestsCells& cells, const std::filesystem::path& project,
                        std::function<Status()> change);

// Starts one scenario's run unless a run holds `running`.
void start_run_one(const TestsCells& cells, const PanelEnv& env, const scenario::Scenario& s);

// Starts a batch unless a run holds `running`.
void start_run_many(const TestsCells& cells, const PanelEnv& env, std::string label,
                    std::vector<scenario::Scenario> list);

}  // namespace components::tests_panel::detail
