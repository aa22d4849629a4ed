/*
 * Runs the preparation of a project folder ahead of a host start and checks both the report lines
 * it returns and the files it leaves. Where connections.json has to change, the text it held is
 * first saved under .vek-cache, the file is rewritten for local services, and snapshot::restore
 * later puts the saved text back. A change journal record names the process that made the patch,
 * which decides whether a later start undoes it, keeps an edit or leaves it alone. Other tests
 * cover overrides from connections.local.json and empty or unusable values in local.settings.json.
 * Report lines are compared with their exact wording, so rewording a message means changing it
 * here too.
 */
#include "services/host_prepare.h"

#include <filesystem>
#include <future>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "platform/proc/identity.h"
#include "services/change_journal.h"
#include "services/connections_local.h"
#include "services/connections_snapshot.h"
#include "tests/services/journal_test_support.h"
#include "services/setup_manager.h"
#include "tests/support/test_env.h"

namespace services::host_prepare {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// PrepLine. Without it a failed comparison would show raw bytes instead of the level and text.
void PrintTo(const PrepLine& line, std::ostream* os) { *os << static_cast<int>(line.level) << " " << line.text; }
}  // namespace services::host_prepare

namespace {

namespace fs = std::filesystem;
using services::LogLevel;
using services::host_prepare::prepare;
using services::host_prepare::PrepLine;
namespace snapshot = services::connections_snapshot;


// Both connections use managed identity, so the preparation has to rewrite this text. The json
// delimiter is needed because the text itself contains a parenthesis followed by a quote, which
// would end a plain raw string early.
const char* const kMsiConnections = R"json({
  "serviceProviderConnections": {
    "blob": {
      "parameterSetName": "ManagedServiceIdentity",
      "parameterValues": {"blobStorageEndpoint": "@appsetting('AzureBlob_blobStorageEndpoint')"},
      "serviceProvider": {"id": "/serviceProviders/AzureBlob"}
    },
    "sb": {
      "parameterSetName": "ManagedServiceIdentity",
      "parameterValues": {"fullyQualifiedNamespace": "@appsetting('serviceBus_fullyQualifiedNamespace')"},
      "serviceProvider": {"id": "/serviceProviders/serviceBus"}
    }
  }
})json";

// Compared as a whole, so the leading spaces and the level count as much as the words. The save is
// expected before kPatched, because the patch overwrites the only other copy of the text.
const PrepLine kSaved{"  ✓ Saved pristine connections.json — restored on stop", LogLevel::Info};
const PrepLine kPatched{"  ✅ Patched connections.json: MSI → local (AzureBlob → Azurite, ServiceBus → emulator)",
                        LogLevel::Ok};

// GoogleTest builds a new fixture object for each test, so a patch or journal record left in one
// folder cannot reach the next test.
class HostPrepareTest : public ::testing::Test {
 protected:
  // With these three files in place and no connections.json problem, prepare() reports nothing.
  // That lets tests compare the full list of lines and blame each extra line on what they wrote
  // themselves.
  HostPrepareTest() {
    app.write("host.json", "{}");
    app.write("package.json", "{}");
    app.write("local.settings.json", R"({"Values":{"AzureWebJobsStorage":"UseDevelopmentStorage=true"}})");
  }
  // The name may lead into a subfolder, which is how the tests read the copies under .vek-cache
  // and the committed path that a restore reports.
  std::string read(const std::string& name) const { return test_env::read_file(app.path() / name); }
  // The local form of kMsiConnections, as the preparation writes it.
  static std::string local_form() { return services::setup_manager::make_connections_local(kMsiConnections).text; }

  test_env::TempDir app;
};

TEST_F(HostPrepareTest, MissingPackageJsonIsCreatedOnce) {
  fs::remove(app.path() / "package.json");
  EXPECT_EQ(prepare(app.path()), (std::vector<PrepLine>{{"  ✅ Created missing package.json", LogLevel::Ok}}));
  // The size pins the generated text without repeating it here: a change to the default
  // package.json, even by one byte in length, has to be matched by this number.
  EXPECT_EQ(read("package.json").size(), 71u);
  EXPECT_EQ(read("package.json").back(), '\n');
  // The file now exists, so the second call finds nothing to create and reports nothing.
  EXPECT_TRUE(prepare(app.path()).empty());
}

