// The Connectors panel in a real window under a private Xvfb. The Blob and
// Cosmos DB tabs against a real Azurite and the real cosmosdb-server: an
// expanded container with folders and sizes, the rename editor and a status
// line, the offline state, and a query result. The SQL tab against the
// scripted TDS server (open databases, a failed run, the copied sqlcmd
// command on the X clipboard), SFTP badges from a scripted ssh, and the Maps
// tester. Each in the dark and the light theme; screenshots are kept for a
// look by eye when VEK_SCREENSHOT_DIR is set.
#include <cstdlib>
#include <memory>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "components/db_panel/db_panel.h"
#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/owner.h"
#include "services/azurite_client.h"
#include "services/cosmos_query.h"
#include "services/emulator_credentials.h"
#include "services/sql_runner.h"
#include "session/project_session.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/azurite.h"
#include "tests/support/cosmosdb_server.h"
#include "tests/support/fake_command.h"
#include "tests/support/tds_server.h"
#include "tests/support/test_env.h"
#include "tests/support/window_child.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_driver::until;

// Holds just the project path. The ports and the Cosmos endpoint arrive through environment
// variables, because the panel runs in a child process while the servers belong to the parent
// test.
struct DbPanelHarnessProps {
  std::string project;
  bool operator==(const DbPanelHarnessProps&) const = default;
};

// The panel as the main screen's slot holds it, and a switch for Azurite's state.
ui::Element DbPanelHarness(const DbPanelHarnessProps& props) {
  // The session is created in the signal's initializer, so it survives later renders instead of
  // being rebuilt with each one. The panel is marked open before the first render. Reading it with
  // peek takes no subscription, since the pointer itself does not change.
  auto ctx = ui::use_signal([] {
              auto s = std::make_shared<session::ProjectSession>();
              s->view.connectors_open.set(true);
              // A port that the parent did not pass keeps the session's default.
              if (const char* port = std::getenv("VEK_BLOB_PORT")) s->endpoints.blob_port = std::atoi(port);
              if (const char* port = std::getenv("VEK_SQL_PORT")) s->endpoints.sql_port = std::atoi(port);
              return s;
            }).peek();
  ui::provide_context(ctx->local);
  ui::provide_context(ctx->runs);
  ui::provide_context(ctx->azure);
  ui::provide_context(ctx->endpoints);
  // Azurite runs when the test started one.
  auto running = ui::use_signal(std::getenv("VEK_BLOB_PORT") != nullptr);
  components::db_panel::DbPanelProps panel;
  panel.logic_apps_dir = props.project;
  panel.blob_connections = {{"blob", "Blob", "BLOB_EP", "", false}};
  panel.webjobs_storage = "UseDevelopmentStorage=true";
  // The variable is unset in the SQL test. The null pointer must not reach a std::string, so it
  // becomes an empty endpoint below.
  const char* cosmos = std::getenv("VEK_COSMOS_ENDPOINT");
  panel.cosmos_connections = {{"orders", "Orders DB", "COSMOS_EP", "COSMOS_KEY", cosmos ? cosmos : "",
                               services::emulator_credentials::current().cosmos_key}};
  panel.sql_connections = {{"sql", services::sql_check::SqlAuth::Unknown, "SQL_SERVER", "SQL_DB", std::nullopt,
                            "localhost", "shop", ""}};
  services::sftp_check::SftpConnection sftp;
  sftp.name = "partner";
  sftp.display_name = "Partner drop";
  sftp.host_setting = "PARTNER_HOST";
  sftp.user_setting = "PARTNER_USER";
  sftp.host = "sftp.partner.example";
  sftp.user = "orders";
  sftp.configured = true;
  // A copy of the first connection without a host and marked unconfigured, so the list shows one
  // row of each kind.
  services::sftp_check::SftpConnection unset = sftp;
  unset.name = "legacy";
  unset.display_name = "Legacy drop";
  unset.host = "";
  unset.configured = false;
  panel.sftp_connections = {sftp, unset};
  // Read with get, so a click on the toggle button renders the harness again and passes the new
  // state down to the panel.
  panel.azurite_running = running.get();
  panel.panel_open = ctx->view.connectors_open;
  // The toggle has a fixed position in the corner, which keeps it from shifting the panel's layout
  // in the screenshots.
  return ui::div().id("app").attr("style", "display:flex;height:100vh;overflow:hidden")(
      ui::button().id("toggle-azurite").attr("style", "position:fixed;right:4px;bottom:4px").on_click([running] { running.set(!running.peek()); })("Azurite"),
      ui::div().id("db-panel-slot").cls("open").attr("style", "height:100vh")(ui::component(components::db_panel::DbPanel, std::move(panel))));
}

