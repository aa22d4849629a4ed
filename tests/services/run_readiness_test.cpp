/*
 * Checks whether a workflow's connections can run against local services, and whether the offered
 * fixes make them do so. The tests write small projects in which a workflow names connections,
 * connections.json ties their parameters to settings, and local.settings.json holds the values. A
 * check sorts what it finds into fills, redirects, misfits, unresolved settings and missing
 * connections. That result is handed to apply_fixes, which writes to the project, and a second
 * check reads the files again. The value classification is tested by itself first, and the startup
 * scans for the same project layout come last.
 */
#include "services/run_readiness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/connection_diag.h"
#include "services/setup_manager.h"
#include "tests/services/setup_test_support.h"
#include "tests/support/test_env.h"

namespace services::run_readiness {
namespace {

TEST(CloudValue, Classification) {
  const std::pair<const char*, bool> cases[] = {
      {"HTTPS://API.EXAMPLE.ORG/x", true},
      {"http://api.example.org/x", false},
      {"https://localhost:8080/x", false},
      {"https://127.0.0.1/x", false},
      {"https://placeholder.example.org", false},
      {"https://westeurope.common.logic-westeurope.azure-apim.net/apim/x", false},
      {"UseDevelopmentStorage=true", false},
      {"", false},
      {"DefaultEndpointsProtocol=https;AccountName=a;EndpointSuffix=core.windows.net", true},
      {"ACCOUNTNAME=A;ACCOUNTKEY=K;ENDPOINTSUFFIX=CORE.WINDOWS.NET", true},
      {"Endpoint=sb://ns.SERVICEBUS.windows.net/", true},
      {"Server=tcp:db.notdatabase.windows.net", false},
      {"Endpoint=sb://localhost;UseDevelopmentEmulator=true;", false},
      {"https://vault1.vault.azure.net/", true},
      {"Server=tcp:db.database.windows.net,1433", true},
  };
  for (const auto& [value, cloud] : cases) EXPECT_EQ(is_cloud_value(value), cloud) << value;

  // One database name has blanks around it and the other consists of blanks, which tests trimming
  // and the fallback that follows when nothing is left.
  const Json settings = jsonio::parse(R"({"Values":{"a_databaseName":"  Orders ","b_databaseName":"  "}})").value();
  // These are cloud values without a local replacement, and the empty string is how the function
  // says so.
  for (const char* elsewhere : {"https://app.azurewebsites.net", "https://v.vault.azure.net/", "https://api.example.org"}) {
    EXPECT_EQ(local_target_for("x", elsewhere, settings), "") << elsewhere << ": nothing local stands in";
  }
  // The database name comes from a neighbouring setting with the same prefix: a_connectionString
  // leads to a_databaseName, whose value is trimmed to Orders.
  EXPECT_NE(local_target_for("a_connectionString", "Server=s.database.windows.net", settings).find("Database=Orders;"),
            std::string::npos);
  EXPECT_EQ(local_target_for("AzureWebJobsStorage", "AccountName=a;AccountKey=k;EndpointSuffix=Core.Windows.Net", settings),
            "UseDevelopmentStorage=true")
      << "the suffix without its dot";
  // Three ways to end at master: b has a name made of blanks, a_other does not end in
  // _connectionString and so gets no use of a_databaseName, and c has no neighbouring name.
  for (const char* key : {"b_connectionString", "a_other", "c_connectionString"}) {
    EXPECT_NE(local_target_for(key, "Server=s.database.windows.net", settings).find("Database=master;"), std::string::npos)
        << key;
  }
}

// A project with one workflow whose six connections each stand for a different outcome: blob is
// empty with a known default, sql holds a cloud value with a local replacement, ftp is empty
// without a default, managed is a managed API connection, ghost is not defined, and vault is a
// cloud value without a replacement.
class Readiness : public ::testing::Test {
 protected:
  // Runs before each test, so a test may delete or rewrite these files without affecting the next.
  void SetUp() override {
    project.write("logic_apps/wf/workflow.json", R"({"definition":{"actions":{
      "a":{"inputs":{"serviceProviderConfiguration":{"connectionName":"blob"}}},
      "b":{"inputs":{"serviceProviderConfiguration":{"connectionName":"sql"}}},
      "c":{"inputs":{"serviceProviderConfiguration":{"connectionName":"ftp"}}},
      "d":{"inputs":{"host":{"connection":{"referenceName":"x"}},"connectionName":"managed"}},
      "e":{"inputs":{"serviceProviderConfiguration":{"connectionName":"ghost"}}},
      "f":{"inputs":{"serviceProviderConfiguration":{"connectionName":"vault"}}}}}})");
    // The raw string needs its own delimiter j, because the setting references contain a
    // parenthesis followed by a quote, which would end a plain raw string.
    project.write("logic_apps/connections.json", R"j({"serviceProviderConnections":{
      "blob":{"parameterValues":{"blobStorageEndpoint":"@appsetting('AzureBlob_blobStorageEndpoint')"}},
      "sql":{"parameterValues":{"connectionString":"@appsetting('sql_connectionString')"}},
      "ftp":{"parameterValues":{"sshHostAddress":"@appsetting('ftp_host')"}},
      "vault":{"parameterValues":{"VaultUri":"@appsetting('kv_uri')"}}},
      "managedApiConnections":{"managed":{"connectionRuntimeUrl":"@appsetting('Managed_connectionUrl')"}}})j");
    project.write("logic_apps/local.settings.json", R"({"Values":{
      "AzureBlob_blobStorageEndpoint":"","sql_connectionString":"Server=tcp:x.database.windows.net;","ftp_host":"",
      "Managed_connectionUrl":"https://example.org/cloud","kv_uri":"https://v1.vault.azure.net/"}})");
  }
  test_env::TempDir project;
};