TEST_F(HostPrepareTest, LocalFormNeedsNoBackupAndNoWrite) {
  // The input is already what the rewrite would produce, so this checks that the rewrite is
  // recognised as having no effect. The missing cache folder shows that no copy was taken either.
  app.write("connections.json", local_form());
  EXPECT_TRUE(prepare(app.path()).empty());
  EXPECT_FALSE(fs::exists(app.path() / ".vek-cache"));
}

TEST_F(HostPrepareTest, ManagedIdentityConnectionsAreSavedPatchedAndRestored) {
  app.write("connections.json", kMsiConnections);
  const auto lines = prepare(app.path());
  // Stops the test before the indexing below if lines are missing. Further lines may follow the
  // first two, so the exact count is left open.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], kSaved);
  EXPECT_EQ(lines[1], kPatched);
  EXPECT_EQ(read("connections.json"), local_form());
  // The copy must equal the committed text byte for byte, not just as parsed JSON, since a restore
  // writes it back into a file the developer has under their eyes.
  EXPECT_EQ(read(".vek-cache/connections.json.original"), kMsiConnections);

  // A second start with no stop between finds the local version: the backup
  // still holds the committed text.
  (void)prepare(app.path());
  EXPECT_EQ(read(".vek-cache/connections.json.original"), kMsiConnections);

  // The result holds either a value or an error, so ok() is asserted before the value is read
  // through the arrow.
  auto restored = snapshot::restore(app.path());
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(restored->kind, snapshot::Restore::Restored);
  EXPECT_EQ(read("connections.json"), kMsiConnections);
  // The first restore used up the saved state, so a repeated Stop finds nothing and cannot
  // overwrite later work with an old copy.
  EXPECT_EQ(snapshot::restore(app.path())->kind, snapshot::Restore::Nothing);
}

// An edit during the run is kept, and the committed text moves aside where
// no later start replaces it: after a crash, a hand edit of the still
// patched file and a new start, the Stop restores what the file held at
// that start, says it is not the committed text, and the committed text is
// still kept.
TEST_F(HostPrepareTest, AnEditOfAPatchedFileIsKeptAndTheCommittedTextWithIt) {
  app.write("connections.json", kMsiConnections);
  (void)prepare(app.path());
  // One added newline is enough to count as an edit. The JSON still means the same, so the check
  // has to be on the text and not on parsed values.
  app.write("connections.json", local_form() + "\n");
  const auto kept = snapshot::restore(app.path());
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(kept->kind, snapshot::Restore::KeptEdited);
  EXPECT_EQ(read("connections.json"), local_form() + "\n");
  // The result itself says where the committed text went, so the test reads that path instead of
  // assuming a file name.
  EXPECT_EQ(read(kept->committed), kMsiConnections);

  // The crash: a run's patch, never restored, then edited by hand.
  app.write("connections.json", kMsiConnections);
  (void)prepare(app.path());
  // The patch was recorded under this test process, which is still running, so the crash has to be
  // staged by changing the recorded owner.
  journal_test::orphan(app.path(), services::change_journal::ChangeKind::HostConnections);
  // A trailing space makes the text differ from the patch that was written, while the file stays
  // valid JSON and can still take overrides.
  const std::string edited = local_form() + " ";
  app.write("connections.json", edited);
  // The edited file already has the local connection values. The override gives the new start
  // something to write, and so something for the later Stop to undo.
  app.write("connections.local.json", R"({"serviceProviderConnections": {"blob": {"displayName": "mine"}}})");
  const auto lines = prepare(app.path());
  ASSERT_FALSE(lines.empty());
  // The edit wins over the usual put back, as restoring the committed text here would throw the
  // developer's change away.
  EXPECT_TRUE(lines[0].text.starts_with("  ⚠ connections.json was edited after an earlier run left it patched — kept "
                                        "as it is; the committed copy is in .vek-cache/connections.json.original."))
      << lines[0].text;
  EXPECT_NE(read("connections.json").find("\"mine\""), std::string::npos) << "this start patched the edited file";

  const auto stopped = snapshot::restore(app.path());
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  // RestoredStart differs from Restored in that the text put back is what this start found, here
  // the hand edit, and not the committed text.
  EXPECT_EQ(stopped->kind, snapshot::Restore::RestoredStart);
  EXPECT_EQ(read("connections.json"), edited);
  // The usual backup path now holds the edited text, since this start saved what it found there.
  // The committed text therefore has to be in another file, named by committed, or the new save
  // would have destroyed it.
  EXPECT_EQ(stopped->source, ".vek-cache/connections.json.original");
  EXPECT_EQ(read(stopped->committed), kMsiConnections) << stopped->committed;
}