// Not a test in its own right: the window tests below start it in a child process, and in a normal
// run it skips itself. VEK_PROJECT must be set, because its value goes straight into a
// std::string.
TEST(DbPanelWindowChild, Run) {
  if (!window_child::is_child()) GTEST_SKIP() << "runs only as the child of the window tests";
  // Sends docker calls to the program the parent names, which the SQL test sets to its scripted
  // one.
  if (const char* docker = std::getenv("VEK_DOCKER")) services::sql_runner::set_docker_program(docker);
  window_child::run("Connectors", 760, 900,
                    [] { return ui::component(DbPanelHarness, DbPanelHarnessProps{std::getenv("VEK_PROJECT")}); });
}

using window_driver::keep_screenshot;

// Builds a script that clicks the first element matching the selector whose text contains the
// given text. With an empty text the first match is taken. A miss throws, so the step fails by
// name instead of passing silently. The JSON dump turns both strings into quoted and escaped
// JavaScript literals.
std::string click(const std::string& selector, const std::string& text = "") {
  return "const el = [...document.querySelectorAll(" + json(selector).dump() + ")].find((e) => e.textContent.includes(" +
         json(text).dump() + ")); if (!el) throw new Error('no ' + " + json(selector).dump() + "); el.click();";
}

// Builds a script that fills a field and then sends the event by hand, because setting value from
// a script fires none. The event bubbles so that listeners further up the page get it too. Selects
// need "change" instead of the default "input".
std::string set_value(const std::string& selector, const std::string& value, const char* event = "input") {
  return "const el = document.querySelector(" + json(selector).dump() + "); el.value = " + json(value).dump() +
         "; el.dispatchEvent(new Event('" + event + "', {bubbles: true}));";
}

// Dark is simply the absence of the light class on the body. The class is removed again at the
// end, so the steps that follow start in the dark theme.
void both_themes(window_driver::Control& control, std::uint64_t window, const fs::path& shots,
                 const std::string& name) {
  control.eval(window, "document.body.classList.remove('light');");
  keep_screenshot(control, window, shots, name + "-dark.png");
  control.eval(window, "document.body.classList.add('light');");
  keep_screenshot(control, window, shots, name + "-light.png");
  control.eval(window, "document.body.classList.remove('light');");
}

