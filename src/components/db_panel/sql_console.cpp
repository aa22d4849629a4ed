// The SQL Dev Console section of the SQL tab.
#include <chrono>
#include <filesystem>

#include "components/db_panel/sql_tab.h"
#include "platform/json/bounded_read.h"
#include "platform/rt/blocking.h"
#include "platform/rt/time.h"
#include "platform/text/unicode.h"
#include "platform/ui/hooks.h"
#include "platform/ui/owner.h"
#include "platform/ui/script.h"
#include "platform/ui/spawn.h"
#include "platform/web/clipboard.h"
#include "platform/web/dialogs.h"

namespace components::db_panel {

namespace {

using namespace std::chrono_literals;
namespace sql = services::sql_runner;
namespace scenario = services::scenario;

// How long the message about the copied command stays beside the button.
constexpr auto kCopyStatusFor = 3s;

std::string trimmed(const std::string& s) { return std::string(text::trim_white_space(s)); }

// Both kinds of key go into the one pending_confirm cell: database "shop" gives "db::shop", its
// table dbo.Orders gives "shop::dbo:Orders". Since the cell holds a single key, asking to drop
// something else withdraws the earlier request.
std::string db_key(const std::string& db) { return "db::" + db; }
std::string table_key(const std::string& db, const sql::TableInfo& t) { return db + "::" + t.schema + ":" + t.table; }

// Drop database, drop table or flush (OP, given the container's port):
// records STEP on success, shows a failure's text in the run-result panel,
// then lists again.
template <class Op>
void start_drop(const SqlTabCells& cells, Op op, scenario::Step step) {
  ui::spawn([cells, op = std::move(op), step = std::move(step)]() -> rt::Task<void> {
    auto pending = op(cells.sql_port);
    auto result = co_await std::move(pending);
    if (result.ok()) {
      services::recorder::record(cells.recorder, step);
    } else {
      cells.run_result.set(Outcome{result.error(), false});
    }
    // Runs after a failure too, so the list shows what the server holds now and not what the click
    // was meant to achieve.
    auto reload = load_databases(cells);
    co_await std::move(reload);
  });
}

// Looks up which sqlcmd the container has, off the UI thread, and then builds a command line to
// match. The cells are taken by value because the coroutine goes on using them after its caller
// has returned.
rt::Task<void> copy_shell_command(SqlTabCells cells) {
  auto probe = rt::blocking_result([] { return sql::detect_sqlcmd_path(); });
  auto answer = co_await std::move(probe);
  // A lookup that failed and one that found nothing both become nullopt here and lead to the same
  // message.
  const auto found = std::move(answer).value_or(std::nullopt);
  if (!found) {
    cells.copy_status.set("⚠ sqlcmd not found in container — is SQL Dev running?");
  } else {
    const std::string label = found->tools18 ? " (tools18)" : " (legacy tools)";
    // GTK's clipboard belongs to the UI thread; the command line goes nowhere else.
    const bool copied = web::clipboard_write(sql::sqlcmd_command(*found));
    // If the clipboard refuses, the message still says which tools were found, such as "⚠ Detected
    // (tools18) — clipboard unavailable".
    cells.copy_status.set(copied ? "📋 Copied" + label : "⚠ Detected" + label + " — clipboard unavailable");
  }
  co_await rt::sleep(kCopyStatusFor);
  cells.copy_status.set(std::nullopt);
}

// Loads a file into the editor without running it. Cells and page are parameters by value, so they
// live in the coroutine's frame while the dialog is open and the file is read; references could
// dangle by then.
rt::Task<void> import_sql(SqlTabCells cells, ui::Page page) {
  web::OpenFileOptions options;
  options.title = "Import .sql";
  options.filters = {{"SQL", {"*.sql"}}, {"All files", {"*"}}};
  auto pick = web::choose_open_file(web::window_of(page), options);
  const auto chosen = co_await std::move(pick);
  // With no file chosen, the editor and the last result stay as they were.
  if (!chosen) co_return;
  // Reading and checking happen together off the UI thread, before the editor is touched, so a
  // file that fails leaves the typed script in place. The UTF-8 check comes before the search for
  // NUL characters, and the first failure ends the import.
  auto read = rt::blocking_result([path = *chosen]() -> Result<std::string> {
    auto bytes = jsonio::read_regular_file(path);
    if (!bytes.ok()) return Err(bytes.error());
    if (!text::is_valid_utf8(*bytes)) return Err("stream did not contain valid UTF-8");
    // The line number is put in the message so that the user can find the character in the file.
    if (const auto line = sql::nul_line(*bytes)) return Err("line " + std::to_string(*line) + " holds a NUL character");
    return std::move(bytes.value());
  });
  auto text = co_await std::move(read);
  if (text.ok()) {
    // The file replaces the whole script. The old result is cleared with it, as it would otherwise
    // stand under a script it did not come from.
    cells.sql_text.set(std::move(text.value()));
    cells.run_result.set(std::nullopt);
  } else {
    cells.run_result.set(Outcome{"Failed to read " + chosen->string() + ": " + text.error(), false});
  }
}

// The second step of a drop. Both buttons stop the click because the pair also sits in a
// database's header, where the click would otherwise fold or unfold the entry.
ui::Element confirm_pair(const char* title, std::function<void()> on_confirm, std::function<void()> on_cancel) {
  return ui::fragment({ui::button()
                           .cls("btn btn-small")
                           .title(title)
                           .style("background", "var(--red,#f85149)")
                           .style("color", "#fff")
                           .stop("click")
                           .on_click(std::move(on_confirm))("⚠ Confirm"),
                       ui::button().cls("btn btn-small").stop("click").on_click(std::move(on_cancel))("✕")});
}

// Flush acts on the first click, while Drop first puts the row's key in pending_confirm; the next
// render then passes pending as true and shows the confirm pair in place of the button. The
// handlers copy the database name and the table, since the list they come from is replaced on
// reload.
ui::Element TableRow(const SqlTabCells& c, const std::string& db, const sql::TableInfo& t, bool pending) {
  const std::string key = table_key(db, t);
  auto flush = [c, db, t] {
    // The port is left as a parameter: start_drop supplies it from the cells when the operation
    // starts. The recorded step names the same database, schema and table as the operation.
    start_drop(c, [db, t](int port) { return sql::truncate_table(port, db, t.schema, t.table); },
               scenario::TruncateTable{db, t.schema, t.table});
  };
  ui::Element drop = pending ? confirm_pair("Click again to confirm drop",
                                            [c, db, t] {
                                              // Cleared before the drop starts, so the row goes
                                              // back to its plain button and a second click on
                                              // Confirm cannot follow once it is redrawn.
                                              c.pending_confirm.set(std::nullopt);
                                              auto op = [db, t](int port) {
                                                return sql::drop_table(port, db, t.schema, t.table);
                                              };
                                              start_drop(c, op, scenario::DropTable{db, t.schema, t.table});
                                            },
                                            [c] { c.pending_confirm.set(std::nullopt); })
                             : ui::button()
                                   .cls("btn btn-small")
                                   .style("opacity", "0.6")
                                   .title("Drop table — requires confirmation")
                                   .on_click([c, key] { c.pending_confirm.set(key); })("🗑 Drop");
  // The key includes the database and schema, so tables of the same name elsewhere stay separate
  // rows.
  return ui::div()
      .cls("db-table-row")
      .style("display", "flex")
      .style("align-items", "center")
      .style("gap", "6px")
      .style("padding-left", "20px")
      .key(key)(ui::span().style("flex", "1").style("opacity", "0.75")("📋 " + t.schema + "." + t.table),
                ui::span().style("font-variant-numeric", "tabular-nums")(std::to_string(t.rows)),
                ui::button()
                    .cls("btn btn-small")
                    .style("opacity", "0.6")
                    .title("Truncate — delete all rows, keep table")
                    .on_click(flush)("⌫ Flush"),
                std::move(drop));
}

// One database with its header and, when open, its tables. The header as a whole is the fold
// switch, so the buttons inside it stop their clicks; the table rows lie outside the header and
// need no such stop.
ui::Element DatabaseItem(const SqlTabCells& c, const DatabaseEntry& entry, bool open,
                         const std::optional<std::string>& pending) {
  const std::string name = entry.name;
  // An empty optional equals no string, so with nothing pending this is false for each database.
  const bool confirming = pending == db_key(name);
  ui::Element drop = confirming ? confirm_pair("Click again to drop database",
                                               [c, name] {
                                                 c.pending_confirm.set(std::nullopt);
                                                 start_drop(
                                                     c, [name](int port) { return sql::drop_database(port, name); },
                                                     scenario::DropSqlDatabase{name});
                                               },
                                               [c] { c.pending_confirm.set(std::nullopt); })
                                : ui::button()
                                      .cls("btn btn-small")
                                      .style("opacity", "0.6")
                                      .title("Drop database — requires confirmation")
                                      .stop("click")
                                      .on_click([c, name] { c.pending_confirm.set(db_key(name)); })("🗑");
  std::vector<ui::Element> tables;
  if (open) {
    // The tab also lists a database with no tables when its tables could not be read, so this text
    // covers both cases.
    if (entry.tables.empty()) {
      tables.push_back(ui::div().style("padding-left", "20px").style("opacity", "0.6")("(no tables)"));
    }
    for (const auto& t : entry.tables) tables.push_back(TableRow(c, name, t, pending == table_key(name, t)));
  }
  return ui::div().cls("db-database").key(name)(
      ui::div()
          .cls("db-database-header")
          .style("display", "flex")
          .style("align-items", "center")
          .style("gap", "6px")
          .style("cursor", "pointer")
          .on_click([c, name] {
            c.expanded.update([&](std::set<std::string>& s) {
              // erase returns how many names it removed: 1 means the entry was open and is now
              // closed, 0 means it was closed and has to be inserted. Being kept by name, the
              // state survives a reload of the list.
              if (!s.erase(name)) s.insert(name);
            });
          })(ui::span()(open ? "▾" : "▸"), ui::span().style("font-weight", "600")("🗄 " + name),
             ui::button()
                 .cls("btn btn-small")
                 .style("margin-left", "auto")
                 .title("Use this database")
                 .stop("click")
                 .on_click([c, name] { c.run_db.set(name); })("Use"),
             std::move(drop)),
      std::move(tables));
}

// With pre set, line breaks in the text are kept and long lines wrap, which script output needs.
// The text is trimmed for display, and the outcome's flag picks between the success and error
// styles.
ui::Element result_panel(const std::optional<Outcome>& outcome, bool pre) {
  if (!outcome) return ui::nothing();
  ui::Element box = pre ? ui::pre().style("white-space", "pre-wrap") : ui::div();
  return std::move(box).cls(outcome->ok ? "db-test-ok" : "db-test-error-detail")(trimmed(outcome->text));
}

}  // namespace

// Renders from the cells and holds no state itself. Handlers copy the cells, since they run after
// this call has returned. Create and Run share one pattern: check the input, set the busy flag,
// clear the old result, await the server, record on success, show the outcome, drop the flag and
// list again. Background polling of the list lives in the tab, not here.
ui::Element SqlConsole(const SqlConsoleProps& props) {
  const SqlTabCells& c = props.cells;
  const bool loading = c.loading.get();
  const auto& databases = c.databases.get();
  const auto& expanded = c.expanded.get();
  const auto pending = c.pending_confirm.get();
  const auto copy_status = c.copy_status.get();
  const bool creating = c.creating.get();
  const bool running = c.running.get();
  const std::string new_db_name = c.new_db_name.get();
  const std::string run_db = c.run_db.get();
  const std::string sql_text = c.sql_text.get();

  auto on_create = [c] {
    // Read at the click, not taken from the render, so the name is the one in the field at that
    // moment.
    const std::string name = trimmed(c.new_db_name.peek());
    // The button is disabled under the same condition; the check is repeated because the value is
    // read afresh here.
    if (name.empty()) return;
    c.creating.set(true);
    c.create_result.set(std::nullopt);
    ui::spawn([c, name]() -> rt::Task<void> {
      auto result = co_await sql::create_database(c.sql_port, name);
      // Recorded with the trimmed name that was sent, and only once the server has accepted it, so
      // a recording holds no failed step.
      if (result.ok()) services::recorder::record(c.recorder, scenario::CreateSqlDatabase{name});
      c.create_result.set(result.ok() ? Outcome{*result, true} : Outcome{result.error(), false});
      // The flag is dropped before the reload, so a slow listing does not keep the Create button
      // disabled.
      c.creating.set(false);
      auto reload = load_databases(c);
      co_await std::move(reload);
    });
  };
  auto on_run = [c] {
    const std::string db = trimmed(c.run_db.peek());
    // The script runs as typed, so the server's line numbers match the
    // editor's; the trimmed text only decides emptiness and is what a
    // recording keeps.
    const std::string typed = c.sql_text.peek();
    const std::string script = trimmed(typed);
    if (db.empty() || script.empty()) return;
    c.running.set(true);
    // Takes away the previous output, so that it is not read as the result of the script now
    // running.
    c.run_result.set(std::nullopt);
    ui::spawn([c, db, typed, script]() -> rt::Task<void> {
      auto result = co_await sql::run_sql(c.sql_port, db, typed);
      if (result.ok()) services::recorder::record(c.recorder, scenario::RunSql{db, script, std::nullopt});
      c.run_result.set(result.ok() ? Outcome{*result, true} : Outcome{result.error(), false});
      c.running.set(false);
      // A script can create or drop databases and tables, and one that ends in an error may have
      // done part of its work, so the list is loaded in both cases.
      auto reload = load_databases(c);
      co_await std::move(reload);
    });
  };

  std::vector<ui::Element> items;
  // Open entries are matched by name against the expanded set, so a database that is dropped and
  // created again under its old name comes back unfolded.
  for (const auto& entry : databases) items.push_back(DatabaseItem(c, entry, expanded.contains(entry.name), pending));

  // The empty-list text appears whenever there are no entries, which includes the time before the
  // first load ends and a server that cannot be listed. Refresh is disabled during a load, but a
  // load started by Create, Run or a drop may still overtake it; load_databases then keeps the
  // newer list.
  return ui::div().cls("db-section sql-console")(
      ui::div().cls("db-section-title")(
          "🛠 SQL Dev Console",
          ui::button().cls("btn btn-small").disabled(loading).on_click([c] { ui::spawn(load_databases(c)); })(
              loading ? "↻ …" : "↻ Refresh"),
          ui::button()
              .cls("btn btn-small")
              .title("Copy a docker-exec sqlcmd command line to the clipboard")
              .on_click([c] { ui::spawn(copy_shell_command(c)); })("📋 Copy shell command"),
          copy_status ? ui::span().cls("sql-copy-status").style("color", "var(--text2)")(*copy_status)
                      : ui::nothing()),
      databases.empty()
          ? ui::div().cls("db-card")(ui::span().style("opacity", "0.6")("No databases yet — create one below."))
          : ui::div().cls("db-card sql-databases")(std::move(items)),
      ui::div().cls("db-card")(
          ui::div().cls("db-card-header")(ui::span().cls("db-card-name")("Create Database"),
                                          ui::span().cls("db-auth-badge cs")("vek-sql-dev")),
          ui::div().cls("db-field-row")(
              ui::label().cls("db-field-label")("Name"),
              ui::input()
                  .cls("db-field-input sql-new-db")
                  .attr("placeholder", "e.g. mydb")
                  .value(new_db_name)
                  .on_input([c](const ui::Event& e) {
                    c.new_db_name.set(e.value);
                    // The message below the field belongs to the name submitted before, so it goes
                    // as soon as the name is edited.
                    c.create_result.set(std::nullopt);
                  }),
              ui::button()
                  .cls("btn btn-small btn-fetch sql-create")
                  .disabled(creating || trimmed(new_db_name).empty())
                  .on_click(on_create)(creating ? "Creating…" : "Create")),
          result_panel(c.create_result.get(), false),
          ui::div().cls("db-card-header")(ui::span().cls("db-card-name")("Run SQL")),
          ui::div().cls("db-field-row")(ui::label().cls("db-field-label")("Database"),
                                        ui::input()
                                            .cls("db-field-input sql-run-db")
                                            .attr("placeholder", "e.g. mydb")
                                            .value(run_db)
                                            .on_input([c](const ui::Event& e) {
                                              c.run_db.set(e.value);
                                              // This panel also shows failed drops and failed
                                              // imports, so editing the database or the script
                                              // clears those messages too.
                                              c.run_result.set(std::nullopt);
                                            })),
          ui::div().cls("db-field-row")(
              ui::label().cls("db-field-label")("SQL"),
              ui::textarea()
                  .cls("db-field-textarea sql-script")
                  .style("font-family", "var(--mono, monospace)")
                  .style("min-height", "120px")
                  .attr("placeholder",
                        "CREATE SCHEMA myschema;\nCREATE TABLE [myschema].[MyTable] (\n  Id INT IDENTITY(1,1) PRIMARY "
                        "KEY,\n  Name NVARCHAR(100)\n);")
                  .value(sql_text)
                  .on_input([c](const ui::Event& e) {
                    // Stored exactly as typed, since on_run sends this text and relies on its line
                    // breaks.
                    c.sql_text.set(e.value);
                    c.run_result.set(std::nullopt);
                  })),
          ui::div()
              .style("display", "flex")
              .style("justify-content", "flex-end")
              .style("gap", "8px")(
                  ui::button()
                      .cls("btn btn-small sql-import")
                      .title("Load SQL from a .sql file on disk")
                      .on_click([c] { ui::spawn(import_sql(c, ui::use_page())); })("📂 Import .sql"),
                  ui::button()
                      .cls("btn btn-small btn-fetch sql-run")
                      .disabled(running || trimmed(run_db).empty() || trimmed(sql_text).empty())
                      .on_click(on_run)(running ? "Running…" : "▶ Run")),
          result_panel(c.run_result.get(), true)));
}

}  // namespace components::db_panel