// A patch that another running program made is left to it: no put back, no
// second patch over it.
TEST_F(HostPrepareTest, APatchAnotherRunningProgramOwnsIsLeftToIt) {
  app.write("connections.json", kMsiConnections);
  (void)prepare(app.path());
  auto record = services::change_journal::read(app.path(), services::change_journal::ChangeKind::HostConnections);
  // Both the record and its owner are optional, and the lines below write through both.
  ASSERT_TRUE(record && record->owner);
  // The test's parent process runs as long as the test does.
  const auto other = proc::identity_of(static_cast<int>(::getppid()));
  ASSERT_TRUE(other);
  // Only the owner changes; the rest of the record stays as the real patch wrote it. That way the
  // ownership check alone decides the outcome below.
  record->owner->process = *other;
  ASSERT_TRUE(services::change_journal::write(app.path(), services::change_journal::ChangeKind::HostConnections, *record).ok());

  const auto lines = prepare(app.path());
  ASSERT_FALSE(lines.empty());
  // The warning comes first and carries the process id of the owner, so the user can tell which
  // running instance holds the file.
  EXPECT_EQ(lines[0], (PrepLine{"  ⚠ connections.json is patched for a host that another instance of the program "
                                "(process " + std::to_string(other->pid) + ") runs — left as it is for this run",
                                LogLevel::Warn}));
  EXPECT_EQ(read("connections.json"), local_form());
  // A Stop must respect the owner too: putting the committed text back here would pull the local
  // connections from under the other program's host.
  EXPECT_EQ(snapshot::restore(app.path())->kind, snapshot::Restore::InUse);
  EXPECT_EQ(read("connections.json"), local_form());
}

// The program was killed while the host ran, so no restore came; a start
// after a change to connections.local.json still saves and restores the
// committed text, never the earlier run's local version.
TEST_F(HostPrepareTest, AStartAfterAnUnrestoredRunWorksFromTheCommittedText) {
  app.write("connections.json", kMsiConnections);
  (void)prepare(app.path());
  ASSERT_EQ(read("connections.json"), local_form());
  // The changed override makes the second start's result differ from the first one's, so a
  // leftover of the first patch could not pass for the new one.
  app.write("connections.local.json", R"({"serviceProviderConnections": {"blob": {"displayName": "mine"}}})");

  const auto lines = prepare(app.path());
  // The recorded owner is this same process, and its earlier patch is still treated as left over,
  // unlike one owned by another running process. The put back is reported before the new patch is
  // made on top of it.
  EXPECT_EQ(lines.at(0), (PrepLine{"  ✓ Put back connections.json, left patched by an earlier run that did not end "
                                   "cleanly, from .vek-cache/connections.json.original",
                                   LogLevel::Info}));
  // If the start had saved the file as it found it, this copy would hold the earlier local version
  // and the Stop below would restore that instead.
  EXPECT_EQ(read(".vek-cache/connections.json.original"), kMsiConnections);
  EXPECT_NE(read("connections.json").find("\"mine\""), std::string::npos);
  EXPECT_EQ(snapshot::restore(app.path())->kind, snapshot::Restore::Restored);
  EXPECT_EQ(read("connections.json"), kMsiConnections);
}

