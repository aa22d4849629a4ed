// The Blob tab against a real Azurite, headless, with the native dialogs
// answered by the test.
#include "components/db_panel/blob_tab.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/owner.h"
#include "platform/ui/test_host.h"
#include "platform/web/fake_dialogs.h"
#include "tests/support/amqp_broker.h"
#include "tests/support/azurite.h"
#include "tests/support/test_env.h"

namespace components::db_panel {
namespace {

using namespace std::chrono_literals;
namespace scenario = services::scenario;
namespace blob = azurite_client;

// Everything one mounted tab needs. The run state and endpoints are handed over as contexts, the
// rest as the tab's own props, and `running` stays a signal so that a test can flip it after
// mounting.
struct WrapProps {
  session::Runs runs;
  services::LocalEndpoints endpoints;
  BlobTabProps tab;
  ui::Signal<bool> running;
  bool operator==(const WrapProps&) const = default;
};

// Stands in for the screen around the tab: it provides both contexts before creating the tab,
// which takes its run state and endpoints from them and not from its props.
ui::Element Wrapped(const WrapProps& p) {
  ui::provide_context(p.runs);
  ui::provide_context(p.endpoints);
  BlobTabProps tab = p.tab;
  // Overwrites whatever azurite_running the props carried. Reading with get() ties this render to
  // the signal, so `running_.set(...)` followed by settle() reaches the tab as a changed prop.
  tab.azurite_running = p.running.get();
  return ui::component(BlobTab, tab);
}

// One Azurite serves the whole suite, so containers outlive the test that made them. Each test
// therefore seeds container names of its own; reusing a name would let one test's blobs show up in
// another's counts. Project folder, session, dialogs and host are new for each test.
class BlobTabPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { azurite_ = new peers::Azurite(); }
  static void TearDownTestSuite() {
    // The blob client's settings live outside the fixture, so the defaults are put back before the
    // server whose key they hold goes away.
    blob::configure(blob::BlobSettings{});
    delete azurite_;
    azurite_ = nullptr;
  }
  // Builds the settings from defaults each time, which also drops the page size of 2 that the
  // clear test leaves behind. The port goes into the session's endpoints, which mount() copies.
  void SetUp() override {
    blob::BlobSettings s;
    s.account_key = azurite_->key();
    blob::configure(s);
    ctx_.endpoints.blob_port = azurite_->blob_port();
  }

  // Endpoints are copied into the props by value, so a test that changes them, as the queue test
  // does with sb_port, must do so before mounting. The signals are shared with the tab, and later
  // changes through them do reach it.
  void mount() {
    WrapProps props{ctx_.runs, ctx_.endpoints,
                    BlobTabProps{project_.path().string(), ui::Signal<SettingEdits>{}, webjobs_, stored_webjobs_,
                                 open_, tab_, status_, false},
                    running_};
    host_.mount(ui::component(Wrapped, props));
    settle();
  }
  // Runs until no blocking work is in flight. Several rounds can be needed because one finished
  // job may start the next, such as an upload followed by a new listing. The limit of 100 rounds
  // ends an endless chain without failing here. An unanswered dialog does not hold it up.
  void settle() {
    for (int i = 0; i < 100; ++i) {
      host_.wait_blocking();
      if (host_.loop().blocking_in_flight() == 0 && dialogs_.pending() == 0) break;
      if (host_.loop().blocking_in_flight() == 0) break;
    }
  }
  // Fills the service directly, past the tab, so nothing is recorded. Each blob's content is "x:"
  // plus its name, which lets a later download prove which blob it came from. A failed ASSERT here
  // leaves seed() only, not the calling test.
  static void seed(const std::string& container, const std::vector<std::string>& names) {
    ASSERT_TRUE(blob::create_container(azurite_->blob_port(), container).ok());
    for (const auto& name : names) {
      ASSERT_TRUE(blob::upload_blob_bytes_sync(azurite_->blob_port(), container, name, "x:" + name).ok());
    }
  }
  // Looks the container up afresh on each call; the result tests false when the container is not
  // shown, which the offline test relies on.
  ui::TestNode section(const std::string& container) {
    return host_.find(".blob-container-wrapper[data-container=" + container + "]");
  }
  // Rows are addressed by their full path inside the container, folders without a trailing slash:
  // "in/2024" is the row whose visible name is just "2024".
  ui::TestNode row(const std::string& container, const std::string& name) {
    return section(container).find(".blob-row[title=" + name + "]");
  }
  // Full paths in display order, so comparisons check the sorting and the folder rows as well as
  // the blobs. Each row must carry a title, since the attribute is dereferenced unchecked.
  std::vector<std::string> rows(const std::string& container) {
    std::vector<std::string> out;
    for (auto& r : section(container).find_all(".blob-row")) out.push_back(*r.attr("title"));
    return out;
  }
  // Empty while nothing has been reported; peek() reads without subscribing.
  std::string status() { return status_.peek() ? status_.peek()->text : std::string(); }
  // No "⚡" send is running.
  bool cells_idle() { return !host_.find("button", "⚡ …"); }
  std::vector<scenario::Step> steps() { return ctx_.runs.recorder.peek().steps; }
  // Starts a recording in the project folder. Tests that compare steps() call this before acting,
  // so the list holds exactly what the tab recorded from then on.
  void record() {
    ctx_.runs.recorder.update([&](services::recorder::RecorderState& r) { r.start("s", project_.path().string()); });
  }
  // Opens the tab with Azurite running and everything listed.
  void show() {
    // Set before mounting so that the first render is already online; with the panel open on the
    // blob tab by default, that counts as the first visit and lists the containers.
    running_.set(true);
    mount();
  }