// Fills both servers first and then opens the window, because the Blob tab lists its containers as
// soon as it appears.
TEST(DataTabsWindow, BlobAndCosmosTabsInBothThemes) {
  peers::Azurite azurite;
  peers::CosmosDbServer cosmos(true);
  {
    const int port = azurite.blob_port();
    ASSERT_TRUE(azurite_client::create_container(port, "orders").ok());
    ASSERT_TRUE(azurite_client::create_container(port, "archive").ok());
    // The sizes are chosen for their labels: 1536 bytes is 1.5 times 1024 and shows as 1.5 KB, 2
    // << 20 bytes shows as 2.0 MB, and the five letters of "hello" as 5 B.
    ASSERT_TRUE(azurite_client::upload_blob_bytes_sync(port, "orders", "in/2024/a.csv", std::string(1536, 'a')).ok());
    ASSERT_TRUE(
        azurite_client::upload_blob_bytes_sync(port, "orders", "in/2024/b.csv", std::string(2 << 20, 'b')).ok());
    ASSERT_TRUE(azurite_client::upload_blob_bytes_sync(port, "orders", "readme.txt", "hello").ok());
    rt::TestLoop loop;
    namespace cq = services::cosmos_query;
    const std::string key = services::emulator_credentials::current().cosmos_key;
    // The order matters: the database has to exist before its container, and the container before
    // the document.
    ASSERT_TRUE(loop.block_on(cq::post_resource(cosmos.endpoint(), key, "dbs", "", "/dbs", Json{{"id", "Shop"}}, {})));
    ASSERT_TRUE(loop.block_on(cq::create_container(cosmos.endpoint(), key, "Shop", "Orders", "/id")));
    ASSERT_TRUE(loop.block_on(cq::upsert_document(cosmos.endpoint(), key, "Shop", "Orders",
                                                  Json{{"id", "1"}, {"customer", "Ada"}, {"total", 42.5}})));
  }
  test_env::TempDir temp;
  const fs::path project = temp.path() / "shop";
  temp.write("shop/connections.json", "{}");

  auto child = window_child::open(temp.path(), {.env = {{"VEK_PROJECT", project.string()}, {"VEK_BLOB_PORT", std::to_string(azurite.blob_port())}, {"VEK_COSMOS_ENDPOINT", cosmos.endpoint()}}});
  // Without a child window none of the steps below can run, so the test ends here.
  if (!child) return;
  auto& control = child->control();
  const std::uint64_t window = child->window();
  const fs::path shots = temp.path() / "shots";
  fs::create_directories(shots);

  // The Blob tab lists at once: expand, open the rename editor, show an error.
  control.eval(window, until("document.querySelector('[data-container=\"orders\"]')"));
  control.eval(window, click("[data-container=\"orders\"] .blob-expand-btn"));
  // Three blobs give five rows, because the folders "in" and "in/2024" each have a row of their
  // own. Folders have an empty size, hence the two empty strings at the head of the list below.
  control.eval(window, until("document.querySelectorAll('[data-container=\"orders\"] .blob-row').length === 5"));
  EXPECT_EQ(control.eval(window, "return [...document.querySelectorAll('[data-container=\"orders\"] .blob-size')]"
                                 ".map((e) => e.textContent);"),
            json({"", "", "1.5 KB", "2.0 MB", "5 B"}));
  // The row is picked by its title, which holds the full path. The editor is left open on purpose
  // so that the screenshots show it.
  control.eval(window, click("[title=\"in/2024\"] .blob-rename-btn"));
  control.eval(window, until("document.querySelector('.blob-rename-input')"));
  // Container names allow lower-case letters, digits and hyphens, so this one is refused and the
  // message suggests bad-name.
  control.eval(window, set_value(".blob-new-row input", "Bad_Name"));
  control.eval(window, click(".blob-new-row button", "+ Create"));
  control.eval(window, until("document.querySelector('.settings-status.error')"));
  EXPECT_EQ(control.eval(window, "return document.querySelector('.settings-status').textContent.includes(\"Try 'bad-name'\");"),
            true);
  // The tree sits inside the panel, not under the tab bar.
  EXPECT_EQ(control.eval(window,
                         "const t = document.querySelector('.blob-tree').getBoundingClientRect();"
                         "const b = document.querySelector('.db-tabs').getBoundingClientRect();"
                         "return [t.top >= b.bottom, t.width > 300];"),
            json({true, true}));
  both_themes(control, window, shots, "blob-tab");

  // Changes only the state given to the panel. The Azurite server keeps running, so the offline
  // view comes from the property and not from a failed request.
  control.eval(window, click("#toggle-azurite"));
  control.eval(window, until("document.querySelector('.blob-offline')"));
  both_themes(control, window, shots, "blob-offline");

  // The Cosmos tab: the connection card's console runs a query.
  control.eval(window, click(".db-tab[data-tab=cosmos]"));
  control.eval(window, until("document.querySelector('.cosmos-conn-card')"));
  const std::string card = ".cosmos-conn-card ";
  control.eval(window, click(card + ".cosmos-console button", "↻ Load"));
  // Two options mean that the listing has arrived: Shop, the one database created above, and one
  // further entry.
  control.eval(window, until("document.querySelectorAll('.cosmos-conn-card select')[0].options.length === 2"));
  control.eval(window, set_value(card + "select", "Shop", "change"));
  // The second button of the console loads the containers of the database just chosen, so it must
  // come after the change event.
  control.eval(window, "document.querySelectorAll('.cosmos-conn-card .cosmos-console button')[1].click();");
  control.eval(window, until("document.querySelectorAll('.cosmos-conn-card select')[1].options.length === 2"));
  // Written out by hand because set_value takes the first match of its selector, and this is the
  // second select of the card.
  control.eval(window, "const s = document.querySelectorAll('.cosmos-conn-card select')[1]; s.value = 'Orders';"
                       "s.dispatchEvent(new Event('change', {bubbles: true}));");
  // A click on a disabled button does nothing, so the test waits until the chosen container has
  // enabled it.
  control.eval(window, until("!document.querySelector('.cosmos-conn-card .cosmos-run-row button').disabled"));
  control.eval(window, click(card + ".cosmos-run-row button", "Run Query"));
  control.eval(window, until("document.querySelector('.cosmos-conn-card pre.db-test-ok')"));
  EXPECT_EQ(control.eval(window, "return document.querySelector('.cosmos-conn-card pre').textContent.includes('\"customer\": \"Ada\"');"),
            true);
  // The result is at the end of the pane. Scrolling down brings it into the screenshots.
  control.eval(window, "const p = document.querySelector('[data-pane=cosmos]'); p.scrollTop = p.scrollHeight;");
  both_themes(control, window, shots, "cosmos-tab");

  child->close();
}

