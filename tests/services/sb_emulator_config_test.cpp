/*
 * Checks how the emulator's compose file and queue configuration are generated, merged with an
 * earlier configuration and edited, and how a project's settings are pointed at the emulator. The
 * fixture gives each test its own temporary directory, in which most tests seed a file, call the
 * function under test and read the result back from disk. Credentials are shared through current()
 * and set_current(), so tests that change them rely on the fixture to put them back. Layout tests
 * compare whole files as text, while merge tests compare just the names and session flags.
 */
#include "services/sb_emulator_config.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "services/emulator_credentials.h"
#include "services/local_endpoints.h"
#include "tests/support/test_env.h"

namespace services::sb_emulator_config {
namespace {

namespace fs = std::filesystem;
using services::sb_check::SbQueueInfo;
using ::testing::ElementsAre;

// Copies the credentials when constructed and restores them in the destructor, so a test that
// leaves early through a failed ASSERT still hands the old values to the next test.
struct CredentialsGuard {
  services::emulator_credentials::EmulatorCredentials saved = services::emulator_credentials::current();
  ~CredentialsGuard() { services::emulator_credentials::set_current(saved); }
};

// Text that does not parse gives an empty list, so a comparison with expected queues fails instead
// of dereferencing a missing document. Only the first namespace is read, and its queues need a
// string Name and a boolean RequiresSession for the conversions to work.
std::vector<EmulatorQueue> queues_in(const fs::path& config) {
  std::vector<EmulatorQueue> out;
  auto doc = jsonio::parse(test_env::read_file(config));
  if (!doc) return out;
  for (const Json& q : (*doc)["UserConfig"]["Namespaces"][0]["Queues"]) {
    out.push_back({q["Name"].get<std::string>(), q["Properties"]["RequiresSession"].get<bool>()});
  }
  return out;
}

// Builds a seed in the layout that the merge accepts: one namespace with a Queues list, plus a
// Logging member. The session flag is the only property given, which is enough for a queue to be
// carried over.
std::string config_with(const std::string& ns, const std::vector<std::pair<std::string, bool>>& queues) {
  Json list = Json::array();
  for (const auto& [name, session] : queues) {
    list.push_back({{"Name", name}, {"Properties", {{"RequiresSession", session}}}});
  }
  return jsonio::pretty(Json{{"UserConfig", {{"Namespaces", Json::array({{{"Name", ns}, {"Queues", list}}})},
                                             {"Logging", {{"Type", "Console"}}}}}});
}

class SbFiles : public ::testing::Test {
 protected:
  // Only names the path. The folder is not created here, so a test can seed it, put a link in its
  // place or leave its creation to the writer.
  fs::path work() const { return dir.path() / "work"; }
  fs::path former() const { return dir.path() / "former" / "Config.json"; }
  Result<WrittenFiles> write(const std::vector<EmulatorQueue>& queues) {
    return write_compose_files(queues, work(), former(), services::LocalEndpoints::kSbPort);
  }
  test_env::TempDir dir;
  CredentialsGuard credentials;
};

TEST(SbQueueNames, FollowTheEmulatorsNamingRule) {
  // A single character is enough, but the first and last must be ASCII letters or digits: ".x" and
  // "orders-" fail, while the same punctuation passes inside "a.b-c_d/e".
  for (const char* ok : {"q", "7", "orders", "a.b-c_d/e", "A1"}) EXPECT_TRUE(is_valid_queue_name(ok)) << ok;
  for (const char* bad : {"", "-orders", "orders-", "with blank", "ünï", "a$b", ".x"}) {
    EXPECT_FALSE(is_valid_queue_name(bad)) << bad;
  }
}

TEST(SbQueueNames, CollectionKeepsValidNamesOnceAndWarnsAboutBrokenOnes) {
  std::vector<SbQueueInfo> detected;
  // "  a  " is trimmed to "a", which makes the later "a" a duplicate that is dropped silently. The
  // appsetting reference and the empty name also vanish without a warning, so seven inputs leave
  // two queues and two warnings.
  for (const char* name : {"  a  ", "x", "@appsetting('Q')", "has blank", "-dash", "a", ""}) {
    SbQueueInfo info;
    info.name = name;
    info.requires_session = std::string_view(name) == "x";
    detected.push_back(info);
  }
  const CollectedQueues got = collect_queues(detected);
  EXPECT_THAT(got.queues, ElementsAre(EmulatorQueue{"a", false}, EmulatorQueue{"x", true}));
  EXPECT_THAT(got.warnings,
              ElementsAre("⚠ Skipping invalid queue name 'has blank' (does not match SB naming rules)",
                          "⚠ Skipping invalid queue name '-dash' (does not match SB naming rules)"));
}

TEST_F(SbFiles, ComposeFileIsTheFixedLayoutBoundToLoopbackAndPrivate) {
  auto creds = services::emulator_credentials::current();
  // The password holds the two characters that need escaping. The quote gets a backslash because
  // the YAML value is double-quoted, and the dollar is doubled because Compose would otherwise
  // substitute a variable: pa"ss$word becomes "pa\"ss$$word".
  creds.sql_sa_password = "pa\"ss$word";
  services::emulator_credentials::set_current(creds);
  ASSERT_TRUE(write({}).ok());
  // Compared as a whole, so a changed indent or order fails the test. The emulator's
  // service_healthy condition depends on the healthcheck declared for sqledge; without one,
  // Compose has no health state to wait for.
  const std::string expected =
      "name: vek-sb-emulator\n"
      "services:\n"
      "  sqledge:\n"
      "    container_name: vek-sqledge\n"
      "    image: mcr.microsoft.com/azure-sql-edge:latest\n"
      "    environment:\n"
      "      ACCEPT_EULA: \"Y\"\n"
      "      MSSQL_SA_PASSWORD: \"pa\\\"ss$$word\"\n"
      "    healthcheck:\n"
      "      test: [\"CMD-SHELL\", \"bash -c 'echo > /dev/tcp/127.0.0.1/1433' 2>/dev/null\"]\n"
      "      interval: 10s\n"
      "      timeout: 5s\n"
      "      retries: 15\n"
      "      start_period: 30s\n"
      "    networks: [sbnet]\n"
      "\n"
      "  emulator:\n"
      "    container_name: vek-sb-emulator\n"
      "    image: mcr.microsoft.com/azure-messaging/servicebus-emulator:latest\n"
      "    volumes:\n"
      "      - " + work().string() + ":/ServiceBus_Emulator/ConfigFiles\n"
      "    ports:\n"
      "      - \"127.0.0.1:5672:5672\"\n"
      "    environment:\n"
      "      SQL_SERVER: sqledge\n"
      "      MSSQL_SA_PASSWORD: \"pa\\\"ss$$word\"\n"
      "      ACCEPT_EULA: \"Y\"\n"
      "    depends_on:\n"
      "      sqledge:\n"
      "        condition: service_healthy\n"
      "    networks: [sbnet]\n"
      "networks:\n"
      "  sbnet:\n";
  EXPECT_EQ(test_env::read_file(work() / "docker-compose.yml"), expected);
  struct stat st {};
  // The compose file contains the SQL password in plain text, hence owner-only modes on the file
  // and its folder. Masking with 0777 removes the file type bits that stat also stores in st_mode.
  ASSERT_EQ(::stat((work() / "docker-compose.yml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(work().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A moved port is the one published, still on loopback only.
  EXPECT_THAT(services::sb_emulator_config::compose_yaml(work(), 15672),
              ::testing::HasSubstr("      - \"127.0.0.1:15672:5672\"\n"));
}

TEST_F(SbFiles, ConfigWithoutQueuesHoldsTheDefaultQueueInTheFixedLayout) {
  ASSERT_TRUE(write({}).ok());
  // With nothing detected and nothing to carry over, vek.default fills the list. The lock duration
  // here is PT5M, whereas a queue appended later by add_queue_to_emulator_config gets PT1M.
  EXPECT_EQ(test_env::read_file(work() / "Config.json"), R"({
  "UserConfig": {
    "Namespaces": [
      {
        "Name": "sbemulatorns",
        "Queues": [
          {
            "Name": "vek.default",
            "Properties": {
              "DeadLetteringOnMessageExpiration": false,
              "DefaultMessageTimeToLive": "PT1H",
              "LockDuration": "PT5M",
              "MaxDeliveryCount": 10,
              "RequiresDuplicateDetection": false,
              "RequiresSession": false
            }
          }
        ]
      }
    ],
    "Logging": {
      "Type": "Console"
    }
  }
}
)");
}

TEST_F(SbFiles, EarlierQueuesFollowTheProjectsUnlessTheFileIsStale) {
  struct Case {
    const char* label;
    std::string earlier;
    std::vector<EmulatorQueue> expected;
  };
  // In the first case the detected "orders" comes first and keeps its session flag of true over
  // the earlier false, "old" follows it, and "bad name" is left out. The other three seeds
  // contribute nothing, and the write still succeeds.
  const Case cases[] = {
      {"same namespace", config_with("sbemulatorns", {{"old", true}, {"orders", false}, {"bad name", false}}),
       {{"orders", true}, {"old", true}}},
      {"other namespace", config_with("othernamespace", {{"old", true}}), {{"orders", true}}},
      {"older layout", R"({"UserConfig": {"Namespaces": [{"Name": "sbemulatorns", "Queues": [{"Name": "old"}]}],
                          "LoggingConfig": {"Type": "File"}}})",
       {{"orders", true}}},
      {"not json", "{ nope", {{"orders", true}}},
  };
  for (const auto& c : cases) {
    // Without this, the Config.json written for the previous case would remain in the folder.
    fs::remove_all(work());
    fs::create_directories(work());
    dir.write("work/Config.json", c.earlier);
    auto written = write({{"orders", true}});
    ASSERT_TRUE(written.ok()) << c.label;
    EXPECT_EQ(queues_in(work() / "Config.json"), c.expected) << c.label;
    // Holds for the first case too: a name left out for being invalid is not reported as dropped,
    // which is kept for queues over the limit.
    EXPECT_TRUE(written->dropped.empty()) << c.label;
  }
}

TEST_F(SbFiles, OverFiftyQueuesDropTheLastCarriedOverOnes) {
  std::vector<EmulatorQueue> detected;
  // 45 detected plus 10 earlier queues make 55 against a limit of 50. Detected ones take
  // precedence, so five places remain for e0 to e4, and e5 to e9 are reported in their order.
  for (int i = 0; i < 45; ++i) detected.push_back({"p" + std::to_string(i), false});
  std::vector<std::pair<std::string, bool>> earlier;
  for (int i = 0; i < 10; ++i) earlier.emplace_back("e" + std::to_string(i), false);
  dir.write("work/Config.json", config_with("sbemulatorns", earlier));
  auto written = write(detected);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(queues_in(work() / "Config.json").size(), 50u);
  EXPECT_THAT(written->dropped, ElementsAre("e5", "e6", "e7", "e8", "e9"));
}

TEST_F(SbFiles, AnOlderReleasesConfigIsCarriedOverOnce) {
  // The work folder has no Config.json yet, so the former one is the source. Its queue also takes
  // the place of vek.default, which appears only when the merged list would be empty.
  dir.write("former/Config.json", config_with("sbemulatorns", {{"legacy", false}}));
  ASSERT_TRUE(write({}).ok());
  EXPECT_THAT(queues_in(work() / "Config.json"), ElementsAre(EmulatorQueue{"legacy", false}));
  // The work folder being the former one copies nothing onto itself.
  ASSERT_TRUE(write_compose_files({}, former().parent_path(), former(), services::LocalEndpoints::kSbPort).ok());
  // The file is both source and target in that call, so "legacy" must survive its own rewrite.
  EXPECT_THAT(queues_in(former()), ElementsAre(EmulatorQueue{"legacy", false}));
}

TEST_F(SbFiles, TheProgramFolderAroundTheWorkFolderIsMadePrivate) {
  // The same two folder names as the default location checked in SbWorkDir, so the parent here
  // stands for the program folder in the home directory.
  const fs::path work = dir.path() / ".vek-runner" / "sb-emulator";
  ASSERT_TRUE(write_compose_files({}, work, former(), services::LocalEndpoints::kSbPort).ok());
  EXPECT_EQ(fs::status(work.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(SbFiles, AWorkFolderThatIsALinkIsRefused) {
  fs::create_directories(dir.path() / "elsewhere");
  // The link points to an existing directory, so a writer that followed it would succeed. The
  // refusal must come before anything is written, which the last check confirms by looking in the
  // target.
  fs::create_symlink(dir.path() / "elsewhere", work());
  auto written = write({});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), work().string() + ": it is a symbolic link");
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere" / "Config.json"));
}

TEST_F(SbFiles, AddingAQueueAnswersAddedListedOrWhyNot) {
  // rfind(prefix, 0) == 0 is a starts-with test; the rest of the message comes from the failed
  // read or parse and is not pinned down.
  EXPECT_EQ(add_queue_to_emulator_config("q", work()).error().rfind("Could not read config.json: ", 0), 0u);
  dir.write("work/Config.json", "{ nope");
  EXPECT_EQ(add_queue_to_emulator_config("q", work()).error().rfind("Could not parse config.json: ", 0), 0u);
  dir.write("work/Config.json", R"({"UserConfig": {"Namespaces": []}})");
  EXPECT_EQ(add_queue_to_emulator_config("q", work()).error(), "Unexpected config.json shape");
  // The file still has the empty Namespaces list from the step before, so getting this error shows
  // that the name is checked before the shape. The name is quoted in its trimmed form.
  EXPECT_EQ(add_queue_to_emulator_config(" has blank ", work()).error(),
            "Invalid queue name 'has blank': must start and end with a letter or digit, interior chars may be "
            "letters, digits, '_', '-', '.', or '/'.");

  // Queues stands before Name on purpose: the full comparison below then shows that editing keeps
  // the member order, and that the existing queue gains no Properties.
  dir.write("work/Config.json", R"({"UserConfig": {"Namespaces": [{"Queues": [{"Name": "orders"}], "Name": "sbemulatorns"}]}})");
  auto listed = add_queue_to_emulator_config(" orders", work());
  ASSERT_TRUE(listed.ok());
  // False is a successful answer meaning that the queue was already listed, here after trimming "
  // orders".
  EXPECT_FALSE(*listed);
  auto added = add_queue_to_emulator_config("q", work());
  ASSERT_TRUE(added.ok());
  EXPECT_TRUE(*added);
  EXPECT_EQ(test_env::read_file(work() / "Config.json"), R"({
  "UserConfig": {
    "Namespaces": [
      {
        "Queues": [
          {
            "Name": "orders"
          },
          {
            "Name": "q",
            "Properties": {
              "DeadLetteringOnMessageExpiration": false,
              "DefaultMessageTimeToLive": "PT1H",
              "LockDuration": "PT1M",
              "MaxDeliveryCount": 10,
              "RequiresDuplicateDetection": false,
              "RequiresSession": false
            }
          }
        ],
        "Name": "sbemulatorns"
      }
    ]
  }
}
)");
}

TEST_F(SbFiles, PatchingPointsTheProjectsSettingAtTheEmulator) {
  auto creds = services::emulator_credentials::current();
  creds.service_bus_key = "k3y";
  services::emulator_credentials::set_current(creds);
  const std::string conn =
      "Endpoint=sb://localhost;SharedAccessKeyName=RootManageSharedAccessKey;SharedAccessKey=k3y;"
      "UseDevelopmentEmulator=true;";
  EXPECT_EQ(emulator_connection_string(), conn);
  // The masked form must not contain the key anywhere.
  EXPECT_EQ(masked_connection_string().find("k3y"), std::string::npos);

  struct Case {
    const char* label;
    const char* settings;
    bool written;
    const char* key;
  };
  // A missing or null Values is created and a cloud connection string is replaced. The already
  // local value is left alone even though it has no key and so differs from conn.
  const Case cases[] = {
      {"no Values", R"({"IsEncrypted": false})", true, "serviceBus_connectionString"},
      {"null Values", R"({"Values": null})", true, "serviceBus_connectionString"},
      {"cloud value", R"({"Values": {"A": "1", "serviceBus_connectionString": "Endpoint=sb://x.servicebus.windows.net/;SharedAccessKey=s"}})",
       true, "serviceBus_connectionString"},
      {"already local", R"({"Values": {"serviceBus_connectionString": "Endpoint=sb://localhost;UseDevelopmentEmulator=true;"}})",
       false, "serviceBus_connectionString"},
  };
  for (const auto& c : cases) {
    test_env::TempDir project;
    project.write("local.settings.json", c.settings);
    std::string key;
    auto patched = patch_local_settings_conn_str(project.path(), &key);
    ASSERT_TRUE(patched.ok()) << c.label << ": " << patched.error();
    EXPECT_EQ(*patched, c.written) << c.label;
    EXPECT_EQ(key, c.key) << c.label;
    auto doc = jsonio::parse(test_env::read_file(project.path() / "local.settings.json"));
    ASSERT_TRUE(doc.ok());
    if (c.written) {
      EXPECT_EQ((*doc)["Values"][c.key], conn) << c.label;
    } else {
      // Compared as raw text, so an unchanged setting must not even cause reformatting.
      EXPECT_EQ(test_env::read_file(project.path() / "local.settings.json"), c.settings) << c.label;
    }
  }
  // Key order is kept: the new member goes last.
  test_env::TempDir ordered;
  ordered.write("local.settings.json", R"({"Values": {"B": "1", "A": "2"}})");
  ASSERT_TRUE(patch_local_settings_conn_str(ordered.path()).ok());
  auto doc = jsonio::parse(test_env::read_file(ordered.path() / "local.settings.json"));
  std::vector<std::string> keys;
  for (auto it = (*doc)["Values"].begin(); it != (*doc)["Values"].end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ElementsAre("B", "A", "serviceBus_connectionString"));

  // An empty file, a root that is not an object and a Values that is not an object are errors, and
  // each file must keep its exact content.
  for (const char* bad : {"", "[1]", R"({"Values": [1]})"}) {
    test_env::TempDir project;
    project.write("local.settings.json", bad);
    EXPECT_FALSE(patch_local_settings_conn_str(project.path()).ok()) << bad;
    EXPECT_EQ(test_env::read_file(project.path() / "local.settings.json"), bad);
  }
}

TEST(SbWorkDir, IsTheSharedFolderInTheHome) {
  // HOME has to be set when this runs, since a path cannot be built from the null pointer that
  // getenv returns otherwise.
  EXPECT_EQ(LocalEndpoints{}.sb_emulator_dir, fs::path(std::getenv("HOME")) / ".vek-runner" / "sb-emulator");
}

}  // namespace
}  // namespace services::sb_emulator_config