// The same project is checked, fixed and checked again: what could be fixed must be gone and what
// could not must be unchanged.
TEST_F(Readiness, CheckFixCheck) {
  RunReadiness before = check(project.path(), "wf");
  EXPECT_EQ(before.workflow, "wf");
  ASSERT_EQ(before.fills.size(), 1u);
  // This connection carries no provider id, so the default is derived from the name of the
  // setting.
  EXPECT_EQ(before.fills[0], (Fill{"blob", "AzureBlob_blobStorageEndpoint", "http://127.0.0.1:10000/devstoreaccount1"}));
  // The managed connection's URL is a cloud value as well, so a count of one also shows that it
  // was left out.
  ASSERT_EQ(before.redirects.size(), 1u);
  EXPECT_EQ(before.redirects[0].key, "sql_connectionString");
  EXPECT_EQ(before.unresolved, (std::vector<Unresolved>{{"ftp", "ftp_host"}, {"vault", "kv_uri"}}))
      << "a cloud value with no local stand-in is left to the developer";
  // A name without a definition has no parameters to look at, so it goes into a list of its own
  // and not among the unresolved settings.
  EXPECT_EQ(before.missing_connections, (std::vector<std::string>{"ghost"}));
  EXPECT_FALSE(before.ready());

  // The first result is compared again further down, so the fix gets a clone of it.
  FixReport report = apply_fixes(project.path(), before.clone());
  EXPECT_EQ(report.filled, (std::vector<std::string>{"AzureBlob_blobStorageEndpoint"}));
  EXPECT_EQ(report.redirected, (std::vector<std::string>{"sql_connectionString"}));
  EXPECT_TRUE(report.errors.empty());
  // A redirect makes the report name an override file beside connections.json. The check must hold
  // before the optional is read on the next line.
  ASSERT_TRUE(report.override_file);
  EXPECT_EQ(*report.override_file, (project.path() / "logic_apps" / "connections.local.json").string());

  // The new check works from the files alone, so empty lists here prove that the fixes were
  // written and are read back.
  RunReadiness after = check(project.path(), "wf");
  EXPECT_TRUE(after.fills.empty());
  EXPECT_TRUE(after.redirects.empty());
  // The settings ftp_host and kv_uri still have no local value, and the fix must not have invented
  // one.
  EXPECT_EQ(after.unresolved, before.unresolved) << "no default: still blocked";
  const Json values = setup_test::read_json(project.path() / "logic_apps" / "local.settings.json")["Values"];
  EXPECT_EQ(values["Managed_connectionUrl"], "https://example.org/cloud") << "managed connections are not examined";
  EXPECT_EQ(values["kv_uri"], "https://v1.vault.azure.net/");
}

