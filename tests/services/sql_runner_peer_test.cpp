// The SQL runner against the scripted TDS server (tests/peers/tds_server.py).
#include "services/sql_runner.h"

#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "services/emulator_credentials.h"
#include "tests/support/free_port.h"
#include "tests/support/tds_server.h"

namespace services::sql_runner {
namespace {

using namespace std::chrono_literals;

// Holds what a run needs: the loop that drives the tasks, the scripted server and the receiving
// end of the runner's log. A test calls start() before it uses the server, and may call it again
// to go on with a differently configured one.
class SqlRunnerPeer : public ::testing::Test {
 protected:
  // The database "shop" is added to whatever options a test passes, so each test can connect to
  // it.
  void start(peers::TdsServer::Options options = {}) {
    options.databases.push_back("shop");
    server_ = std::make_unique<peers::TdsServer>(std::move(options));
    port_ = server_->port();
    // A new channel per start, so log_lines() reads nothing that was logged before the latest
    // start().
    auto [tx, rx] = rt::unbounded<std::string>();
    rx_ = std::move(rx);
    init_log_channel(std::move(tx));
  }
  // The bounds are set through a free function and outlive the fixture, so defaults are restored
  // here; otherwise a shortened limit would reach the next test.
  void TearDown() override { set_bounds({}); }
  std::vector<std::string> log_lines() {
    // try_recv does not wait, so this returns what is queued at the moment. Call it after the run
    // has finished; a second call gives only newer lines.
    std::vector<std::string> lines;
    while (auto line = rx_.try_recv()) lines.push_back(*line);
    return lines;
  }
  template <class T>
  T run(rt::Task<T> task) {
    // Drives the task to its end and returns its result; five minutes is the outer limit for a
    // task that hangs.
    return loop_.block_on(std::move(task), 5min);
  }

