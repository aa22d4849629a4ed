// The Cosmos DB tab against the real cosmosdb-server, headless.
#include "components/db_panel/cosmos_tab.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "services/cosmos_query.h"
#include "services/emulator_credentials.h"
#include "tests/support/cosmosdb_server.h"
#include "tests/support/free_port.h"

namespace components::db_panel {
namespace {

namespace cq = services::cosmos_query;
namespace check = services::cosmos_check;

// Accepts connections (the kernel's backlog) and never answers.
class SilentListener {
 public:
  // Binding with port 0, left by the zeroed addr, lets the kernel pick a free loopback port, which
  // getsockname then reads back. The listener calls no accept(): a client still connects through
  // the backlog, then waits for an answer until it gives up by itself.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::string emulator_key() { return services::emulator_credentials::current().cosmos_key; }

// One server serves the whole suite, while gtest builds the fixture anew for each test, so edits
// and outcomes don't leak between tests. What a test writes to the server would stay for the next
// one.
class CosmosTabPeer : public ::testing::Test {
 protected:
  // The seeding order matters: a container needs its database and a document needs its container.
  // block_on finishes one request before the next is sent.
  static void SetUpTestSuite() {
    server_ = new peers::CosmosDbServer(true);
    rt::TestLoop loop;
    const std::string e = server_->endpoint();
    const std::string k = emulator_key();
    // The counts in the tests rest on this list: three databases give "Loaded 3 database(s)." and
    // four options, placeholder included. "Empty" gets no container, so choosing it shows an empty
    // container list.
    for (const char* db : {"Orders", "Empty", "Order Store"}) {
      ASSERT_TRUE(loop.block_on(cq::post_resource(e, k, "dbs", "", "/dbs", Json{{"id", db}}, {})));
    }
    ASSERT_TRUE(loop.block_on(cq::create_container(e, k, "Orders", "Items", "/id")));
    // "b" stands before "a" on purpose, so that the console test can tell kept property order from
    // sorted order.
    ASSERT_TRUE(loop.block_on(cq::upsert_document(e, k, "Orders", "Items", Json{{"id", "1"}, {"b", 2}, {"a", 1}})));
    // Ids with spaces are valid and are created fine through the POST body.
    ASSERT_TRUE(loop.block_on(cq::create_container(e, k, "Order Store", "Open Items", "/id")));
    ASSERT_TRUE(loop.block_on(cq::upsert_document(e, k, "Order Store", "Open Items", Json{{"id", "7"}, {"note", "open"}})));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // The tab gets the fixture's own signals, so a test can read with peek() what typing in a card
  // has recorded.
  void mount(std::vector<check::CosmosConnection> connections = {}) {
    host_.mount(ui::component(CosmosTab, CosmosTabProps{std::move(connections), edits_, pieces_, status_}));
  }
  // Finished work can start more work, so one wait may not be enough. The loop waits again until
  // nothing is in flight and gives up after 50 rounds. Call it after a click whose outcome comes
  // from the network; the effects of typing are checked without it.
  void settle() {
    for (int i = 0; i < 50; ++i) {
      host_.wait_blocking();
      if (host_.loop().blocking_in_flight() == 0) break;
    }
  }
  // Looks the card up afresh on every call, so the result reflects the current tree.
  ui::TestNode emulator() { return host_.find(".cosmos-emulator-card"); }

  static peers::CosmosDbServer* server_;
  ui::TestHost host_;
  ui::Signal<SettingEdits> edits_;
  ui::Signal<PieceEdits> pieces_;
  StatusCell status_;
};

peers::CosmosDbServer* CosmosTabPeer::server_ = nullptr;

TEST_F(CosmosTabPeer, EmulatorCardTestsTheTypedEndpointAndTypingClearsTheOutcome) {
  mount();
  EXPECT_FALSE(host_.find(".db-section-title")) << "no connections, no section title";
  // The first input is the endpoint and the second the key; the indexes below rely on that order.
  auto inputs = emulator().find_all("input.db-field-input");
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].value(), "http://localhost:8081");
  EXPECT_EQ(inputs[1].value(), emulator_key());
  EXPECT_EQ(inputs[1].attr("type"), "password");

  inputs[0].input(server_->endpoint());
  emulator().find(".btn-fetch").click();
  settle();
  const std::string ok = emulator().find(".db-card-header .db-test-ok").text();
  EXPECT_TRUE(ok.starts_with("✅ ") && ok.ends_with("ms")) << ok;
  // Here the key is edited and not the endpoint: a change to either field makes the old outcome
  // stale.
  inputs[1].input(emulator_key() + "x");
  EXPECT_FALSE(emulator().find(".db-card-header .db-test-ok")) << "typing clears the outcome";

  // A free port has no listener, so the connection is refused at once, unlike the silent listener
  // further down, which has to time out.
  inputs[0].input("http://127.0.0.1:" + std::to_string(peers::free_port()));
  emulator().find(".btn-fetch").click();
  settle();
  auto failed = emulator().find(".db-test-err");
  EXPECT_EQ(failed.text(), "❌ unreachable");
  ASSERT_TRUE(failed.attr("title"));
  EXPECT_FALSE(failed.attr("title")->empty());
  // The reason is shown twice, as the tooltip of the short outcome and as text below it, and both
  // must agree.
  EXPECT_EQ(emulator().find("div.db-test-error-detail").text(), *failed.attr("title"));

