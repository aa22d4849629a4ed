/*
 * Runs the project setup handlers on a temporary project with a fake `az`, and checks the console
 * lines, the status cell and the files they leave. A handler only starts a task, so each test
 * calls it and then turns the loop until the console or the status shows the outcome. The status
 * starts as a sentinel: a changed value means the setup was checked again, an unchanged one that
 * the handler stopped earlier. The longest test also runs host preparation and the snapshot
 * restore on the same directory, to follow connections.json through a whole host run.
 */
#include "handlers/setup.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "platform/rt/loop.h"
#include "services/blob_check.h"
#include "services/connection_diag.h"
#include "services/connections_snapshot.h"
#include "services/host_prepare.h"
#include "services/sql_check.h"
#include "tests/services/az_test_support.h"
#include "tests/services/setup_test_support.h"
#include "tests/support/test_env.h"

namespace handlers::setup {
namespace {

using services::LogLevel;
using services::setup_manager::SetupStatus;
using services::setup_manager::SetupStatusKind;
namespace setup_manager = services::setup_manager;

struct Line {
  std::string msg;
  LogLevel level;
  bool operator==(const Line&) const = default;
};

// Lets GoogleTest print a failed comparison as the level number and the text.
void PrintTo(const Line& line, std::ostream* os) { *os << static_cast<int>(line.level) << " " << line.msg; }

// The single setting has a value, so a project made from this template is checked as Ready.
const char* const kReadySettings = R"({"Values":{"AzureWebJobsStorage":"UseDevelopmentStorage=true"}})";
// The smallest file that the switch to local connections changes: one managed-identity connection
// named "b", which the messages report as "b: MSI → connectionString".
const char* const kMsiBlob =
    R"({"serviceProviderConnections":{"b":{"parameterSetName":"ManagedServiceIdentity","parameterValues":{},"serviceProvider":{"id":"/serviceProviders/AzureBlob"}}}})";

// Shared state for the handlers: they write to `console` and `status`, and any Azure lookup ends
// at the fake `az`, which also counts the calls.
class SetupHandlers : public ::testing::Test {
 protected:
  // By default `az` finds nothing. A later reply() in a test takes the place of this one.
  SetupHandlers() { az.reply("[]"); }

  // Copies only text and level, the parts the tests compare.
  std::vector<Line> lines() const {
    std::vector<Line> out;
    for (const auto& line : console.peek()) out.push_back({line.msg, line.level});
    return out;
  }
  // Runs the loop until the console holds COUNT lines and the task has ended.
  void settle_at(std::size_t count) {
    // Waits for at least COUNT lines, then runs until idle so that surplus lines arrive too and a
    // later comparison sees them. A failed ASSERT leaves only this helper, not the calling test,
    // so callers check the line count again before they index.
    ASSERT_TRUE(loop.run_until([&] { return console.peek().size() >= count; })) << testing::PrintToString(lines());
    ASSERT_TRUE(loop.run_until_idle());
  }
  // Waits for the status to differ from the sentinel. A test that calls a handler a second time
  // has to set the status back to `before` first, or this returns before the new work is done. If
  // the status never changes, the failure shows the console lines.
  void settle_on_status() {
    ASSERT_TRUE(loop.run_until([&] { return status.peek() != before; })) << testing::PrintToString(lines());
    ASSERT_TRUE(loop.run_until_idle());
  }
  std::string file(const char* name) const {
    return test_env::read_file(project.path() / "logic_apps" / name);
  }

