/*
 * Drives the DbPanel component in a headless host and checks what it shows and what Save does to
 * local.settings.json. The fixture holds a temporary project folder, a session, the host and the
 * signal that says whether the panel is open. A typical test writes the project's files, mounts
 * the panel, waits for background work, picks a tab, types into its fields, presses Save and then
 * reads the file back from disk. Files have to be in place before the mount when the panel is
 * meant to show them. The merge itself is also called directly, without a panel.
 */
#include "components/db_panel/db_panel.h"

#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "services/local_endpoints.h"
#include "session/project_session.h"
#include "tests/support/free_port.h"
#include "tests/support/test_env.h"

namespace components::db_panel {
namespace {

using namespace std::chrono_literals;
namespace check = services::sql_check;

// A connection whose whole string sits in one setting. Both the setting's name and its current
// value are filled in, so a card can show the value and Save knows which key to write.
check::SqlConnection conn_str(const std::string& name, const std::string& setting, const std::string& value) {
  check::SqlConnection c;
  c.name = name;
  c.auth = check::SqlAuth::ConnectionString;
  c.conn_str_setting = setting;
  c.connection_string = value;
  return c;
}

// A connection spread over two settings, one for the server and one for the database. The database
// setting is the same SQL_DB for every caller, and the server's current value is left at its
// default.
check::SqlConnection msi(const std::string& name, const std::string& server_setting) {
  check::SqlConnection c;
  c.name = name;
  c.auth = check::SqlAuth::ManagedIdentity;
  c.server_setting = server_setting;
  c.database_setting = "SQL_DB";
  c.database = "orders";
  return c;
}

// Carries the session parts that the panel takes through contexts next to the panel's own props,
// so one mount call can hand over both.
struct DbPanelWrapProps {
  session::LocalServices local;
  session::Runs runs;
  session::Azure azure;
  services::LocalEndpoints endpoints;
  DbPanelProps panel;
};

// The contexts are provided here, in a parent of DbPanel, because a context reaches the components
// below the one that provides it.
ui::Element DbPanelWrapped(const DbPanelWrapProps& p) {
  ui::provide_context(p.local);
  ui::provide_context(p.runs);
  ui::provide_context(p.azure);
  ui::provide_context(p.endpoints);
  return ui::component(DbPanel, p.panel);
}

class DbPanelTest : public ::testing::Test {
 protected:
  DbPanelTest() {
    // No SQL Server: every listing of the SQL tab fails at once.
    ctx_.endpoints.sql_port = peers::free_port();
  }

  // Mounts the panel inside the wrapper and waits for its first background work. The panel shares
  // open_ with the test, and each text given to on_saved lands in saved_. Tests that need Blob or
  // Cosmos connections build their own props, since only SQL connections can be passed here.
  void mount(std::vector<check::SqlConnection> sql = {}) {
    DbPanelProps props;
    props.logic_apps_dir = dir_.path().string();
    props.sql_connections = std::move(sql);
    props.panel_open = open_;
    props.on_saved = ui::Callback<std::string>([this](std::string text) { saved_.push_back(std::move(text)); });
    host_.mount(
        ui::component(DbPanelWrapped, DbPanelWrapProps{ctx_.local, ctx_.runs, ctx_.azure, ctx_.endpoints, props}));
    settle();
  }
  // One finished job may start the next, so this waits again while jobs are in flight. The limit
  // of 20 rounds keeps a chain that never ends from hanging the test. The last wait runs even if
  // the count was zero from the start.
  void settle() {
    for (int i = 0; i < 20 && host_.loop().blocking_in_flight() > 0; ++i) host_.wait_blocking();
    host_.wait_blocking();
  }
  // The key goes into the attribute selector without quotes, so it must be a plain word such as
  // sql or cosmos.
  void tab(const char* key) { host_.find(std::string(".db-tab[data-tab=") + key + "]").click(); }
  // Gives the raw text rather than parsed JSON, so comparisons also catch changes in spacing and
  // key order.
  std::string settings() { return test_env::read_file(dir_.path() / "local.settings.json"); }
  std::string status() { return host_.find(".settings-status").text(); }

