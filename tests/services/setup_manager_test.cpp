/*
 * Exercises the setup of a local Logic Apps project on temporary folders: the status check,
 * creation of default files, edits to settings, default values for missing keys, the rewriting of
 * connections for local emulators, and detection of Azure resources. The status check is not
 * read-only, since it replaces cloud storage values, so several tests compare the file after it.
 * Connection changes made by the bootstrap go to connections.local.json while connections.json
 * keeps its bytes, and connections_local::effective gives the combined view. Write errors are
 * forced while a ScopedWriteFailure is alive, and Azure answers come from a fake command line.
 */
#include "services/setup_manager.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "services/connections_local.h"
#include "services/emulator_credentials.h"
#include "tests/services/az_test_support.h"
#include "tests/services/setup_test_support.h"
#include "tests/support/test_env.h"

namespace services::setup_manager {
namespace {
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using setup_test::read_json;

// Returns the raw text instead of parsed JSON, so that comparisons also see spacing, key order and
// the final newline.
std::string settings_file(const test_env::TempDir& project) {
  return test_env::read_file(project.path() / "logic_apps" / "local.settings.json");
}

TEST(SetupStatus, EachOfTheFiveForms) {
  // Without a settings file or template the references in connections.json do not count: the
  // result is NoSettings, not a list of missing keys.
  test_env::TempDir none;
  none.write("logic_apps/connections.json", R"j({"x": "@appsetting('A')"})j");
  EXPECT_EQ(check_setup(none.path()).kind, SetupStatusKind::NoSettings);

  test_env::TempDir tmpl;
  tmpl.write("logic_apps/local.settings.json.template", "{}");
  EXPECT_EQ(check_setup(tmpl.path()).kind, SetupStatusKind::TemplateAvailable);

  test_env::TempDir needs;
  needs.write("logic_apps/connections.json",
              R"j({"a": "@{appsetting('A')}", "b": "@{appsetting('A')}", "c": "x @appsetting('B') y", "d": "@appsetting('C')"})j");
  needs.write("logic_apps/local.settings.json", R"({"Values": {
      "WEBSITE_SITE_NAME": "", "C": "", "Free": "", "Note": "fill TODO here", "Num": 5,
      "WORKFLOWS_SUBSCRIPTION_ID": "sub"}})");
  EXPECT_EQ(check_setup(needs.path()),
            (SetupStatus{SetupStatusKind::NeedsValues, {"C", "Note"}, {"A", "B"}}));

  // The lower-case spelling of the storage value counts as local, and an empty value that no
  // connection refers to does not stand in the way of Ready.
  test_env::TempDir ready;
  ready.write("logic_apps/local.settings.json",
              R"({"Values": {"AzureWebJobsStorage": "usedevelopmentstorage=true", "Free": ""}})");
  EXPECT_EQ(check_setup(ready.path()), (SetupStatus{SetupStatusKind::Ready, {}, {}}));

  test_env::TempDir remote;
  const std::string cloud = R"({"Values": {"AzureWebJobsStorage": "DefaultEndpointsProtocol=https;AccountName=x;EndpointSuffix=core.windows.net"}})";
  remote.write("logic_apps/local.settings.json", cloud);
  {
    // With the write failing, the cloud value cannot be replaced, so the check reports
    // RemoteStorage where a successful repair would give Ready.
    setup_test::ScopedWriteFailure failing;
    EXPECT_EQ(check_setup(remote.path()).kind, SetupStatusKind::RemoteStorage);
  }
  EXPECT_EQ(settings_file(remote), cloud) << "a failed repair leaves the file whole";
}