// A Stop restores on one thread while the start's patch is on another:
// whichever comes first, the committed file is what stays.
TEST_F(HostPrepareTest, ARestoreAndThePatchItUndoesTakeTurns) {
  app.write("connections.json", kMsiConnections);
  const fs::path folder = app.path();

  // The restore begins before the patch does: the patch is not written.
  const auto stale = snapshot::patch_ticket(folder);
  // There is nothing to restore yet, but the call still succeeds and makes the ticket taken before
  // it out of date.
  ASSERT_TRUE(snapshot::restore(folder).ok());
  // False means the callback was not run. The unchanged file checked next confirms that a start
  // overtaken by a Stop leaves no patch behind.
  EXPECT_FALSE(snapshot::patch_in_turn(folder, stale, [&] { (void)prepare(folder); }));
  EXPECT_EQ(read("connections.json"), kMsiConnections);

  // The restore begins while the patch is being written: it waits, then undoes it.
  std::promise<void> patching;
  // The two promises fix the order of the threads: patching reports that the callback has been
  // entered, and finish holds it there until the restore has begun.
  std::promise<void> finish;
  // Taken before either thread starts, so it is still current when the patch asks for its turn,
  // and any later change of the value comes from the restore.
  const auto ticket = snapshot::patch_ticket(folder);
  std::thread patcher([&] {
    EXPECT_TRUE(snapshot::patch_in_turn(folder, ticket, [&] {
      patching.set_value();
      // Holding the callback open before prepare() runs keeps the turn taken while nothing has
      // been written yet, which is the moment a restore must not slip through.
      finish.get_future().wait();
      (void)prepare(folder);
    }));
  });
  patching.get_future().wait();
  // The async policy forces a separate thread. A deferred call would run only at get(), so the
  // ticket would not change while the test waits for it.
  auto restore = std::async(std::launch::async, [&] { return snapshot::restore(folder); });
  // A changed ticket shows that the restore has begun while the patch still holds its turn. This
  // is an EXPECT because an early return would destroy a thread that was not joined, which ends
  // the whole program.
  EXPECT_TRUE(test_env::eventually([&] { return snapshot::patch_ticket(folder) != ticket; }));
  finish.set_value();
  // Joined before the first ASSERT below, for the same reason: no return may come while the thread
  // is still joinable.
  patcher.join();
  const auto restored = restore.get();
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(restored->kind, snapshot::Restore::Restored);
  EXPECT_EQ(read("connections.json"), kMsiConnections);
}

TEST_F(HostPrepareTest, MatchingOverridesWriteNothing) {
  app.write("connections.json", local_form());
  // The local form already gives blob this parameterSetName, so the one field is counted as
  // matched. The report is Info rather than Ok, and no save line appears because nothing is
  // written.
  app.write("connections.local.json", R"({"serviceProviderConnections":{"blob":{"parameterSetName":"connectionString"}}})");
  EXPECT_EQ(prepare(app.path()),
            (std::vector<PrepLine>{{"  ✓ connections.local.json applied (1 field(s) matched current state)",
                                    LogLevel::Info}}));
  EXPECT_EQ(read("connections.json"), local_form());
}

TEST_F(HostPrepareTest, OverridesAloneAreSavedAndLeaveNoLocalValuesBehind) {
  // Here the committed file is itself in local form, so the managed identity patch has no work and
  // kPatched must be missing from the report.
  const std::string committed = local_form();
  app.write("connections.json", committed);
  app.write("connections.local.json",
            R"({"serviceProviderConnections":{"sb":{"parameterValues":{"connectionString":"Endpoint=sb://dev/;SharedAccessKey=mine"}}},
                "managedApiConnections":{}})");
  // The counts follow the override file: one field, connectionString under sb, touches one
  // service-provider connection, and the empty managedApiConnections section adds 0.
  EXPECT_EQ(prepare(app.path()),
            (std::vector<PrepLine>{kSaved,
                                   {"  ✅ Applied connections.local.json — 1 field(s) overridden (1 service-provider, 0 "
                                    "managed-api connection(s) touched)",
                                    LogLevel::Ok}}));
  EXPECT_NE(read("connections.json").find("SharedAccessKey=mine"), std::string::npos);
  EXPECT_EQ(snapshot::restore(app.path())->kind, snapshot::Restore::Restored);
  // The override put a private key into connections.json, so the Stop has to bring back the exact
  // earlier text or the key could be committed with it.
  EXPECT_EQ(read("connections.json"), committed);
}