  test_env::TempDir dir_;
  session::ProjectSession ctx_;
  ui::TestHost host_;
  // Passed to the panel as panel_open. The panel's close button writes false into it, which is how
  // a test sees the close.
  ui::Signal<bool> open_{true};
  std::vector<std::string> saved_;
};

// Save must leave the rest of the file as it was, down to its layout: the number 1 stays a number
// and the Cosmos string is unchanged. NEW_SERVER is appended because it was typed in, while SQL_DB
// stays out because its field was never touched.
TEST_F(DbPanelTest, SaveWritesOnlyWhatTheUserEdited) {
  dir_.write("local.settings.json", R"({
  "IsEncrypted": false,
  "Values": {"A": 1, "SQL_CS": "Server=old", "COSMOS": "AccountEndpoint=https://x/;AccountKey=k"},
  "Host": {"CORS": "*"}
})");
  mount({conn_str("cs", "SQL_CS", "Server=old"), msi("mi", "NEW_SERVER")});
  EXPECT_FALSE(host_.find(".db-save")) << "no Save on an empty Blob tab";
  tab("sql");
  auto cards = host_.find_all(".sql-card");
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].find("textarea").value(), "Server=old");
  // The parsed host drops the "tcp:" prefix and splits at the comma, so tcp:new.local,1444 gives
  // host new.local and port 1444. The fetch button's title follows the edit before anything is
  // saved.
  cards[0].find("textarea").input("Server=tcp:new.local,1444");
  EXPECT_EQ(cards[0].find(".db-parsed-host").text(), "Parsed host: new.local (port 1444)");
  EXPECT_EQ(cards[0].find(".btn-fetch").attr("title"), "Test TCP:1444");
  // The first input of this card is the server field, so the text is saved under NEW_SERVER.
  cards[1].find("input.db-field-input").input("localhost");

  host_.find(".db-save").click();
  settle();
  EXPECT_EQ(settings(), R"({
  "IsEncrypted": false,
  "Values": {"A": 1, "SQL_CS": "Server=tcp:new.local,1444", "COSMOS": "AccountEndpoint=https://x/;AccountKey=k", "NEW_SERVER": "localhost"},
  "Host": {"CORS": "*"}
})");
  EXPECT_EQ(status(), "Saved — restart func start to apply.");
  EXPECT_TRUE(host_.find(".settings-status.ok"));
  // The panel's own status line and the text passed to on_saved are worded differently, so both
  // are checked.
  EXPECT_EQ(saved_, (std::vector<std::string>{"⚠ Settings saved — stop and restart func start to apply changes."}));
  // A success line clears itself within three seconds of the host's clock. An error line does not,
  // as the next test shows.
  host_.advance(3s);
  EXPECT_FALSE(host_.find(".settings-status"));
}

