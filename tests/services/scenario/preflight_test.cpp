// Step labels, summaries, the assertions that can never pass, and which local
// services a scenario needs and where they are probed.
#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "services/scenario/preflight.h"
#include "tests/support/free_port.h"
#include "tests/support/test_env.h"

namespace {

using namespace services::scenario;

// Each row pairs a built step with the exact label expected. CheckBlobExists and RunWorkflow have
// two rows because one field, exists or capture, changes their text; the other kinds have one.
TEST(StepLabels, EveryKindHasItsLabel) {
  RunWorkflow captured{"order-intake"};
  captured.capture = "ORDER_ID";
  CheckBlobExists absent{"c", "a.csv"};
  absent.exists = false;
  const std::vector<std::pair<Step, std::string>> cases = {
      {CreateContainer{"in"}, "create container in"},
      {UploadFile{"in", "f.json", "b.json"}, "upload b.json"},
      {UploadInline{"in", "x.txt", "hi"}, "write x.txt"},
      {ClearContainer{"in"}, "clear in"},
      {CheckBlobExists{"c", "a.csv"}, "check a.csv exists"},
      {absent, "check a.csv absent"},
      {RenameFolder{"c", "old", "new"}, "rename folder old → new"},
      {DownloadBlob{"c", "b.json", "out/x.json"}, "download b.json"},
      {CreateQueue{"q"}, "create queue q"},
      {SendMessage{"q", "{}"}, "send to q"},
      {DrainQueue{"q"}, "drain q"},
      {CreateSqlDatabase{"db"}, "create SQL db db"},
      {DropSqlDatabase{"db"}, "drop SQL db db"},
      {RunSql{"db", "select 1"}, "run SQL on db"},
      {TruncateTable{"db", "dbo", "t"}, "truncate dbo.t"},
      {DropTable{"db", "dbo", "t"}, "drop table dbo.t"},
      {CreateCosmosDatabase{"cdb"}, "create Cosmos db cdb"},
      {CreateCosmosContainer{"cdb", "items"}, "create Cosmos container items"},
      {UpsertCosmosDocument{"cdb", "items", Json::object()}, "upsert doc into items"},
      {RunCosmosQuery{"cdb", "items", "SELECT * FROM c"}, "query items"},
      {captured, "run order-intake → {{ORDER_ID}}"},
      {RunWorkflow{"order-intake"}, "run order-intake"},
      {RunProcess{"node", {"server.js"}}, "run process node"},
      {SetSettings{{{"A", "1"}, {"B", "2"}, {"C", "3"}}}, "set 3 setting(s)"},
      {RestoreSettings{}, "restore settings"},
      {RestartFunc{}, "restart func"},
      {Sleep{500}, "sleep 500ms"},
      {WaitForMessage{"q"}, "wait for message on q"},
      {WaitForRun{"w"}, "wait for w run (Succeeded)"},
      {WaitForSql{"db", "select 1"}, "wait for SQL on db"},
      {Expect{"q"}, "expect on q"},
      {ExpectAction{"w", "Send_mail"}, "expect Send_mail in w"},
  };
  // Keyed by variant index, so a second row for the same kind adds nothing: the 32 rows above give
  // 30 entries.
  std::set<std::size_t> kinds;
  for (const auto& [step, label] : cases) {
    EXPECT_EQ(label_of(step), label);
    kinds.insert(step.index());
  }
  // A kind counted in kStepKindCount but given no row leaves the set short and fails here, so a
  // new step kind needs a label case too.
  EXPECT_EQ(kinds.size(), kStepKindCount);
}

// Whitespace-only lines count as nothing, so output made of them gives "ok" just as empty output
// does.
TEST(Summarise, KeepsOneLine) {
  EXPECT_EQ(summarise(""), "ok");
  EXPECT_EQ(summarise("\n  \n\t\n"), "ok");
  EXPECT_EQ(summarise("  42  "), "42");
  // Four lines, of which three hold text. The first is kept and trimmed, and the blank one is left
  // out of the count, hence 2 more.
  EXPECT_EQ(summarise("a\n\n b \nc"), "a (+2 more lines)");
  EXPECT_EQ(summarise("\r\n x \r\n"), "x");
}

class StaleAssertions : public ::testing::Test {
 protected:
  // The actions text is spliced into the JSON as it stands, so it must be a complete object. Each
  // workflow is a folder named after it that holds workflow.json.
  void workflow(const std::string& name, const std::string& actions) {
    project.write(name + "/workflow.json", R"({"definition": {"triggers": {}, "actions": )" + actions + "}}");
  }
  test_env::TempDir project;
};

TEST_F(StaleAssertions, NameTheWorkflowsThatDoHaveTheAction) {
  workflow("orders", R"({"Compose": {"type": "Compose"}})");
  workflow("notify", R"({"Send_mail": {"type": "Http"}})");
  // Here Send_mail sits inside a Scope, so it is found only if the search goes down into nested
  // actions.
  workflow("billing", R"({"Scope": {"type": "Scope", "actions": {"Send_mail": {"type": "Http"}}}})");
  // A definition that cannot be parsed says nothing about its actions, so the assertion on
  // "broken" below gives no message.
  project.write("broken/workflow.json", "{ not json");
  Scenario scenario;
  scenario.vars = {{"WF", "orders"}};
  // The second step expands WF to orders and repeats the first, so the two give one message.
  // CAPTURED has no entry in vars, so its workflow is unknown before the run and is not reported.
  scenario.steps = {ExpectAction{"orders", "Send_mail"}, ExpectAction{"{{WF}}", "Send_mail"},
                    ExpectAction{"orders", "Compose"},   ExpectAction{"orders", "Nowhere"},
                    ExpectAction{"broken", "X"},        ExpectAction{"{{CAPTURED}}", "X"}};
  // Messages come in text order, not step order: Nowhere precedes Send_mail although its step is
  // later. The workflows in the hint are sorted as well, with billing before notify although
  // notify was written first.
  EXPECT_EQ(stale_assertions(scenario, project.path()),
            (std::vector<std::string>{"workflow 'orders' has no action named 'Nowhere'",
                                      "workflow 'orders' has no action named 'Send_mail' — it exists in billing, notify"}));
}

class Probes : public ::testing::Test {
 protected:
  // Ports that were free a moment ago replace the defaults, so a service already running on the
  // developer's machine does not make a probe succeed. Cosmos has no port here because its address
  // comes from cosmos_endpoint.
  Probes() {
    endpoints.blob_port = peers::free_port();
    endpoints.table_port = peers::free_port();
    endpoints.sb_port = peers::free_port();
    endpoints.management_port = peers::free_port();
    endpoints.sql_port = peers::free_port();
  }
  RunContext context() const {
    RunContext c;
    c.endpoints = endpoints;
    return c;
  }
  // Flattens each probe to "name @ address", so one vector comparison checks the order as well as
  // the content.
  std::vector<std::string> addresses(const Scenario& scenario, const RunContext& context) {
    std::vector<std::string> out;
    for (const auto& probe : needed_services(scenario, context)) out.push_back(probe.name + " @ " + probe.address);
    return out;
  }
  rt::TestLoop loop;
  services::LocalEndpoints endpoints;
};

TEST_F(Probes, OnlyStepsThatUseAServiceNeedIt) {
  Scenario scenario;
  scenario.steps = {Sleep{1}, SetSettings{}, RunProcess{"true"}, RestoreSettings{}, RestartFunc{}};
  // A default RunContext will do: with no service needed there is nothing to probe, and the result
  // cannot depend on what runs locally.
  EXPECT_TRUE(needed_services(scenario, RunContext{}).empty());
  EXPECT_TRUE(loop.block_on(unavailable_services(scenario, RunContext{})).empty());
}

TEST_F(Probes, DownServicesAreListedInTableOrderWithTheirHints) {
  Scenario scenario;
  // The queue step comes first, yet the Azurite table is listed before Service Bus, which shows
  // that step order does not matter. Running a workflow brings in two services, table storage and
  // func, but not blob storage.
  scenario.steps = {SendMessage{"q", "{}"}, RunWorkflow{"w"}};
  // The this-> is required, because inside its own initialiser the new variable already hides the
  // member function of the same name.
  RunContext context = this->context();
  context.sb_host = "127.0.0.1";
  auto down = loop.block_on(unavailable_services(scenario, context));
  auto table = "127.0.0.1:" + std::to_string(endpoints.table_port);
  EXPECT_EQ(down, (std::vector<std::string>{
                      "Azurite (table) is not reachable on " + table +
                          " — Click ⟳ Reset next to Azurite in the toolbar — it stops func and Azurite, wipes the "
                          "storage, and restarts both.",
                      "Service Bus emulator is not reachable on 127.0.0.1:" + std::to_string(endpoints.sb_port) +
                          " — Start the Service Bus emulator from the toolbar.",
                      "Logic Apps runtime (func) is not reachable on 127.0.0.1:" + std::to_string(endpoints.management_port) +
                          " — Start func from the toolbar — no workflow can run without it."}));
}

// The two texts are cut differently. The Service Bus host loses its scheme, port and path and
// takes sb_port, so 9999 is dropped. The Cosmos endpoint keeps its own port, such as 9000, and
// falls back to 8081 when it names none.
TEST_F(Probes, HostAndEndpointTextsAreCutToAnAddress) {
  Scenario scenario;
  scenario.steps = {SendMessage{"q", "{}"}, CreateCosmosDatabase{"d"}};
  struct Case {
    std::string sb_host, cosmos, sb_address, cosmos_address;
  };
  std::string sb = ":" + std::to_string(endpoints.sb_port);
  for (const auto& c : std::vector<Case>{
           {"http://127.0.0.2:9999/x", "https://localhost:8081/", "127.0.0.2" + sb, "localhost:8081"},
           {"http://http://https://h", "http://127.0.0.3", "h" + sb, "127.0.0.3:8081"},
           {"127.0.0.1", "https://10.0.0.5:9000", "127.0.0.1" + sb, "10.0.0.5:9000"},
       }) {
    RunContext context = this->context();
    context.sb_host = c.sb_host;
    context.cosmos_endpoint = c.cosmos;
    EXPECT_EQ(addresses(scenario, context),
              (std::vector<std::string>{"Service Bus emulator @ " + c.sb_address, "Cosmos emulator @ " + c.cosmos_address}))
        << c.sb_host;
  }
}

TEST(ProbeDefaults, AreTheLocalServicesPorts) {
  rt::TestLoop loop;
  Scenario scenario;
  // Together these steps need all six services the tests here name. RunWorkflow precedes
  // DrainQueue, yet func is expected after Service Bus, again following the table.
  scenario.steps = {CreateContainer{"c"}, RunWorkflow{"w"}, DrainQueue{"q"}, RunSql{"db", "x"},
                    RunCosmosQuery{"d", "c", "q"}};
  RunContext context;
  context.cosmos_endpoint = "https://localhost:8081/";
  std::vector<std::string> out;
  for (const auto& probe : needed_services(scenario, context)) out.push_back(probe.name + " @ " + probe.address);
  EXPECT_EQ(out, (std::vector<std::string>{"Azurite (blob) @ 127.0.0.1:10000", "Azurite (table) @ 127.0.0.1:10002",
                                           "Service Bus emulator @ 127.0.0.1:5672",
                                           "Logic Apps runtime (func) @ 127.0.0.1:7071", "SQL Server @ 127.0.0.1:1433",
                                           "Cosmos emulator @ localhost:8081"}));
}

}  // namespace
