// The SQL tab against the scripted TDS server, headless.
#include "components/db_panel/sql_tab.h"

#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/owner.h"
#include "platform/ui/test_host.h"
#include "platform/web/clipboard.h"
#include "platform/web/fake_dialogs.h"
#include "services/emulator_credentials.h"
#include "tests/support/fake_command.h"
#include "tests/support/tds_server.h"
#include "tests/support/test_env.h"

namespace components::db_panel {
namespace {

using namespace std::chrono_literals;
namespace scenario = services::scenario;

// Holds the two context values beside the tab's own props, because a mounted component takes a
// single props value.
struct SqlTabWrapProps {
  session::Runs runs;
  services::LocalEndpoints endpoints;
  SqlTabProps tab;
};

// Puts the runs and the endpoints into the context before returning SqlTab as a child, so the tab
// renders below the provider and reaches this fixture's server instead of a real one.
ui::Element SqlTabWrapped(const SqlTabWrapProps& p) {
  ui::provide_context(p.runs);
  ui::provide_context(p.endpoints);
  return ui::component(SqlTab, p.tab);
}

// Fixture with a scripted server of its own per test: shop starts with dbo.items holding two rows,
// stock starts without tables. Tests act either through the tab with host_ or behind its back with
// server_run, and then compare what the tab shows with what the server received.
class SqlTabPeer : public ::testing::Test {
 protected:
  SqlTabPeer() {
    peers::TdsServer::Options options;
    options.databases = {"shop", "stock"};
    server_ = std::make_unique<peers::TdsServer>(options);
    // The server chooses its port, so the endpoints can only be filled in once it is running and
    // must be complete before mount copies them into the props.
    ctx_.endpoints.sql_port = server_->port();
    server_run("shop", "CREATE TABLE dbo.items (a int)\nGO\nINSERT INTO dbo.items VALUES (1),(2)");
  }
  // The docker program is a setting outside the fixture and would outlive it, so the fake path
  // that the copy tests install is taken back here.
  ~SqlTabPeer() override {
    services::sql_runner::set_docker_program(std::nullopt);
  }

  // Runs a script straight against the server, without the tab noticing. A failed ASSERT_TRUE
  // returns from this helper only: the test is marked as failed but its body goes on.
  void server_run(const std::string& db, const std::string& script) {
    ASSERT_TRUE(host_.loop().block_on(services::sql_runner::run_sql(server_->port(), db, script)).ok());
  }
  void mount() {
    // open_ and tab_ are the fixture's own signals, so a test can hide or show the tab after
    // mounting by setting them. The settle at the end lets the first database listing land before
    // the test looks.
    SqlTabWrapProps props{ctx_.runs, ctx_.endpoints,
                          SqlTabProps{{}, ui::Signal<SettingEdits>{}, StatusCell{}, open_, tab_}};
    host_.mount(ui::component(SqlTabWrapped, props));
    settle();
  }
  // Finished pool work can start more, such as the reload after an action, so one wait is not
  // enough. The loop ends once nothing is in flight, and after 50 rounds at the latest, in which
  // case it returns without failing the test.
  void settle() {
    for (int i = 0; i < 50; ++i) {
      host_.wait_blocking();
      if (host_.loop().blocking_in_flight() == 0) break;
    }
  }
  // The text of a header includes the labels of the buttons inside it, so the tests compare the
  // number of entries rather than the names.
  std::vector<std::string> database_names() {
    std::vector<std::string> out;
    for (auto& n : host_.find_all(".db-database-header")) out.push_back(n.text());
    return out;
  }
  std::vector<scenario::Step> steps() { return ctx_.runs.recorder.peek().steps; }
  // Database listings the server has answered so far.
  std::size_t listings() const {
    std::size_t n = 0;
    // The comparison adds 0 or 1, so a batch counts once however often the text occurs in it.
    for (const auto& [db, sql] : server_->batches()) n += sql.find("sys.databases") != std::string::npos;
    return n;
  }
  // A virtual minute, the pool's work waited for after every second.
  void idle_for_a_minute() {
    // Going second by second lets a listing started by one tick finish before the next tick, as it
    // would in real time; a single jump of 60 s would not give that interleaving.
    for (int i = 0; i < 60; ++i) {
      host_.advance(1s);
      settle();
    }
  }

