/*
 * Tests the checks made on an Azurite data folder before the emulator comes up: trimming its debug
 * log, spotting an unusable table database, wiping the folder, and comparing provisioned flow
 * names with expected ones. Each case builds a small folder in a temporary directory and passes it
 * in. startup_check also takes a port, because a folder may be wiped only while nothing is
 * listening there; most callers pass a closed port and one opens a real listener. Startup notes
 * are held globally and drained when read.
 */
#include "services/azurite_health.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/free_port.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
namespace health = services::azurite_health;

// Builds the smallest table database with the given collections, each without rows. Names go in
// unescaped, so they must not contain quotes or backslashes.
std::string tables(std::initializer_list<const char*> names) {
  std::string out = R"({"collections": [)";
  bool first = true;
  for (const char* n : names) {
    out += std::string(first ? "" : ",") + R"({"name": ")" + n + R"(", "data": []})";
    first = false;
  }
  return out + "]}";
}

// A port that nothing listens on for the duration of a test.
int closed_port() { return peers::free_port(); }

TEST(AzuriteHealthTest, DebugLogIsTrimmedOnlyAboveFiveMebibytes) {
  test_env::TempDir dir;
  fs::path log = dir.path() / "debug.log";
  dir.write("debug.log", "");
  // resize_file sets the length without writing five mebibytes. A log of exactly the limit is
  // kept; one byte more empties it but leaves the file in place.
  fs::resize_file(log, health::kMaxDebugLogBytes);
  EXPECT_EQ(health::startup_check(dir.path(), closed_port()), std::vector<std::string>{});
  EXPECT_EQ(fs::file_size(log), health::kMaxDebugLogBytes);

  fs::resize_file(log, health::kMaxDebugLogBytes + 1);
  EXPECT_EQ(health::startup_check(dir.path(), closed_port()),
            std::vector<std::string>{
                "Azurite debug.log was 5 MB — truncated (max 5 MB) to keep the disk from filling."});
  EXPECT_EQ(fs::file_size(log), 0u);
}

TEST(AzuriteHealthTest, LinkedDebugLogIsNeverFollowed) {
  test_env::TempDir dir, elsewhere;
  fs::path target = elsewhere.write("big.log", "");
  fs::resize_file(target, health::kMaxDebugLogBytes + 10);
  // Truncating through the link would empty a file outside the data folder, so a linked log is
  // left alone and gives no note.
  fs::create_symlink(target, dir.path() / "debug.log");
  EXPECT_EQ(health::trim_debug_log(dir.path()), std::nullopt);
  EXPECT_EQ(fs::file_size(target), health::kMaxDebugLogBytes + 10);
}

TEST(AzuriteHealthTest, InspectFindsUnusableStates) {
  // A missing table file is fine even beside blob data, and an empty collection list is a fault
  // only when the blob database exists. Text cut off in the middle of a name is reported as
  // invalid JSON.
  struct Case {
    const char* table_db;  // nullptr: no file
    bool blob_db;
    // Only the start is compared, because the parser's own wording follows inside the parentheses.
    std::optional<std::string> reason_starts;
  } cases[] = {
      {nullptr, true, std::nullopt},
      {R"({"collections": []})", false, std::nullopt},
      {R"({"collections": []})", true, "table storage is empty while blob storage still holds data"},
      {R"({"collections": [{"name": "devstoreaccount1$flow)", false, "__azurite_db_table__.json is not valid JSON ("},
      {R"({"other": 1})", false, "__azurite_db_table__.json has no 'collections' array"},
      {R"({"collections": [{"name": "devstoreaccount1$flowabcdef12345jobdefinitions"},
                           {"name": "devstoreaccount1$flowabcdef12345runs"}]})", false, std::nullopt},
  };
  for (const auto& c : cases) {
    test_env::TempDir dir;
    if (c.table_db) dir.write("__azurite_db_table__.json", c.table_db);
    if (c.blob_db) dir.write("__azurite_db_blob__.json", "{}");
    auto reason = health::inspect(dir.path());
    ASSERT_EQ(reason.has_value(), c.reason_starts.has_value()) << (c.table_db ? c.table_db : "-");
    if (reason) {
      EXPECT_TRUE(reason->starts_with(*c.reason_starts)) << *reason;
    }
  }
}

TEST(AzuriteHealthTest, TwoSiteIdentitiesAreNamedInOrder) {
  test_env::TempDir dir;
  // The first two collections share one identity and count once. The identities are listed in
  // sorted order, so flow0123456789 comes first although it was written last.
  dir.write("__azurite_db_table__.json",
            tables({"devstoreaccount1$flowabcdef12345jobdefinitions", "devstoreaccount1$flowabcdef12345runs",
                    "devstoreaccount1$flow0123456789flows"}));
  EXPECT_EQ(health::inspect(dir.path()),
            "table storage holds 2 different site identities (flow0123456789, flowabcdef12345) — run history "
            "written under one is invisible to the other");
}