// The Values a reading carries are those a read of the file after the check
// finds, so the storage mode needs no read of its own.
TEST(SetupStatus, AReadingCarriesTheValuesOfTheFileAsTheCheckLeftIt) {
  // The last two rows share this text, so they differ only in whether the repair can be saved.
  const char* cloud = R"({"Values": {"AzureWebJobsStorage": "DefaultEndpointsProtocol=https;AccountName=x;EndpointSuffix=core.windows.net", "B_blobStorageEndpoint": "https://x.blob.core.windows.net"}})";
  struct Case {
    const char* what;
    const char* settings;  // none: no file
    bool failing_write;
  } cases[] = {
      {"no file", nullptr, false},
      {"not JSON", "{ broken", false},
      {"no Values object", R"({"Values": []})", false},
      {"ready", R"({"Values": {"AzureWebJobsStorage": "UseDevelopmentStorage=true", "A_blobStorageEndpoint": "http://127.0.0.1:10000/x", "Num": 5}})", false},
      {"repaired", cloud, false},
      {"repair failed", cloud, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_env::TempDir project;
    if (c.settings) project.write("logic_apps/local.settings.json", c.settings);
    SetupReading reading;
    {
      // The optional creates the failure for the rows that ask for it and still ends it at the
      // close of the block, before the file is read again.
      std::optional<setup_test::ScopedWriteFailure> failing;
      if (c.failing_write) failing.emplace();
      reading = read_setup(project.path());
    }
    // The expectation is a fresh read, not a literal: after a successful repair both sides must
    // show the new values, and after a failed one both must show the old.
    EXPECT_EQ(reading.values, env_mode::read_values(project.path()));
  }
}

// A connection string that spells out devstoreaccount1 with a key is replaced too, although that
// is the emulator's account name. The neighbouring members and the compact layout stay as they
// were.
TEST(SetupStatus, RepairsCloudStorageAndReportsTheRewrittenFile) {
  test_env::TempDir project;
  project.write("logic_apps/local.settings.json",
                R"({"IsEncrypted":false,"Values":{"AzureWebJobsStorage":"DefaultEndpointsProtocol=http;AccountName=devstoreaccount1;AccountKey=k","WEBSITE_SITE_NAME":"site"}})");
  EXPECT_EQ(check_setup(project.path()).kind, SetupStatusKind::Ready);
  EXPECT_EQ(settings_file(project),
            R"({"IsEncrypted":false,"Values":{"AzureWebJobsStorage":"UseDevelopmentStorage=true","WEBSITE_SITE_NAME":"site"}})");
}

// A copy is taken before the value is replaced, private like the original,
// and git never sees the cache folder.
TEST(SetupStatus, ACloudStorageValueIsKeptAndNamedBeforeItIsReplaced) {
  test_env::TempDir project;
  const std::string original =
      R"({"Values":{"AzureWebJobsStorage":"AccountName=prod;AccountKey=S3cret;EndpointSuffix=CORE.windows.net"}})";
  const fs::path file = project.write("logic_apps/local.settings.json", original);
  // Sets a known owner-only mode, so that the mode of the copy can be compared below.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);

  SetupStatus status = check_setup(project.path());
  EXPECT_EQ(status.kind, SetupStatusKind::Ready);
  // The name of the replaced setting is returned with the status, so a caller can tell the
  // developer which value was changed.
  EXPECT_EQ(status.replaced, Strings{"AzureWebJobsStorage"});
  EXPECT_EQ(read_json(file)["Values"]["AzureWebJobsStorage"], "UseDevelopmentStorage=true");
  const fs::path copy = project.path() / "logic_apps" / ".vek-cache" / "local.settings.json.before-localize";
  EXPECT_EQ(test_env::read_file(copy), original);
  EXPECT_EQ(fs::status(copy).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  // The pattern * matches everything in the folder, the .gitignore itself included, so no entry in
  // the project's own ignore rules is needed.
  EXPECT_EQ(test_env::read_file(copy.parent_path() / ".gitignore"), "*\n");
  EXPECT_TRUE(check_setup(project.path()).replaced.empty()) << "nothing left to replace";
}

// Comments are accepted by the host but not by a strict reader: the status
// says which file and where, and nothing writes into the file.
TEST(SetupStatus, ASettingsFileThatDoesNotParseIsNamedAndNeverWritten) {
  test_env::TempDir project;
  const std::string commented = "{\n  // local only\n  \"Values\": {\"AzureWebJobsStorage\": \"AccountName=x\"}\n}";
  const fs::path file = project.write("logic_apps/local.settings.json", commented);
  project.write("logic_apps/connections.json", R"j({"a": "@appsetting('Y')", "b": "@appsetting('X')"})j");
  const SetupStatus status = check_setup(project.path());
  EXPECT_EQ(status.kind, SetupStatusKind::Unreadable);
  EXPECT_EQ(status.problem.rfind("local.settings.json: line 2, column 3: ", 0), 0u) << status.problem;

  // Both ways of writing settings must refuse: one would stub an absent key, the other set a given
  // value.
  EXPECT_FALSE(stub_missing_keys(project.path(), {"X"}).ok());
  EXPECT_FALSE(apply_settings(project.path(), {{"Y", "y"}}).ok());
  EXPECT_EQ(test_env::read_file(file), commented);
  // The value AccountName=x would call for a repair if the text parsed. The absent cache folder
  // shows that not even a copy was taken.
  EXPECT_FALSE(fs::exists(project.path() / "logic_apps" / ".vek-cache"));
}

TEST(Bootstrap, DefaultCreatesTheFilesAndKeepsTheLocalConnectionsAside) {
  // The file checks below compare against these same constants and would follow any edit to them.
  // The sizes make a change to the default texts show up.
  EXPECT_EQ(DEFAULT_LOCAL_SETTINGS.size(), 345u);
  EXPECT_EQ(DEFAULT_PACKAGE_JSON.size(), 70u);
  test_env::TempDir project;
  fs::create_directories(project.path() / "logic_apps");
  auto first = initialize_default(project.path());
  ASSERT_TRUE(first.ok()) << first.error();
  // A default-constructed update stands for no change to connections; here there is no
  // connections.json at all.
  EXPECT_EQ(*first, ConnectionsUpdate{});
  EXPECT_EQ(settings_file(project), DEFAULT_LOCAL_SETTINGS);
  EXPECT_EQ(test_env::read_file(project.path() / "logic_apps" / "package.json"), DEFAULT_PACKAGE_JSON);

  const fs::path connections = project.write("logic_apps/connections.json", R"({"serviceProviderConnections":{}})");
  // Settings that already exist belong to the developer, so the next run must keep them and not
  // put the defaults back.
  project.write("logic_apps/local.settings.json", "{\"mine\":1}");
  EXPECT_EQ(initialize_default(project.path()).value(), ConnectionsUpdate{}) << "a layout-only change is no change";
  EXPECT_EQ(settings_file(project), "{\"mine\":1}");
  EXPECT_EQ(test_env::read_file(connections), R"({"serviceProviderConnections":{}})");
  EXPECT_FALSE(fs::exists(project.path() / "logic_apps" / ".vek-cache"));

  // Connection b uses managed identity with a provider that has a local form, so it is switched.
  // Connection q already uses a connection string and therefore does not appear in the list of
  // switched names.
  const std::string committed =
      R"({"serviceProviderConnections":{"b":{"parameterSetName":"ManagedServiceIdentity","serviceProvider":{"id":"/serviceProviders/AzureBlob"}},)"
      R"("q":{"parameterSetName":"connectionString","serviceProvider":{"id":"/serviceProviders/serviceBus"}}}})"
      "\n";
  project.write("logic_apps/connections.json", committed);
  const fs::path dir = project.path() / "logic_apps";
  const fs::path overrides = dir / "connections.local.json";
  // The first flag is true on the run that creates the overrides and false on the repeat below.
  // The second stays false because the text holds no interpolated reference, and the third goes
  // with the switched connection b.
  EXPECT_EQ(initialize_default(project.path()).value(), (ConnectionsUpdate{true, false, true, {"b"}, overrides}));
  EXPECT_EQ(test_env::read_file(connections), committed);
  EXPECT_FALSE(fs::exists(dir / ".vek-cache"));
  // The switch is visible in the combined view only, as the committed text was just found
  // unchanged.
  EXPECT_EQ(connections_local::effective(dir)["serviceProviderConnections"]["b"]["parameterSetName"], "connectionString");
  EXPECT_EQ(initialize_default(project.path()).value(), (ConnectionsUpdate{false, false, true, {"b"}, overrides}))
      << "a second run finds the switch kept";
}

TEST(Bootstrap, FailuresAreMessages) {
  test_env::TempDir dir;
  // A regular file at the project path makes it impossible to create folders below it.
  const fs::path file = dir.write("project", "a file where the project folder should be");
  auto created = initialize_default(file);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().rfind("Cannot create " + file.string() + ": ", 0), 0u) << created.error();

  EXPECT_EQ(initialize_from_template(dir.path()).error(), "Template not found");
  // The opening {"Values": {} and the space after it fill 14 columns, so the comment that strict
  // JSON refuses starts at column 15.
  dir.write("local.settings.json.template", "{\"Values\": {} // trailing note\n}");
  auto unparsable = initialize_from_template(dir.path());
  ASSERT_FALSE(unparsable.ok());
  EXPECT_EQ(unparsable.error().rfind("local.settings.json.template: line 1, column 15: ", 0), 0u) << unparsable.error();
  EXPECT_FALSE(fs::exists(dir.path() / "local.settings.json")) << "nothing is copied";
  dir.write("local.settings.json.template", "{\"from\": \"template\"}");
  // Starting from the template replaces an existing settings file, unlike initialize_default,
  // which leaves one alone.
  dir.write("local.settings.json", "{\"old\": 1}");
  ASSERT_TRUE(initialize_from_template(dir.path()).ok());
  EXPECT_EQ(test_env::read_file(dir.path() / "local.settings.json"), "{\"from\": \"template\"}");
}

TEST(ApplySettings, KeepsPlacesAppendsNewNamesAndCreatesValues) {
  test_env::TempDir project;
  project.write("logic_apps/local.settings.json", R"({"Values":{"b":"1","a":"2"},"Host":{}})");
  ASSERT_TRUE(apply_settings(project.path(), {}).ok());
  EXPECT_EQ(settings_file(project), R"({"Values":{"b":"1","a":"2"},"Host":{}})") << "nothing to change";
  // An existing name is changed where it stands, so a stays behind b. New names go to the end in
  // sorted order: z is passed before c, yet c is written first.
  ASSERT_TRUE(apply_settings(project.path(), {{"a", "new"}, {"z", "9"}, {"c", "8"}}).ok());
  EXPECT_EQ(jsonio::compact(read_json(project.path() / "logic_apps" / "local.settings.json")),
            R"({"Values":{"b":"1","a":"new","c":"8","z":"9"},"Host":{}})");

  // A null Values, an absent Values and a document that is just null are each treated as an empty
  // object to fill. Values of another type are refused, as a later test shows.
  for (const char* start : {R"({"Values": null})", "{}", "null"}) {
    project.write("logic_apps/local.settings.json", start);
    ASSERT_TRUE(apply_settings(project.path(), {{"k", "v"}}).ok()) << start;
    EXPECT_EQ(read_json(project.path() / "logic_apps" / "local.settings.json")["Values"]["k"], "v") << start;
  }
}

// An edit keeps the bytes around it: the final newline a committed file has
// (or lacks), and a file whose content would not change is not rewritten.
TEST(ApplySettings, KeepsTheFinalNewlineAndLeavesAnUnchangedFileAlone) {
  test_env::TempDir project;
  const fs::path file = project.path() / "logic_apps" / "local.settings.json";
  // Runs the same two edits with and without a final newline, so that neither case is normalised
  // into the other.
  for (const std::string end : {"\n", ""}) {
    project.write("logic_apps/local.settings.json", "{\n  \"Values\": {\n    \"a\": \"1\"\n  }\n}" + end);
    ASSERT_TRUE(apply_settings(project.path(), {{"b", "2"}}).ok());
    ASSERT_TRUE(stub_missing_keys(project.path(), {"c"}).ok());
    EXPECT_EQ(settings_file(project),
              "{\n  \"Values\": {\n    \"a\": \"1\",\n    \"b\": \"2\",\n    \"c\": \"\"\n  }\n}" + end);
    // Replacing a file by renaming a new one over it gives the path another inode. An equal number
    // therefore shows that no such replacement took place, which a comparison of the text could
    // not tell.
    auto inode = [&] {
      struct stat st {};
      return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto before = inode();
    // The setting a already holds "1", so there is nothing to write.
    ASSERT_TRUE(apply_settings(project.path(), {{"a", "1"}}).ok());
    EXPECT_EQ(inode(), before) << "an edit that changes nothing rewrites nothing";
  }
}

// A committed file in the developer's own style: only the lines of the
// settings set change, and a new setting joins in the file's indent.
TEST(ApplySettings, ChangesOnlyTheLinesOfTheSettingsItSets) {
  test_env::TempDir project;
  const std::string committed =
      "{\n"
      "    \"IsEncrypted\": false,\n"
      "    \"Values\": {\n"
      "        \"AzureWebJobsStorage\": \"UseDevelopmentStorage=true\",\n"
      "        \"FUNCTIONS_WORKER_RUNTIME\": \"node\",\n"
      "        \"Greeting\": \"caf\\u00e9\",\n"
      "        \"Retries\": 3\n"
      "    },\n"
      "    \"Host\": {\"LocalHttpPort\": 7071, \"CORS\": \"*\"}\n"
      "}\n";
  project.write("logic_apps/local.settings.json", committed);
  ASSERT_TRUE(apply_settings(project.path(), {{"FUNCTIONS_WORKER_RUNTIME", "dotnet"}, {"New", "1"}}).ok());
  // The expected text is made by editing the committed one in two places, so the comparison also
  // covers the bytes outside them.
  std::string expected = committed;
  const std::string runtime = "\"FUNCTIONS_WORKER_RUNTIME\": \"node\"";
  expected.replace(expected.find(runtime), runtime.size(), "\"FUNCTIONS_WORKER_RUNTIME\": \"dotnet\"");
  // The former last setting has to gain a comma before New can follow it, so its line changes as
  // well, though its value does not.
  const std::string retries = "\"Retries\": 3\n";
  expected.replace(expected.find(retries), retries.size(), "\"Retries\": 3,\n        \"New\": \"1\"\n");
  EXPECT_EQ(settings_file(project), expected);
}

TEST(ApplySettings, RefusesWhatItCannotSetAndLeavesTheFile) {
  test_env::TempDir project;
  fs::create_directories(project.path() / "logic_apps");
  // A missing file reads as empty text, which fails to parse at the very first position. Settings
  // are thus not created as a side effect of setting a key.
  auto missing = apply_settings(project.path(), {{"k", "v"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("line 1, column 1"), std::string::npos) << missing.error();
  EXPECT_FALSE(fs::exists(project.path() / "logic_apps" / "local.settings.json"));

  // An array cannot hold named settings, either as the root or under Values. Replacing it would
  // lose content, so the edit is refused and the text stays.
  for (const char* bad : {"[1]", R"({"Values": [1]})"}) {
    project.write("logic_apps/local.settings.json", bad);
    EXPECT_FALSE(apply_settings(project.path(), {{"k", "v"}}).ok()) << bad;
    EXPECT_EQ(settings_file(project), bad);
  }

  project.write("logic_apps/local.settings.json", "{\"Values\": {}}");
  // Created after the starting file is written, so the failure hits the edit and not the
  // preparation.
  setup_test::ScopedWriteFailure failing;
  auto written = apply_settings(project.path(), {{"k", "a value long enough to pass the limit"}});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().rfind("Failed to write file: ", 0), 0u) << written.error();
}

TEST(SummarizeKeys, JoinsUpToFourAndCountsTheRest) {
  EXPECT_EQ(summarize_keys({}), "");
  EXPECT_EQ(summarize_keys({"A", "B", "C", "D"}), "A, B, C, D");
  // Even a single name beyond four is counted and not spelled out.
  EXPECT_EQ(summarize_keys({"A", "B", "C", "D", "E"}), "A, B, C, D, +1 more");
  // Of seven names four are shown, which leaves 7 - 4 = 3 for the count.
  EXPECT_EQ(summarize_keys({"A", "B", "C", "D", "E", "F", "G"}), "A, B, C, D, +3 more");
}

TEST(SmartDefault, RulesInOrder) {
  // The keys and the password are fetched at run time, so the expected strings follow the
  // credentials in use.
  const auto creds = emulator_credentials::current();
  const std::string sb = "Endpoint=sb://localhost;SharedAccessKeyName=RootManageSharedAccessKey;SharedAccessKey=" +
                         creds.service_bus_key + ";UseDevelopmentEmulator=true;";
  const std::string sql = "Server=localhost,1433;Database=master;User Id=sa;Password=" + creds.sql_sa_password +
                          ";Encrypt=false;TrustServerCertificate=true;";
  // Order matters because a name can fit several rules: AzureBlob_connectionString gets the
  // storage value, while Partner_connectionString falls through to the general placeholder. The
  // middle of azureFunction_Billing_triggerUrl becomes the function name in the URL, but
  // azureFunction_triggerUrl has no middle and is used whole. A repeated teams:channel: prefix is
  // removed each time, leaving local-channel-x, and other colons turn into hyphens. A name that
  // fits no rule, such as Partner_timeoutSeconds, gives an empty string.
  const std::pair<const char*, std::string> cases[] = {
      {"AzureWebJobsStorage", "UseDevelopmentStorage=true"},
      {"AzureBlob_connectionString", "UseDevelopmentStorage=true"},
      {"AzureBlob_blobStorageEndpoint", "http://127.0.0.1:10000/devstoreaccount1"},
      {"serviceBus_connectionString", sb},
      {"SERVICE_BUS_CONNECTION", sb},
      {"WORKFLOWS_LOCATION_NAME", "switzerlandnorth"},
      {"FUNCTIONS_WORKER_RUNTIME", "node"},
      {"orders_sql_connectionString", sql},
      {"cosmos_connectionString", "AccountEndpoint=http://localhost:8081;AccountKey=" + creds.cosmos_key + ";"},
      {"CosmosDb_accountEndpoint", "http://localhost:8081"},
      {"azureFunction_Billing_appKey", "placeholder"},
      {"azureFunction_Billing_triggerUrl", "http://localhost:7072/api/Billing"},
      {"azureFunction_triggerUrl", "http://localhost:7072/api/azureFunction_triggerUrl"},
      {"Orders_Functions_Key", "placeholder"},
      {"Orders_Functions_BaseUrl", "http://localhost:7072"},
      {"Functions_BaseUrl", "http://localhost:7072"},
      {"teams:channel:general:alerts", "local-channel-general-alerts"},
      {"teams:channel:teams:channel:x", "local-channel-x"},
      {"teams:groupId", "local-teams-group"},
      {"Sharepoint_connectionUrl", "https://placeholder.azure-apim.net/apim/sharepointonline/sharepoint-local/"},
      {"MyApi_url_connectionUrl", "https://placeholder.azure-apim.net/apim/myapi/myapi-local/"},
      {"Partner_connectionString",
       "Server=tcp:placeholder.local;Initial Catalog=placeholder;User ID=placeholder;Password=placeholder;"},
      {"Partner_timeoutSeconds", ""},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(smart_default(name), expected) << name;

  // A database name stored under the same prefix, orders_sql, is trimmed and put in place of
  // master. The prefix other_sql has no such neighbour, so its string stays the plain default.
  const Json settings = jsonio::parse(R"({"Values": {"orders_sql_databaseName": "  Orders  "}})").value();
  EXPECT_NE(smart_default_for("orders_sql_connectionString", settings).find("Database=Orders;"), std::string::npos);
  EXPECT_EQ(smart_default_for("other_sql_connectionString", settings), sql);
}

// The setup banner, the missing-settings panel and the host-run preparation
// stub through here: a setting of a known kind's connection gets that kind's
// value, not the placeholder its name would give.
TEST(StubMissingKeys, AConnectionOfKnownKindDecidesOverTheName) {
  test_env::TempDir project;
  project.write("logic_apps/local.settings.json", R"({"Values": {}})");
  // The partner provider has no known kind, and hub uses the interpolated form of the reference,
  // so both spellings must lead from a setting to its connection.
  project.write("logic_apps/connections.json", R"j({"serviceProviderConnections": {
    "partner": {"parameterValues": {"connectionString": "@appsetting('Partner_connectionString')"},
                "serviceProvider": {"id": "/serviceProviders/partner"}},
    "bus": {"parameterValues": {"connectionString": "@appsetting('ServiceBus_ConnectionString')"},
            "serviceProvider": {"id": "/serviceProviders/serviceBus"}},
    "hub": {"parameterValues": {"connectionString": "@{appsetting('EventHub_connectionString')}"},
            "serviceProvider": {"id": "/serviceProviders/eventHub"}}}})j");
  ASSERT_TRUE(stub_missing_keys(project.path(), {"ServiceBus_ConnectionString", "Partner_connectionString",
                                                 "EventHub_connectionString", "Other_connection"})
                  .ok());
  const Json values = read_json(project.path() / "logic_apps" / "local.settings.json")["Values"];
  // This is what the name alone would give, and so the value to expect wherever no connection of a
  // known kind decides.
  const std::string placeholder = smart_default("Partner_connectionString");
  EXPECT_EQ(values["ServiceBus_ConnectionString"], detail::service_bus_emulator_connection());
  EXPECT_EQ(values["Partner_connectionString"], placeholder) << "an unknown provider leaves it to the name";
  // An empty value is the deliberate result for a known kind without an emulator: a placeholder in
  // the form of a SQL connection string would not fit an event hub.
  EXPECT_EQ(values["EventHub_connectionString"], "") << "no local Event Hubs: no placeholder of another kind";
  EXPECT_EQ(values["Other_connection"], placeholder) << "referenced by no connection";
}

// A value its connection's kind cannot use needs a value like an empty one;
// stubbing it gives the kind's local value, and the project is ready.
TEST(SetupStatus, AValueOfTheWrongShapeForItsConnectionNeedsAValue) {
  test_env::TempDir project;
  // The value of sb_conn is not empty but has no form that a Service Bus connection can use.
  // Blob_conn suits its blob connection, and free_text belongs to a provider of unknown kind,
  // whose values are not judged.
  project.write("logic_apps/local.settings.json", R"({"Values": {"sb_conn": "any-servicebus-connection-string",
    "Blob_conn": "UseDevelopmentStorage=true", "free_text": "any"}})");
  project.write("logic_apps/connections.json", R"j({"serviceProviderConnections": {
    "bus": {"parameterValues": {"connectionString": "@appsetting('sb_conn')"},
            "serviceProvider": {"id": "/serviceProviders/serviceBus"}},
    "blob": {"parameterValues": {"connectionString": "@appsetting('Blob_conn')"},
             "serviceProvider": {"id": "/serviceProviders/AzureBlob"}},
    "partner": {"parameterValues": {"connectionString": "@appsetting('free_text')"},
                "serviceProvider": {"id": "/serviceProviders/partner"}}}})j");
  const SetupStatus status = check_setup(project.path());
  EXPECT_EQ(status.kind, SetupStatusKind::NeedsValues);
  // The list of empty keys also carries values of the wrong shape, so a caller can pass it on for
  // stubbing without telling the two apart.
  EXPECT_EQ(status.empty_keys, std::vector<std::string>{"sb_conn"});
  EXPECT_TRUE(status.missing_keys.empty());
  // Stubbing overwrites here: sb_conn already has text, which must give way to the emulator's
  // connection string.
  ASSERT_TRUE(stub_missing_keys(project.path(), status.empty_keys).ok());
  EXPECT_EQ(read_json(project.path() / "logic_apps" / "local.settings.json")["Values"]["sb_conn"],
            detail::service_bus_emulator_connection());
  EXPECT_EQ(check_setup(project.path()).kind, SetupStatusKind::Ready);
}