// Each case has a settings file that the edit can't be merged into. Save must then show an error
// that stays, leave the file as it was and not call on_saved.
TEST_F(DbPanelTest, SaveRefusesWhatItCannotMerge) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    std::string status_prefix;
  };
  // The first case fails on the trailing comma. The last two are valid JSON of the wrong shape: an
  // array at the top, and a string where the Values object belongs.
  const std::vector<Case> cases = {
      {"invalid JSON", R"({"Values": {"A": "1",}})", "Parse error: "},
      {"no file", std::nullopt, "Parse error: "},
      {"not an object", "[1, 2]", "Parse error: local.settings.json must hold a JSON object"},
      {"Values not an object", R"({"Values": "x"})", "Parse error: \"Values\" must be a JSON object"},
  };
  for (const auto& c : cases) {
    // Every case gets its own folder and host, so no status line or file carries over. The host
    // still runs on the fixture's loop.
    test_env::TempDir dir;
    if (c.file) dir.write("local.settings.json", *c.file);
    ui::TestHost host(host_.loop());
    DbPanelProps props;
    props.logic_apps_dir = dir.path().string();
    props.sql_connections = {conn_str("cs", "SQL_CS", "")};
    props.panel_open = open_;
    int calls = 0;
    props.on_saved = ui::Callback<std::string>([&](std::string) { ++calls; });
    host.mount(ui::component(DbPanel, props));
    host.wait_blocking();
    host.find(".db-tab[data-tab=sql]").click();
    host.find(".sql-card textarea").input("Server=x");
    host.find(".db-save").click();
    host.wait_blocking();
    // Only the beginning is compared, because the text after it may come from the JSON parser or
    // the file system. The full text is printed on failure.
    EXPECT_TRUE(host.find(".settings-status").text().starts_with(c.status_prefix))
        << c.name << ": " << host.find(".settings-status").text();
    EXPECT_TRUE(host.find(".settings-status.error")) << c.name;
    EXPECT_EQ(calls, 0) << c.name;
    // With no file the expected text is empty, which relies on read_file giving an empty string
    // for a missing file.
    EXPECT_EQ(test_env::read_file(dir.path() / "local.settings.json"), c.file.value_or("")) << c.name;
    host.advance(5s);
    EXPECT_TRUE(host.find(".settings-status")) << c.name << ": an error stays";
  }
}

// An edit with an empty setting name is dropped, and an empty webjobs value writes no key. Since
// the input has no Values object, one is added and the result is laid out over several lines with
// two-space indents, although the input was a single line.
TEST_F(DbPanelTest, MergeSettingsCreatesValuesAndSkipsEmptyNames) {
  SaveEdits edits;
  edits.sql = {{"", "lost"}, {"B", "2"}};
  edits.webjobs = "";
  auto merged = merge_settings(R"({"IsEncrypted": false})", edits);
  ASSERT_TRUE(merged.ok()) << merged.error();
  EXPECT_EQ(*merged, "{\n  \"IsEncrypted\": false,\n  \"Values\": {\n    \"B\": \"2\"\n  }\n}");
  edits.webjobs = "UseDevelopmentStorage=true";
  EXPECT_NE(merge_settings("{}", edits)->find("\"AzureWebJobsStorage\": \"UseDevelopmentStorage=true\""),
            std::string::npos);
}

TEST_F(DbPanelTest, TabsHeaderAndOverrides) {
  dir_.write("logic_apps/connections.json", "{}");
  // Overrides are counted over both sections: a and b in the first plus c in the second give the 3
  // in the badge.
  dir_.write("logic_apps/connections.local.json",
             R"({"serviceProviderConnections": {"a": {}, "b": {}}, "managedApiConnections": {"c": {}}})");
  mount();
  EXPECT_EQ(host_.find(".db-panel-title").text(), "🔌 Connectors");
  EXPECT_EQ(host_.find(".db-override-badge").text(), "📌 3 local override(s)");
  std::vector<std::string> labels;
  for (auto& b : host_.find_all(".db-tab")) labels.push_back(b.text());
  EXPECT_EQ(labels, (std::vector<std::string>{"🗄 Blob", "📨 Service Bus", "🛢 SQL", "🌌 Cosmos", "📡 SFTP", "🔄 Maps"}));
  EXPECT_TRUE(host_.find(".db-tab.active[data-tab=blob]"));
  std::vector<std::string> panes;
  for (auto& p : host_.find_all(".db-panel-body > div")) panes.push_back(*p.attr("data-pane"));
  // The panes stand in a different order from the tab buttons, so a pane has to be found by its
  // data-pane name and not by the index of its tab.
  EXPECT_EQ(panes, (std::vector<std::string>{"sql", "cosmos", "sb", "blob", "sftp", "maps"}));
  EXPECT_FALSE(host_.find("[data-pane=blob]").has_class("hidden"));
  EXPECT_TRUE(host_.find("[data-pane=sql]").has_class("hidden"));

  tab("sql");
  EXPECT_TRUE(host_.find(".db-save"));
  EXPECT_EQ(host_.find(".empty-state").text(), "No SQL connections found in connections.json");
  EXPECT_EQ(host_.find(".sql-databases").exists(), false);
  EXPECT_NE(host_.find(".sql-console").text().find("No databases yet — create one below."), std::string::npos);

  // Typed text and opened tabs survive a switch: the panes stay mounted.
  auto area = host_.find(".sql-script");
  area.input("SELECT 1");
  tab("sftp");
  EXPECT_EQ(host_.find(".empty-state", "No SFTP connections found in connections.json").exists(), true);
  tab("sql");
  // Compares the elements themselves and not just their text: a textarea built anew with the same
  // content would fail here.
  EXPECT_EQ(host_.find(".sql-script"), area);
  EXPECT_EQ(area.value(), "SELECT 1");

  host_.find(".db-close").click();
  EXPECT_FALSE(open_.peek());
}