  // Declared first and so destroyed last, after the server and the receiver.
  rt::TestLoop loop_;
  std::unique_ptr<peers::TdsServer> server_;
  int port_ = 0;
  rt::Receiver<std::string> rx_;
};

TEST_F(SqlRunnerPeer, ScriptsGiveTheirOutputs) {
  start();
  struct Case {
    const char* name;
    std::string script;
    std::string output;  // or the error
    bool ok = true;
  };
  const std::vector<Case> cases = {
      {"two selects", "SELECT 1\nGO\nSELECT N'two'", "1\ntwo\n"},
      {"insert has no output", "CREATE TABLE dbo.t1 (a int)\nGO\nINSERT INTO dbo.t1 VALUES (1),(2)",
       "Command(s) completed successfully."},
      {"procedure rows are counted", "EXEC dbo.three_rows", "1\n2\n3\n(3 row(s) affected)\n"},
      {"existing table is skipped", "CREATE TABLE dbo.t1 (a int)\nGO\nSELECT 5", "(already exists — skipped)\n5\n"},
      {"existing database is skipped", "CREATE DATABASE shop", "(already exists — skipped)\n"},
      {"duplicate key holding 1801 stays an error", "INSERT INTO dbo.t1 VALUES ('dup')",
       "SQL error in batch starting at line 1: Token error: 'Violation of PRIMARY KEY constraint 'PK_t1'. Cannot "
       "insert duplicate key in object 'dbo.t1'. The duplicate key value is (1801).' on server vekfake executing  "
       "on line 1 (code: 2627, state: 1, class: 14)",
       false},
      {"missing schema is created", "CREATE TABLE [sales].[Orders] (a int)\nGO\nINSERT INTO sales.Orders VALUES (1)",
       "(auto-created schema [sales], then OK)\n"},
      {"create schema twice", "CREATE SCHEMA audit\nGO\nCREATE SCHEMA audit", "Command(s) completed successfully."},
      {"missing table names its line", "\n\nSELECT * FROM dbo.nothere",
       "SQL error in batch starting at line 3: Token error: 'Invalid object name 'dbo.nothere'.' on server vekfake "
       "executing  on line 1 (code: 208, state: 1, class: 16)",
       false},
  };
  for (const auto& c : cases) {
    auto result = run(run_sql(port_, "shop", c.script));
    // Stops on an unexpected outcome; after it, the next line compares the output or the error
    // text, whichever the case expects.
    ASSERT_EQ(result.ok(), c.ok) << c.name << ": " << (result.ok() ? *result : result.error());
    EXPECT_EQ(result.ok() ? *result : result.error(), c.output) << c.name;
  }
}

TEST_F(SqlRunnerPeer, LogsTheRunWithoutThePassword) {
  start();
  // 110 characters long, so the log's cut at 80 can be seen.
  const std::string long_line = "SELECT N'" + std::string(100, 'x') + "'";
  auto result = run(run_sql(port_, "shop", "SELECT 1\nGO\n" + long_line));
  ASSERT_TRUE(result.ok()) << result.error();
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "→ [shop]");
  EXPECT_EQ(lines[1], "  ▸ (L1) SELECT 1");
  EXPECT_EQ(lines[2], "  ▸ (L3) " + long_line.substr(0, 80));
  // The closing line shows the first line of the output and leaves out the long second one.
  EXPECT_EQ(lines[3], "  ✓ 1");
  const std::string password = emulator_credentials::current().sql_sa_password;
  for (const auto& line : lines) EXPECT_EQ(line.find(password), std::string::npos);
}

TEST_F(SqlRunnerPeer, AlterDatabaseRunsOnMaster) {
  start();
  ASSERT_TRUE(run(create_database(port_, "scratch")).ok());
  auto listed = run(list_databases(port_));
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(*listed, (std::vector<std::string>{"scratch", "shop"}));
  // Asked for on "shop", yet the batch has to run on master.
  auto dropped = run(run_sql(port_, "shop", "ALTER DATABASE [scratch] SET SINGLE_USER WITH ROLLBACK IMMEDIATE; DROP DATABASE [scratch]"));
  ASSERT_TRUE(dropped.ok()) << dropped.error();
  bool on_master = false;
  // The server records each batch with the database it ran in, so the switch is seen from its
  // side.
  for (const auto& [db, sql] : server_->batches()) {
    if (sql.find("ALTER DATABASE") != std::string::npos) on_master = db == "master";
  }
  EXPECT_TRUE(on_master);
  // The drop took effect too, not only the ALTER in front of it.
  EXPECT_EQ(*run(list_databases(port_)), (std::vector<std::string>{"shop"}));
}

TEST_F(SqlRunnerPeer, ConsoleOperationsQuoteNames) {
  start();
  // The name holds a bracket and a quote: "]" must be doubled inside brackets and "'" inside a
  // string literal. Creating and later dropping it runs through both.
  auto created = run(create_database(port_, "we]rd'db"));
  ASSERT_TRUE(created.ok()) << created.error();
  // The message shows the name as given, not in its escaped form.
  EXPECT_EQ(*created, "✅ Database [we]rd'db] ready.");
  ASSERT_TRUE(run(run_sql(port_, "shop", "CREATE TABLE dbo.items (a int)\nGO\nINSERT INTO dbo.items VALUES (1),(2)")).ok());
  auto tables = run(list_tables(port_, "shop"));
  ASSERT_TRUE(tables.ok()) << tables.error();
  EXPECT_EQ(*tables, (std::vector<TableInfo>{{"dbo", "items", 2}}));
  ASSERT_TRUE(run(truncate_table(port_, "shop", "dbo", "items")).ok());
  // Truncating keeps the table and empties it, whereas the drop below takes it off the list.
  EXPECT_EQ(run(list_tables(port_, "shop"))->front().rows, 0u);
  ASSERT_TRUE(run(drop_table(port_, "shop", "dbo", "items")).ok());
  EXPECT_TRUE(run(list_tables(port_, "shop"))->empty());
  ASSERT_TRUE(run(drop_database(port_, "we]rd'db")).ok());
  EXPECT_EQ(*run(list_databases(port_)), (std::vector<std::string>{"shop"}));
}

TEST_F(SqlRunnerPeer, TypedResultSetPrintsEveryKind) {
  start();
  auto result = run(run_sql(port_, "shop", "SELECT * FROM typed"));
  ASSERT_TRUE(result.ok()) << result.error();
  // Three rows of thirteen columns: ordinary values, NULLs, and empty or zero values. Empty text
  // and empty binary print as nothing, which keeps them apart from NULL. A column of an
  // unsupported type still prints NULL when it has no value.
  EXPECT_EQ(*result,
            "Grüße | -9000000000 | 42 | -7 | 255 | 0.1 | 2.5 | 12.3456 | 1 | 2024-05-01T13:45:00.120 | "
            "00112233-4455-6677-8899-aabbccddeeff | 0aff | <unsupported type>\n"
            "NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL | NULL\n"
            " | 0 | 0 | 0 | 0 | 2 | 0 | 0 | 0 | 1900-01-01T00:00:00.000 | 00112233-4455-6677-8899-aabbccddeeff |  | "
            "<unsupported type>\n");
}

TEST_F(SqlRunnerPeer, StoredProcedureCheck) {
  peers::TdsServer::Options options;
  // The server's entries are written database.schema.name. A bare name is looked up in dbo, and
  // brackets are removed before the lookup.
  options.procedures = {"shop.dbo.usp_orders", "shop.sales.get_it"};
  start(options);
  EXPECT_TRUE(*run(sproc_exists(port_, "shop", "usp_orders")));
  EXPECT_TRUE(*run(sproc_exists(port_, "shop", "[sales].[get_it]")));
  EXPECT_FALSE(*run(sproc_exists(port_, "shop", "dbo.missing")));
  EXPECT_FALSE(*run(sproc_exists(port_, "shop", "dbo.norow")));
  EXPECT_FALSE(*run(sproc_exists(port_, "shop", "dbo.nullrow")));
  auto quoted = run(sproc_exists(port_, "shop", "o'brien"));
  ASSERT_TRUE(quoted.ok()) << quoted.error();
  // Looks at the last batch sent: the schema was filled in and the quote doubled.
  EXPECT_NE(server_->batches().back().second.find("N'dbo.o''brien'"), std::string::npos);
}

TEST_F(SqlRunnerPeer, FailuresGiveTheirTexts) {
  const int closed = peers::free_port();
  // No server has been started yet, so the port is set by hand to one where nothing listens.
  port_ = closed;
  auto refused = run(run_sql(port_, "shop", "SELECT 1"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Cannot connect to SQL Dev (localhost:" + std::to_string(closed) + "): Connection refused");
  // The listing gives a shorter text than run_sql, which also names the port.
  EXPECT_EQ(run(list_databases(port_)).error(), "Cannot connect: Connection refused");

  peers::TdsServer::Options options;
  // The server now expects a password other than the one the runner uses, so the connection
  // succeeds and the login fails.
  options.password = "another";
  start(options);
  auto login = run(run_sql(port_, "shop", "SELECT 1"));
  ASSERT_FALSE(login.ok());
  EXPECT_EQ(login.error(),
            "SQL login failed: Token error: 'Login failed for user 'sa'.' on server vekfake executing  on line 1 "
            "(code: 18456, state: 1, class: 14)");
  // A run that fails at login logs nothing, not even its opening arrow line.
  EXPECT_TRUE(log_lines().empty());
  EXPECT_EQ(login.error().find(emulator_credentials::current().sql_sa_password), std::string::npos);
}

TEST_F(SqlRunnerPeer, StallsEndWithinTheirBounds) {
  // The values are given by position, so they depend on the field order of Bounds. The 2 s ones
  // appear in the expected texts.
  set_bounds({std::chrono::seconds(2), std::chrono::seconds(2), std::chrono::seconds(2), 1000ms});
  {
    peers::TdsServer::Options options;
    // The server goes quiet before the login is complete, so the error is reported as a login
    // failure.
    options.stall = "prelogin";
    start(options);
    auto result = run(run_sql(port_, "shop", "SELECT 1"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "SQL login failed: no answer from the server within 2 s");
  }
  {
    peers::TdsServer::Options options;
    options.stall = "batch";
    start(options);
    auto result = run(run_sql(port_, "shop", "\nSELECT 1"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "SQL error in batch starting at line 2: no answer from the server within 2 s");
    EXPECT_EQ(run(list_databases(port_)).error(), "no answer from the server within 2 s");
  }
}

TEST_F(SqlRunnerPeer, PreloginSaysEncryptionIsNotSupported) {
  start();
  ASSERT_TRUE(run(run_sql(port_, "master", "SELECT 1")).ok());
  const auto events = server_->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().value("event", ""), "prelogin");
  // The default -1 makes a missing field fail; in the TDS prelogin message, 2 says that encryption
  // is not supported.
  EXPECT_EQ(events.front().value("encryption", -1), 2);
}

// A result far longer than the bounds: the first rows are kept, the rest are
// counted, in rows or in bytes.
TEST_F(SqlRunnerPeer, LongResultsKeepTheirFirstRowsAndCountTheRest) {
  start();
  struct Case {
    size_t rows, bytes;
  } cases[] = {{1000, 32u << 20}, {1000000, 64u << 10}};
  for (const Case& c : cases) {
    Bounds b;
    b.result_rows = c.rows;
    b.result_bytes = c.bytes;
    set_bounds(b);
    auto result = run(run_sql(port_, "shop", "SELECT value FROM GENERATE_SERIES(1, 200000)"));
    ASSERT_TRUE(result.ok()) << result.error();
    const size_t shown = count_rows(*result);
    ASSERT_GT(shown, 0u);
    // A row holds one value and takes at least sizeof(tds::Value), so the byte limit divided by
    // that size is the most rows that can fit.
    ASSERT_LE(shown, std::min<size_t>(c.rows, c.bytes / sizeof(tds::Value)));
    EXPECT_TRUE(result->starts_with("1\n2\n3\n"));
    // The series counts from 1, so the last value shown equals the number of rows shown. With 1000
    // rows kept, the result ends in "1000" and reports 199000 left out.
    const std::string last = std::to_string(shown) + "\n(the first " + std::to_string(shown) + " rows are shown; " +
                             std::to_string(200000 - shown) + " more row(s) left out)\n";
    EXPECT_TRUE(result->ends_with(last)) << result->substr(result->size() - std::min<size_t>(result->size(), 200));
  }
}

TEST_F(SqlRunnerPeer, DatesOutsideTheirTypeAreRefused) {
  start();
  auto result = run(run_sql(port_, "shop", "SELECT dt FROM odd_dates"));
  ASSERT_TRUE(result.ok()) << result.error();
  // The first two values are the limits of the datetime type and print normally. The four others
  // print as unsupported, and the query as a whole still succeeds.
  EXPECT_EQ(*result,
            "1753-01-01T00:00:00.000\n9999-12-31T23:59:59.997\n<unsupported type>\n<unsupported type>\n"
            "<unsupported type>\n<unsupported type>\n");
}

}  // namespace
}  // namespace services::sql_runner