  rt::TestLoop loop;
  test_env::TempDir project;
  az_test::FakeAz az;
  utils::Console console;
  // A status no check of these projects gives, to see whether it was replaced.
  const SetupStatus before{SetupStatusKind::NeedsValues, {"sentinel"}, {}};
  SetupStatusCell status{before};
  // A link with subscription, resource group and site name; the remaining fields are unset.
  const services::config::WorkspaceLink link{"sub-1", "rg-one", std::nullopt, std::string("site-1"), std::nullopt,
                                             std::nullopt, std::nullopt};
};

TEST_F(SetupHandlers, TemplateBootstrapDetectsLinkedResourcesThenRefreshesTheStatus) {
  // Only the template exists, so the settings file has to come from it.
  project.write("logic_apps/local.settings.json.template", kReadySettings);
  // The address has a scheme, a port and a trailing slash, which are cut to leave
  // "ns.servicebus.windows.net". The group is spelled "RG-ONE" where the link has "rg-one", and
  // the namespace is still taken.
  az.reply(R"([{"name":"ns","fqdn":"https://ns.servicebus.windows.net:443/","rg":"RG-ONE"}])");
  handle_initialize(project.path(), console, status, link);
  EXPECT_TRUE(console.peek().empty()) << "the work runs in a task, not in the call";

  settle_on_status();
  // The whole detection summary is one console entry with line breaks inside, hence three entries
  // and not six.
  EXPECT_EQ(lines(), (std::vector<Line>{
                         {"Settings initialized from template.", LogLevel::Ok},
                         {"Auto-detecting resources in rg-one...", LogLevel::Info},
                         {"✅ Set subscription: sub-1\n"
                          "✅ Set resource group: rg-one\n"
                          "✅ Set site name (WEBSITE_SITE_NAME): site-1\n"
                          "✅ Auto-detected SB namespace: ns.servicebus.windows.net",
                          LogLevel::Ok},
                     }));
  EXPECT_EQ(status.peek().kind, SetupStatusKind::Ready);
  const Json values = setup_test::read_json(project.path() / "logic_apps" / "local.settings.json")["Values"];
  EXPECT_EQ(values["WEBSITE_SITE_NAME"], "site-1");
  // Subscription, group and site name come from the link, so only the namespace lookup costs an
  // `az` call.
  EXPECT_EQ(az.calls().size(), 1u);
}

TEST_F(SetupHandlers, AFailedBootstrapReportsAndLeavesTheStatus) {
  // The project has no template, so the handler fails at its first step and gives up before the
  // detection that the link would allow.
  handle_initialize(project.path(), console, status, link);
  settle_at(1);
  EXPECT_EQ(lines(), (std::vector<Line>{{"Failed to initialize: Template not found", LogLevel::Error}}));
  EXPECT_EQ(status.peek(), before);
  EXPECT_TRUE(az.calls().empty()) << "no auto-detection after a failure";

  // Without clearing, the old line would satisfy settle_at(1) before the second handler has done
  // anything.
  console.set({});
  {
    // The failure lasts as long as this object. The wait has to stay inside the block, because the
    // write happens in the task and not in the handler call.
    setup_test::ScopedWriteFailure failing;
    handle_initialize_default(project.path(), console, status, std::nullopt);
    settle_at(1);
  }
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].level, LogLevel::Error);
  // rfind with start 0 is a prefix test. The rest of the message is the system's own text and is
  // left open.
  EXPECT_EQ(lines()[0].msg.rfind("Failed to create default settings: ", 0), 0u) << lines()[0].msg;
  EXPECT_EQ(status.peek(), before);
}

TEST_F(SetupHandlers, DefaultBootstrapNamesOnlyTheConnectionChangesItMade) {
  // The cases cover a connection that switches, an appsetting spelling that gets corrected, a file
  // that needs nothing and no file at all. Each has its own wording, so the message never claims a
  // change that wasn't made.
  struct Case {
    const char* connections;  // nullptr: no connections.json
    std::vector<Line> lines;
  } cases[] = {
      {kMsiBlob,
       {{"✅ Setup complete — connections.json left as committed, its local changes (b: MSI → connectionString) kept "
         "in logic_apps/connections.local.json, local.settings.json ready.",
         LogLevel::Ok}}},
      {R"({"x":"@{appsetting('K')}"})",
       {{"✅ Setup complete — connections.json left as committed, its local changes (@{appsetting(...)} → "
         "@appsetting(...)) kept in logic_apps/connections.local.json, local.settings.json ready.",
         LogLevel::Ok}}},
      // Only the layout would change: nothing to keep.
      {R"({"serviceProviderConnections":{}})",
       {{"✅ Setup complete — connections.json needed no local changes, local.settings.json ready.", LogLevel::Ok}}},
      {nullptr, {{"✅ Setup complete — local.settings.json ready.", LogLevel::Ok}}},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so that overrides or settings from the previous one can't
    // affect the result.
    test_env::TempDir fresh;
    std::filesystem::create_directory(fresh.path() / "logic_apps");
    if (c.connections) fresh.write("logic_apps/connections.json", c.connections);
    console.set({});
    // settle_on_status waits for a change from this value, and the previous case has already
    // replaced it.
    status.set(before);
    handle_initialize_default(fresh.path(), console, status, std::nullopt);
    settle_on_status();
    EXPECT_EQ(lines(), c.lines);
    EXPECT_TRUE(std::filesystem::exists(fresh.path() / "logic_apps" / "local.settings.json"));
    if (c.connections) {
      // Compared as text, so a mere change of layout would fail as well.
      EXPECT_EQ(test_env::read_file(fresh.path() / "logic_apps" / "connections.json"), c.connections);
    }
  }
  EXPECT_TRUE(az.calls().empty()) << "no link, no auto-detection";
}

// The default file holds the Azure identity settings empty; no local run
// reads them, so the bootstrap that says the project is ready leaves no banner
// asking for them.
TEST_F(SetupHandlers, ADefaultBootstrapSaidReadyAsksForNothing) {
  // With no connections.json and no link, the new settings file is the only thing the bootstrap
  // has to report.
  std::filesystem::create_directory(project.path() / "logic_apps");
  handle_initialize_default(project.path(), console, status, std::nullopt);
  settle_on_status();
  EXPECT_EQ(lines(), (std::vector<Line>{{"✅ Setup complete — local.settings.json ready.", LogLevel::Ok}}));
  EXPECT_EQ(status.peek(), (SetupStatus{SetupStatusKind::Ready, {}, {}}));
}

// A committed connections.json as real projects have it: managed-identity
// connections, its own indentation and member order, and a block the
// switch has nothing to do with.
const char* const kCommitted = R"json({
    "serviceProviderConnections": {
        "serviceBus": {
            "parameterSetName": "ManagedServiceIdentity",
            "parameterValues": {
                "fullyQualifiedNamespace": "@appsetting('serviceBus_fullyQualifiedNamespace')"
            },
            "serviceProvider": {
                "id": "/serviceProviders/serviceBus"
            },
            "displayName": "orders bus"
        },
        "sql": {
            "parameterSetName": "ManagedServiceIdentity",
            "parameterValues": {
                "serverName": "@appsetting('sql_serverName')",
                "databaseName": "@appsetting('sql_databaseName')"
            },
            "serviceProvider": {
                "id": "/serviceProviders/sql"
            },
            "displayName": "orders db"
        },
        "AzureBlob": {
            "parameterSetName": "ManagedServiceIdentity",
            "parameterValues": {
                "blobStorageEndpoint": "@appsetting('AzureBlob_blobStorageEndpoint')"
            },
            "serviceProvider": {
                "id": "/serviceProviders/AzureBlob"
            },
            "displayName": "files"
        }
    },
    "apiManagementConnections": {
      "orders": {"apiId": "/subscriptions/s/apis/orders", "baseUrl": "@appsetting('orders_baseUrl')"}
    }
}
)json";