// The settings file and the override file are written separately, and the failure of the first
// does not stop the attempt at the second. That gives two errors in this order, and no key may be
// listed as fixed.
TEST_F(Readiness, AFailedWriteReportsNothingAsFixed) {
  RunReadiness readiness = check(project.path(), "wf");
  // Declared outside the block so that the assertions can read it after the write failure has been
  // lifted.
  FixReport report;
  {
    setup_test::ScopedWriteFailure failing;
    report = apply_fixes(project.path(), readiness);
  }
  EXPECT_TRUE(report.filled.empty());
  EXPECT_TRUE(report.redirected.empty());
  ASSERT_EQ(report.errors.size(), 2u);
  // Finding the prefix at position 0 means that the message starts with it, so each error names
  // its file.
  EXPECT_EQ(report.errors[0].rfind("local.settings.json: ", 0), 0u);
  EXPECT_EQ(report.errors[1].rfind("connections.local.json: ", 0), 0u);
  EXPECT_FALSE(report.override_file);
}

// The names come from the workflow, so they can be listed even when there is no file to look them
// up in. Without parameters there is nothing to redirect.
TEST_F(Readiness, WithoutConnectionsEveryUsedNameIsMissing) {
  std::filesystem::remove(project.path() / "logic_apps" / "connections.json");
  RunReadiness readiness = check(project.path(), "wf");
  EXPECT_TRUE(readiness.redirects.empty());
  // The list is sorted by name and does not follow the order of the actions. The managed
  // connection is in it too, although its settings are not examined when it exists.
  EXPECT_EQ(readiness.missing_connections, (std::vector<std::string>{"blob", "ftp", "ghost", "managed", "sql", "vault"}));
  // The name with a parent folder in it yields no missing connections, whereas wf itself has six.
  EXPECT_TRUE(check(project.path(), "../wf").missing_connections.empty());
}

// A connection parameter that is not a whole setting reference names no
// setting: a cloud literal or another expression keeps the run gated, and no
// fix writes a key for it.
TEST(LiteralEndpoints, ALiteralOrAnExpressionIsNotASettingName) {
  // The four connections hold one form each: a cloud string written out, a local endpoint written
  // out, a parameter expression, and a setting reference in braces.
  test_env::TempDir project;
  project.write("logic_apps/wf/workflow.json", R"({"definition":{"actions":{
      "a":{"inputs":{"serviceProviderConfiguration":{"connectionName":"clouddb"}}},
      "b":{"inputs":{"serviceProviderConfiguration":{"connectionName":"localblob"}}},
      "c":{"inputs":{"serviceProviderConfiguration":{"connectionName":"param"}}},
      "d":{"inputs":{"serviceProviderConfiguration":{"connectionName":"braced"}}}}}})");
  project.write("logic_apps/connections.json", R"j({"serviceProviderConnections":{
      "clouddb":{"parameterValues":{"connectionString":"Server=tcp:prod.database.windows.net,1433;Database=orders;User ID=app;Password=S3cret;Connection Timeout=30;"}},
      "localblob":{"parameterValues":{"blobStorageEndpoint":"http://127.0.0.1:10000/devstoreaccount1"}},
      "param":{"parameterValues":{"connectionString":"@parameters('sql_connectionString')"}},
      "braced":{"parameterValues":{"connectionString":"@{appsetting('AzureBlob_connectionString')}"}}}})j");
  const std::string settings = R"({"Values":{"AzureWebJobsStorage":"UseDevelopmentStorage=true"}})";
  const auto settings_path = project.write("logic_apps/local.settings.json", settings);

  const RunReadiness before = check(project.path(), "wf");
  EXPECT_EQ(before.fills, (std::vector<Fill>{{"braced", "AzureBlob_connectionString", "UseDevelopmentStorage=true"}}))
      << "the braced whole reference names its setting";
  // Without a setting to name, the entry carries the parameter's own name, and the kind tells the
  // two reasons apart. The local endpoint appears in neither list, because a literal that already
  // points to this machine needs no fix.
  EXPECT_EQ(before.unresolved, (std::vector<Unresolved>{{"clouddb", "connectionString", UnresolvedKind::CloudLiteral},
                                                        {"param", "connectionString", UnresolvedKind::Expression}}));
  EXPECT_FALSE(before.ready());

  const FixReport report = apply_fixes(project.path(), before);
  EXPECT_EQ(report.filled, (std::vector<std::string>{"AzureBlob_connectionString"}));
  const Json values = setup_test::read_json(settings_path)["Values"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : values.items()) keys.push_back(key);
  // The new key follows the existing one, in order of insertion; sorted keys would put
  // AzureBlob_connectionString first.
  EXPECT_EQ(keys, (std::vector<std::string>{"AzureWebJobsStorage", "AzureBlob_connectionString"}))
      << "no key named after a literal or an expression";
  // The cloud string stays in connections.json, and no part of its password may reach the settings
  // file.
  EXPECT_EQ(test_env::read_file(settings_path).find("S3cret"), std::string::npos);

  const RunReadiness after = check(project.path(), "wf");
  EXPECT_TRUE(after.fills.empty());
  // The fill is done, but the literal and the expression stand in connections.json, where a new
  // setting changes nothing.
  EXPECT_EQ(after.unresolved, before.unresolved) << "still gated: nothing the fix writes makes it local";
  EXPECT_FALSE(after.ready());
}

