// The Blob and Cosmos DB tabs of the Connectors panel in a real window under
// a private Xvfb, against a real Azurite and the real cosmosdb-server: an
// expanded container with folders and sizes, the rename editor and a status
// line, the offline state, and a query result, in the dark and the light
// theme. Screenshots are kept for a look by eye when VEK_SCREENSHOT_DIR is set.
//
// The child is this same test binary re-run with VEK_WINDOW_CHILD set.
#include <cstdlib>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "components/db_panel/db_panel.h"
#include "main/app.h"
#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/owner.h"
#include "platform/ui/root.h"
#include "platform/web/app.h"
#include "services/azurite_client.h"
#include "services/cosmos_query.h"
#include "services/emulator_credentials.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/azurite.h"
#include "tests/support/cosmosdb_server.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_driver::until;

struct HarnessProps {
  std::string project;
  bool operator==(const HarnessProps&) const = default;
};

// The panel as the main screen's slot holds it, and a switch for Azurite's state.
ui::Element Harness(const HarnessProps& props) {
  // The signal's initialiser builds the context once, so later renders reuse it with
  // connectors_open already true. peek() reads it without subscribing the harness to it.
  auto ctx = ui::use_signal([] {
              screens::MainContext c;
              c.connectors_open.set(true);
              return c;
            }).peek();
  ui::provide_context(ctx);
  auto running = ui::use_signal(true);
  components::db_panel::DbPanelProps panel;
  panel.logic_apps_dir = props.project;
  panel.blob_connections = {{"blob", "Blob", "BLOB_EP", "", false}};
  panel.webjobs_storage = "UseDevelopmentStorage=true";
  // The parent test passes this variable to the child. It must be set, because a std::string can't
  // be built from a null pointer.
  panel.cosmos_connections = {{"orders", "Orders DB", "COSMOS_EP", "COSMOS_KEY", std::getenv("VEK_COSMOS_ENDPOINT"),
                               services::emulator_credentials::current().cosmos_key}};
  // get() subscribes the harness, so a click on the Azurite button renders the panel again with
  // the new state. The real Azurite keeps running.
  panel.azurite_running = running.get();
  panel.panel_open = ctx.connectors_open;
  return ui::div().id("app").attr("style", "display:flex;height:100vh;overflow:hidden")(
      ui::button().id("toggle-azurite").attr("style", "position:fixed;right:4px;bottom:4px").on_click([running] { running.set(!running.peek()); })("Azurite"),
      ui::div().id("db-panel-slot").cls("open").attr("style", "height:100vh")(ui::component(components::db_panel::DbPanel, std::move(panel))));
}

// Body of the child process. The blob client is pointed at the parent's Azurite before the window
// opens, because the Blob tab lists as soon as it is shown. run() then holds the process until the
// app ends.
int run_child() {
  rt::Loop loop;
  azurite_client::BlobSettings blob;
  blob.port = std::atoi(std::getenv("VEK_BLOB_PORT"));
  azurite_client::configure(blob);
  auto app = web::App::create(std::getenv("VEK_CHILD_DATA_DIR"));
  if (!app) return 1;
  (*app)->set_stylesheet(std::string(shell::stylesheet()));
  // The icon is 2 by 2 pixels with 4 bytes each, hence the 16 bytes.
  web::WindowConfig config{"Connectors", 760, 900, web::RgbaImage{2, 2, std::vector<std::uint8_t>(16, 200)}};
  web::Window& window = (*app)->open_window(config);
  auto root = std::make_shared<ui::Root>(window, ui::component(Harness, HarnessProps{std::getenv("VEK_PROJECT")}));
  // The handler keeps a plain pointer; the local shared_ptr keeps the root alive until run() has
  // returned.
  window.set_message_handler([raw = root.get()](std::string_view text) { raw->on_message(text); });
  window.attach(root);
  (*app)->run();
  return 0;
}

// In a normal run this test skips itself. In the child it ends the process with run_child's code,
// without going back to gtest. _Exit runs no destructors or exit handlers and may not flush stdio,
// hence the fflush before it.
TEST(WindowChild, Run) {
  if (!std::getenv("VEK_WINDOW_CHILD")) GTEST_SKIP() << "runs only as the child of the window tests";
  int code = run_child();
  std::fflush(stdout);
  std::_Exit(code);
}