TEST(ConnectorsWindow, SqlSftpAndMapsTabsInBothThemes) {
  peers::TdsServer::Options options;
  // Two databases, so the list has one to open and one that stays closed.
  options.databases = {"shop", "stock"};
  peers::TdsServer sql(options);
  {
    rt::TestLoop loop;
    // GO splits the script into two batches, the first creating the table and the second filling
    // it. The table must exist before the window opens, for its row is awaited later.
    ASSERT_TRUE(loop.block_on(services::sql_runner::run_sql(
                                  sql.port(), "shop", "CREATE TABLE dbo.orders (a int)\nGO\nINSERT INTO dbo.orders VALUES (1),(2)"))
                    .ok());
  }
  peers::FakeCommands fakes;
  // The first rule says that sqlcmd exists at this path in the container, and the rule without
  // arguments makes any other docker call fail. The copied command checked below uses the same
  // path.
  fakes.add("docker", R"([{"args": ["exec", "vek-sql-dev", "test", "-x", "/opt/mssql-tools18/bin/sqlcmd"], "exit": 0},
                          {"exit": 1}])");
  // Exit code 255 is how ssh reports its own failure. Here the host did answer but refused the
  // key, which the tab shows with a warn badge.
  fakes.add("ssh", R"([{"args": ["**"], "exit": 255, "stderr": "orders@sftp.partner.example: Permission denied (publickey).\n"}])");
  // Every dotnet call fails, so the Maps tab has to fall back on its built-in engine.
  fakes.add("dotnet", R"([{"exit": 1}])");
  test_env::TempDir temp;
  const fs::path project = temp.path() / "shop";
  temp.write("shop/connections.json", "{}");
  temp.write("shop/Artifacts/Maps/order.liquid", "{{ content.order.id }} for {{ content.order.customer }}");

  // PATH is set to the scripted commands so that ssh and dotnet are found there, while docker is
  // passed by its full path. No blob port is given, so the harness starts with Azurite marked as
  // stopped.
  auto child = window_child::open(temp.path(), {.env = {{"VEK_PROJECT", project.string()}, {"VEK_SQL_PORT", std::to_string(sql.port())}, {"VEK_DOCKER", fakes.program("docker").string()}, {"PATH", fakes.path_value()}}});
  if (!child) return;
  auto& control = child->control();
  const std::uint64_t window = child->window();
  const fs::path shots = temp.path() / "shots";
  fs::create_directories(shots);

  // SQL: both databases, one open with its table, and a failed run.
  control.eval(window, click(".db-tab[data-tab=sql]"));
  control.eval(window, until("document.querySelectorAll('.db-database').length === 2"));
  // The text picks the right header, since "stock" does not contain "shop".
  control.eval(window, click(".db-database-header", "shop"));
  control.eval(window, until("document.querySelector('.db-table-row')"));
  control.eval(window, set_value(".sql-run-db", "shop"));
  control.eval(window, set_value(".sql-script", "SELECT * FROM dbo.nothere"));
  control.eval(window, click(".sql-run"));
  control.eval(window, until("document.querySelector('pre.db-test-error-detail')"));
  EXPECT_EQ(control.eval(window, "return document.querySelector('pre.db-test-error-detail').textContent"
                                 ".startsWith('SQL error in batch starting at line 1: ');"),
            true);
  both_themes(control, window, shots, "sql-tab");
  // The copied sqlcmd command is on the X clipboard, the password nowhere on the page.
  control.eval(window, click("button", "📋 Copy shell command"));
  // The status line tells that the copy is done. Reading the clipboard before it appears could
  // find it still empty.
  control.eval(window, until("document.querySelector('.sql-copy-status')"));
  const std::string password = services::emulator_credentials::current().sql_sa_password;
  // The command connects to master, although shop was chosen for the run above. It carries the
  // real password, which is why the page is searched for it next.
  EXPECT_EQ(window_driver::read_clipboard(child->display()),
            "docker exec -it vek-sql-dev /opt/mssql-tools18/bin/sqlcmd -S localhost -U sa -P '" + password +
                "' -C -d master");
  // Searching innerHTML covers attributes such as titles as well as the visible text.
  EXPECT_EQ(control.eval(window, "return document.body.innerHTML.includes(" + json(password).dump() + ");"), false);

  // SFTP: a tested row with its badge, and an unconfigured one.
  control.eval(window, click(".db-tab[data-tab=sftp]"));
  control.eval(window, until("document.querySelectorAll('[data-pane=sftp] .sftp-row').length === 2"));
  // Takes the first button of the first row, which is the configured connection.
  control.eval(window, "document.querySelector('[data-pane=sftp] .sftp-row button').click();");
  control.eval(window, until("document.querySelector('.sftp-badge.warn')"));
  both_themes(control, window, shots, "sftp-tab");

  // Maps: the tester renders with the built-in engine.
  control.eval(window, click(".db-tab[data-tab=maps]"));
  control.eval(window, until("document.querySelector('.maps-test')"));
  control.eval(window, click(".maps-test"));
  control.eval(window, until("document.querySelector('.maps-tester-input')"));
  control.eval(window, set_value(".maps-tester-input", R"({"content": {"order": {"id": "A-7", "customer": "Ada"}}})"));
  control.eval(window, click(".maps-run"));
  // The output element does not exist until the run ends, so its presence is tested first.
  // Otherwise reading textContent from null would throw. The two fields of the input fill the
  // template to give "A-7 for Ada".
  control.eval(window, until("document.querySelector('.maps-tester-output') &&"
                             " document.querySelector('.maps-tester-output').textContent === 'A-7 for Ada'"));
  both_themes(control, window, shots, "maps-tab");

  child->close();
}

}  // namespace