// A project with one workflow using one connection of PROVIDER whose
// PARAMETER references SETTING, which holds VALUE (absent when null).
void write_one_connection(const test_env::TempDir& project, const std::string& provider, const std::string& parameter,
                          const std::string& setting, const Json& value) {
  project.write("logic_apps/wf/workflow.json", R"({"definition":{"actions":{
      "a":{"inputs":{"serviceProviderConfiguration":{"connectionName":"conn"}}}}}})");
  // The double braces matter: a pair inside an outer pair of braces becomes an object, while a
  // single pair such as the id and its value would become an array of two strings.
  Json connections = {{"serviceProviderConnections",
                       {{"conn",
                         {{"parameterValues", {{parameter, "@appsetting('" + setting + "')"}}},
                          {"serviceProvider", {{"id", provider}}}}}}}};
  project.write("logic_apps/connections.json", jsonio::pretty(connections));
  Json values = Json::object();
  // Leaving the key out and writing an empty string are two different inputs, and callers use
  // both.
  if (!value.is_null()) values[setting] = value;
  project.write("logic_apps/local.settings.json", jsonio::pretty(Json{{"Values", values}}));
}

// The local default follows the provider of the connection that references
// the setting, whatever the project named the setting.
TEST(KindDefaults, AnEmptySettingTakesItsConnectionKindsLocalValue) {
  const std::string service_bus = setup_manager::detail::service_bus_emulator_connection();
  const std::string sql = setup_manager::detail::sql_edge_connection("master");
  struct Case {
    const char* provider;
    const char* parameter;
    const char* setting;
    std::string expected;  // empty: unresolved
  };
  // For one provider the parameter matters as well: a blob connection string gets the short
  // development storage value, while a blob endpoint gets a URL.
  const Case cases[] = {
      {"/serviceProviders/serviceBus", "connectionString", "ServiceBus_ConnectionString", service_bus},
      {"/serviceProviders/serviceBus", "connectionString", "ServiceBusConnection", service_bus},
      {"/serviceProviders/serviceBus", "connectionString", "sb_conn", service_bus},
      {"/serviceProviders/AzureBlob", "connectionString", "AzureBlob_connectionString", "UseDevelopmentStorage=true"},
      {"/serviceProviders/AzureBlob", "blobStorageEndpoint", "files_endpoint", "http://127.0.0.1:10000/devstoreaccount1"},
      {"/serviceProviders/azureQueues", "connectionString", "orders_sql_connection", "UseDevelopmentStorage=true"},
      {"/serviceProviders/sql", "connectionString", "sql_connectionString", sql},
      {"/serviceProviders/sql", "connectionString", "OrdersDb", sql},
      {"/serviceProviders/AzureCosmosDB", "connectionString", "docs_conn", setup_manager::detail::cosmos_emulator_connection()},
      // A known kind without a local stand-in needs a real value, not a
      // placeholder of some other kind.
      {"/serviceProviders/eventHub", "connectionString", "EventHub_connectionString", ""},
      {"/serviceProviders/serviceBus", "fullyQualifiedNamespace", "ServiceBus_connection_namespace", ""},
      // Of an unknown kind, only the name speaks.
      {"/serviceProviders/partner", "connectionString", "Partner_connectionString",
       "Server=tcp:placeholder.local;Initial Catalog=placeholder;User ID=placeholder;Password=placeholder;"},
      {"/serviceProviders/partner", "connectionString", "serviceBus_connectionString", service_bus},
  };
  for (const auto& c : cases) {
    // A missing key and an empty value must lead to the same result.
    for (const Json& empty : {Json(nullptr), Json("")}) {
      SCOPED_TRACE(std::string(c.provider) + " " + c.setting + (empty.is_null() ? " absent" : " empty"));
      test_env::TempDir project;
      write_one_connection(project, c.provider, c.parameter, c.setting, empty);
      const RunReadiness before = check(project.path(), "wf");
      // An unresolved setting has no value to write, so the case ends before the fix is applied.
      if (c.expected.empty()) {
        EXPECT_TRUE(before.fills.empty());
        EXPECT_EQ(before.unresolved, (std::vector<Unresolved>{{"conn", c.setting}}));
        continue;
      }
      EXPECT_EQ(before.fills, (std::vector<Fill>{{"conn", c.setting, c.expected}}));
      // The setting must land in one list alone; a second entry would have the same key handled
      // twice.
      EXPECT_TRUE(before.unresolved.empty() && before.misfits.empty());
      EXPECT_TRUE(apply_fixes(project.path(), before).errors.empty());
      EXPECT_TRUE(check(project.path(), "wf").ready()) << "the value written is one the check accepts";
    }
  }
}