TEST(StubMissingKeys, WritesDefaultsOrEmptyValuesInOneWrite) {
  test_env::TempDir project;
  project.write("logic_apps/local.settings.json", R"({"Values": {"x_sql_databaseName": "db"}})");
  // Odd is given twice, which must neither fail nor disturb the others. The SQL setting picks up
  // the database name already in the file.
  ASSERT_TRUE(stub_missing_keys(project.path(), {"AzureWebJobsStorage", "Odd", "x_sql_connectionString", "Odd"}).ok());
  const Json values = read_json(project.path() / "logic_apps" / "local.settings.json")["Values"];
  EXPECT_EQ(values["AzureWebJobsStorage"], "UseDevelopmentStorage=true");
  // No rule fits this name, so the key is created with an empty value for the developer to fill.
  EXPECT_EQ(values["Odd"], "");
  EXPECT_NE(values["x_sql_connectionString"].get<std::string>().find("Database=db;"), std::string::npos);

  test_env::TempDir empty;
  fs::create_directories(empty.path() / "logic_apps");
  // Stubbing needs an existing settings file; with just the folder present it fails and creates
  // nothing.
  EXPECT_FALSE(stub_missing_keys(empty.path(), {"AzureWebJobsStorage"}).ok());
  EXPECT_FALSE(fs::exists(empty.path() / "logic_apps" / "local.settings.json"));
}