  // The reset also counts as a change of endpoint: it restores the default text and drops the
  // failed outcome.
  emulator().find("button", "↺ Default").click();
  EXPECT_EQ(inputs[0].value(), "http://localhost:8081");
  EXPECT_FALSE(emulator().find(".db-test-err"));
  inputs[0].input("");
  emulator().find(".btn-fetch").click();
  settle();
  EXPECT_EQ(emulator().find(".db-test-err").attr("title"), "No endpoint configured");
}

TEST_F(CosmosTabPeer, ConsoleLoadsSelectsAndRuns) {
  mount();
  auto console = emulator().find(".cosmos-console");
  emulator().find("input.db-field-input").input(server_->endpoint());
  auto run = console.find("button", "▶ Run Query");
  // The query already has its default text, so what keeps Run disabled here is the missing
  // database and container.
  EXPECT_TRUE(run.disabled());
  EXPECT_EQ(console.find(".cosmos-query").value(), "SELECT TOP 10 * FROM c");
  auto selects = console.find_all("select");
  ASSERT_EQ(selects.size(), 2u);
  // The two Load buttons share a label and are told apart by position: the first lists databases,
  // the second containers. The second stays disabled until a database is chosen.
  auto load_dbs = console.find_all("button", "↻ Load")[0];
  auto load_colls = console.find_all("button", "↻ Load")[1];
  EXPECT_TRUE(load_colls.disabled());

  load_dbs.click();
  settle();
  EXPECT_EQ(console.find(".cosmos-list-status").text(), "✅ Loaded 3 database(s).");
  // Three databases plus the disabled placeholder make four options.
  EXPECT_EQ(selects[0].find_all("option").size(), 4u);
  EXPECT_TRUE(selects[0].find("option").disabled());
  selects[0].change("Orders");
  load_colls.click();
  settle();
  EXPECT_EQ(selects[1].find_all("option").size(), 2u);
  selects[1].change("Items");
  EXPECT_FALSE(run.disabled());
  // White space alone counts as an empty query, even with a database and a container chosen.
  console.find(".cosmos-query").input("   ");
  EXPECT_TRUE(run.disabled());
  console.find(".cosmos-query").input("SELECT c.b, c.a FROM c");
  run.click();
  settle();
  const std::string answer = console.find("pre.db-test-ok").text();
  // The exact text checks the two-space indentation and the property order: a sorted map would
  // print "a" before "b".
  EXPECT_NE(answer.find("\"Documents\": [\n    {\n      \"b\": 2,\n      \"a\": 1\n    }\n  ]"), std::string::npos)
      << answer;

  // Another database empties the containers and disables Run.
  selects[0].change("Empty");
  // The one option left is the placeholder; "Items" belonged to "Orders" and must not be offered
  // for another database.
  EXPECT_EQ(selects[1].find_all("option").size(), 1u);
  EXPECT_TRUE(run.disabled());
  EXPECT_TRUE(console.find("pre.db-test-ok")) << "the result stays";
  // Editing the query removes the result, whereas changing the database above kept it.
  console.find(".cosmos-query").input("SELECT 1");
  EXPECT_FALSE(console.find("pre"));

  // A refused connection shows on the status line and in the result block.
  emulator().find("input.db-field-input").input("http://127.0.0.1:" + std::to_string(peers::free_port()));
  load_dbs.click();
  settle();
  const std::string status = console.find(".cosmos-list-status").text();
  EXPECT_TRUE(status.starts_with("❌ ")) << status;
  // The cross mark takes three bytes in UTF-8 and the space one, so substr(4) leaves the bare
  // message that the result block repeats after its own prefix.
  EXPECT_EQ(console.find("pre.db-test-error-detail").text(), "List databases failed: " + status.substr(4));
  EXPECT_EQ(selects[0].find_all("option").size(), 4u) << "the lists stay";
}

// In the Cosmos REST API the ids are part of the resource path when containers are listed or
// queried, so a space in them has to survive there as well as in a request body.
TEST_F(CosmosTabPeer, IdsWithSpacesListAndQueryThroughTheConsole) {
  mount();
  auto console = emulator().find(".cosmos-console");
  emulator().find("input.db-field-input").input(server_->endpoint());
  auto selects = console.find_all("select");
  ASSERT_EQ(selects.size(), 2u);
  console.find_all("button", "↻ Load")[0].click();
  settle();
  ASSERT_TRUE(selects[0].find("option", "Order Store"));
  selects[0].change("Order Store");
  console.find_all("button", "↻ Load")[1].click();
  settle();
  // A badly encoded database id would show up here, at the listing of containers, before a query
  // is run.
  EXPECT_FALSE(console.find("pre.db-test-error-detail")) << console.find("pre").text();
  ASSERT_TRUE(selects[1].find("option", "Open Items"));
  selects[1].change("Open Items");
  console.find(".cosmos-query").input("SELECT c.note FROM c");
  console.find("button", "▶ Run Query").click();
  settle();
  ASSERT_TRUE(console.find("pre.db-test-ok")) << console.find("pre").text();
  EXPECT_NE(console.find("pre.db-test-ok").text().find("\"note\": \"open\""), std::string::npos)
      << console.find("pre.db-test-ok").text();
}

TEST_F(CosmosTabPeer, ConnectionCardsEditTheirSettingsAndTestTheShownEndpoint) {
  // The three connections differ in where their values live. The first has separate settings for
  // endpoint and key, the second names one setting for both and is treated as a connection string,
  // and the third names no setting, so there is nothing to edit.
  check::CosmosConnection params{"orders", "Orders DB", "COSMOS_EP", "COSMOS_KEY", "", "a2V5"};
  check::CosmosConnection cs{"strings", "Strings", "COSMOS_CS", "COSMOS_CS", server_->endpoint(), emulator_key()};
  check::CosmosConnection literal{"literal", "Literal", std::nullopt, std::nullopt, "https://x/", ""};
  mount({params, cs, literal});
  EXPECT_EQ(host_.find(".db-section-title").text(), "Connections from connections.json");
  auto cards = host_.find_all(".cosmos-conn-card");
  ASSERT_EQ(cards.size(), 3u);

  auto test = cards[0].find(".btn-fetch");
  EXPECT_TRUE(test.disabled());
  EXPECT_EQ(test.attr("title"), "Set endpoint first");
  // The button writes the default endpoint into the setting edits, and the card takes its shown
  // endpoint from there, which enables the test.
  cards[0].find("button", "🌌 Use Emulator").click();
  EXPECT_EQ(edits_.peek().at("COSMOS_EP"), "http://localhost:8081");
  EXPECT_FALSE(test.disabled());
  EXPECT_EQ(test.attr("title"), "Test Cosmos endpoint");
  cards[0].find_all("input.db-field-input")[0].input(server_->endpoint());
  cards[0].find_all("input.db-field-input")[1].input("bmV3");
  // Comparing the whole map shows that typing replaced the emulator's endpoint under the same
  // setting and added no other entry.
  EXPECT_EQ(edits_.peek(), (SettingEdits{{"COSMOS_EP", server_->endpoint()}, {"COSMOS_KEY", "bmV3"}}));

  // Connection-string card: each input edits its piece only.
  auto cs_inputs = cards[1].find_all("input.db-field-input");
  ASSERT_EQ(cs_inputs.size(), 2u);
  EXPECT_EQ(cs_inputs[0].value(), server_->endpoint());
  cs_inputs[1].input("a2V5Mg==");
  // The untouched endpoint piece is absent from the map, although its input still shows the
  // server's address.
  EXPECT_EQ(pieces_.peek(), (PieceEdits{{"COSMOS_CS", {{"AccountKey=", "a2V5Mg=="}}}}));
  EXPECT_EQ(cs_inputs[0].value(), server_->endpoint());
  cards[1].find(".btn-fetch").click();
  test.click();
  settle();
  EXPECT_TRUE(cards[0].find(".db-test-ok"));
  EXPECT_TRUE(cards[1].find(".db-test-ok"));

  // Two cards tested at once, held by a listener that never answers.
  const SilentListener silent;
  cards[0].find_all("input.db-field-input")[0].input(silent.url());
  cs_inputs[0].input(silent.url());
  cards[0].find(".btn-fetch").click();
  cards[1].find(".btn-fetch").click();
  // Checked before settle(), while both requests are in flight: one card's test must not block or
  // reset the other's.
  EXPECT_EQ(cards[0].find(".btn-fetch").text(), "Testing…");
  EXPECT_EQ(cards[1].find(".btn-fetch").text(), "Testing…");
  EXPECT_TRUE(cards[0].find(".db-test-ok")) << "the last outcome stays while testing";
  settle();
  EXPECT_EQ(cards[0].find(".db-test-err").text(), "❌ unreachable");
  EXPECT_EQ(cards[1].find(".db-test-err").text(), "❌ unreachable");
  // Unlike the emulator card, a connection card keeps its last outcome when its endpoint is
  // edited. This edit also points the card back at the real server for the console check below.
  cs_inputs[0].input(server_->endpoint());
  EXPECT_TRUE(cards[1].find(".db-test-err")) << "an edit keeps the outcome";

  // An endpoint written in connections.json: no input, no test.
  EXPECT_TRUE(cards[2].find_all("input.db-field-input").empty());
  EXPECT_TRUE(cards[2].find(".btn-fetch").disabled());

  // The card's console uses the card's current endpoint.
  auto console = cards[1].find(".cosmos-console");
  // A console still holding the silent listener's address would load nothing here.
  console.find_all("button", "↻ Load")[0].click();
  settle();
  EXPECT_EQ(console.find(".cosmos-list-status").text(), "✅ Loaded 3 database(s).");
}

}  // namespace
}  // namespace components::db_panel