void keep_screenshot(window_driver::Control& control, std::uint64_t window, const fs::path& folder,
                     const std::string& name) {
  // Waits for running animations, so the picture doesn't catch a half-faded state. The promise of
  // an endless animation does not resolve, so such an animation on the page would hold this call
  // up.
  control.eval(window, "await Promise.all(document.getAnimations().map((a) => a.finished));");
  const fs::path shot = folder / name;
  json size = control.call({{"op", "screenshot"}, {"window", window}, {"path", shot.string()}});
  EXPECT_GT(size["width"].get<int>(), 0);
  // A PNG file starts with the byte 0x89 and then the letters "PNG", so bytes 1 to 3 are compared.
  EXPECT_EQ(test_env::read_file(shot).substr(1, 3), "PNG");
  if (const char* keep = std::getenv("VEK_SCREENSHOT_DIR")) {
    fs::create_directories(keep);
    fs::copy_file(shot, fs::path(keep) / name, fs::copy_options::overwrite_existing);
  }
}

// Builds JavaScript that clicks the first match whose text contains the given text; an empty text
// accepts the first match. json().dump() quotes and escapes the arguments, so selectors with
// quotes of their own, like [data-container="orders"], stay valid. If nothing matches, the script
// throws an error that names the selector.
std::string click(const std::string& selector, const std::string& text = "") {
  return "const el = [...document.querySelectorAll(" + json(selector).dump() + ")].find((e) => e.textContent.includes(" +
         json(text).dump() + ")); if (!el) throw new Error('no ' + " + json(selector).dump() + "); el.click();";
}

// Setting value from a script fires no event, so one is sent by hand, and it bubbles to reach
// handlers higher up. Inputs use "input"; a select needs "change". The event name goes in without
// escaping and must not contain a quote.
std::string set_value(const std::string& selector, const std::string& value, const char* event = "input") {
  return "const el = document.querySelector(" + json(selector).dump() + "); el.value = " + json(value).dump() +
         "; el.dispatchEvent(new Event('" + event + "', {bubbles: true}));";
}

// Leaves the page in the dark theme, so the steps that follow start from the same state.
void both_themes(window_driver::Control& control, std::uint64_t window, const fs::path& shots,
                 const std::string& name) {
  control.eval(window, "document.body.classList.remove('light');");
  keep_screenshot(control, window, shots, name + "-dark.png");
  control.eval(window, "document.body.classList.add('light');");
  keep_screenshot(control, window, shots, name + "-light.png");
  control.eval(window, "document.body.classList.remove('light');");
}