TEST(ConnectionsTransform, FixRewritesOnlyInterpolatedReferences) {
  // X is rewritten where the reference makes up the whole value. The reference with f(x) stays
  // because its argument contains parentheses itself.
  const std::string text =
      "{\n    \"a\": \"@{appsetting('X')}\",\n  \"b\": \"@{appsetting('f(x)')}\", \"c\": \"/s/@{appsetting('X')}/r\"}";
  EXPECT_EQ(fix_connections_json(text),
            "{\n    \"a\": \"@appsetting('X')\",\n  \"b\": \"@{appsetting('f(x)')}\", \"c\": \"/s/@{appsetting('X')}/r\"}")
      << "an interpolation inside a longer string stays";
  // Text that does not parse, whether cut off, empty or not JSON at all, comes back unchanged from
  // both functions, so a caller cannot lose content by running them.
  for (const char* invalid : {"{\"a\": \"@{appsetting('X')}\"", "", "not json"}) {
    EXPECT_EQ(fix_connections_json(invalid), invalid);
    EXPECT_EQ(patch_connections_for_local(invalid), invalid);
  }
}

// Strings are rewritten by their decoded values: a match never starts at an
// escaped quote, runs across two strings, or touches a key.
TEST(ConnectionsTransform, FixWorksOnWholeStringValuesOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {R"j({"a": "x\"@{appsetting(y)}"})j", R"j({"a": "x\"@{appsetting(y)}"})j"},
      {R"j({"a": ["@{appsetting(", "y)}"]})j", R"j({"a": ["@{appsetting(", "y)}"]})j"},
      {R"j({"a": "@{appsetting(", "b": "y)}"})j", R"j({"a": "@{appsetting(", "b": "y)}"})j"},
      {R"j({"@{appsetting('k')}": "v"})j", R"j({"@{appsetting('k')}": "v"})j"},
      {R"j({"@{appsetting('k')}"  :  "@{appsetting('k')}"})j", R"j({"@{appsetting('k')}"  :  "@appsetting('k')"})j"},
      {R"j({"a": "@{appsetting(\u0027X\u0027)}", "b" : [ 1, "@{appsetting('Y')}" ]})j",
       R"j({"a": "@appsetting('X')", "b" : [ 1, "@appsetting('Y')" ]})j"},
      {R"j({"a": "\\@{appsetting('X')}"})j", R"j({"a": "\\@{appsetting('X')}"})j"},
      {R"j({"a": "@{appsetting('X')}\n"})j", R"j({"a": "@{appsetting('X')}\n"})j"},
      {"\xEF\xBB\xBF{\"a\":\"@{appsetting('X')}\"}", "\xEF\xBB\xBF{\"a\":\"@appsetting('X')\"}"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(fix_connections_json(input), expected) << input;
  }
}