// The workflow uses the "serviceBus" and "sql" connections but not "AzureBlob", so the startup
// scan meets both used and unused ones.
const char* const kOrdersWorkflow =
    R"({"definition":{"triggers":{},"actions":{"Send":{"type":"ServiceProvider","inputs":{)"
    R"("serviceProviderConfiguration":{"connectionName":"serviceBus","operationId":"sendMessage",)"
    R"("serviceProviderId":"/serviceProviders/serviceBus"}}},"Query":{"type":"ServiceProvider","inputs":{)"
    R"("serviceProviderConfiguration":{"connectionName":"sql","operationId":"executeQuery",)"
    R"("serviceProviderId":"/serviceProviders/sql"}}}}},"kind":"Stateful"})";

// What the readers of connections.json make of PROJECT, for comparing two projects.
std::string readers_view(const std::filesystem::path& project) {
  // Each reader adds lines with a prefix of its own, so when two projects differ the text shows
  // which reader disagrees.
  std::string out;
  for (const auto& c : services::sql_check::load_sql_connections(project)) {
    // A missing setting name is written as "-", which keeps it apart from an empty one.
    out += "sql " + c.name + " " + std::to_string(static_cast<int>(c.auth)) + " " + c.conn_str_setting.value_or("-") +
           " " + c.connection_string + "\n";
  }
  for (const auto& c : services::blob_check::detect_blob_connections(project)) out += "blob " + c.name + " " + c.endpoint + "\n";
  for (const auto& [workflow, risks] : services::connection_diag::scan_startup_risks(project)) {
    for (const auto& risk : risks) out += "risk " + workflow + ": " + risk + "\n";
  }
  for (const auto& name : services::connection_diag::msi_local_connections(project)) out += "msi " + name + "\n";
  // The setup check is part of the comparison too, with its kind and its empty and missing keys.
  const SetupStatus setup = setup_manager::check_setup(project);
  out += "setup " + std::to_string(static_cast<int>(setup.kind)) + " " + setup_manager::summarize_keys(setup.empty_keys) +
         " / " + setup_manager::summarize_keys(setup.missing_keys) + "\n";
  return out;
}