  static peers::Azurite* azurite_;
  test_env::TempDir project_;
  // A folder outside the project, for files to import and for downloads whose recorded path must
  // stay absolute.
  test_env::TempDir files_;
  session::ProjectSession ctx_;
  web::FakeDialogs dialogs_;
  // Declared after the session and the dialogs, so it is destroyed before them.
  ui::TestHost host_;
  // No value means the user has not typed and the stored setting is shown; an empty string means
  // the user cleared the field. The two must stay distinct.
  ui::Signal<std::optional<std::string>> webjobs_;
  std::string stored_webjobs_ = "UseDevelopmentStorage=true";
  ui::Signal<bool> open_{true};
  ui::Signal<std::string> tab_{std::string("blob")};
  StatusCell status_;
  ui::Signal<bool> running_{false};
};

peers::Azurite* BlobTabPeer::azurite_ = nullptr;

TEST_F(BlobTabPeer, OfflineUntilAzuriteRunsAndAFirstVisitListsOnce) {
  seed("offline-one", {"a.txt"});
  // Starting on another tab keeps mounting from counting as the first visit, so the listing can be
  // seen to wait for the switch to "blob".
  tab_.set("sql");
  mount();
  EXPECT_EQ(host_.find(".blob-offline").text(), "⚠ Start Azurite to manage local storage");
  EXPECT_FALSE(host_.find(".db-section-title-right button"));
  EXPECT_EQ(host_.find(".db-card-name").text(), "AzureWebJobsStorage");

  // Azurite starts: the button shows, nothing is listed until it is asked for.
  running_.set(true);
  settle();
  EXPECT_EQ(host_.find(".db-section-title-right button").text(), "⟳ Refresh");
  EXPECT_EQ(host_.find(".blob-empty").text(), "Click ⟳ Refresh to list containers");

  // Switching to the tab lists once; later renders do not list again.
  tab_.set("blob");
  settle();
  ASSERT_TRUE(section("offline-one"));
  EXPECT_EQ(section("offline-one").find(".blob-count").text(), "1 blob");
  // Uploaded behind the tab's back. Typing in the name field then changes the tab's state without
  // asking for a listing, so the count must stay at 1 until Refresh makes it 2.
  ASSERT_TRUE(blob::upload_blob_bytes_sync(azurite_->blob_port(), "offline-one", "b.txt", "b").ok());
  host_.find(".blob-new-row input").input("typed");
  settle();
  EXPECT_EQ(section("offline-one").find(".blob-count").text(), "1 blob");
  host_.find(".db-section-title-right button").click();
  settle();
  EXPECT_EQ(section("offline-one").find(".blob-count").text(), "2 blobs");

  running_.set(false);
  settle();
  EXPECT_TRUE(host_.find(".blob-offline"));
  EXPECT_FALSE(section("offline-one")) << "an earlier listing is not shown offline";
}

TEST_F(BlobTabPeer, WebJobsCardShowsTheStoredValueUntilTheUserTypes) {
  struct Case {
    std::string value;
    std::string badge;
  };
  // The development shortcut must match exactly: a leading space or lower case makes it "not
  // Azurite". A connection string with a local blob endpoint passes too. The empty value comes
  // last because the check after the loop depends on it.
  const std::vector<Case> cases = {{"UseDevelopmentStorage=true", "✅ Azurite"},
                                   {" UseDevelopmentStorage=true", "⚠ not Azurite"},
                                   {"usedevelopmentstorage=true", "⚠ not Azurite"},
                                   {"BlobEndpoint=http://127.0.0.1:10000/devstoreaccount1;", "✅ Azurite"},
                                   {"", "not set"}};
  // Mounted without Azurite running: the settings card works offline.
  mount();
  auto input = host_.find(".db-card .db-field-input");
  EXPECT_EQ(input.value(), "UseDevelopmentStorage=true");
  EXPECT_EQ(host_.find(".db-auth-badge").text(), "✅ Azurite");
  for (const auto& c : cases) {
    input.input(c.value);
    EXPECT_EQ(host_.find(".db-auth-badge").text(), c.badge) << c.value;
    EXPECT_EQ(webjobs_.peek(), c.value);
  }
  // Falling back to the stored value here would put the old setting back the moment the user
  // cleared the field.
  EXPECT_EQ(input.value(), "") << "an emptied edit stays empty";
}

TEST_F(BlobTabPeer, CreateShowsItsHintsRecordsAndListsAgain) {
  record();
  show();
  auto name = host_.find(".blob-new-row input");
  auto create = host_.find(".blob-new-row button");
  name.input("   ");
  EXPECT_TRUE(create.disabled());
  // Enter does not go through the disabled button, so the blank-name check has to hold on this
  // path as well.
  name.keydown("Enter");
  settle();
  EXPECT_TRUE(steps().empty());

  // Refused with a suggestion made by lowercasing and turning the underscore into a hyphen:
  // "Bad_Name" gives "bad-name".
  name.input("Bad_Name");
  name.keydown("Enter");
  settle();
  EXPECT_EQ(status(),
            "Create container failed: Container names allow only lowercase letters, digits, and hyphens. Try "
            "'bad-name'.");
  EXPECT_TRUE(status_.peek()->is_error);
  EXPECT_EQ(name.value(), "Bad_Name") << "the name stays";

  // Surrounding spaces are trimmed before the name is checked and used, so this creates
  // "made-here".
  name.input(" made-here ");
  create.click();
  settle();
  EXPECT_TRUE(section("made-here"));
  EXPECT_EQ(section("made-here").find(".blob-count").text(), "empty");
  EXPECT_EQ(name.value(), "");
  // An existing container is success too.
  name.input("made-here");
  name.keydown("Enter");
  settle();
  // Two steps for four attempts: the blank and the invalid name left none, while creating the
  // existing container again is recorded like the first time.
  EXPECT_EQ(steps(), (std::vector<scenario::Step>{scenario::CreateContainer{"made-here"},
                                                  scenario::CreateContainer{"made-here"}}));
}

TEST_F(BlobTabPeer, ImportIntoACollapsedContainerExpandsItAndRecordsTheFixture) {
  seed("import-one", {});
  const auto local = files_.write("PAYMENT_TEST.csv", "id;amount\n1;2\n");
  record();
  show();
  // Kept across the renders that follow; the later lookups through it find the form, the expanded
  // rows and the second form.
  auto s = section("import-one");
  EXPECT_EQ(s.find(".blob-count").text(), "empty");
  EXPECT_TRUE(s.find("button", "🗑 Clear").disabled());
  s.find("button", "↑ Import").click();
  auto path = s.find(".blob-import-input");
  // Outer slashes and the spaces around each segment are dropped for the target, giving
  // "payments/PAYMENT_TEST.csv", while the field itself keeps what was typed.
  path.input("/payments/ PAYMENT_TEST.csv /");
  EXPECT_TRUE(s.find(".blob-import-form button", "↑ Upload").disabled()) << "no file yet";
  s.find("button", "Choose file…").click();
  ASSERT_EQ(dialogs_.pending(), 1u);
  dialogs_.answer(local);
  settle();
  EXPECT_EQ(s.find(".blob-import-form button", "📄").text(), "📄 PAYMENT_TEST.csv");
  EXPECT_EQ(path.value(), "/payments/ PAYMENT_TEST.csv /") << "a typed path is kept";
  EXPECT_EQ(s.find(".blob-import-preview").text(), "→ import-one/payments/PAYMENT_TEST.csv");
  s.find(".blob-import-form button", "↑ Upload").click();
  // Checked before settle(): the form closes on the click, not when the upload ends.
  EXPECT_FALSE(s.find(".blob-import-form"));
  settle();
  EXPECT_EQ(status(), "↑ import-one/payments/PAYMENT_TEST.csv imported");
  EXPECT_EQ(s.find(".blob-expand-btn").text(), "▼");
  // "payments" is no blob; its row is derived from the slash in the uploaded name.
  EXPECT_EQ(rows("import-one"), (std::vector<std::string>{"payments", "payments/PAYMENT_TEST.csv"}));
  // "id;amount" and "1;2" are 9 and 3 bytes, plus two newlines: 14.
  EXPECT_EQ(row("import-one", "payments/PAYMENT_TEST.csv").find(".blob-size").text(), "14 B");
  // The step names a copy inside the project, relative to it, and not the file the user picked, so
  // the recording does not depend on a file elsewhere.
  EXPECT_EQ(steps(), (std::vector<scenario::Step>{scenario::UploadFile{
                         "import-one", ".vek-runner/fixtures/PAYMENT_TEST.csv", "payments/PAYMENT_TEST.csv"}}));
  EXPECT_TRUE(std::filesystem::exists(project_.path() / ".vek-runner/fixtures/PAYMENT_TEST.csv"));

  // A new form starts empty; picking a file fills an empty path.
  s.find("button", "↑ Import").click();
  EXPECT_EQ(s.find(".blob-import-input").value(), "");
  s.find("button", "Choose file…").click();
  dialogs_.answer(local);
  settle();
  EXPECT_EQ(s.find(".blob-import-input").value(), "PAYMENT_TEST.csv");
}

TEST_F(BlobTabPeer, FolderRowsUploadAndRename) {
  seed("folders-one", {"in/2024/a.csv", "in/2024/b.csv", "in/top.txt"});
  const auto local = files_.write("report.csv", "r");
  record();
  show();
  section("folders-one").find(".blob-expand-btn").click();
  // Three blobs give five rows: "in" and "in/2024" exist only as prefixes of the blob names.
  EXPECT_EQ(rows("folders-one"),
            (std::vector<std::string>{"in", "in/2024", "in/2024/a.csv", "in/2024/b.csv", "in/top.txt"}));
  auto nested = row("folders-one", "in/2024/a.csv");
  EXPECT_TRUE(nested.has_class("blob-nested-row"));
  EXPECT_EQ(nested.find(".blob-row-icon").text(), "📄");
  EXPECT_EQ(nested.find(".blob-name").text(), "a.csv");
  auto folder = row("folders-one", "in/2024");
  EXPECT_TRUE(folder.has_class("blob-folder-row"));
  EXPECT_EQ(folder.find(".blob-size").text(), "");
  EXPECT_EQ(folder.find(".blob-name").text(), "2024");

  // Upload into the folder: busy before the dialog, the blob under the folder.
  folder.find(".blob-folder-upload-btn").click();
  // The dialog is still unanswered here, so the busy label covers the wait for the user as well as
  // the upload.
  EXPECT_EQ(folder.find(".blob-folder-upload-btn").text(), "↑ …");
  dialogs_.answer(local);
  settle();
  EXPECT_EQ(status(), "↑ folders-one/in/2024/report.csv uploaded");
  EXPECT_EQ(row("folders-one", "in/2024").find(".blob-folder-upload-btn").text(), "↑ Upload");
  EXPECT_TRUE(row("folders-one", "in/2024/report.csv"));

  // Rename: the editor holds the folder's own name; unchanged moves nothing.
  row("folders-one", "in/2024").find(".blob-rename-btn").click();
  auto editor = row("folders-one", "in/2024").find(".blob-rename-input");
  EXPECT_EQ(editor.value(), "2024");
  editor.keydown("Enter");
  EXPECT_TRUE(row("folders-one", "in/2024").find(".blob-rename-input")) << "Enter applies nothing";
  row("folders-one", "in/2024").find("button", "✓").click();
  settle();
  // An unchanged name still succeeds and is recorded as a step from "in/2024" to itself, although
  // no blob moves.
  EXPECT_EQ(status(), "✏️ in/2024 → in/2024 (0 blob(s) moved)");

  row("folders-one", "in/2024").find(".blob-rename-btn").click();
  // The edit replaces the last segment only. The space and the slash are stripped, so " 2025/"
  // under "in" becomes "in/2025", and a.csv, b.csv and the uploaded report.csv move with it.
  row("folders-one", "in/2024").find(".blob-rename-input").input(" 2025/");
  row("folders-one", "in/2024").find("button", "✓").click();
  settle();
  EXPECT_EQ(status(), "✏️ in/2024 → in/2025 (3 blob(s) moved)");
  EXPECT_EQ(rows("folders-one"), (std::vector<std::string>{"in", "in/2025", "in/2025/a.csv", "in/2025/b.csv",
                                                           "in/2025/report.csv", "in/top.txt"}));

  // A failed rename records nothing and shows what the service holds.
  ASSERT_TRUE(blob::upload_blob_bytes_sync(azurite_->blob_port(), "folders-one", "in/taken/a.csv", "t").ok());
  // Both folders hold an a.csv, so moving in/2025 to in/taken would overwrite one. The rename
  // stops instead.
  row("folders-one", "in/2025").find(".blob-rename-btn").click();
  row("folders-one", "in/2025").find(".blob-rename-input").input("taken");
  row("folders-one", "in/2025").find("button", "✓").click();
  settle();
  EXPECT_EQ(status(), "❌ rename: Destination 'in/taken/a.csv' already exists — rename aborted");
  // This blob was uploaded past the tab, so its row can only come from a listing made after the
  // failed rename.
  EXPECT_TRUE(row("folders-one", "in/taken/a.csv")) << "listed again after the failure";
  EXPECT_EQ(steps(), (std::vector<scenario::Step>{
                         scenario::UploadFile{"folders-one", ".vek-runner/fixtures/report.csv", "in/2024/report.csv"},
                         scenario::RenameFolder{"folders-one", "in/2024", "in/2024"},
                         scenario::RenameFolder{"folders-one", "in/2024", "in/2025"}}));
}

// Blob names are not paths: dot and empty segments are part of the name.
TEST_F(BlobTabPeer, RenameMovesBlobsWhoseNamesHoldDotOrEmptySegments) {
  // Treating these names as URL paths would fold "." and ".." away, merge the double slash or
  // decode "%2E", and so address a different blob. Each must reach the service exactly as written.
  seed("dots-one", {"in/./a.csv", "in/../b.csv", "in//c.csv", "in/%2E/d.csv"});
  show();
  section("dots-one").find(".blob-expand-btn").click();
  ASSERT_TRUE(row("dots-one", "in"));
  row("dots-one", "in").find(".blob-rename-btn").click();
  row("dots-one", "in").find(".blob-rename-input").input("out");
  row("dots-one", "in").find("button", "✓").click();
  settle();
  EXPECT_EQ(status(), "✏️ in → out (4 blob(s) moved)");
  // Asks the service itself, so the check does not rest on how the tab draws such names.
  auto listed = blob::list_blobs(azurite_->blob_port(), "dots-one");
  ASSERT_TRUE(listed.ok()) << listed.error();
  std::vector<std::string> names;
  for (const auto& b : *listed) names.push_back(b.name);
  std::sort(names.begin(), names.end());
  // Byte order puts "%" before "." and "." before "/", hence "out/../" ahead of "out/./".
  EXPECT_EQ(names, (std::vector<std::string>{"out/%2E/d.csv", "out/../b.csv", "out/./a.csv", "out//c.csv"}));
  const auto copy = files_.path() / "b.csv";
  ASSERT_TRUE(blob::download_blob(azurite_->blob_port(), "dots-one", "out/../b.csv", copy).ok());
  // The content still carries the old name from seed(), which shows that the right blob was copied
  // to the new one.
  EXPECT_EQ(test_env::read_file(copy), "x:in/../b.csv");
}

TEST_F(BlobTabPeer, DownloadsRecordTheirDestinationAndCancelledDialogsNothing) {
  seed("download-one", {"in/a.csv"});
  record();
  show();
  section("download-one").find(".blob-expand-btn").click();
  // Finds the button again on each use, so the disabled checks see the current render.
  auto download = [&] { return row("download-one", "in/a.csv").find(".blob-dl-btn"); };

  download().click();
  EXPECT_TRUE(download().disabled());
  EXPECT_EQ(dialogs_.requests().back().suggested_name, "a.csv");
  // No path stands for a cancelled dialog. The button must come back to life and nothing may be
  // recorded, for downloads and folder uploads alike.
  dialogs_.answer(std::nullopt);
  settle();
  EXPECT_FALSE(download().disabled());
  row("download-one", "in").find(".blob-folder-upload-btn").click();
  dialogs_.answer(std::nullopt);
  settle();
  EXPECT_FALSE(row("download-one", "in").find(".blob-folder-upload-btn").disabled());
  EXPECT_TRUE(steps().empty());

  const auto inside = project_.path() / "out" / "a.csv";
  // The target's folder has to exist beforehand; the last download below fails because its folder
  // does not.
  std::filesystem::create_directories(inside.parent_path());
  download().click();
  dialogs_.answer(inside);
  settle();
  EXPECT_EQ(status(), "↓ download-one/in/a.csv saved");
  EXPECT_EQ(test_env::read_file(inside), "x:in/a.csv");
  const auto outside = files_.path() / "a.csv";
  download().click();
  dialogs_.answer(outside);
  settle();
  download().click();
  dialogs_.answer(files_.path() / "missing-folder" / "a.csv");
  settle();
  EXPECT_TRUE(status().starts_with("❌ download: ")) << status();
  // A destination inside the project is recorded relative to it ("out/a.csv"), one outside by its
  // full path. The two cancelled dialogs and the failed download add nothing.
  EXPECT_EQ(steps(), (std::vector<scenario::Step>{scenario::DownloadBlob{"download-one", "in/a.csv", "out/a.csv"},
                                                  scenario::DownloadBlob{"download-one", "in/a.csv",
                                                                         outside.string()}}));
}

TEST_F(BlobTabPeer, ClearTakesTwoClicksAndDeletesEveryPage) {
  seed("clear-one", {"a", "b", "c", "d", "e"});
  // A lone ".keep" blob shows as "1 blob" in the count, yet Clear stays disabled as for an empty
  // container.
  seed("clear-two", {"keep/.keep"});
  auto settings = blob::settings();
  // With two names to a page, the five blobs span three pages (2 + 2 + 1), so a clear that stopped
  // after the first would report 2. Set before the tab is shown; SetUp() restores the default for
  // the next test.
  settings.walk_page_size = 2;
  blob::configure(settings);
  record();
  show();
  EXPECT_EQ(section("clear-two").find(".blob-count").text(), "1 blob");
  EXPECT_EQ(section("clear-two").find("button", "🗑 Clear").attr("title"), "Container is empty");
  EXPECT_TRUE(section("clear-two").find("button", "🗑 Clear").disabled());

  section("clear-one").find("button", "🗑 Clear").click();
  EXPECT_TRUE(section("clear-one").find("button", "🗑 Confirm?"));
  section("clear-one").find("button", "Cancel").click();
  EXPECT_FALSE(section("clear-one").find("button", "🗑 Confirm?"));
  section("clear-one").find("button", "🗑 Clear").click();
  host_.find(".db-section-title-right button").click();
  settle();
  EXPECT_FALSE(section("clear-one").find("button", "🗑 Confirm?")) << "⟳ Refresh cancels the confirmation";

  section("clear-one").find("button", "🗑 Clear").click();
  section("clear-one").find("button", "🗑 Confirm?").click();
  settle();
  EXPECT_EQ(status(), "🗑 clear-one: 5 blob(s) deleted");
  EXPECT_EQ(section("clear-one").find(".blob-count").text(), "empty");
  // One step for the three times Clear was pressed: the two confirmations that were called off
  // leave no trace.
  EXPECT_EQ(steps(), (std::vector<scenario::Step>{scenario::ClearContainer{"clear-one"}}));
}

TEST_F(BlobTabPeer, ThePollListsExpandedContainersOnlyWhileTheTabIsShown) {
  // Both containers start with one blob; only poll-one gets expanded, and the later counts tell
  // polling apart from a full listing.
  seed("poll-one", {"a"});
  seed("poll-two", {"a"});
  show();
  section("poll-one").find(".blob-expand-btn").click();
  ASSERT_TRUE(blob::upload_blob_bytes_sync(azurite_->blob_port(), "poll-one", "b", "b").ok());
  ASSERT_TRUE(blob::upload_blob_bytes_sync(azurite_->blob_port(), "poll-two", "b", "b").ok());

  open_.set(false);
  settle();
  const auto counted = [&](const char* c) { return section(c).find(".blob-count").text(); };
  // Closing the panel starts a full listing (the effect follows it); let it end.
  host_.advance(3s);
  settle();
  ASSERT_TRUE(blob::upload_blob_bytes_sync(azurite_->blob_port(), "poll-one", "c", "c").ok());
  // Blob "c" arrives after that full listing has ended, so a count still at 2 means these three
  // seconds brought no poll.
  host_.advance(3s);
  settle();
  EXPECT_EQ(counted("poll-one"), "2 blobs") << "no poll while the panel is closed";

  open_.set(true);
  settle();
  // Uploaded after the reopening has settled, so only a poll can find these two.
  ASSERT_TRUE(blob::upload_blob_bytes_sync(azurite_->blob_port(), "poll-one", "d", "d").ok());
  ASSERT_TRUE(blob::upload_blob_bytes_sync(azurite_->blob_port(), "poll-two", "c", "c").ok());
  host_.advance(3s);
  settle();
  EXPECT_EQ(counted("poll-one"), "4 blobs");
  // The 2 are "a" and "b", both known from the full listing made on closing; "c" stays unseen.
  EXPECT_EQ(counted("poll-two"), "2 blobs") << "a collapsed container is not polled";
}

TEST_F(BlobTabPeer, LightningSendsTheRenderedTemplateToItsQueue) {
  peers::AmqpBroker broker({"blob-events"});
  // Must precede show(), because mounting copies the endpoints.
  ctx_.endpoints.sb_port = broker.port();
  // The match is tried on the file name without its folder: "^" accepts "PAY_1.csv" in
  // "in/PAY_1.csv". The named group `kind` becomes a placeholder value, here "PAY".
  project_.write(".vek-runner/message-templates/pay.json", R"({"name": "pay", "queue": "blob-events",
    "match": "^(?P<kind>[A-Z]+)_\\d+\\.csv$", "body": {"file": "{{ filename }}", "kind": "{{ kind }}", "env": "{{ env }}"}})");
  // Matches any .txt file but uses a placeholder nothing defines, so the button appears and the
  // send fails on rendering.
  project_.write(".vek-runner/message-templates/bad.json", R"({"name": "bad", "queue": "blob-events",
    "match": "\\.txt$", "body": {"x": "{{ nope }}"}})");
  seed("events-one", {"in/PAY_1.csv", "in/notes.txt", "in/other.csv"});
  record();
  show();
  section("events-one").find(".blob-expand-btn").click();
  // "other.csv" fits neither pattern, lacking the capitals, underscore and digits of one and the
  // extension of the other, so it has no send button.
  EXPECT_FALSE(row("events-one", "in/other.csv").find(".blob-event-btn"));
  auto bolt = row("events-one", "in/PAY_1.csv").find(".blob-event-btn");
  ASSERT_TRUE(bolt);
  EXPECT_EQ(bolt.attr("title"), "Send \"pay\" event for this file to blob-events");
  bolt.click();
  // Waits for the button's busy label to go away instead of using the fixture's settle(), with up
  // to a minute for a real broker to answer.
  ASSERT_TRUE(host_.loop().run_until([&] { return cells_idle(); }, std::chrono::minutes(1)));
  host_.settle();
  EXPECT_EQ(status(), "✅ Sent 'pay' for PAY_1.csv → blob-events");
  // Keys keep the template's order with a two-space indent. The same text must appear both in the
  // queue and in the recorded step.
  const std::string body = "{\n  \"file\": \"PAY_1.csv\",\n  \"kind\": \"PAY\",\n  \"env\": \"DEV\"\n}";
  const auto delivered = broker.messages("blob-events");
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].body, body);
  EXPECT_EQ(delivered[0].content_type, "application/json");
  EXPECT_EQ(steps(), (std::vector<scenario::Step>{scenario::SendMessage{"blob-events", body, "application/json"}}));

  row("events-one", "in/notes.txt").find(".blob-event-btn").click();
  ASSERT_TRUE(host_.loop().run_until([&] { return cells_idle(); }, std::chrono::minutes(1)));
  host_.settle();
  EXPECT_TRUE(status().starts_with("Template 'bad': ")) << status();
  // Still the one message from the first send: a template that cannot be rendered puts nothing on
  // the queue.
  EXPECT_EQ(broker.messages("blob-events").size(), 1u);
  EXPECT_EQ(steps().size(), 1u) << "a failed send records nothing";
}

}  // namespace
}  // namespace components::db_panel