TEST(ConnectionsTransform, PatchSwitchesManagedIdentityOfKnownProviders) {
  // The first four connections qualify for the switch. The others each miss one condition: bus2
  // already uses a connection string, lower spells the parameter set with a small m, and sftp has
  // a provider without a local form.
  const std::string input = R"({"serviceProviderConnections":{
    "orders":{"displayName":"Orders","parameterSetName":"ManagedServiceIdentity","parameterValues":{"server":"s","database":"d"},"serviceProvider":{"id":"/serviceProviders/sql"}},
    "files":{"parameterSetName":"ManagedServiceIdentity","parameterValues":{"blobStorageEndpoint":"e"},"serviceProvider":{"id":"/serviceProviders/AzureBlob"}},
    "docs":{"parameterSetName":"ManagedServiceIdentity","serviceProvider":{"id":"/serviceProviders/DocumentDB"}},
    "bus":{"parameterSetName":"ManagedServiceIdentity","serviceProvider":{"id":"/serviceProviders/serviceBus"}},
    "bus2":{"parameterSetName":"connectionString","serviceProvider":{"id":"/serviceProviders/serviceBus"}},
    "lower":{"parameterSetName":"managedServiceIdentity","serviceProvider":{"id":"/serviceProviders/sql"}},
    "sftp":{"parameterSetName":"ManagedServiceIdentity","serviceProvider":{"id":"/serviceProviders/Sftp"}}
  },"managedApiConnections":{}})";
  const Json out = jsonio::parse(patch_connections_for_local(input)).value();
  const Json in = jsonio::parse(input).value();
  const Json& spc = out["serviceProviderConnections"];
  // The old parameters stay and connectionString is added behind them. The setting it refers to is
  // named after the connection, so orders gives orders_connectionString.
  EXPECT_EQ(jsonio::compact(spc["orders"]),
            R"j({"displayName":"Orders","parameterSetName":"connectionString","parameterValues":{"server":"s","database":"d","connectionString":"@appsetting('orders_connectionString')"},"serviceProvider":{"id":"/serviceProviders/sql"}})j");
  // Blob connections point to the storage setting that the host uses as well, so no name is
  // derived from files. Service Bus below likewise has one fixed setting name, whereas docs gets
  // its own.
  EXPECT_EQ(spc["files"]["parameterValues"]["connectionString"], "@appsetting('AzureWebJobsStorage')");
  EXPECT_EQ(spc["files"]["displayName"], nullptr);
  EXPECT_EQ(spc["docs"]["parameterValues"]["connectionString"], "@appsetting('docs_connectionString')");
  EXPECT_EQ(spc["docs"]["serviceProvider"]["id"], "/serviceProviders/DocumentDB");
  EXPECT_EQ(spc["bus"]["parameterValues"]["connectionString"], "@appsetting('serviceBus_connectionString')");
  for (const char* untouched : {"bus2", "lower", "sftp"}) EXPECT_EQ(spc[untouched], in["serviceProviderConnections"][untouched]);
  // Gathers the names as they are iterated, to show that parsing, patching and printing keep the
  // connections in their original sequence and do not sort them.
  Strings order;
  for (const auto& [name, value] : spc.items()) order.push_back(name);
  EXPECT_EQ(order, (Strings{"orders", "files", "docs", "bus", "bus2", "lower", "sftp"}));
}

