#include "components/db_panel/sql_tab.h"

#include <chrono>

#include "platform/rt/time.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/owner.h"
#include "platform/ui/spawn.h"
#include "session/project_session.h"

namespace components::db_panel {

namespace {

using namespace std::chrono_literals;
namespace sql = services::sql_runner;

constexpr auto kPollInterval = 3s;

// The databases with their tables; none when the server cannot list them.
rt::Task<std::vector<DatabaseEntry>> list_entries(int port) {
  std::vector<DatabaseEntry> entries;
  auto listed = co_await sql::list_databases(port);
  if (listed.ok()) {
    for (const auto& name : *listed) {
      auto tables = co_await sql::list_tables(port, name);
      entries.push_back(DatabaseEntry{name, tables.ok() ? std::move(tables.value()) : std::vector<sql::TableInfo>{}});
    }
  }
  co_return entries;
}

// The background pass: shows no loading state and writes the list only
// when it changed, so a pass over an unchanged server sends nothing to the
// page (a shown state would flash the Refresh button every pass).
rt::Task<void> poll_databases(SqlTabCells cells) {
  const uint64_t seq = cells.load_seq.peek();
  auto entries = co_await list_entries(cells.sql_port);
  // A load started meanwhile is the newer one.
  if (cells.load_seq.peek() != seq || cells.loading.peek()) co_return;
  if (cells.databases.peek() != entries) cells.databases.set(std::move(entries));
}

}  // namespace

rt::Task<void> load_databases(SqlTabCells cells) {
  const uint64_t seq = cells.load_seq.peek() + 1;
  cells.load_seq.set(seq);
  cells.loading.set(true);
  auto entries = co_await list_entries(cells.sql_port);
  // A load overtaken by a newer one leaves the list to that one.
  if (cells.load_seq.peek() != seq) co_return;
  cells.databases.set(std::move(entries));
  cells.loading.set(false);
}

ui::Element SqlTab(const SqlTabProps& props) {
  SqlTabCells cells{
      ui::use_signal(std::map<std::string, services::sql_check::TestResult>{}),
      ui::use_signal(std::set<std::string>{}),
      ui::use_signal(std::string()),
      ui::use_signal(std::optional<Outcome>()),
      ui::use_signal(false),
      ui::use_signal(std::string()),
      ui::use_signal(std::string()),
      ui::use_signal(std::optional<Outcome>()),
      ui::use_signal(false),
      ui::use_signal(std::optional<std::string>()),
      ui::use_signal(std::vector<DatabaseEntry>{}),
      ui::use_signal(false),
      ui::use_signal(std::set<std::string>{}),
      ui::use_signal(std::optional<std::string>()),
      {},
      ui::use_signal(uint64_t{0}),
  };
  const auto runs = ui::use_context<session::Runs>();
  const auto endpoints = ui::use_context<services::LocalEndpoints>();
  cells.recorder = ui::use_signal([&] { return runs ? runs->recorder : services::recorder::RecorderCell{}; }).peek();
  cells.sql_port = endpoints ? endpoints->sql_port : services::LocalEndpoints::kSqlPort;

  ui::use_effect([cells] { ui::spawn(load_databases(cells)); });
  // Nobody sees the list while the tab is hidden: it is listed again when
  // shown, then every few seconds until hidden.
  auto shown = use_tab_shown(props.panel_open, props.active_tab, "sql");
  ui::use_effect([cells, shown] {
    if (!shown.get()) return;
    ui::spawn([cells]() -> rt::Task<void> {
      for (;;) {
        // A listing still running (a slow or stalled server) is not doubled.
        if (!cells.loading.peek()) {
          auto pass = poll_databases(cells);
          co_await std::move(pass);
        }
        co_await rt::sleep(kPollInterval);
      }
    });
  });

  std::vector<ui::Element> body;
  if (props.connections.empty()) {
    body.push_back(ui::div().cls("empty-state")("No SQL connections found in connections.json"));
  }
  body.push_back(ui::component(SqlConsole, SqlConsoleProps{cells}));
  for (const auto& connection : props.connections) {
    body.push_back(ui::component(SqlConnectionCard, SqlConnectionCardProps{connection, props.setting_edits,
                                                                           cells.test_results, cells.testing})
                       .key(connection.name));
  }
  return ui::div().cls("db-scroll")(std::move(body));
}

}  // namespace components::db_panel