// A value that cannot be its connection's kind is not ready: the fix replaces
// it with the kind's local value, or leaves it to the developer when no
// local service stands in.
// A connection switched to its connection string (by the bootstrap or a host
// run) keeps its managed-identity endpoint parameter, which the host no longer
// reads: the gate asks no value of it. A cloud storage endpoint is redirected
// to the local endpoint of its kind, not to a connection string.
TEST(KindDefaults, TheGateReadsTheParametersTheConnectionUses) {
  // The bus connection has both of its settings empty, but its parameter set is connectionString,
  // so one fill is expected and not two. The files connection uses the identity set, so there the
  // endpoint is the parameter that counts.
  test_env::TempDir project;
  project.write("logic_apps/wf/workflow.json", R"({"definition":{"actions":{
      "a":{"inputs":{"serviceProviderConfiguration":{"connectionName":"serviceBus"}}},
      "b":{"inputs":{"serviceProviderConfiguration":{"connectionName":"files"}}}}}})");
  project.write("logic_apps/connections.json", R"j({"serviceProviderConnections":{
      "serviceBus":{"parameterSetName":"connectionString","parameterValues":{
        "fullyQualifiedNamespace":"@appsetting('serviceBus_fullyQualifiedNamespace')",
        "connectionString":"@appsetting('serviceBus_connectionString')"},
        "serviceProvider":{"id":"/serviceProviders/serviceBus"}},
      "files":{"parameterSetName":"ManagedServiceIdentity","parameterValues":{
        "blobStorageEndpoint":"@appsetting('files_blobStorageEndpoint')"},
        "serviceProvider":{"id":"/serviceProviders/AzureBlob"}}}})j");
  project.write("logic_apps/local.settings.json", R"({"Values":{"serviceBus_fullyQualifiedNamespace":"",
      "serviceBus_connectionString":"","files_blobStorageEndpoint":"https://files.blob.core.windows.net/"}})");
  const RunReadiness readiness = check(project.path(), "wf");
  EXPECT_EQ(readiness.fills, (std::vector<Fill>{{"serviceBus", "serviceBus_connectionString",
                                                 setup_manager::detail::service_bus_emulator_connection()}}));
  EXPECT_TRUE(readiness.unresolved.empty());
  // A redirect holds the setting, its present value and the local value. The target is the blob
  // URL because the parameter is an endpoint.
  EXPECT_EQ(readiness.redirects, (std::vector<Redirect>{{"files_blobStorageEndpoint",
                                                         "https://files.blob.core.windows.net/",
                                                         "http://127.0.0.1:10000/devstoreaccount1"}}));
  // The startup scan follows the same rule and reports the empty connection string, not the empty
  // namespace. The storage endpoint points to the cloud but is not empty, so it raises no risk.
  const auto risks = connection_diag::scan_startup_risks(project.path());
  ASSERT_EQ(risks.size(), 1u);
  EXPECT_EQ(risks[0].second, (std::vector<std::string>{"connection 'serviceBus': setting 'serviceBus_connectionString' is empty"}));
}