  // Members are destroyed in reverse order, so host_ goes first, while the session, the signals
  // and the server its components use still exist. Keep host_ last. It is also ready when the
  // constructor body calls server_run, which needs its loop.
  std::unique_ptr<peers::TdsServer> server_;
  ui::Signal<bool> open_{true};
  ui::Signal<std::string> tab_{"sql"};
  session::ProjectSession ctx_;
  ui::TestHost host_;
};

// Follows one pending confirmation and one opened database through a reload that the user did not
// ask for. The confirmation is shared by tables and databases, so there is at most one at a time.
TEST_F(SqlTabPeer, ListsDatabasesAndKeepsOpenOnesAndAConfirmAcrossReloads) {
  mount();
  ASSERT_EQ(host_.find_all(".db-database").size(), 2u);
  auto shop = host_.find(".db-database-header", "shop");
  shop.click();
  // The parts of the row run together without separators: the icon and name, then the row count 2
  // from the seeding insert, then the two button labels.
  EXPECT_EQ(host_.find(".db-table-row").text(), "📋 dbo.items2⌫ Flush🗑 Drop");
  // The first click only arms the button and changes its label; nothing is dropped yet.
  host_.find(".db-table-row button", "🗑 Drop").click();
  EXPECT_TRUE(host_.find(".db-table-row button", "⚠ Confirm"));
  // A first click on another item moves the confirmation there.
  host_.find_all(".db-database-header")[1].find("button", "🗑").click();
  EXPECT_FALSE(host_.find(".db-table-row button", "⚠ Confirm"));
  EXPECT_EQ(host_.find_all("button", "⚠ Confirm").size(), 1u);

  server_run("master", "CREATE DATABASE added");
  // Nobody touches the tab here. Three virtual seconds are enough for its periodic refresh to come
  // round and find the added database.
  host_.advance(3s);
  settle();
  EXPECT_EQ(host_.find_all(".db-database").size(), 3u);
  EXPECT_TRUE(host_.find(".db-table-row")) << "shop stays open";
  EXPECT_EQ(host_.find_all("button", "⚠ Confirm").size(), 1u);
  host_.find("button", "✕").click();
  EXPECT_TRUE(host_.find_all("button", "⚠ Confirm").empty());

  // The button lies inside the header, and a click on the header is what opened shop. The click
  // must therefore fill the run field without also toggling the database shut.
  host_.find(".db-database-header", "shop").find("button", "Use").click();
  EXPECT_EQ(host_.find(".sql-run-db").value(), "shop");
  EXPECT_TRUE(host_.find(".db-table-row")) << "Use does not close the database";
}

// Checks both ways of hiding the tab, a closed panel and another selected tab, by counting the
// listings the server receives during a virtual minute.
TEST_F(SqlTabPeer, TheListIsRefreshedOnlyWhileTheTabIsShownAndAtOnceWhenItIsShown) {
  open_.set(false);
  mount();
  ASSERT_EQ(database_names().size(), 2u);  // the mount's own listing
  const auto at_mount = listings();
  idle_for_a_minute();
  EXPECT_EQ(listings(), at_mount) << "listed while the panel was closed";

  server_run("master", "CREATE DATABASE added");
  open_.set(true);
  settle();
  // No virtual time has passed since the panel was opened, so this one extra listing comes from
  // the opening itself and not from the timer.
  EXPECT_EQ(listings(), at_mount + 1);
  EXPECT_EQ(database_names().size(), 3u) << "shown: listed at once";
  idle_for_a_minute();
  // Fifteen listings in 60 s means one every 4 s or faster; as a lower bound it leaves the exact
  // interval free. With one listing at mount the count must reach 17.
  EXPECT_GE(listings(), at_mount + 1 + 15) << "shown: listed every few seconds";

  tab_.set("cosmos");
  settle();
  // Taken after settling, so a listing already under way when the tab changed is part of the
  // baseline and not mistaken for a later one.
  const auto hidden = listings();
  idle_for_a_minute();
  EXPECT_EQ(listings(), hidden) << "listed while another tab was shown";
}

// Runs a create, a failing script, a good script and a flush while recording, then a drop after
// recording has stopped. The recorded steps must hold the three successes in order and nothing
// else.
TEST_F(SqlTabPeer, ConsoleActionsRecordOnlyWhileRecordingAndOnlySuccesses) {
  ctx_.runs.recorder.update([](services::recorder::RecorderState& r) { r.start("s", "/p"); });
  mount();
  host_.find(".sql-new-db").input("  fresh  ");
  EXPECT_FALSE(host_.find(".sql-create").disabled());
  host_.find(".sql-create").click();
  // Read before settle, while the job's result has not been delivered yet; afterwards the label
  // would be back to normal.
  EXPECT_EQ(host_.find(".sql-create").text(), "Creating…");
  settle();
  EXPECT_EQ(host_.find(".db-test-ok").text(), "✅ Database [fresh] ready.");
  // Only the value that is sent and recorded is trimmed. The field keeps the spaces as typed.
  EXPECT_EQ(host_.find(".sql-new-db").value(), "  fresh  ");
  EXPECT_EQ(host_.find_all(".db-database").size(), 3u);

  host_.find(".sql-run-db").input("shop");
  host_.find(".sql-script").input("SELECT * FROM dbo.nothere");
  host_.find(".sql-run").click();
  settle();
  EXPECT_TRUE(host_.find("pre.db-test-error-detail").text().starts_with("SQL error in batch starting at line 1: "));
  host_.find(".sql-script").input("  SELECT 7  ");
  EXPECT_FALSE(host_.find("pre.db-test-error-detail")) << "typing clears the result";
  host_.find(".sql-run").click();
  settle();
  EXPECT_EQ(host_.find("pre.db-test-ok").text(), "7");

  host_.find(".db-database-header", "shop").click();
  host_.find(".db-table-row button", "⌫ Flush").click();
  settle();
  // Flush acts on the first click, without a confirmation, and the reloaded row shows the count
  // gone from 2 to 0.
  EXPECT_NE(host_.find(".db-table-row").text().find("dbo.items0"), std::string::npos);

  // The failed SELECT is absent, and both the database name and the script appear without their
  // surrounding spaces.
  const std::vector<scenario::Step> expected = {scenario::CreateSqlDatabase{"fresh"},
                                                scenario::RunSql{"shop", "SELECT 7", std::nullopt},
                                                scenario::TruncateTable{"shop", "dbo", "items"}};
  EXPECT_EQ(steps(), expected);

  // Clears only the flag and keeps the steps, so the comparison after the drop still has the
  // earlier three to match.
  ctx_.runs.recorder.update([](services::recorder::RecorderState& r) { r.recording = false; });
  host_.find(".db-database-header", "fresh").find("button", "🗑").click();
  host_.find(".db-database-header", "fresh").find("button", "⚠ Confirm").click();
  settle();
  EXPECT_EQ(host_.find_all(".db-database").size(), 2u);
  EXPECT_EQ(steps(), expected);
}

// Provokes both failures by removing the object on the server while the tab still lists it.
// Recording is on throughout, so an empty step list shows that failures are left out.
TEST_F(SqlTabPeer, DropAndFlushFailuresShowTheirTextAndRecordNothing) {
  ctx_.runs.recorder.update([](services::recorder::RecorderState& r) { r.start("s", "/p"); });
  mount();
  host_.find(".db-database-header", "shop").click();
  ASSERT_TRUE(host_.find(".db-table-row"));
  // The table goes behind the tab's back; its row is still listed.
  server_run("shop", "DROP TABLE dbo.items");
  host_.find(".db-table-row button", "⌫ Flush").click();
  settle();
  const auto shown = host_.find("pre.db-test-error-detail");
  ASSERT_TRUE(shown);
  EXPECT_NE(shown.text().find("Cannot drop the table 'dbo.items'"), std::string::npos) << shown.text();
  EXPECT_FALSE(host_.find(".db-table-row")) << "the reload after the failure lists what is there";

  server_run("master", "DROP DATABASE stock");
  // No virtual time passes after the drop on the server, so the periodic refresh has not yet
  // removed stock and its button can still be clicked.
  host_.find(".db-database-header", "stock").find("button", "🗑").click();
  host_.find(".db-database-header", "stock").find("button", "⚠ Confirm").click();
  settle();
  EXPECT_NE(host_.find("pre.db-test-error-detail").text().find("alter database 'stock'"), std::string::npos);
  EXPECT_TRUE(steps().empty());
}

// A script cut at its NUL would lose the WHERE clause and touch every row, so the tab must refuse
// the whole script. Line numbers refer to the text as typed, across GO separators and leading
// blank lines.
TEST_F(SqlTabPeer, ScriptsWithANulAreRefusedUnsentAndLinesCountFromTheTop) {
  using namespace std::string_literals;
  mount();
  host_.find(".sql-run-db").input("shop");
  struct Case {
    std::string script;
    std::string error;  // the start of the error shown
  } cases[] = {
      {"SELECT * FROM dbo.items\0 WHERE 1 = 0"s,
       "The script holds a NUL character on line 1 — nothing was sent."},
      {"SELECT 1\nGO\n\nDELETE FROM dbo.items\0 WHERE a = 1"s,
       "The script holds a NUL character on line 4 — nothing was sent."},
      {"\n\n  SELECT * FROM dbo.nothere", "SQL error in batch starting at line 3: "},
      {"\n\nSELECT 1\nGO\n\n\nSELECT * FROM dbo.nothere\n", "SQL error in batch starting at line 7: "},
  };
  // The tab lists databases after each run; only the script's own batches count.
  auto script_batches = [&] {
    size_t n = 0;
    for (const auto& [db, sql] : server_->batches()) n += sql.find("dbo.items") != std::string::npos;
    return n;
  };
  for (const auto& c : cases) {
    // The seeding batches already name dbo.items, so each case compares with the count just before
    // its own run instead of with zero.
    const size_t sent = script_batches();
    host_.find(".sql-script").input(c.script);
    host_.find(".sql-run").click();
    settle();
    const auto shown = host_.find("pre.db-test-error-detail");
    ASSERT_TRUE(shown) << c.error;
    EXPECT_TRUE(shown.text().starts_with(c.error)) << shown.text();
    // The two cases without a NUL do reach the server and fail there, so the check for unsent
    // scripts leaves them out.
    if (c.script.find('\0') != std::string::npos) {
      EXPECT_EQ(script_batches(), sent) << c.error;
    }
  }
  host_.find(".db-database-header", "shop").click();
  EXPECT_NE(host_.find(".db-table-row").text().find("dbo.items2"), std::string::npos) << "no row was deleted";
}

// A refused import must name the file and the line and leave the script box alone; a good file
// afterwards still replaces its content.
TEST_F(SqlTabPeer, ImportRefusesAFileHoldingANul) {
  using namespace std::string_literals;
  test_env::TempDir dir;
  const auto path = dir.write("bad.sql", "SELECT 1\nDELETE FROM dbo.items\0 WHERE a = 1\n"s);
  const auto good = dir.write("good.sql", "SELECT 2\n");
  web::FakeDialogs dialogs;
  mount();
  host_.find(".sql-script").input("SELECT 7");
  // The answer is queued before the click, so the dialog finds it waiting when it opens.
  dialogs.answer_next(path);
  host_.find(".sql-import").click();
  // Choosing the file and reading it may follow one another, so the pool is waited for, the host
  // handles what came back, and the pool is waited for once more.
  settle();
  host_.settle();
  settle();
  ASSERT_TRUE(host_.find("pre.db-test-error-detail"));
  EXPECT_EQ(host_.find("pre.db-test-error-detail").text(),
            "Failed to read " + path.string() + ": line 2 holds a NUL character");
  EXPECT_EQ(host_.find(".sql-script").value(), "SELECT 7");
  dialogs.answer_next(good);
  host_.find(".sql-import").click();
  settle();
  host_.settle();
  settle();
  EXPECT_EQ(host_.find(".sql-script").value(), "SELECT 2\n");
}

TEST_F(SqlTabPeer, CopyShellCommandFindsSqlcmdThroughDocker) {
  peers::FakeCommands fakes;
  // The first rule matches only the probe for the mssql-tools path; the rule without args answers
  // other calls with exit 1. The search therefore fails elsewhere and ends at the legacy location.
  fakes.add("docker", R"([{"args": ["exec", "vek-sql-dev", "test", "-x", "/opt/mssql-tools/bin/sqlcmd"], "exit": 0},
                          {"exit": 1}])");
  services::sql_runner::set_docker_program(fakes.program("docker").string());
  web::FakeClipboard clipboard;
  mount();
  host_.find("button", "📋 Copy shell command").click();
  settle();
  EXPECT_EQ(host_.find(".sql-copy-status").text(), "📋 Copied (legacy tools)");
  ASSERT_EQ(clipboard.texts().size(), 1u);
  EXPECT_EQ(clipboard.texts()[0], "docker exec -it vek-sql-dev /opt/mssql-tools/bin/sqlcmd -S localhost -U sa -P '" +
                                      services::emulator_credentials::current().sql_sa_password + "' -d master");
  // The password belongs in the copied text only and must not appear in the rendered page.
  const auto page = host_.html();
  EXPECT_EQ(page.find(services::emulator_credentials::current().sql_sa_password), std::string::npos);
  host_.advance(3s);
  EXPECT_FALSE(host_.find(".sql-copy-status"));

  // The same fake program now fails each probe, so the tab reports the missing tool and the
  // clipboard keeps its single earlier text.
  fakes.add("docker", R"([{"exit": 1}])");
  host_.find("button", "📋 Copy shell command").click();
  settle();
  EXPECT_EQ(host_.find(".sql-copy-status").text(), "⚠ sqlcmd not found in container — is SQL Dev running?");
  EXPECT_EQ(clipboard.texts().size(), 1u);
}

TEST_F(SqlTabPeer, ClipboardWithoutADisplay) {
  peers::FakeCommands fakes;
  // Each docker call succeeds, so the search reports tools18 rather than the legacy tools. The
  // clipboard built with false then refuses the text, and the status must tell the two outcomes
  // apart.
  fakes.add("docker", R"([{"exit": 0}])");
  services::sql_runner::set_docker_program(fakes.program("docker").string());
  web::FakeClipboard clipboard(false);
  mount();
  host_.find("button", "📋 Copy shell command").click();
  settle();
  EXPECT_EQ(host_.find(".sql-copy-status").text(), "⚠ Detected (tools18) — clipboard unavailable");
}

}  // namespace
}  // namespace components::db_panel