// What the patch has no rule for stays as it was in the connections this
// machine uses: interpolations inside longer strings and the members of a
// switched connection; the committed file keeps its bytes and mode.
TEST(Bootstrap, PatchingConnectionsKeepsWhatItHasNoRuleForAndTheCommittedText) {
  test_env::TempDir project;
  // With the settings and package.json already present, the connections are all that is left for
  // the bootstrap to change.
  project.write("logic_apps/local.settings.json", "{}");
  project.write("logic_apps/package.json", "{}");
  const Json committed = jsonio::parse(R"j({
    "managedApiConnections": {
      "office": {
        "api": {"id": "/subscriptions/@{appsetting('WORKFLOWS_SUBSCRIPTION_ID')}/providers/Microsoft.Web/locations/x/managedApis/office365"},
        "connection": {"id": "/subscriptions/@{appsetting('WORKFLOWS_SUBSCRIPTION_ID')}/resourceGroups/rg/providers/Microsoft.Web/connections/office"},
        "connectionRuntimeUrl": "@{appsetting('office_url')}",
        "authentication": {"type": "ManagedServiceIdentity"}
      }
    },
    "serviceProviderConnections": {
      "orders": {
        "displayName": "Orders",
        "parameterSetName": "ManagedServiceIdentity",
        "parameterValues": {"serverName": "@appsetting('orders_server')", "databaseName": "orders",
                            "authProvider": {"Type": "ManagedServiceIdentity"}},
        "serviceProvider": {"id": "/serviceProviders/sql"}
      },
      "bus": {
        "parameterSetName": "ManagedServiceIdentity",
        "parameterValues": {"fullyQualifiedNamespace": "@appsetting('bus_ns')"},
        "serviceProvider": {"id": "/serviceProviders/serviceBus"},
        "extra": [1, "kept", {"deep": null}]
      }
    }
  })j").value();
  const std::string text = jsonio::pretty(committed);
  const fs::path file = project.write("logic_apps/connections.json", text);
  // Adds group read to the usual owner rights, a mode that a replaced file would not get by chance
  // from an owner-only default.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  auto update = initialize_default(project.path());
  ASSERT_TRUE(update.ok()) << update.error();
  const fs::path overrides = project.path() / "logic_apps" / "connections.local.json";
  // The second flag is true this time because office_url is an interpolated reference that makes
  // up a whole value. The names come in document order, orders before bus, not sorted.
  EXPECT_EQ(*update, (ConnectionsUpdate{true, true, true, {"orders", "bus"}, overrides}));
  const Json out = connections_local::effective(project.path() / "logic_apps");

  EXPECT_EQ(test_env::read_file(file), text);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  const Json& office = out["managedApiConnections"]["office"];
  const Json& was = committed["managedApiConnections"]["office"];
  // The authentication member keeps its ManagedServiceIdentity: the switch applies to service
  // provider connections, not to managed API ones.
  for (const char* member : {"api", "connection", "authentication"}) {
    EXPECT_EQ(jsonio::compact(office[member]), jsonio::compact(was[member])) << member;
  }
  EXPECT_EQ(office["connectionRuntimeUrl"], "@appsetting('office_url')") << "a whole reference takes the plain form";

  for (const char* name : {"orders", "bus"}) {
    const Json& now = out["serviceProviderConnections"][name];
    const Json& before = committed["serviceProviderConnections"][name];
    EXPECT_EQ(now["parameterSetName"], "connectionString") << name;
    // Walks the members of the old connection, so anything dropped or altered is caught. The
    // parameter set may differ, and parameterValues is compared one level deeper, because it is
    // allowed to gain a connectionString.
    for (const auto& [member, value] : before.items()) {
      if (member == "parameterSetName") continue;
      if (member != "parameterValues") {
        EXPECT_EQ(jsonio::compact(now[member]), jsonio::compact(value)) << name << "." << member;
        continue;
      }
      // Iterating over the old parameters leaves the added one out of the comparison; it is
      // checked by name after the loop.
      for (const auto& [parameter, held] : value.items()) {
        EXPECT_EQ(jsonio::compact(now[member][parameter]), jsonio::compact(held)) << name << "." << parameter;
      }
    }
  }
  EXPECT_EQ(out["serviceProviderConnections"]["orders"]["parameterValues"]["connectionString"],
            "@appsetting('orders_connectionString')");
  EXPECT_EQ(out["serviceProviderConnections"]["bus"]["parameterValues"]["connectionString"],
            "@appsetting('serviceBus_connectionString')");

  const std::string kept = test_env::read_file(overrides);
  // With the connections gone from the committed file there is nothing left to switch, so the run
  // reports no change, yet the earlier overrides must not be deleted or emptied.
  project.write("logic_apps/connections.json", "{}");
  EXPECT_EQ(initialize_default(project.path()).value(), ConnectionsUpdate{});
  EXPECT_EQ(test_env::read_file(overrides), kept) << "what the developer may have edited since stays";
}