// The values here are present but are judged by the form their provider expects. A SQL string
// under a Service Bus connection is replaced, and so is a Service Bus string under a SQL
// connection.
TEST(KindDefaults, AValueOfTheWrongShapeForItsKindIsNotReady) {
  const std::string service_bus = setup_manager::detail::service_bus_emulator_connection();
  const std::string placeholder =
      "Server=tcp:placeholder.local;Initial Catalog=placeholder;User ID=placeholder;Password=placeholder;";
  struct Case {
    const char* provider;
    const char* parameter;
    std::string value;
    std::string replacement;  // empty: fits, or unresolved when UNRESOLVED
    bool unresolved = false;
  };
  // A single blank counts as a value of the wrong shape, not as an empty setting, so it is
  // replaced and not filled. Hand-written local strings that differ from the default are accepted.
  // The partner provider is unknown, so there is no shape to hold its value against and it passes.
  const Case cases[] = {
      {"/serviceProviders/serviceBus", "connectionString", placeholder, service_bus},
      {"/serviceProviders/serviceBus", "connectionString", "any-servicebus-connection-string", service_bus},
      {"/serviceProviders/serviceBus", "connectionString", " ", service_bus},
      {"/serviceProviders/serviceBus", "connectionString", service_bus, ""},
      {"/serviceProviders/serviceBus", "connectionString", "Endpoint=sb://127.0.0.1;SharedAccessKeyName=k;SharedAccessKey=s;", ""},
      {"/serviceProviders/AzureBlob", "connectionString", "UseDevelopmentStorage=true", ""},
      {"/serviceProviders/AzureBlob", "connectionString", "DefaultEndpointsProtocol=http;AccountName=devstoreaccount1;AccountKey=k;BlobEndpoint=http://127.0.0.1:10000/devstoreaccount1;", ""},
      {"/serviceProviders/AzureBlob", "connectionString", "any-storage", "UseDevelopmentStorage=true"},
      {"/serviceProviders/AzureBlob", "blobStorageEndpoint", "files", "http://127.0.0.1:10000/devstoreaccount1"},
      {"/serviceProviders/sql", "connectionString", "Data Source=localhost,1433;Initial Catalog=db;", ""},
      {"/serviceProviders/sql", "connectionString", service_bus, setup_manager::detail::sql_edge_connection("master")},
      {"/serviceProviders/eventHub", "connectionString", "any-eventhub", "", true},
      {"/serviceProviders/partner", "connectionString", "any-partner", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.value);
    test_env::TempDir project;
    // The setting has a neutral name, so the result can come from the provider and the parameter
    // but not from the name.
    write_one_connection(project, c.provider, c.parameter, "the_setting", c.value);
    const RunReadiness before = check(project.path(), "wf");
    // No value in the table is empty or points to the cloud, so the two other kinds of fix must
    // stay out of it.
    EXPECT_TRUE(before.fills.empty() && before.redirects.empty());
    // A known kind without a local service has no replacement to offer, so its wrong value is
    // listed as unresolved and not as a misfit.
    if (c.unresolved) {
      EXPECT_EQ(before.unresolved, (std::vector<Unresolved>{{"conn", "the_setting"}}));
      EXPECT_TRUE(before.misfits.empty());
      continue;
    }
    if (c.replacement.empty()) {
      EXPECT_TRUE(before.ready());
      continue;
    }
    // A misfit holds the connection, the setting, the value found and the value that will replace
    // it.
    EXPECT_EQ(before.misfits, (std::vector<Misfit>{{"conn", "the_setting", c.value, c.replacement}}));
    EXPECT_FALSE(before.ready());
    const FixReport report = apply_fixes(project.path(), before);
    EXPECT_EQ(report.replaced, std::vector<std::string>{"the_setting"});
    // A replaced value is reported in its own list, because it overwrites something that was
    // there.
    EXPECT_TRUE(report.filled.empty() && report.redirected.empty());
    // Read from the settings file itself: unlike a redirect, a replacement changes the stored
    // value.
    EXPECT_EQ(setup_test::read_json(project.path() / "logic_apps" / "local.settings.json")["Values"]["the_setting"],
              c.replacement);
    EXPECT_TRUE(check(project.path(), "wf").ready());
  }
}