// "Bootstrap Default Settings", twice, then a host run: connections.json
// keeps its committed bytes throughout, connections.local.json holds what
// the switch changes beside the developer's own overrides, the readers see
// what they saw when the bootstrap rewrote the file, and the host run still
// gets the local connections.
TEST_F(SetupHandlers, DefaultBootstrapLeavesTheCommittedConnectionsAndKeepsTheSwitchLocally) {
  namespace fs = std::filesystem;
  const fs::path dir = project.path() / "logic_apps";
  project.write("logic_apps/connections.json", kCommitted);
  project.write("logic_apps/orders/workflow.json", kOrdersWorkflow);
  project.write("logic_apps/host.json", "{}");
  // The developer's own override, which the bootstrap must keep.
  const std::string mine =
      "{\n  \"serviceProviderConnections\": {\n    \"sql\": {\n      \"parameterValues\": {\n"
      "        \"connectionString\": \"@appsetting('my_sql')\"\n      }\n    }\n  }\n}\n";
  project.write("logic_apps/connections.local.json", mine);

  // The same project as it was after the old bootstrap rewrote connections.json.
  test_env::TempDir rewritten;
  // The switch is applied to the text directly, which gives a reference project whose
  // connections.json holds the local form.
  rewritten.write("logic_apps/connections.json", setup_manager::make_connections_local(kCommitted).text);
  rewritten.write("logic_apps/orders/workflow.json", kOrdersWorkflow);
  // The override file goes into both projects; otherwise the readers could differ because of the
  // developer's value and not because of the bootstrap.
  rewritten.write("logic_apps/connections.local.json", mine);

  handle_initialize_default(project.path(), console, status, std::nullopt);
  settle_on_status();
  EXPECT_EQ(lines(), (std::vector<Line>{
                         {"✅ Setup complete — connections.json left as committed, its local changes (serviceBus, sql, "
                          "AzureBlob: MSI → connectionString) kept in logic_apps/connections.local.json, "
                          "local.settings.json ready.",
                          LogLevel::Ok},
                     }));
  // The committed text has unusual indentation and member order, so parsing and writing it again
  // would show here.
  EXPECT_EQ(file("connections.json"), kCommitted);
  // No backup is made, because the file it would protect isn't touched.
  EXPECT_FALSE(fs::exists(dir / ".vek-cache" / "connections.json.before-localize"));

  const Json overrides = setup_test::read_json(dir / "connections.local.json");
  // For "sql" both sources meet: the developer set only the connection string, so the bootstrap
  // adds the missing parameterSetName and leaves the string alone.
  const Json& sql = overrides["serviceProviderConnections"]["sql"];
  EXPECT_EQ(sql["parameterValues"]["connectionString"], "@appsetting('my_sql')") << "the developer's value stays";
  EXPECT_EQ(sql["parameterSetName"], "connectionString");
  // The provider id and the display name are absent, since the switch doesn't change them. They go
  // on coming from the committed file.
  EXPECT_EQ(jsonio::compact(overrides["serviceProviderConnections"]["serviceBus"]),
            R"j({"parameterSetName":"connectionString","parameterValues":{"connectionString":"@appsetting('serviceBus_connectionString')"}})j")
      << "only the members the switch changes";
  EXPECT_FALSE(overrides.contains("apiManagementConnections"));
  // The override file is for one machine only, so the bootstrap also lists it in .gitignore.
  EXPECT_NE(file(".gitignore").find("connections.local.json\n"), std::string::npos);

  // The bootstrap wrote settings only in the first project. Copying them leaves connections.json
  // as the one difference that the comparison can show.
  rewritten.write("logic_apps/local.settings.json", file("local.settings.json"));
  EXPECT_EQ(readers_view(project.path()), readers_view(rewritten.path()));
  // Read as the prefix "sql", the connection "sql", its auth kind as number 1 and the setting
  // "my_sql". Two views that are equal only because both are empty would fail here.
  EXPECT_NE(readers_view(project.path()).find("sql sql 1 my_sql"), std::string::npos) << readers_view(project.path());

  // A second bootstrap finds everything in place and writes nothing.
  const std::string kept = file("connections.local.json");
  console.set({});
  // Both cells start afresh, so the wait and the line count refer to the second run alone.
  status.set(before);
  handle_initialize_default(project.path(), console, status, std::nullopt);
  settle_on_status();
  ASSERT_EQ(lines().size(), 1u);
  // The message still names the override file, although this run had nothing to add to it.
  EXPECT_NE(lines()[0].msg.find("kept in logic_apps/connections.local.json"), std::string::npos) << lines()[0].msg;
  EXPECT_EQ(file("connections.local.json"), kept);
  EXPECT_EQ(file("connections.json"), kCommitted);

  // The host run gets the local connections, and the stop brings the committed bytes back.
  (void)services::host_prepare::prepare(dir);
  // Read straight from the disk, because after the preparation connections.json itself holds the
  // committed file with the overrides applied.
  const Json running = setup_test::read_json(dir / "connections.json");
  for (const char* name : {"serviceBus", "sql", "AzureBlob"}) {
    EXPECT_EQ(running["serviceProviderConnections"][name]["parameterSetName"], "connectionString") << name;
  }
  EXPECT_EQ(running["serviceProviderConnections"]["sql"]["parameterValues"]["connectionString"], "@appsetting('my_sql')");
  // The blob connection uses the general storage setting, unlike "serviceBus", which gets a
  // setting named after itself.
  EXPECT_EQ(running["serviceProviderConnections"]["AzureBlob"]["parameterValues"]["connectionString"],
            "@appsetting('AzureWebJobsStorage')");
  // Works on what the preparation left in the directory, so it has to come after it. The result is
  // compared byte for byte with the committed text.
  ASSERT_TRUE(services::connections_snapshot::restore(dir).ok());
  EXPECT_EQ(file("connections.json"), kCommitted);
}