// The endpoint and the key of this connection live in one connection string, so saving a new key
// means replacing one piece inside the stored value.
TEST_F(DbPanelTest, SaveReplacesOnlyTheEditedPiecesOfACosmosConnectionString) {
  dir_.write("local.settings.json", R"({"Values": {
  "COSMOS_CS": "AccountEndpoint=https://x/;AccountKey=old==;Database=d",
  "AzureWebJobsStorage": "UseDevelopmentStorage=true"}})");
  DbPanelProps props;
  props.logic_apps_dir = dir_.path().string();
  props.blob_connections = {{"blob", "blob", "BLOB_EP", "", false}};
  props.webjobs_storage = "UseDevelopmentStorage=true";
  // Naming COSMOS_CS as both the endpoint setting and the key setting is what marks the two fields
  // as parts of one string.
  props.cosmos_connections = {
      {"cs", "cs", "COSMOS_CS", "COSMOS_CS", "https://x/", "old=="},
  };
  props.panel_open = open_;
  props.on_saved = ui::Callback<std::string>([this](std::string text) { saved_.push_back(std::move(text)); });
  host_.mount(ui::component(DbPanel, props));
  settle();
  EXPECT_TRUE(host_.find(".db-save")) << "a Blob tab with connections has Save";
  EXPECT_EQ(host_.find("[data-pane=blob] .db-card .db-field-input").value(), "UseDevelopmentStorage=true");
  tab("cosmos");
  auto card = host_.find(".cosmos-conn-card");
  // Input 0 is the endpoint and input 1 the key. Only the key is edited, and the check below
  // confirms that the endpoint field did not move with it.
  card.find_all("input.db-field-input")[1].input("bmV3S2V5");
  EXPECT_EQ(card.find_all("input.db-field-input")[0].value(), "https://x/");
  // The stored string changes meanwhile: Save keeps what it did not edit.
  dir_.write("local.settings.json", R"({"Values": {
  "COSMOS_CS": "AccountEndpoint=https://y/;AccountKey=old==;Database=e",
  "AzureWebJobsStorage": "UseDevelopmentStorage=true"}})");
  host_.find(".db-save").click();
  settle();
  EXPECT_EQ(settings(), R"({"Values": {
  "COSMOS_CS": "AccountEndpoint=https://y/;AccountKey=bmV3S2V5;Database=e",
  "AzureWebJobsStorage": "UseDevelopmentStorage=true"}})");
  EXPECT_EQ(status(), "Saved — restart func start to apply.");
}

// An override file holding nothing but blanks counts as no overrides, so the panel offers the
// setup button. The connections file needs an entry that could be overridden, here x.
TEST_F(DbPanelTest, SetupButtonWithoutAnOverrideFile) {
  dir_.write("connections.json", R"({"serviceProviderConnections": {"x": {"parameterValues": {}}}})");
  dir_.write("connections.local.json", "   ");
  mount();
  auto setup = host_.find(".db-override-setup");
  ASSERT_TRUE(setup);
  EXPECT_EQ(setup.text(), "📌 Setup local override");
}

}  // namespace
}  // namespace components::db_panel
