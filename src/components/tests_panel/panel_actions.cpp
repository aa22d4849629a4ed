// The panel's work outside its markup: store calls on the pool with the
// reload after them, the loads at mount, the run context and the run starts.
#include <exception>
#include <map>
#include <utility>

#include "components/tests_panel/tests_panel_parts.h"
#include "platform/rt/blocking.h"
#include "platform/text/unicode.h"
#include "platform/ui/spawn.h"
#include "services/cosmos_check.h"
#include "services/cosmos_query.h"
#include "services/emulator_credentials.h"

namespace components::tests_panel {

namespace fs = std::filesystem;

CosmosTarget cosmos_target(const std::vector<std::pair<std::string, std::string>>& endpoints_and_keys) {
  const std::string emulator_key = services::emulator_credentials::current().cosmos_key;
  for (const auto& [endpoint, key] : endpoints_and_keys) {
    const std::string trimmed(text::trim_white_space(endpoint));
    if (trimmed.empty() || !services::cosmos_query::is_local_endpoint(trimmed)) continue;
    const std::string own_key(text::trim_white_space(key));
    return CosmosTarget{trimmed, own_key.empty() ? emulator_key : own_key};
  }
  return CosmosTarget{"http://localhost:8081", emulator_key};
}

namespace detail {

namespace {

namespace run = handlers::scenario_run;

run::SbCells sb_cells(const PanelEnv& env) {
  return run::SbCells{env.local.sb_state, env.local.sb_process, env.local.log, env.local.sb_lines};
}

// Project folders with a run of this process under way (another window may
// have one): a settings backup found there belongs to that run, not to an
// interrupted one. UI thread only.
std::map<fs::path, int>& runs_under_way() {
  static std::map<fs::path, int> projects;
  return projects;
}

// Holds its project in runs_under_way for as long as it lives.
class RunMark {
 public:
  explicit RunMark(fs::path project) : project_(std::move(project)) { ++runs_under_way()[project_]; }
  ~RunMark() {
    auto found = runs_under_way().find(project_);
    if (found != runs_under_way().end() && --found->second <= 0) runs_under_way().erase(found);
  }
  RunMark(const RunMark&) = delete;
  RunMark& operator=(const RunMark&) = delete;

 private:
  fs::path project_;
};

// RUN, with PROJECT marked while it goes on (also when it is cancelled).
rt::Task<void> marked(fs::path project, rt::Task<void> run) {
  RunMark mark(std::move(project));
  co_await std::move(run);
}

}  // namespace

rt::Task<void> reload_task(TestsCells c, fs::path project) {
  auto job = rt::blocking_result([project] { return scenario::discover(project); });
  auto found = co_await std::move(job);
  if (!found) co_return;
  c.scenarios.set(std::move(found->scenarios));
  c.load_errors.set(std::move(found->errors));
}

void reload(const TestsCells& c, const fs::path& project) { ui::spawn(reload_task(c, project)); }

void change_then_reload(const TestsCells& c, const fs::path& project, std::function<Status()> change) {
  ui::spawn([c, project, change = std::move(change)]() -> rt::Task<void> {
    auto job = rt::blocking_result(change);
    auto changed = co_await std::move(job);
    c.status.set(changed ? std::move(*changed) : Status{changed.error(), true});
    co_await reload_task(c, project);
  });
}

scenario::RunContext make_run_context(const TestsCells& c, const PanelEnv& env) {
  const CosmosTarget cosmos = cosmos_target(c.cosmos_connections.get());
  scenario::RunContext run;
  run.sb_host = "127.0.0.1";
  run.cosmos_endpoint = cosmos.endpoint;
  run.cosmos_key = cosmos.key;
  run.project_dir = env.project;
  run.endpoints = env.endpoints;
  run.restart_hook = run::make_restart_hook(
      env.endpoints,
      run::FuncCells{env.local.azurite_state, env.local.func_state, env.local.func_process, env.local.log,
                     env.runs.workflows, env.runs.workflows_with_runs, env.runs.runs_since, env.runs.workflow_listing},
      env.logic_apps_dir);
  return run;
}

void mount_loads(const TestsCells& c, const PanelEnv& env) {
  reload(c, env.project);
  ui::spawn([cosmos = c.cosmos_connections, dir = env.logic_apps_dir]() -> rt::Task<void> {
    auto job = rt::blocking_result([dir] {
      std::vector<std::pair<std::string, std::string>> pairs;
      for (const auto& conn : services::cosmos_check::detect_cosmos_connections(dir)) {
        pairs.emplace_back(conn.endpoint, conn.key);
      }
      return pairs;
    });
    // No connections: the run context keeps the emulator's defaults.
    auto pairs = co_await std::move(job);
    if (pairs) cosmos.set(std::move(*pairs));
  });
  if (runs_under_way().contains(env.project)) return;
  ui::spawn([status = c.status, project = env.project]() -> rt::Task<void> {
    auto job = rt::blocking_result([project] { return scenario::restore_leftover_settings(project); });
    auto restored = co_await std::move(job);
    if (!restored.ok()) {
      status.set(Status{restored.error(), true});
    } else if (restored->restored > 0) {
      status.set(Status{"Restored " + std::to_string(restored->restored) +
                                 " setting(s) left changed by an interrupted scenario run",
                             false});
    }
  });
}

void start_run_one(const TestsCells& c, const PanelEnv& env, const scenario::Scenario& s) {
  // One run at a time: a second click before the render disabled the button
  // must not start a run whose settings backup races the first one's.
  if (c.running.peek()) return;
  c.running.set(s.name);
  ui::spawn(marked(env.project, run::run_single(s, env.run_context, env.logic_apps_dir, sb_cells(env), c.results,
                                                c.status, c.running)));
}

void start_run_many(const TestsCells& c, const PanelEnv& env, std::string label,
                    std::vector<scenario::Scenario> list) {
  if (c.running.peek()) return;
  // run_many marks each scenario when it reaches it; marking the first one
  // now keeps a second click of this turn from starting another batch.
  if (!list.empty()) c.running.set(list.front().name);
  ui::spawn(marked(env.project, run::run_many(std::move(label), std::move(list), env.run_context,
                                              env.logic_apps_dir, sb_cells(env), c.results, c.status, c.running)));
}

}  // namespace detail

}  // namespace components::tests_panel