// The override file as the pre-flight creates it holds empty sections only:
// nothing is overridden, so no line claims a field.
TEST_F(HostPrepareTest, TheScaffoldOverridesNothing) {
  ASSERT_TRUE(services::connections_local::scaffold_override_file(app.path()).ok());
  // This input has no service-provider section, so it would show if merging the scaffold's empty
  // section added one to the file.
  const std::string managed_only = R"({"managedApiConnections": {"office": {"api": {"id": "x"}}}})";
  for (const std::string& connections : {local_form(), std::string(kMsiConnections), managed_only}) {
    app.write("connections.json", connections);
    for (const auto& line : prepare(app.path())) {
      EXPECT_EQ(line.text.find("connections.local.json"), std::string::npos) << line.text;
    }
    const auto has_section = [](const std::string& text) {
      return text.find("serviceProviderConnections") != std::string::npos;
    };
    // Presence is compared before and after instead of being fixed, because two of the three
    // inputs have the section and the third does not.
    EXPECT_EQ(has_section(read("connections.json")), has_section(connections)) << "no empty section added";
    (void)snapshot::restore(app.path());
  }
}

TEST_F(HostPrepareTest, OverridesThatCannotMergeAreReported) {
  // The override file is valid here and the target is not, so the warning must blame
  // connections.json.
  app.write("connections.json", "{ not json");
  app.write("connections.local.json", R"({"serviceProviderConnections":{}})");
  EXPECT_EQ(prepare(app.path()),
            (std::vector<PrepLine>{{"  ⚠ connections.local.json not applied — connections.json is not valid JSON",
                                    LogLevel::Warn}}));
  // An array is valid JSON but cannot hold sections, so it counts as invalid. connections.json is
  // still broken at this point, yet the one line reported is about the override file.
  app.write("connections.local.json", "[1]");
  const auto lines = prepare(app.path());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::Warn);
  EXPECT_TRUE(lines[0].text.starts_with("  ⚠ connections.local.json present but invalid — skipped: ")) << lines[0].text;
}

// Without the committed text saved, or with a file that cannot be replaced,
// nothing is patched and the line says so; nothing claims a save.
TEST_F(HostPrepareTest, AFileThatCannotBeSavedOrReplacedIsLeftAsItIs) {
  app.write("connections.json", kMsiConnections);
  // Writing a file below the backup's own path turns that path into a folder, so saving the
  // committed text there fails.
  app.write(".vek-cache/connections.json.original/occupied", "a folder where the backup goes");
  auto lines = prepare(app.path());
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::Warn);
  // Only the two ends of the line are compared, since the reason between them comes from the
  // failed save and its wording is not fixed here.
  EXPECT_TRUE(lines[0].text.starts_with("  ⚠ connections.json was not made local (its committed text could not be "
                                        "saved: "))
      << lines[0].text;
  EXPECT_TRUE(lines[0].text.ends_with(") — the host runs with it as it is")) << lines[0].text;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kSaved), 0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kPatched), 0);
  // A failed save must not leave a record behind, or a later Stop would try to restore from a copy
  // that was never made.
  EXPECT_EQ(snapshot::restore(app.path())->kind, snapshot::Restore::Nothing);
  EXPECT_EQ(read("connections.json"), kMsiConnections);

  // Removes the obstacle from the first half, so the read-only file is the only thing that can
  // stop the patch now.
  fs::remove_all(app.path() / ".vek-cache");
  fs::permissions(app.path() / "connections.json", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  lines = prepare(app.path());
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], (PrepLine{"  ⚠ connections.json was not made local (connections.json is read-only, so nothing "
                                "was written) — the host runs with it as it is",
                                LogLevel::Warn}));
  EXPECT_EQ(read("connections.json"), kMsiConnections);
  // No copy is left when the file cannot be replaced, as nothing was changed that would need
  // undoing.
  EXPECT_FALSE(fs::exists(app.path() / ".vek-cache" / "connections.json.original"));
}