TEST_F(SetupHandlers, DefaultBootstrapRefusesAnOverrideFileItCannotWrite) {
  namespace fs = std::filesystem;
  const fs::path dir = project.path() / "logic_apps";
  project.write("logic_apps/connections.json", kMsiBlob);
  const fs::path overrides = dir / "connections.local.json";
  // One override file is cut off in the middle of its JSON and can't be merged. The other is valid
  // but has no write permission. Both have to be refused before any other file is written.
  struct Case {
    const char* text;
    fs::perms mode;
    std::string message;  // the failure begins with it
  } cases[] = {
      {"{\"serviceProviderConnections\": ", fs::perms::owner_read | fs::perms::owner_write,
       "Failed to create default settings: parse " + overrides.string() + ": "},
      {"{}\n", fs::perms::owner_read | fs::perms::group_read,
       "Failed to create default settings: write " + overrides.string() + ": connections.local.json is read-only"},
  };
  for (const Case& c : cases) {
    project.write("logic_apps/connections.local.json", c.text);
    // Set after the write, since the second case's mode would keep the test itself from writing
    // the text.
    fs::permissions(overrides, c.mode);
    console.set({});
    handle_initialize_default(project.path(), console, status, std::nullopt);
    settle_at(1);
    // settle_at can fail without ending this test, so the count is checked before the first line
    // is read.
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_EQ(lines()[0].level, LogLevel::Error);
    EXPECT_EQ(lines()[0].msg.rfind(c.message, 0), 0u) << lines()[0].msg;
    EXPECT_EQ(file("connections.local.json"), c.text);
    EXPECT_EQ(file("connections.json"), kMsiBlob);
    // The settings file and .gitignore are both part of a normal bootstrap. Their absence shows
    // that the override problem stops the work before its first write, so no half-done setup
    // remains.
    EXPECT_FALSE(fs::exists(dir / "local.settings.json")) << "nothing is written";
    EXPECT_FALSE(fs::exists(dir / ".gitignore"));
    EXPECT_EQ(status.peek(), before);
    // Gives write access back, so that the file isn't left read-only for the next round or the
    // clean-up.
    fs::permissions(overrides, fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(SetupHandlers, AutoDetectNeedsALinkAndReportsItsSummary) {
  project.write("logic_apps/local.settings.json", R"({"Values":{}})");
  handle_auto_detect(project.path(), console, status, std::nullopt);
  // Without a link neither a line nor a status change is to come, so there is nothing to wait for
  // and the loop just runs until idle.
  ASSERT_TRUE(loop.run_until_idle());
  EXPECT_TRUE(console.peek().empty());
  EXPECT_EQ(status.peek(), before);

  // The fake now exits with code 1 and the text of a missing login, which the summary reports as
  // "NotLoggedIn".
  az.reply("", "Please run 'az login' to setup account.", 1);
  services::config::WorkspaceLink bare;
  // Only the group is set, so the summary has no lines for the subscription or the site name.
  bare.resource_group = "rg-two";
  handle_auto_detect(project.path(), console, status, bare);
  settle_on_status();
  // A failed lookup doesn't discard the rest: the group is still set, and the summary goes out as
  // one entry at level Ok with the failure inside it.
  EXPECT_EQ(lines(), (std::vector<Line>{
                         {"Auto-detecting resources in rg-two...", LogLevel::Info},
                         {"✅ Set resource group: rg-two\n❌ Failed to list SB namespaces: NotLoggedIn", LogLevel::Ok},
                     }));
  // The status is checked again even when a lookup failed, which is also what ends the wait above.
  EXPECT_EQ(status.peek().kind, SetupStatusKind::Ready);
}

}  // namespace
}  // namespace handlers::setup