// The folders differ in one point each: t uses the identity connection in its trigger, act uses it
// in an action, broken holds invalid JSON, and notes has no workflow file.
TEST(ConnectionDiag, EndpointGapsRisksAndMsiTriggers) {
  test_env::TempDir project;
  project.write("logic_apps/t/workflow.json", R"({"definition":{"triggers":{"t":{"inputs":{"serviceProviderConfiguration":{"connectionName":"msiblob"}}}},
      "actions":{"a":{"inputs":{"serviceProviderConfiguration":{"connectionName":"bus"}}},
                 "b":{"inputs":{"serviceProviderConfiguration":{"connectionName":"fn"}}}}}})");
  project.write("logic_apps/act/workflow.json", R"({"definition":{"actions":{"a":{"inputs":{"serviceProviderConfiguration":{"connectionName":"msiblob"}}}}}})");
  project.write("logic_apps/broken/workflow.json", "{");
  project.write("logic_apps/notes/readme.txt", "no workflow here");
  // The parameter set is written in lower case here and must still be recognised. The name fn
  // stands under functionConnections, which does not count as a definition for an action that asks
  // for a service provider connection.
  project.write("logic_apps/connections.json", R"j({"serviceProviderConnections":{
      "msiblob":{"parameterSetName":"managedserviceidentity","parameterValues":{"blobStorageEndpoint":"@appsetting('blob_ep')"}},
      "bus":{"parameterValues":{"fullyQualifiedNamespace":"@appsetting('bus_ns')","connectionString":"@appsetting('bus_cs')"}}},
      "functionConnections":{"fn":{}}})j");
  // The three settings hold a local endpoint, an empty string and a blank; just the empty one is
  // reported below.
  project.write("logic_apps/local.settings.json", R"({"Values":{"blob_ep":"http://127.0.0.1:10000/devstoreaccount1","bus_ns":"","bus_cs":" "}})");

  using Gap = connection_diag::EndpointGap;
  // The trigger's endpoint has a value and fn has no parameters, so the namespace is the single
  // gap.
  EXPECT_EQ(connection_diag::missing_endpoints_for_workflow(project.path(), "t"), (std::vector<Gap>{{"bus", "bus_ns"}}));
  const auto risks = connection_diag::scan_startup_risks(project.path());
  ASSERT_EQ(risks.size(), 2u);
  // A workflow that cannot be parsed is reported, and the scan goes on to the others. The results
  // are in name order, and act and notes have nothing to report.
  EXPECT_EQ(risks[0], (connection_diag::StartupRisk{"broken", {"invalid JSON — will crash func startup"}}));
  EXPECT_EQ(risks[1].first, "t");
  // The order of messages within one workflow is not fixed, so the comparison ignores it.
  EXPECT_THAT(risks[1].second, ::testing::UnorderedElementsAre("connection 'bus': setting 'bus_ns' is empty",
                                                               "connection 'fn' used but not in connections.json"));
  // What counts is the connection of the trigger: act uses the same connection in an action and is
  // not listed.
  EXPECT_EQ(connection_diag::scan_msi_local_trigger_workflows(project.path()), (std::set<std::string>{"t"}));
}

}  // namespace
}  // namespace services::run_readiness