TEST(AzuriteHealthTest, SitePrefixes) {
  // The identity is what remains once the account prefix and the table's own suffix are removed.
  // "flowruns" has nothing between the two and so gives none. "otheraccount1234" is as long as the
  // expected account name, which shows that the text is compared and not just its length.
  struct Case {
    const char* name;
    std::optional<std::string> id;
  } cases[] = {
      {"devstoreaccount1$flowabcdef12345jobdefinitions", "flowabcdef12345"},
      {"devstoreaccount1$flowabcdef12345cu00deadbeefruns", "flowabcdef12345"},
      {"devstoreaccount1$flowabcdef12345flowsruns", "flowabcdef12345"},
      {"devstoreaccount1$flowruns", std::nullopt},
      {"devstoreaccount1$tableruns", std::nullopt},
      {"otheraccount1234$flowabcdef12345", std::nullopt},
      {"devstoreaccount1$", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(health::site_prefix(c.name), c.id) << c.name;
}

TEST(AzuriteHealthTest, CutShortDatabaseIsWipedButTheFolderStays) {
  test_env::TempDir dir, outside;
  // The wipe counts entries at the top level: the database, the __blobstorage__ folder with all it
  // holds, and the link make 3.
  dir.write("__azurite_db_table__.json", R"({"collections": [{"na)");
  dir.write("__blobstorage__/a/b", "x");
  fs::path kept = outside.write("keep.txt", "mine");
  fs::create_symlink(outside.path(), dir.path() / "link");
  auto notes = health::startup_check(dir.path(), closed_port());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("⟳ Azurite state was unusable (__azurite_db_table__.json is not valid JSON ("))
      << notes[0];
  EXPECT_TRUE(notes[0].ends_with("). Wiped 3 item(s) at startup — it will come up clean.")) << notes[0];
  EXPECT_TRUE(fs::is_directory(dir.path()));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(test_env::read_file(kept), "mine");  // the link went, not its target
}

TEST(AzuriteHealthTest, RunningEmulatorIsNotWiped) {
  test_env::TempDir dir;
  dir.write("__azurite_db_table__.json", "{");
  // A bare listening socket is enough to look like a running emulator, as the system completes
  // connections without an accept. Port 0 lets the system choose a free port, and getsockname then
  // tells which one it was.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  // The check has to run while the socket is still open; the same folder with a closed port would
  // be wiped.
  auto notes = health::startup_check(dir.path(), ntohs(addr.sin_port));
  ::close(listener);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("so it was not wiped"), std::string::npos) << notes[0];
  EXPECT_TRUE(fs::exists(dir.path() / "__azurite_db_table__.json"));
}

TEST(AzuriteHealthTest, LinkedDataFolderIsLeftAlone) {
  test_env::TempDir real, parent;
  real.write("__azurite_db_table__.json", "{");
  // Here the data folder itself is the link. Its database is broken and the port is closed, so the
  // link alone is what keeps the target's files from being wiped.
  fs::create_symlink(real.path(), parent.path() / "azurite");
  auto notes = health::startup_check(parent.path() / "azurite", closed_port());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find("symbolic link"), std::string::npos);
  EXPECT_TRUE(fs::exists(real.path() / "__azurite_db_table__.json"));
}

TEST(AzuriteHealthTest, ProvisioningGap) {
  test_env::TempDir dir;
  EXPECT_EQ(health::provisioning_gap(dir.path(), {"a"}), std::nullopt);  // no table storage
  // Rows whose FlowName is missing or not a string are skipped, and "a" appears in both tables but
  // counts once, leaving a and z.
  dir.write("__azurite_db_table__.json", R"({"collections": [
      {"name": "t1", "data": [{"properties": {"FlowName": "a"}}, {"properties": {"FlowName": 3}}, {}]},
      {"name": "t2", "data": [{"properties": {"FlowName": "z"}}, {"properties": {"FlowName": "a"}}]}]})");
  EXPECT_EQ(health::provisioned_flow_names(dir.path()), (std::set<std::string>{"a", "z"}));
  EXPECT_EQ(health::provisioning_gap(dir.path(), {}), std::nullopt);
  EXPECT_EQ(health::provisioning_gap(dir.path(), {"a", "z"}), std::nullopt);
  // The missing names keep the order in which they were asked for, c before b, and are not sorted.
  EXPECT_EQ(health::provisioning_gap(dir.path(), {"c", "a", "b"}), (health::ProvisioningGap{{"c", "b"}, 3, 2}));
}

// Taking the notes returns them in the order recorded and empties the store, so the second call
// finds none. The exact match also means that no earlier test in the process may leave a note
// behind.
TEST(AzuriteHealthTest, StartupNotesAreTakenOnce) {
  health::record_startup_note("one");
  health::record_startup_note("two");
  EXPECT_EQ(health::take_startup_notes(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(health::take_startup_notes(), std::vector<std::string>{});
}

}  // namespace
