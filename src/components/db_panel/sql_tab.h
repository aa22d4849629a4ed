// The "🛢 SQL" tab: the SQL Dev Console on the local SQL Server container
// (databases with their tables, create, drop, flush, scripts, the sqlcmd
// command line) and one card per SQL connection of connections.json, whose
// edits go into the panel's SQL setting edits.
//
// UI thread only. The tab lists the container's databases at mount, again
// when it is shown and every 3 s while the panel is open on it (a tick is
// skipped while a listing runs); all SQL work goes through
// services::sql_runner, in tasks of the tab.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "components/db_panel/db_panel.h"
#include "platform/rt/task.h"
#include "services/recorder.h"
#include "services/sql_runner.h"

namespace components::db_panel {

struct SqlTabProps {
  std::vector<services::sql_check::SqlConnection> connections;
  ui::Signal<SettingEdits> setting_edits;
  StatusCell panel_status;
  ui::Signal<bool> panel_open;
  ui::Signal<std::string> active_tab;  // "sql" is this tab
  bool operator==(const SqlTabProps&) const = default;
};

ui::Element SqlTab(const SqlTabProps& props);

// A result text and whether it reports success.
struct Outcome {
  std::string text;
  bool ok = true;
  bool operator==(const Outcome&) const = default;
};

struct DatabaseEntry {
  std::string name;
  std::vector<services::sql_runner::TableInfo> tables;
  bool operator==(const DatabaseEntry&) const = default;
};

// The tab's cells, shared by the console and the cards.
struct SqlTabCells {
  ui::Signal<std::map<std::string, services::sql_check::TestResult>> test_results;
  ui::Signal<std::set<std::string>> testing;
  ui::Signal<std::string> new_db_name;
  ui::Signal<std::optional<Outcome>> create_result;
  ui::Signal<bool> creating;
  ui::Signal<std::string> run_db;
  ui::Signal<std::string> sql_text;
  ui::Signal<std::optional<Outcome>> run_result;
  ui::Signal<bool> running;
  ui::Signal<std::optional<std::string>> copy_status;
  ui::Signal<std::vector<DatabaseEntry>> databases;
  ui::Signal<bool> loading;
  ui::Signal<std::set<std::string>> expanded;
  ui::Signal<std::optional<std::string>> pending_confirm;
  services::recorder::RecorderCell recorder;
  // Load bookkeeping: the newest load's number (only it writes `databases`).
  ui::Signal<uint64_t> load_seq;
  int sql_port = 0;  // where the container listens (LocalEndpoints::sql_port)
  bool operator==(const SqlTabCells&) const = default;
};

// Lists the databases and their tables. Only the newest load started writes
// `databases`; a failed listing empties it. Cancelled with its owner.
rt::Task<void> load_databases(SqlTabCells cells);

struct SqlConsoleProps {
  SqlTabCells cells;
  bool operator==(const SqlConsoleProps&) const = default;
};
ui::Element SqlConsole(const SqlConsoleProps& props);

struct SqlConnectionCardProps {
  services::sql_check::SqlConnection connection;
  ui::Signal<SettingEdits> setting_edits;
  ui::Signal<std::map<std::string, services::sql_check::TestResult>> test_results;
  ui::Signal<std::set<std::string>> testing;
  bool operator==(const SqlConnectionCardProps&) const = default;
};
ui::Element SqlConnectionCard(const SqlConnectionCardProps& props);

}  // namespace components::db_panel