TEST(ConnectionsTransform, FixThenPatchIsIdempotentAndLeavesDocumentsWithoutConnections) {
  const char* inputs[] = {
      R"({"serviceProviderConnections":{"b":{"parameterSetName":"ManagedServiceIdentity","parameterValues":{"x":"@{appsetting('K')}"},"serviceProvider":{"id":"/serviceProviders/AzureBlob"}}}})",
      R"({"serviceProviderConnections":{}, "x": "@{appsetting('K')}"})",
  };
  for (const char* input : inputs) {
    // Fixing comes before patching, the order whose combined result is under test. In the first
    // input one document needs both steps; in the second just the reference is rewritten.
    const std::string once = patch_connections_for_local(fix_connections_json(input));
    // After one round no interpolated reference and no managed identity remain, so a second round
    // must return the same bytes. Running the setup repeatedly thus causes no further changes.
    EXPECT_EQ(patch_connections_for_local(fix_connections_json(once)), once);
    EXPECT_EQ(once.find("@{"), std::string::npos);
  }
  // Documents without an object under serviceProviderConnections come back byte for byte,
  // including ones whose root is not an object.
  for (const char* unchanged : {R"({"managedApiConnections":{}})", "[1,2]", "null", R"({"serviceProviderConnections":[]})"}) {
    EXPECT_EQ(patch_connections_for_local(unchanged), unchanged);
  }
  // An empty object there is enough for the document to be printed anew with a two-space indent.
  // Callers must therefore not take differing text as a real change, which is why layout-only
  // results are ignored elsewhere.
  EXPECT_EQ(patch_connections_for_local(R"({"serviceProviderConnections":{}})"), "{\n  \"serviceProviderConnections\": {}\n}");
}

