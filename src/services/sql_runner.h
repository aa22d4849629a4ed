// The one client of the local SQL Server container (SQL Edge "vek-sql-dev",
// called SQL Dev in messages): whole T-SQL scripts cut into batches at GO
// lines, the console's database and table operations, the listings of the
// SQL tab, the stored-procedure check of the main screen, and the SQL
// activity log that the first main screen shows.
//
// Every operation opens its own connection with SQL Server authentication
// ("sa" and the emulator password setting, which never reaches a log line,
// the console or a message), does its work and closes it. Nothing is pooled.
//
// Threads: the text functions are pure; the Task operations are awaited on
// the UI thread and do their network work in one blocking-pool job each, so
// cancelling the awaiter drops the result while the job runs to its end
// (every job is bounded, see Bounds). sql_log and init_log_channel may be
// called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/rt/channel.h"
#include "platform/rt/task.h"
#include "platform/tds/tds.h"

namespace services::sql_runner {

// ── Script text ──

struct SqlBatch {
  std::string text;         // trimmed, never empty; without its GO line
  uint32_t start_line = 1;  // line of its first character that is not white space
  bool operator==(const SqlBatch&) const = default;
};

// Cuts SCRIPT at GO lines (a leading byte-order mark dropped); GO inside
// strings, identifiers and comments does not count.
std::vector<SqlBatch> split_sql_batches(std::string_view script);

// The 1-based line of the first NUL byte in SCRIPT, if it holds one. Such a
// script is never sent: the client library would cut a batch at the NUL.
std::optional<uint32_t> nul_line(std::string_view script);

// A lone `CREATE SCHEMA name [AUTHORIZATION owner] [;]` becomes a statement
// that creates the schema only when it is missing; anything else comes back
// unchanged.
std::string make_idempotent(std::string_view batch);

// The schema a failing batch names: the first "[s].[" pair, else the first
// word before a "word.word" pair.
std::optional<std::string> extract_schema_from_batch(std::string_view batch);

// NAME as a bracketed identifier, closing brackets doubled.
std::string quote_ident(std::string_view name);
// TEXT as an N-prefixed string literal, single quotes doubled.
std::string quote_literal(std::string_view text);

// ── Connections ──
//
// Every operation names the port the container listens on, on 127.0.0.1
// (LocalEndpoints::sql_port).

// How long each kind of work may take before it fails with its message.
struct Bounds {
  std::chrono::seconds login{15};     // connect and log in
  std::chrono::seconds listing{30};   // list_databases, list_tables, sproc_exists
  std::chrono::seconds batch{600};    // each batch of a script
  std::chrono::milliseconds docker_probe{10000};
  // What one batch's results may keep; the output says how many rows it left out.
  size_t result_rows = 10000;
  size_t result_bytes = 32u << 20;
};
void set_bounds(Bounds bounds);
Bounds bounds();

// The connection settings for DATABASE: 127.0.0.1 at PORT, "sa", the
// emulator password, no encryption, the login bound.
tds::Config base_config(int port, const std::string& database);

// ── Operations ──

// Runs SCRIPT batch by batch on DATABASE: result rows ("a | b" lines),
// status lines, or "Command(s) completed successfully.". Errors: "Cannot
// connect to SQL Dev (localhost:{port}): {}", "SQL login failed: {}",
// "Cannot connect to master: {}", "master login failed: {}", "SQL error in
// batch starting at line {}: {}", "Result error in batch starting at line {}: {}",
// and, before anything is sent, "The script holds a NUL character on line
// {} — nothing was sent.".
rt::Task<Result<std::string>> run_sql(int port, std::string database, std::string script);
// The blocking body of run_sql, for callers already on a pool thread.
Result<std::string> run_sql_blocking(int port, const std::string& database, const std::string& script);

// Sends BATCH on CONNECTION, reads every result set and, only when all went
// well, appends its rows to OUTPUT. Returns the number of rows. Blocking.
tds::TdsResult<uint64_t> run_batch_via_simple_query(tds::Connection& connection, const std::string& batch,
                                                    std::string& output);

// "✅ Database [{}] ready." once NAME exists.
rt::Task<Result<std::string>> create_database(int port, std::string name);
rt::Task<Result<void>> drop_database(int port, std::string name);
rt::Task<Result<void>> drop_table(int port, std::string database, std::string schema, std::string table);
rt::Task<Result<void>> truncate_table(int port, std::string database, std::string schema, std::string table);

struct TableInfo {
  std::string schema;
  std::string table;
  uint64_t rows = 0;
  bool operator==(const TableInfo&) const = default;
};
// The user databases by name. Errors: "Cannot connect: {}", "Login failed:
// {}", or the client's text. Nothing is logged.
rt::Task<Result<std::vector<std::string>>> list_databases(int port);
rt::Task<Result<std::vector<TableInfo>>> list_tables(int port, std::string database);

// Whether stored procedure NAME ("[s].[p]", "s.p" or "p" for dbo.p) exists
// in DATABASE. Errors as the listings'.
rt::Task<Result<bool>> sproc_exists(int port, std::string database, std::string name);

// ── Output ──

std::string cell_to_string(const tds::Row& row, size_t index);
bool is_status_line(std::string_view line);
// The lines of OUTPUT that are not status lines.
size_t count_rows(std::string_view output);

// ── The SQL activity log ──

// Sends LINE to the installed sender; dropped without one.
void sql_log(std::string line);
// Installs TX unless a sender whose receiver is still there is installed.
void init_log_channel(rt::Sender<std::string> tx);

// ── sqlcmd inside the container ──

struct SqlcmdPath {
  std::string path;
  bool tools18 = false;  // the mssql-tools18 kind, which needs -C
  bool operator==(const SqlcmdPath&) const = default;
};
// The first sqlcmd candidate that `docker exec vek-sql-dev test -x` finds,
// each probe bounded by Bounds::docker_probe. Blocking.
std::optional<SqlcmdPath> detect_sqlcmd_path();
// The docker program the probe runs; none (the default): the one
// runtime_manager::resolve_tool finds. Tests point it at a fake.
void set_docker_program(std::optional<std::string> program);
// "docker exec -it vek-sql-dev {path} -S localhost -U sa -P '{password}'{ -C} -d master"
// with the password quoted for a POSIX shell. Holds the password: only for
// the clipboard, never shown or logged.
std::string sqlcmd_command(const SqlcmdPath& sqlcmd);

}  // namespace services::sql_runner
