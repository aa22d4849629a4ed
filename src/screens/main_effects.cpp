#include "screens/main_effects.h"

#include <memory>
#include <optional>
#include <utility>

#include "handlers/workflow_select.h"
#include "utils/app_info.h"
#include "platform/rt/blocking.h"
#include "platform/ui/hooks.h"
#include "platform/ui/owner.h"
#include "platform/ui/spawn.h"
#include "screens/blob_watcher.h"
#include "screens/main_polls.h"
#include "services/azurite_health.h"
#include "services/config.h"
#include "services/env_mode.h"
#include "services/settings_file.h"
#include "services/sql_check.h"
#include "services/sql_runner.h"
#include "services/setup_manager.h"
#include "services/system_check.h"
#include "services/workflow_scan.h"
#include "utils/utils.h"

namespace screens {

namespace {

namespace fs = std::filesystem;
namespace wf = services::workflows;
using services::LogLevel;

MainJobs& installed_jobs() {
  static MainJobs* jobs = new MainJobs();
  return *jobs;
}

// What the watcher set-up hands to the project scan, which starts the thread
// once it knows the trigger containers.
struct WatcherStart {
  std::shared_ptr<blob_watch::WatchState> state = std::make_shared<blob_watch::WatchState>();
  std::optional<rt::BoundedSender<blob_watch::BlobEvent>> tx;
};

void use_blob_watcher(session::ProjectSession& ctx, const std::shared_ptr<WatcherStart>& start) {
  blob_watch::use_flags(ctx, start->state);
  ui::use_effect([&ctx, start] {
    auto [tx, rx] = rt::bounded<blob_watch::BlobEvent>(blob_watch::kEventSlots);
    start->tx = std::move(tx);
    ui::spawn(
        blob_watch::auto_trigger(ctx.runs, ctx.local.log, ctx.endpoints.management_base(), std::move(rx), ctx.tasks));
    ui::on_cleanup([start] {
      start->state->stop();
      start->tx.reset();
    });
  });
}

rt::Task<void> scan_project(session::Connections connections, session::Runs runs, fs::path dir, int blob_port,
                            std::shared_ptr<WatcherStart> start, ui::Signal<bool> scanned) {
  auto job = main_jobs().scan;
  struct StartScan {
    wf::ProjectScan project;
    std::set<std::string> sql_workflows;
    std::vector<services::sql_check::SqlConnection> sql_connections;
    ConnectionScan data;
  };
  auto pending = rt::blocking_result([job, dir] {
    StartScan s{job(dir), services::sql_check::detect_sql_workflows(dir),
                services::sql_check::load_sql_connections(dir), {}};
    detect_data_connections(s.data, dir);
    return s;
  });
  auto found = co_await std::move(pending);
  if (!found) {
    store_connections(connections, {});
    start->tx.reset();  // the auto-trigger task ends: nothing is watched
    scanned.set(true);
    co_return;
  }
  auto* scan = &found->project;
  // SFTP connections are looked for when the Connectors panel opens.
  ConnectionScan stored = std::move(found->data);
  stored.sql_workflows = std::move(found->sql_workflows);
  stored.msi_trigger_workflows = std::move(scan->msi_trigger_workflows);
  stored.sql_connections = std::move(found->sql_connections);
  stored.sftp_connections = std::nullopt;
  store_connections(connections, std::move(stored));
  // The workflow list is the host's (its readiness watch fills it). Once
  // the host has listed, the connector scan that its list started is newer.
  if (runs.workflows.peek().empty()) runs.connectors.set(std::move(scan->connectors));
  // Without a blob trigger there is nothing to watch, and no thread.
  if (start->tx && !start->state->stopped() && !scan->blob_triggers.empty()) {
    blob_watch::start_thread(std::move(scan->blob_triggers), start->state, std::move(*start->tx),
                             blob_watch::azurite_list(blob_port));
  }
  start->tx.reset();
  scanned.set(true);
}

rt::Task<void> bootstrap_link(session::Azure azure, std::string dir) {
  auto reading = rt::blocking_result([dir] { return services::settings_file::try_bootstrap_link(dir); });
  auto answer = co_await std::move(reading);
  auto link = std::move(answer).value_or(std::nullopt);
  if (!link) co_return;
  // Saved through the locked reload, so links other windows saved meanwhile stay.
  auto saving = rt::blocking_result([dir, link = *link] {
    return services::config::update(
        [&](services::config::AppConfig& c) { c.workspace_links.try_emplace(dir, link); });
  });
  auto saved = co_await std::move(saving);
  ui::batch([&] {
    if (saved) {
      azure.config.set(std::move(*saved));
    } else {
      azure.config.update([&](services::config::AppConfig& c) { c.workspace_links.try_emplace(dir, *link); });
    }
    azure.link.set(session::link_of(azure.config.peek(), dir));
  });
}

}  // namespace

void set_main_jobs(MainJobs jobs) { installed_jobs() = std::move(jobs); }

MainJobs main_jobs() {
  MainJobs jobs = installed_jobs();
  if (!jobs.tools) jobs.tools = services::system_check::tool_check(utils::data_dir());
  if (!jobs.sign_in) jobs.sign_in = check_sign_in;
  if (!jobs.scan) jobs.scan = [](const fs::path& dir) { return wf::scan_project(dir); };
  return jobs;
}

MainHooks use_main_hooks(session::ProjectSession& ctx, const std::string& logic_apps_dir,
                         const std::shared_ptr<const OpeningSnapshot>& opening) {
  const fs::path dir = logic_apps_dir;
  auto analysis = ui::use_memo([source = ctx.runs.workflow_source] {
    return services::workflow_analysis::analyse(source.get());
  });
  // The SQL activity lines of the process reach the first main screen.
  ui::use_effect([lines = ctx.local.sql_lines] {
    auto [tx, rx] = rt::unbounded<std::string>();
    services::sql_runner::init_log_channel(std::move(tx));
    ui::spawn([lines, rx = std::move(rx)]() mutable -> rt::Task<void> {
      while (auto line = co_await rx.recv()) {
        std::string entry = utils::now() + " " + *line;
        // Cut to the newest kSqlLinesCap, then append: at most one more.
        lines.update([&](services::LineList& list) { list.append(std::move(entry), services::kSqlLinesCap + 1); });
      }
    });
  });
  auto start = ui::use_signal([] { return std::make_shared<WatcherStart>(); }).peek();
  use_blob_watcher(ctx, start);
  auto scanned = ui::use_signal(false);
  // The connector scan's first run is the start-up scan's.
  auto skip_connector_scan = ui::use_signal([] { return std::make_shared<bool>(true); }).peek();

  // The setup status and the storage mode, from one read of the settings
  // unless the loading screen found both.
  ui::use_effect([&ctx, dir, opening] {
    const bool have_setup = opening && opening->setup;
    const bool have_env = opening && opening->env;
    if (have_setup) ctx.setup.setup_status.set(*opening->setup);
    if (have_env) ctx.connections.env_mode.set(*opening->env);
    if (have_setup && have_env) return;
    ui::spawn([status = ctx.setup.setup_status, mode = ctx.connections.env_mode, dir, have_setup,
               have_env]() -> rt::Task<void> {
      auto job = rt::blocking_result([dir] { return services::setup_manager::read_setup(dir); });
      auto answer = co_await std::move(job);
      if (!have_setup) status.set(answer ? answer->status : services::setup_manager::SetupStatus{});
      if (!have_env) {
        mode.set(answer ? services::env_mode::mode_of(answer->values) : services::env_mode::EnvMode::Local);
      }
    });
  });
  // While the sign-in check reports an error the Azure panel cannot stay open.
  ui::use_effect([&ctx] {
    const auto& login = ctx.azure.az_login.get();
    if (!login || login->ok()) return;
    if (ctx.view.azure_open.get()) ctx.view.azure_open.set(false);
  });
  ui::use_effect([&ctx, opening] {
    if (opening && opening->tools) {
      ctx.setup.tool_statuses.set(*opening->tools);
      return;
    }
    ui::spawn([statuses = ctx.setup.tool_statuses]() -> rt::Task<void> {
      auto check = services::system_check::run_check(*main_jobs().tools);
      auto answer = co_await std::move(check);
      statuses.set(std::move(answer).value_or({}));
    });
  });
  ui::use_effect([&ctx] {
    auto push = utils::make_push(ctx.local.log);
    for (auto& note : services::azurite_health::take_startup_notes()) push(std::move(note), LogLevel::Warn);
  });
  // Whether the selected workflow's stored procedures exist in the first SQL
  // connection's database; a failed check leaves its entry as it was.
  ui::use_effect([&ctx, analysis] {
    std::vector<std::string> names;
    for (const auto& sproc : analysis.get().sql_sprocs) names.push_back(sproc.name);
    if (names.empty()) return;
    const auto& connections = ctx.connections.sql_connections.get();
    if (connections.empty() || connections.front().database.empty()) return;
    const std::string database = connections.front().database;
    ctx.connections.sproc_exists.update([&](std::map<std::string, std::optional<bool>>& m) {
      for (const auto& name : names) m.try_emplace(name, std::nullopt);
    });
    ui::spawn([cell = ctx.connections.sproc_exists, port = ctx.endpoints.sql_port, names,
               database]() -> rt::Task<void> {
      for (const auto& name : names) {
        auto exists = co_await services::sql_runner::sproc_exists(port, database, name);
        if (exists.ok()) cell.update([&](std::map<std::string, std::optional<bool>>& m) { m[name] = *exists; });
      }
    });
  });
  ui::use_effect([&ctx, logic_apps_dir] {
    if (ctx.azure.link.get()) return;
    ui::spawn(bootstrap_link(ctx.azure, logic_apps_dir));
  });
  // One scan serves the connection sets, the connector kinds and the blob
  // watcher's containers; until it answers the list shows its loading state.
  ui::use_effect([&ctx, dir, start, scanned] {
    ui::spawn(scan_project(ctx.connections, ctx.runs, dir, ctx.endpoints.blob_port, start, scanned));
  });
  ui::use_effect([&ctx, dir, skip_connector_scan] {
    ctx.runs.workflows.get();
    if (*skip_connector_scan) {
      *skip_connector_scan = false;
      return;
    }
    ui::spawn([connectors = ctx.runs.connectors, dir]() -> rt::Task<void> {
      auto job = rt::blocking_result([dir] { return wf::scan_all_connectors(dir); });
      auto answer = co_await std::move(job);
      connectors.set(std::move(answer).value_or({}));
    });
  });
  // Each poll runs only while it has something to watch.
  auto polled = ui::use_memo([runs = ctx.runs] { return polls::polled_workflow(runs); });
  ui::use_effect([runs = ctx.runs, base = ctx.endpoints.management_base(), polled] {
    if (!polled.get()) return;
    ui::spawn(polls::poll_selected(runs, base));
  });
  auto any_listed = ui::use_memo([workflows = ctx.runs.workflows] { return !workflows.get().empty(); });
  ui::use_effect([runs = ctx.runs, base = ctx.endpoints.management_base(), any_listed] {
    if (!any_listed.get()) return;
    ui::spawn(polls::poll_running_marks(runs, base));
  });
  ui::use_effect([&ctx, dir] {
    const auto& workflows = ctx.runs.workflows.get();
    if (ctx.runs.selected_workflow.get() || workflows.empty()) return;
    const std::string first = workflows.front().name;
    handlers::workflow_select::handle_select(ctx.runs, ctx.local.log, ctx.tasks, ctx.endpoints, first, dir);
  });
  ui::use_effect([azure = ctx.azure] { ui::spawn(refresh_sign_in(azure)); });
  return MainHooks{analysis, scanned};
}

}  // namespace screens