TEST_F(HostPrepareTest, SettingsWithoutDefaultsAreListedPerWorkflow) {
  // The vendor connection has no local default, so its settings stay open. Passing the text
  // through make_connections_local first keeps save and patch lines out of the expected list.
  app.write("connections.json", services::setup_manager::make_connections_local(
                                     R"json({"serviceProviderConnections":{"vendor":{
      "parameterValues":{"apiKey":"@appsetting('Vendor_apiKey')","secret":"@appsetting('Vendor_secret')"},
      "serviceProvider":{"id":"/serviceProviders/vendor"}}}})json")
                                     .text);
  // The folder name wf is the workflow name in the report, and connectionName ties the workflow to
  // the two settings.
  app.write("wf/workflow.json", R"({"definition":{"actions":{"a":{"inputs":{"serviceProviderConfiguration":{"connectionName":"vendor"}}}}}})");
  const auto lines = prepare(app.path());
  // Neither setting appears in local.settings.json at all, which is treated like an empty value.
  // The heading counts workflows, so it says 1 although two settings are listed.
  EXPECT_EQ(lines, (std::vector<PrepLine>{
                       {"  ⚠ 1 workflow(s) still have empty settings that require real values — run history may fail "
                        "for ALL workflows:",
                        LogLevel::Warn},
                       {"     • 'wf': set 'Vendor_apiKey' in local.settings.json", LogLevel::Warn},
                       {"     • 'wf': set 'Vendor_secret' in local.settings.json", LogLevel::Warn},
                       {"     → Open 🔌 Connectors → set the values above, or remove the workflow folder.", LogLevel::Warn},
                   }));
}

// The host start fills an empty setting with the local value of the kind of
// the connection that references it, whatever the project named it, and
// replaces a value that kind cannot use (kept in the copy first).
TEST_F(HostPrepareTest, SettingsTakeTheirConnectionKindsLocalValue) {
  namespace sm = services::setup_manager;
  const std::string service_bus = sm::detail::service_bus_emulator_connection();
  // Has the shape of an SQL connection string, so a Service Bus connection cannot use it even
  // though the setting is not empty.
  const std::string placeholder =
      "Server=tcp:placeholder.local;Initial Catalog=placeholder;User ID=placeholder;Password=placeholder;";
  struct Case {
    const char* provider;
    const char* setting;
    std::string before;  // empty: the setting is empty
    std::string after;
  };
  // The kind comes from the provider id: sb_conn says nothing about it, yet gets the Service Bus
  // value. The last row goes the other way, where a working Service Bus string under an SQL
  // connection is replaced by the SQL one.
  const Case cases[] = {
      {"/serviceProviders/serviceBus", "ServiceBus_ConnectionString", "", service_bus},
      {"/serviceProviders/serviceBus", "ServiceBusConnection", "", service_bus},
      {"/serviceProviders/serviceBus", "sb_conn", "", service_bus},
      {"/serviceProviders/AzureBlob", "AzureBlob_connectionString", "", "UseDevelopmentStorage=true"},
      {"/serviceProviders/sql", "sql_connectionString", "", sm::detail::sql_edge_connection("master")},
      {"/serviceProviders/serviceBus", "ServiceBus_ConnectionString", placeholder, service_bus},
      {"/serviceProviders/serviceBus", "sb_conn", "any-servicebus-connection-string", service_bus},
      {"/serviceProviders/sql", "sql_connectionString", service_bus, sm::detail::sql_edge_connection("master")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " = '" + c.before + "'");
    // Each case gets its own folder instead of the fixture's, so settings and copies from one case
    // cannot satisfy the next.
    test_env::TempDir dir;
    dir.write("host.json", "{}");
    dir.write("package.json", "{}");
    dir.write("wf/workflow.json",
              R"({"definition":{"actions":{"a":{"inputs":{"serviceProviderConfiguration":{"connectionName":"conn"}}}}}})");
    dir.write("connections.json", jsonio::pretty(Json{
                                      {"serviceProviderConnections",
                                       {{"conn",
                                         {{"parameterValues", {{"connectionString", std::string("@appsetting('") + c.setting + "')"}}},
                                          {"serviceProvider", {{"id", c.provider}}}}}}}}));
    dir.write("local.settings.json", jsonio::pretty(Json{{"Values", {{c.setting, c.before}}}}));
    const auto lines = prepare(dir.path());
    const Json settings = *jsonio::parse(test_env::read_file(dir.path() / "local.settings.json"));
    EXPECT_EQ(settings["Values"][c.setting], c.after);
    // The wording depends on the earlier value: filling an empty setting is a stub, while
    // overwriting one is reported as a replacement.
    const PrepLine line = c.before.empty()
                              ? PrepLine{std::string("  ✅ Auto-stubbed settings with local defaults: ") + c.setting, LogLevel::Ok}
                              : PrepLine{std::string("  ✅ Replaced settings their connection cannot use with local values: ") +
                                             c.setting,
                                         LogLevel::Ok};
    EXPECT_EQ(lines, std::vector<PrepLine>{line});
    if (!c.before.empty()) {
      // Only a replaced value is worth keeping, so the copy is checked just for the cases that
      // began with one.
      const Json kept = *jsonio::parse(test_env::read_file(dir.path() / ".vek-cache/local.settings.json.before-localize"));
      EXPECT_EQ(kept["Values"][c.setting], c.before);
    }
    // The value written has to pass the check that led to it, otherwise every start would replace
    // it again.
    EXPECT_EQ(prepare(dir.path()), std::vector<PrepLine>{}) << "a second start finds nothing to do";
  }
}

