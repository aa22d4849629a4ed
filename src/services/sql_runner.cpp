/*
 * Runs scripts and catalog queries against the local SQL Server container and keeps the settings
 * they share. run_sql puts run_sql_blocking on the blocking pool, and the create, drop and
 * truncate calls build one statement and go through it; the listings open a connection of their
 * own there. A script is split into batches that run in order until one fails with an error that
 * cannot be absorbed. Bounds, log channel and docker program live in one Settings object behind a
 * mutex that is not recursive, so no function that takes it may be called while it is held. No
 * connection outlives the call that opened it.
 */
#include "services/sql_runner.h"

#include <mutex>

#include "platform/proc/capture.h"
#include "platform/rt/blocking.h"
#include "platform/text/unicode.h"
#include "services/emulator_credentials.h"
#include "services/runtime_manager.h"
#include "platform/text/ascii.h"

namespace services::sql_runner {

namespace {

// detect_sqlcmd_path and sqlcmd_command both address the container by this name, so it must match
// the one that is running.
constexpr const char* kContainer = "vek-sql-dev";
// The container publishes its port on the loopback interface only.
constexpr const char* kHost = "127.0.0.1";

// The mutex guards all the other fields. log_installed tells whether log_tx was handed in or is
// still the default one; docker unset leaves the program that docker_cmd chooses.
struct Settings {
  std::mutex mutex;
  Bounds bounds;
  rt::Sender<std::string> log_tx;
  bool log_installed = false;
  std::optional<std::string> docker;
};

Settings& settings() {
  // Never deleted, so that threads still running while the process exits can go on using it. The
  // first call creates it, once, even when several threads arrive together.
  static Settings* s = new Settings();
  return *s;
}

using Conn = std::unique_ptr<tds::Connection>;

// Opens a connection to DATABASE at PORT with QUERY_BOUND for each of its batches.
tds::TdsResult<Conn> open(int port, const std::string& database, std::chrono::seconds query_bound) {
  tds::Config config = base_config(port, database);
  // base_config sets the login bound and result limits; the query bound depends on the caller:
  // batch for scripts, listing for catalog queries.
  config.query_timeout = query_bound;
  return tds::Connection::open(config);
}

bool has_number(const tds::Error& e, std::initializer_list<int> numbers) {
  // An error that did not come from the server, such as a failed connect, has no number and
  // matches nothing.
  if (!e.server) return false;
  for (int n : numbers) {
    if (e.server->number == n) return true;
  }
  return false;
}

// The object or database exists already: its error number, or the server's
// own words (never the rest of the text, which may quote user data).
bool already_exists(const tds::Error& e) {
  return has_number(e, {2714, 1801}) ||
         (e.server && e.server->message.find("already exists") != std::string::npos);
}

// The schema that error 2760 names between double quotes.
std::optional<std::string> schema_in_message(const std::string& message) {
  const size_t open = message.find('"');
  // Without a complete, non-empty pair of quotes there is no name, and the caller looks for the
  // schema in the batch itself.
  if (open == std::string::npos) return std::nullopt;
  const size_t close = message.find('"', open + 1);
  if (close == std::string::npos || close == open + 1) return std::nullopt;
  return message.substr(open + 1, close - open - 1);
}

std::string first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  // Scripts with CRLF line ends would otherwise leave a carriage return at the end of the log
  // line.
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

// The first MAX characters (code points) of TEXT.
std::string first_chars(std::string_view text, size_t max) {
  // Counting code points keeps the cut from falling inside a UTF-8 sequence.
  const std::u32string cps = text::decode_utf8(text);
  if (cps.size() <= max) return std::string(text);
  std::string out;
  for (size_t i = 0; i < max; ++i) text::append_utf8(out, cps[i]);
  return out;
}

// ROWS grows by the rows written here, over all result sets; rows left out are only mentioned in
// the text. A row with cells 1 and x becomes "1 | x".
void append_rows(const std::vector<tds::ResultSet>& sets, std::string& output, uint64_t& rows) {
  for (const auto& set : sets) {
    for (const auto& row : set.rows) {
      for (size_t i = 0; i < row.cells.size(); ++i) {
        if (i) output += " | ";
        output += cell_to_string(row, i);
      }
      output += '\n';
      ++rows;
    }
    if (set.rows_left_out > 0) {
      output += "(the first " + std::to_string(set.rows.size()) + " rows are shown; " +
                std::to_string(set.rows_left_out) + " more row(s) left out)\n";
    }
  }
}

std::string line_error(const char* what, uint32_t line, const std::string& text) {
  return std::string(what) + " in batch starting at line " + std::to_string(line) + ": " + text;
}

// Shared by the listings, whose results differ in type. Connect means that the server was not
// reached; any other kind is told as a failed login.
template <class T>
Result<T> listing_open_error(const tds::Error& e) {
  if (e.kind == tds::ErrorKind::Connect) return Err("Cannot connect: " + e.text);
  return Err("Login failed: " + e.text);
}

}  // namespace

// Applies to connections opened from now on. A script that is already running keeps the batch
// bound it read at its start.
void set_bounds(Bounds b) {
  std::lock_guard lock(settings().mutex);
  settings().bounds = b;
}

Bounds bounds() {
  std::lock_guard lock(settings().mutex);
  return settings().bounds;
}

tds::Config base_config(int port, const std::string& database) {
  tds::Config config;
  config.host = kHost;
  config.port = port;
  config.database = database;
  config.user = "sa";
  // Read anew on each call, so the next connection uses the credentials current at that time.
  config.password = emulator_credentials::current().sql_sa_password;
  // Takes the settings mutex, so base_config must not be called with it held.
  const Bounds b = bounds();
  config.login_timeout = b.login;
  config.max_rows = b.result_rows;
  config.max_bytes = b.result_bytes;
  return config;
}

tds::TdsResult<uint64_t> run_batch_via_simple_query(tds::Connection& connection, const std::string& batch,
                                                    std::string& output) {
  auto sets = connection.execute(batch);
  if (!sets.ok()) return sets.failure();
  // Rows reach OUTPUT only after the batch has succeeded; a failed one leaves OUTPUT as it was,
  // and the caller can run it again without doubling text.
  std::string rows_text;
  uint64_t rows = 0;
  append_rows(*sets, rows_text, rows);
  output += rows_text;
  return rows;
}

Result<std::string> run_sql_blocking(int port, const std::string& database, const std::string& script) {
  // The whole script is checked before connecting, so a NUL in the last batch also keeps the first
  // from running.
  if (const auto line = nul_line(script)) {
    return Err("The script holds a NUL character on line " + std::to_string(*line) + " — nothing was sent.");
  }
  const auto batch_bound = bounds().batch;
  // One connection serves the batches in turn, so session state such as temporary tables and SET
  // options carries over from one to the next.
  auto main = open(port, database, batch_bound);
  if (!main.ok()) {
    if (main.error().kind == tds::ErrorKind::Connect) {
      return Err("Cannot connect to SQL Dev (localhost:" + std::to_string(port) + "): " + main.error().text);
    }
    return Err("SQL login failed: " + main.error().text);
  }
  tds::Connection& conn = **main;
  sql_log("→ [" + database + "]");
  std::string output;
  for (const SqlBatch& batch : split_sql_batches(script)) {
    // The rewritten text is what is logged, tested and sent from here on.
    const std::string text = make_idempotent(batch.text);
    sql_log("  ▸ (L" + std::to_string(batch.start_line) + ") " +
            first_chars(first_line(text::trim_white_space(text)), 80));
    // An upper-cased copy for the tests alone; the server gets the text in its own case.
    const std::string upper = text::ascii_upper(text::trim_leading_white_space(text));
    std::optional<tds::Error> failure;
    bool is_query = false;
    uint64_t rows = 0;
    // Tested first, and anywhere in the batch, so it also catches a batch that begins with SELECT.
    // Such a batch gets its own connection to master, because changes such as SET SINGLE_USER are
    // better not made from a session inside the database concerned.
    if (upper.find("ALTER DATABASE") != std::string::npos) {
      auto master = open(port, "master", batch_bound);
      if (!master.ok()) {
        // A return from inside the loop ends the script, but batches that ran before it stay
        // applied: no transaction is opened around the script here.
        if (master.error().kind == tds::ErrorKind::Connect) return Err("Cannot connect to master: " + master.error().text);
        return Err("master login failed: " + master.error().text);
      }
      auto ran = run_batch_via_simple_query(**master, text, output);
      if (ran.ok()) rows = *ran; else failure = ran.failure();
    } else if (upper.starts_with("SELECT") || upper.starts_with("WITH")) {
      // Queries get no "row(s) affected" line after their rows, and a failure while their rows are
      // read is worded differently below.
      is_query = true;
      auto sets = conn.execute(text);
      if (sets.ok()) {
        append_rows(*sets, output, rows);
        continue;
      }
      failure = sets.failure();
    } else {
      auto ran = run_batch_via_simple_query(conn, text, output);
      if (ran.ok()) rows = *ran; else failure = ran.failure();
    }
    if (!failure) {
      if (rows > 0) output += "(" + std::to_string(rows) + " row(s) affected)\n";
      continue;
    }
    // Counts as done, so a script that creates objects can be run a second time.
    if (already_exists(*failure)) {
      sql_log("  ↷ already exists — skipped");
      output += "(already exists — skipped)\n";
      continue;
    }
    // The schema is missing: it is created and the batch is run once more. If neither the message
    // nor the batch yields a name, the first error is reported below.
    if (has_number(*failure, {2760})) {
      std::optional<std::string> schema = schema_in_message(failure->server->message);
      if (!schema) schema = extract_schema_from_batch(text);
      if (schema) {
        // The outcome of CREATE SCHEMA is not looked at; if it failed, the retry fails too and its
        // error is the one reported.
        std::string discarded;
        (void)run_batch_via_simple_query(conn, make_idempotent("CREATE SCHEMA " + quote_ident(*schema)), discarded);
        // Held apart so that the note about the new schema comes before the rows.
        std::string retry_rows;
        auto retry = run_batch_via_simple_query(conn, text, retry_rows);
        if (retry.ok()) {
          output += "(auto-created schema [" + *schema + "], then OK)\n";
          output += retry_rows;
          if (*retry > 0) output += "(" + std::to_string(*retry) + " row(s) affected)\n";
          continue;
        }
        if (already_exists(retry.failure())) {
          output += "(already exists — skipped)\n";
          continue;
        }
        // There is only one retry, and its error is reported instead of the first, since the cause
        // may have changed.
        return Err(line_error("SQL error", batch.start_line, retry.error().text));
      }
    }
    if (is_query && failure->while_reading) return Err(line_error("Result error", batch.start_line, failure->text));
    return Err(line_error("SQL error", batch.start_line, failure->text));
  }
  // Empty when no batch gave rows or a note, which includes a query without rows and a script
  // without batches.
  if (output.empty()) {
    sql_log("  ✓ OK");
    return std::string("Command(s) completed successfully.");
  }
  sql_log("  ✓ " + first_line(text::trim_white_space(output)));
  return output;
}

rt::Task<Result<std::string>> run_sql(int port, std::string database, std::string script) {
  // The closure owns the strings, so they live as long as the work on the pool does.
  auto body = [port, database = std::move(database), script = std::move(script)] {
    return run_sql_blocking(port, database, script);
  };
  auto task = rt::blocking_result(std::move(body));
  co_return co_await std::move(task);
}

rt::Task<Result<std::string>> create_database(int port, std::string name) {
  // The name goes in twice, as a text for DB_ID and as an identifier for CREATE DATABASE. An
  // existing database is left alone and still reported as ready.
  const std::string script = "IF DB_ID(" + quote_literal(name) + ") IS NULL CREATE DATABASE " + quote_ident(name);
  auto ran = co_await run_sql(port, "master", script);
  if (!ran.ok()) co_return ran.failure();
  co_return std::string("✅ Database [" + name + "] ready.");
}

rt::Task<Result<void>> drop_database(int port, std::string name) {
  // SINGLE_USER WITH ROLLBACK IMMEDIATE ends other sessions and rolls back their transactions;
  // DROP would fail while they use the database. Both statements stay in one batch, so the session
  // that holds the single seat also does the drop. The words ALTER DATABASE send it down
  // run_sql_blocking's master path.
  const std::string script = "ALTER DATABASE " + quote_ident(name) + " SET SINGLE_USER WITH ROLLBACK IMMEDIATE; DROP DATABASE " +
                             quote_ident(name);
  auto ran = co_await run_sql(port, "master", script);
  if (!ran.ok()) co_return ran.failure();
  co_return Ok();
}

rt::Task<Result<void>> drop_table(int port, std::string database, std::string schema, std::string table) {
  // Schema and table are quoted one by one, so the dot between them is the only separator and a
  // dot inside a name stays part of it.
  auto ran = co_await run_sql(port, database, "DROP TABLE " + quote_ident(schema) + "." + quote_ident(table));
  if (!ran.ok()) co_return ran.failure();
  co_return Ok();
}

rt::Task<Result<void>> truncate_table(int port, std::string database, std::string schema, std::string table) {
  // Removes the rows and keeps the table. The server refuses while a foreign key of another table
  // refers to it, and that error is passed on.
  auto ran = co_await run_sql(port, database, "TRUNCATE TABLE " + quote_ident(schema) + "." + quote_ident(table));
  if (!ran.ok()) co_return ran.failure();
  co_return Ok();
}

rt::Task<Result<std::vector<std::string>>> list_databases(int port) {
  auto task = rt::blocking_result([port]() -> Result<std::vector<std::string>> {
    auto conn = open(port, "master", bounds().listing);
    if (!conn.ok()) return listing_open_error<std::vector<std::string>>(conn.error());
    // The four system databases are filtered out by the query, so an empty list means that there
    // are no user databases.
    auto sets = (*conn)->execute(
        "SELECT name FROM sys.databases WHERE name NOT IN ('master','tempdb','model','msdb') ORDER BY name");
    if (!sets.ok()) return Err(sets.error().text);
    std::vector<std::string> names;
    for (const auto& set : *sets) {
      for (const auto& row : set.rows) {
        if (row.cells.empty() || std::holds_alternative<tds::Null>(row.cells[0])) continue;
        names.push_back(cell_to_string(row, 0));
      }
    }
    return names;
  });
  co_return co_await std::move(task);
}

rt::Task<Result<std::vector<TableInfo>>> list_tables(int port, std::string database) {
  auto body = [port, database = std::move(database)]() -> Result<std::vector<TableInfo>> {
    auto conn = open(port, database, bounds().listing);
    if (!conn.ok()) return listing_open_error<std::vector<TableInfo>>(conn.error());
    // index_id below 2 keeps the heap or the clustered index only. Otherwise each further index
    // would count the rows again: 100 rows with two more indexes would give 300. SUM adds up the
    // partitions, and COALESCE gives 0 where none match.
    auto sets = (*conn)->execute(
        "SELECT s.name, t.name, COALESCE(SUM(p.rows), 0) FROM sys.tables t JOIN sys.schemas s ON t.schema_id = "
        "s.schema_id LEFT JOIN sys.partitions p ON t.object_id = p.object_id AND p.index_id < 2 GROUP BY s.name, "
        "t.name ORDER BY s.name, t.name");
    if (!sets.ok()) return Err(sets.error().text);
    std::vector<TableInfo> tables;
    for (const auto& set : *sets) {
      for (const auto& row : set.rows) {
        // The size is tested first, since the cells are then read by index.
        if (row.cells.size() < 3 || std::holds_alternative<tds::Null>(row.cells[0]) ||
            std::holds_alternative<tds::Null>(row.cells[1])) {
          continue;
        }
        TableInfo info{cell_to_string(row, 0), cell_to_string(row, 1), 0};
        const auto& count = row.cells[2];
        // The count is accepted in either integer width; any other type leaves 0. A negative value
        // also becomes 0, as the cast to unsigned would make it huge.
        int64_t n = 0;
        if (const auto* v = std::get_if<int64_t>(&count)) n = *v;
        if (const auto* v = std::get_if<int32_t>(&count)) n = *v;
        info.rows = n > 0 ? static_cast<uint64_t>(n) : 0;
        tables.push_back(std::move(info));
      }
    }
    return tables;
  };
  auto task = rt::blocking_result(std::move(body));
  co_return co_await std::move(task);
}

rt::Task<Result<bool>> sproc_exists(int port, std::string database, std::string name) {
  std::string prepared;
  for (char c : name) {
    if (c != '[' && c != ']') prepared += c;
  }
  // "[sales].[Load]" has become sales.Load by now; a bare "Load" becomes dbo.Load, the same
  // default as in the stubs.
  if (prepared.find('.') == std::string::npos) prepared = "dbo." + prepared;
  // The cast to INT makes the answer arrive as int32_t, the type the reading below tests for. N'P'
  // limits the lookup to stored procedures, so a table of that name gives false.
  const std::string query =
      "SELECT CAST(CASE WHEN OBJECT_ID(" + quote_literal(prepared) + ", N'P') IS NULL THEN 0 ELSE 1 END AS INT)";
  auto body = [port, database = std::move(database), query]() -> Result<bool> {
    auto conn = open(port, database, bounds().listing);
    if (!conn.ok()) return listing_open_error<bool>(conn.error());
    auto sets = (*conn)->execute(query);
    if (!sets.ok()) return Err(sets.error().text);
    for (const auto& set : *sets) {
      // Sets without a row are passed over; the first one with a cell decides.
      if (set.rows.empty() || set.rows.front().cells.empty()) continue;
      const auto& cell = set.rows.front().cells.front();
      if (const auto* v = std::get_if<int32_t>(&cell)) return *v != 0;
      return false;
    }
    return false;
  };
  auto task = rt::blocking_result(std::move(body));
  co_return co_await std::move(task);
}

void sql_log(std::string line) {
  std::lock_guard lock(settings().mutex);
  // Lines are dropped until a channel is installed. The lock keeps the channel from being replaced
  // during the send.
  if (settings().log_installed) settings().log_tx.send(std::move(line));
}

void init_log_channel(rt::Sender<std::string> tx) {
  std::lock_guard lock(settings().mutex);
  // The first channel stays while it is open and a later one is ignored; once it is closed, the
  // next call replaces it.
  if (settings().log_installed && !settings().log_tx.is_closed()) return;
  settings().log_tx = std::move(tx);
  settings().log_installed = true;
}

void set_docker_program(std::optional<std::string> program) {
  std::lock_guard lock(settings().mutex);
  settings().docker = std::move(program);
}

std::optional<SqlcmdPath> detect_sqlcmd_path() {
  // Tried in this order, so the tools18 path wins when both exist. The flag travels with the path
  // and makes sqlcmd_command add -C.
  const SqlcmdPath candidates[] = {{"/opt/mssql-tools18/bin/sqlcmd", true}, {"/opt/mssql-tools/bin/sqlcmd", false}};
  const auto bound = bounds().docker_probe;
  std::optional<std::string> docker;
  {
    // Copied so that the lock is not held during the probes, each of which may take the whole
    // bound.
    std::lock_guard lock(settings().mutex);
    docker = settings().docker;
  }
  for (const auto& candidate : candidates) {
    proc::Command cmd = runtime_manager::docker_cmd({"exec", kContainer, "test", "-x", candidate.path});
    // Replaces only the program; the arguments from docker_cmd stay.
    if (docker) cmd.argv[0] = *docker;
    auto run = proc::run_capture(cmd, bound);
    // "test -x" exits with 0 when the file is there and executable. A probe that times out or
    // cannot start counts as not found.
    if (run.ok() && !run->timed_out && run->exit_code == 0) return candidate;
  }
  return std::nullopt;
}

std::string sqlcmd_command(const SqlcmdPath& sqlcmd) {
  std::string password;
  for (char c : emulator_credentials::current().sql_sa_password) {
    // A single quote cannot stand inside single quotes in a POSIX shell, so the quotes are closed,
    // an escaped quote is added and they are opened again: a'b comes out as 'a'\''b'.
    if (c == '\'') {
      password += "'\\''";
    } else {
      password += c;
    }
  }
  // -C makes sqlcmd accept the server's certificate unchecked; version 18 encrypts by default and
  // would reject a self-signed one.
  return std::string("docker exec -it ") + kContainer + " " + sqlcmd.path + " -S localhost -U sa -P '" + password + "'" +
         (sqlcmd.tools18 ? " -C" : "") + " -d master";
}

}  // namespace services::sql_runner