// Gives each test its own project folder and fake Azure command line, as GoogleTest builds a new
// fixture per test. Replies have to be set before detection runs, and values() reads the disk on
// each call, so it shows what was really saved.
class AutoDetect : public ::testing::Test {
 protected:
  void write_settings(const std::string& text) { project.write("logic_apps/local.settings.json", text); }
  Json values() const { return read_json(project.path() / "logic_apps" / "local.settings.json")["Values"]; }
  test_env::TempDir project;
  az_test::FakeAz az;
};

TEST_F(AutoDetect, FillsEmptyIdentitySettingsAndTheOnlyNamespace) {
  // The three settings cover the different treatments: a filled subscription is kept although
  // "sub" is passed in, an empty resource group is filled, and an existing namespace is replaced
  // by the detected one.
  write_settings(R"({"Values":{"WORKFLOWS_SUBSCRIPTION_ID":"kept","WORKFLOWS_RESOURCE_GROUP_NAME":"","serviceBus_fullyQualifiedNamespace":"old"}})");
  // Resource groups are compared without regard to case, so RG-One matches rg-one and the
  // namespace elsewhere drops out. The scheme, the port and the final slash are cut from the
  // address, leaving ns.servicebus.windows.net.
  az.reply(R"([{"name":"ns","fqdn":"https://ns.servicebus.windows.net:443/","rg":"RG-One"},
              {"name":"other","fqdn":"https://other.servicebus.windows.net:443/","rg":"elsewhere"}])");
  project.write("logic_apps/connections.json",
                R"({"serviceProviderConnections":{"b":{"parameterSetName":"ManagedServiceIdentity","parameterValues":{"e":"@{appsetting('K')}"},"serviceProvider":{"id":"/serviceProviders/AzureBlob"}}}})");
  const std::string summary = auto_detect_resources(project.path(), std::string("sub"), "rg-one", std::string("site"));
  // The subscription has no line because it was not changed. Saved settings come first, then the
  // namespace, then the two kinds of connection change and the note on where they are kept.
  EXPECT_EQ(summary,
            "✅ Set resource group: rg-one\n"
            "✅ Set site name (WEBSITE_SITE_NAME): site\n"
            "✅ Auto-detected SB namespace: ns.servicebus.windows.net\n"
            "✅ Fixed connections for local runs: @{appsetting(...)} → @appsetting(...) (ARM-template syntax not supported locally)\n"
            "✅ Switched connections for local runs: b: MSI → connectionString (the local emulators do not support MSI auth)\n"
            "ℹ connections.json is left as committed — the local changes are kept in logic_apps/connections.local.json");
  EXPECT_EQ(values()["WORKFLOWS_SUBSCRIPTION_ID"], "kept");
  EXPECT_EQ(values()["serviceBus_fullyQualifiedNamespace"], "ns.servicebus.windows.net");
}

TEST_F(AutoDetect, ReportsSeveralNamespacesSignInFailuresAndNothingFound) {
  write_settings(R"({"Values":{}})");
  // Both groups match apart from case, which makes two candidates. Picking one could bind the
  // project to the wrong namespace, so the setting is left out and the developer is asked.
  az.reply(R"([{"name":"a","fqdn":"https://a/","rg":"rg"},{"name":"b","fqdn":"https://b/","rg":"RG"}])");
  EXPECT_EQ(auto_detect_resources(project.path(), std::nullopt, "rg", std::nullopt).find(
                "✅ Set resource group: rg\nℹ Found 2 SB namespaces in RG — please pick one manually."),
            0u);
  EXPECT_EQ(values().count("serviceBus_fullyQualifiedNamespace"), 0u);

  // The command fails with exit code 1, and its error text is recognised as a missing sign-in, so
  // the summary shows NotLoggedIn in place of the raw message.
  az.reply("", "Please run 'az login' to setup account.", 1);
  EXPECT_EQ(auto_detect_resources(project.path(), std::nullopt, "", std::nullopt),
            "❌ Failed to list SB namespaces: NotLoggedIn");
  az.reply("[]");
  // An empty connections object would be printed in another layout, yet that must not count as
  // something found.
  project.write("logic_apps/connections.json", R"({"serviceProviderConnections":{}})");
  EXPECT_EQ(auto_detect_resources(project.path(), std::nullopt, "", std::nullopt), "No resources found to auto-detect.")
      << "a layout-only rewrite of connections.json adds no line";
}

TEST_F(AutoDetect, AFailedWriteIsReportedWithoutSuccessLines) {
  write_settings(R"({"Values":{}})");
  az.reply("[]");
  // Declared outside the block so that the summary outlives the forced failure, and the file is
  // examined once writes work again.
  std::string summary;
  {
    setup_test::ScopedWriteFailure failing;
    summary = auto_detect_resources(project.path(), std::string("sub"), "", std::nullopt);
  }
  // A detected value may be announced only after it has been saved; otherwise the summary would
  // report a subscription that the file does not hold.
  EXPECT_EQ(summary.find("✅"), std::string::npos) << summary;
  EXPECT_EQ(summary.rfind("❌ Could not save the Azure settings to local.settings.json: Failed to write file: ", 0), 0u)
      << summary;
  // The file still parses and its Values object is still empty, so the failed write left no
  // partial content behind.
  EXPECT_EQ(values(), Json::object());
}

}  // namespace
}  // namespace services::setup_manager