// A setting two workflows need is stubbed and named once; a settings file
// that cannot be written is named and nothing claims the stub.
TEST_F(HostPrepareTest, AStubIsNamedOnceAndAReadOnlySettingsFileIsNamed) {
  const std::string action =
      R"({"definition":{"actions":{"a":{"inputs":{"serviceProviderConfiguration":{"connectionName":"conn"}}}}}})";
  app.write("orders/workflow.json", action);
  app.write("invoices/workflow.json", action);
  app.write("connections.json", jsonio::pretty(*jsonio::parse(R"j({"serviceProviderConnections":{"conn":{
      "parameterValues":{"connectionString":"@appsetting('sb_conn')"},"serviceProvider":{"id":"/serviceProviders/serviceBus"}}}})j")));
  // Written out by hand so that the comparison after the failed write is on exact bytes and would
  // catch a mere reformatting.
  const std::string settings = "{\n  \"Values\": {\n    \"sb_conn\": \"\"\n  }\n}\n";
  app.write("local.settings.json", settings);
  fs::permissions(app.path() / "local.settings.json", fs::perms::owner_read | fs::perms::group_read);
  // Both workflows use conn, but sb_conn appears once because settings are gathered by name. The
  // failure takes the place of the success line instead of joining it.
  EXPECT_EQ(prepare(app.path()),
            (std::vector<PrepLine>{{"  ⚠ Could not stub settings with local defaults (sb_conn): Failed to write file: "
                                    "local.settings.json is read-only, so nothing was written",
                                    LogLevel::Warn}}));
  EXPECT_EQ(read("local.settings.json"), settings);

  // Same folder and same empty setting: once the file is writable the next start succeeds, so the
  // earlier failure left nothing that blocks it.
  fs::permissions(app.path() / "local.settings.json", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(prepare(app.path()),
            (std::vector<PrepLine>{{"  ✅ Auto-stubbed settings with local defaults: sb_conn", LogLevel::Ok}}));
}

// A value a connection of known kind cannot use, with no local service to
// stand in, is named for the developer and left as it is.
TEST_F(HostPrepareTest, AMisfitWithoutALocalStandInIsNamed) {
  app.write("wf/workflow.json",
            R"({"definition":{"actions":{"a":{"inputs":{"serviceProviderConfiguration":{"connectionName":"hub"}}}}}})");
  app.write("connections.json", jsonio::pretty(*jsonio::parse(R"j({"serviceProviderConnections":{"hub":{
      "parameterValues":{"connectionString":"@appsetting('hub_conn')"},"serviceProvider":{"id":"/serviceProviders/eventHub"}}}})j")));
  app.write("local.settings.json", R"({"Values":{"hub_conn":"any-eventhub"}})");
  EXPECT_EQ(prepare(app.path()),
            (std::vector<PrepLine>{{"  ⚠ 'hub_conn' holds a value its connection cannot use and no local service stands in "
                                    "for it — set a real value in local.settings.json",
                                    LogLevel::Warn}}));
  // The text is unchanged to the byte, so the warning is the only effect and the developer's value
  // is not lost.
  EXPECT_EQ(read("local.settings.json"), R"({"Values":{"hub_conn":"any-eventhub"}})");
}

}  // namespace