// This process starts the servers, fills them and then drives the child's window through scripts
// sent over a control channel. The servers are locals of the test, so they outlive the child,
// whose exit is awaited at the end.
TEST(DataTabsWindow, BlobAndCosmosTabsInBothThemes) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  peers::Azurite azurite;
  peers::CosmosDbServer cosmos(true);
  {
    // Points this process's blob client at the test's Azurite for the seeding; configure({}) below
    // resets it. The child sets up its own client from VEK_BLOB_PORT.
    azurite_client::BlobSettings blob;
    blob.port = azurite.blob_port();
    azurite_client::configure(blob);
    ASSERT_TRUE(azurite_client::create_container("orders").ok());
    ASSERT_TRUE(azurite_client::create_container("archive").ok());
    // The sizes are picked for their texts: 1536 bytes show as "1.5 KB", 2 << 20 bytes as "2.0 MB"
    // and the five letters of "hello" as "5 B".
    ASSERT_TRUE(azurite_client::upload_blob_bytes_sync("orders", "in/2024/a.csv", std::string(1536, 'a')).ok());
    ASSERT_TRUE(azurite_client::upload_blob_bytes_sync("orders", "in/2024/b.csv", std::string(2 << 20, 'b')).ok());
    ASSERT_TRUE(azurite_client::upload_blob_bytes_sync("orders", "readme.txt", "hello").ok());
    azurite_client::configure({});
    rt::TestLoop loop;
    namespace cq = services::cosmos_query;
    const std::string key = services::emulator_credentials::current().cosmos_key;
    ASSERT_TRUE(loop.block_on(cq::post_resource(cosmos.endpoint(), key, "dbs", "", "/dbs", Json{{"id", "Shop"}}, {})));
    ASSERT_TRUE(loop.block_on(cq::create_container(cosmos.endpoint(), key, "Shop", "Orders", "/id")));
    ASSERT_TRUE(loop.block_on(cq::upsert_document(cosmos.endpoint(), key, "Shop", "Orders",
                                                  Json{{"id", "1"}, {"customer", "Ada"}, {"total", 42.5}})));
  }
  test_env::TempDir temp;
  const fs::path project = temp.path() / "shop";
  temp.write("shop/connections.json", "{}");

  // The control object exists before the child is spawned, as the child connects to this same
  // path, passed in VEK_TEST_CONTROL.
  window_driver::Control control(temp.path() / "control");
  // /proc/self/exe names the running test binary, and the filter limits the child to the one test
  // that opens the window.
  pid_t pid = window_driver::spawn({"/proc/self/exe", "--gtest_filter=WindowChild.Run"},
                                   {{"VEK_WINDOW_CHILD", "1"},
                                    {"VEK_CHILD_DATA_DIR", (temp.path() / "data").string()},
                                    {"VEK_PROJECT", project.string()},
                                    {"VEK_BLOB_PORT", std::to_string(azurite.blob_port())},
                                    {"VEK_COSMOS_ENDPOINT", cosmos.endpoint()},
                                    {"VEK_TEST_CONTROL", (temp.path() / "control").string()},
                                    {"DISPLAY", xvfb.display()},
                                    {"GDK_BACKEND", "x11"},
                                    {"NO_AT_BRIDGE", "1"},
                                    {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                                    {"LIBGL_ALWAYS_SOFTWARE", "1"}});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(control.accept()) << "the child never connected its control channel";
  std::uint64_t window = control.call({{"op", "windows"}})[0]["window"];
  const fs::path shots = temp.path() / "shots";
  fs::create_directories(shots);

  // The Blob tab lists at once: expand, open the rename editor, show an error.
  control.eval(window, until("document.querySelector('[data-container=\"orders\"]')"));
  control.eval(window, click("[data-container=\"orders\"] .blob-expand-btn"));
  // Three files plus the folders "in" and "in/2024" make five rows.
  control.eval(window, until("document.querySelectorAll('[data-container=\"orders\"] .blob-row').length === 5"));
  // The two folders come first and show no size; the files follow in path order.
  EXPECT_EQ(control.eval(window, "return [...document.querySelectorAll('[data-container=\"orders\"] .blob-size')]"
                                 ".map((e) => e.textContent);"),
            json({"", "", "1.5 KB", "2.0 MB", "5 B"}));
  // The rename editor is opened and left open, so that the screenshots show it together with the
  // error.
  control.eval(window, click("[title=\"in/2024\"] .blob-rename-btn"));
  control.eval(window, until("document.querySelector('.blob-rename-input')"));
  // Container names allow neither capitals nor underscores, so this one is refused and the status
  // line suggests "bad-name".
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

  // The panel is told that Azurite has stopped; the offline view comes from that flag.
  control.eval(window, click("#toggle-azurite"));
  control.eval(window, until("document.querySelector('.blob-offline')"));
  both_themes(control, window, shots, "blob-offline");

  // The Cosmos tab: the connection card's console runs a query.
  control.eval(window, click(".db-tab[data-tab=cosmos]"));
  control.eval(window, until("document.querySelector('.cosmos-conn-card')"));
  const std::string card = ".cosmos-conn-card ";
  // Both Load buttons match, and click() takes the first, the one for databases. "Shop" plus the
  // placeholder then make the two options awaited below.
  control.eval(window, click(card + ".cosmos-console button", "↻ Load"));
  control.eval(window, until("document.querySelectorAll('.cosmos-conn-card select')[0].options.length === 2"));
  control.eval(window, set_value(card + "select", "Shop", "change"));
  // The second Load button can't be reached through click(), which takes the first match, so it is
  // addressed by its index.
  control.eval(window, "document.querySelectorAll('.cosmos-conn-card .cosmos-console button')[1].click();");
  control.eval(window, until("document.querySelectorAll('.cosmos-conn-card select')[1].options.length === 2"));
  // set_value() would also hit the first select, the databases, so the container select gets its
  // value and change event directly.
  control.eval(window, "const s = document.querySelectorAll('.cosmos-conn-card select')[1]; s.value = 'Orders';"
                       "s.dispatchEvent(new Event('change', {bubbles: true}));");
  // A click on a disabled button has no effect, so the script waits until the choice has enabled
  // Run.
  control.eval(window, until("!document.querySelector('.cosmos-conn-card .cosmos-run-row button').disabled"));
  control.eval(window, click(card + ".cosmos-run-row button", "Run Query"));
  control.eval(window, until("document.querySelector('.cosmos-conn-card pre.db-test-ok')"));
  EXPECT_EQ(control.eval(window, "return document.querySelector('.cosmos-conn-card pre').textContent.includes('\"customer\": \"Ada\"');"),
            true);
  // Scrolls to the bottom of the pane, so that the result block is in the picture.
  control.eval(window, "const p = document.querySelector('[data-pane=cosmos]'); p.scrollTop = p.scrollHeight;");
  both_themes(control, window, shots, "cosmos-tab");

  // Closing the window is expected to end the child too: the test waits first for the window to go
  // and then for the process to exit.
  control.call({{"op", "close"}, {"window", window}});
  EXPECT_TRUE(control.wait_closed(window));
  EXPECT_TRUE(window_driver::wait_exit(pid).has_value());
}

}  // namespace
