/*
 * Drives the whole log panel through a test host: tabs, counts, pausing, filters, clearing,
 * scrolling, the Azurite tail and the Mock tab's workspace scan. A test fills the shared signals,
 * mounts the panel, acts on it as a user would and then reads back the rendered nodes and the
 * scripts sent to the page. Changes made after mounting show up once the host has settled. Work on
 * the blocking pool, such as a scan or a file poll, has to be waited for before that. The scans
 * are scripted functions, except in the last test, which runs the real one on a small project.
 */
#include "components/log_panel/log_panel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "tests/support/test_env.h"
#include "utils/utils.h"

namespace {

using ::testing::IsEmpty;
using services::LineList;
using services::LogLevel;
using services::LogLine;
namespace mock = services::mock;

// A console message that the panel moves out of the Console tab and into the Service Bus tab,
// below a divider.
const std::string kFuncNoise = "ServiceProviderActionJob serviceBus send failed";

std::vector<std::string> texts(const std::vector<ui::TestNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.text());
  return out;
}

// The limit is far above what the tests pass in, so no line is dropped here.
LineList list_of(std::initializer_list<std::string> lines) {
  LineList l;
  for (const auto& s : lines) l.append(s, 10000);
  return l;
}

// The test and the panel share the signals: what a test writes is what the panel shows, and what
// the panel clears is seen in the same members. push_ writes to log_ and is made from it, so log_
// has to be declared before it.
class LogPanelTest : public ::testing::Test {
 protected:
  using log_panel_scan = components::log_panel::ScanWorkspace;

  // The clear callback both counts its calls and empties the console, so a test can tell a full
  // clear from a partial one. The Azurite path leads into the temporary folder, where no log
  // exists unless the test writes one. Without a scan argument the props keep their default scan.
  void mount(std::string project = "", log_panel_scan scan = nullptr) {
    components::LogPanelProps props{log_, azurite_, sb_, java_, sql_, [this] { ++clears_; log_.set({}); }, project};
    props.azurite_log = dir_.path() / "debug.log";
    if (scan) props.scan = scan;
    host_.mount(ui::component(components::LogPanel, props));
  }

  ui::TestNode tab(std::string_view label) { return host_.find(".log-tab", label); }
  ui::TestNode area(std::string_view id) { return host_.find(std::string("#") + std::string(id)); }
  std::vector<std::string> rows(std::string_view id) {
    return texts(area(id).find_all(".log-line"));
  }
  // Counts the scripts that name the area, from index since onwards. The quotes around the id
  // matter: without them "log-scroll" would also be found inside "sb-log-scroll" and the others.
  size_t scrolls(std::string_view id, size_t since = 0) {
    size_t n = 0;
    for (size_t i = since; i < host_.scripts().size(); ++i) {
      if (host_.scripts()[i].source.find("'" + std::string(id) + "'") != std::string::npos) ++n;
    }
    return n;
  }

  test_env::TempDir dir_;
  utils::Console log_;
  utils::Pusher push_ = utils::make_push(log_);
  ui::Signal<LineList> azurite_, sb_, java_, sql_;
  int clears_ = 0;
  ui::TestHost host_;
};

TEST_F(LogPanelTest, StartsOnALiveConsoleAndCountsTheOtherTabsLiveLines) {
  sb_.set(list_of({"a", "b", "c"}));
  java_.set(list_of({"j"}));
  push_("hello", LogLevel::Ok);
  push_(kFuncNoise, LogLevel::Warn);
  push_("onNewMessagesFromQueueSession x", LogLevel::Info);
  push_("    at a.b.Job.run(Job.java:12)", LogLevel::Error);
  push_("Progress (1): 12 kB", LogLevel::Info);
  mount();
  // Service Bus counts 5: its own three lines and the two noise lines pushed to the console. The
  // stack trace and the progress line are counted nowhere, and Java has just the one line from its
  // own list.
  EXPECT_EQ(texts(host_.find_all(".log-tab")),
            (std::vector<std::string>{"Console", "Azurite", "Service Bus (5)", "Java (1)", "SQL Dev", "Mock"}));
  EXPECT_TRUE(tab("Console").has_class("active"));
  // The areas of inactive tabs stay in the page and are merely hidden by their style.
  EXPECT_EQ(area("log-scroll").attr("style"), "");
  EXPECT_EQ(area("sb-log-scroll").attr("style"), "display:none");
  ASSERT_EQ(area("log-scroll").find_all(".log-line").size(), 1u);
  EXPECT_EQ(area("log-scroll").find(".log-msg.ok").text(), "hello");
  // The scroll areas in their order, the first scrolled at once.
  std::vector<std::string> ids;
  for (auto& n : host_.find_all(".log-tab-scroll")) ids.push_back(*n.attr("id"));
  EXPECT_EQ(ids, (std::vector<std::string>{"log-scroll", "az-log-scroll", "sb-log-scroll", "sql-log-scroll",
                                           "java-log-scroll", "mock-log-scroll"}));
  EXPECT_EQ(scrolls("log-scroll"), 1u);
  EXPECT_EQ(host_.find(".log-filter-input").attr("placeholder"), "Filter console…");
  EXPECT_FALSE(host_.find(".log-filter-clear"));

  tab("Service Bus (5)").click();
  // A tab that is open carries no number. The Console label has none either, even when it is in
  // the background.
  EXPECT_EQ(tab("Service Bus").text(), "Service Bus");
  // The text of a row joins its spans without a separator, which is why the time and the message
  // touch.
  EXPECT_EQ(rows("sb-log-scroll"), (std::vector<std::string>{"a", "b", "c", "── func Service Bus noise ──",
                                                             log_.peek()[1].time + kFuncNoise,
                                                             log_.peek()[2].time + "onNewMessagesFromQueueSession x"}));
  EXPECT_EQ(tab("Console").text(), "Console");
  EXPECT_THAT(host_.errors(), IsEmpty());
}

TEST_F(LogPanelTest, APausedTabKeepsItsLinesAndCountsTheNewOnes) {
  for (int i = 0; i < 10; ++i) java_.update([&](LineList& l) { l.append("[INFO] j" + std::to_string(i), 2000); });
  mount();
  tab("Java (10)").click();
  host_.find(".log-pause-btn").click();
  const size_t mark = host_.scripts().size();
  for (int i = 10; i < 14; ++i) java_.update([&](LineList& l) { l.append("[INFO] j" + std::to_string(i), 2000); });
  host_.settle();
  // The paused tab goes on showing the ten lines it had, while the list behind it grows to 14. The
  // difference is the "+4" below.
  EXPECT_EQ(area("java-log-scroll").find_all(".log-line").size(), 10u);
  EXPECT_EQ(scrolls("java-log-scroll", mark), 0u);
  EXPECT_TRUE(tab("Java").find(".log-paused-badge"));
  auto pause = host_.find(".log-pause-btn");
  EXPECT_EQ(pause.text(), "▶");
  EXPECT_EQ(pause.attr("title"), "Resume — scroll to live tail");
  EXPECT_EQ(host_.find(".log-new-count").text(), "+4");

  // The other tabs stay live and show their own pause button.
  tab("Console").click();
  EXPECT_EQ(host_.find(".log-pause-btn").text(), "⏸");
  EXPECT_FALSE(host_.find(".log-new-count"));
  // Clicking a paused tab does not scroll it; resuming does.
  const size_t before = host_.scripts().size();
  tab("Java").click();
  EXPECT_EQ(scrolls("java-log-scroll", before), 0u);
  host_.find(".log-pause-btn").click();
  EXPECT_EQ(scrolls("java-log-scroll", before), 2u);  // the click and the effect
  EXPECT_EQ(area("java-log-scroll").find_all(".log-line").size(), 14u);
  EXPECT_FALSE(tab("Java").find(".log-paused-badge"));

  // At the writer's cap new lines do not raise the count; emptied, it is 0.
  host_.find(".log-pause-btn").click();
  // The tab is paused at 14 lines, and an append with a limit of 14 drops the oldest one. The
  // length does not change, so the difference is 0 and no count appears.
  java_.update([](LineList& l) { l.append("x", 14); });
  host_.settle();
  EXPECT_FALSE(host_.find(".log-new-count"));
  EXPECT_THAT(host_.errors(), IsEmpty());
}

TEST_F(LogPanelTest, OneCappedConsoleAppendCreatesOneRowAndRemovesOne) {
  for (size_t i = 0; i < utils::kConsoleCap; ++i) push_("line " + std::to_string(i), LogLevel::Info);
  mount();
  ASSERT_EQ(area("log-scroll").find_all(".log-line").size(), utils::kConsoleCap);
  // The patches from mounting are left out of the counts by starting here.
  const size_t mark = host_.patches().size();
  push_("newest", LogLevel::Warn);
  host_.settle();
  auto lines = area("log-scroll").find_all(".log-line");
  ASSERT_EQ(lines.size(), utils::kConsoleCap);
  EXPECT_EQ(lines.front().text(), log_.peek().front().time + "line 1");
  EXPECT_EQ(lines.back().find(".log-msg.warn").text(), "newest");
  EXPECT_EQ(host_.count_ops("rm", mark), 1u);
  EXPECT_EQ(host_.count_ops("el", mark), 3u);  // the row and its two spans
  EXPECT_THAT(host_.errors(), IsEmpty());
}

TEST_F(LogPanelTest, FiltersAreCaseInsensitiveAndSearchOnlyTheMessageOfConsoleLines) {
  push_("WARNING: disk", LogLevel::Warn);
  push_("all good", LogLevel::Info);
  sb_.set(list_of({"12:00:00 emulator up"}));
  push_(kFuncNoise, LogLevel::Warn);
  mount();
  auto input = host_.find(".log-filter-input");
  input.input("warn");
  EXPECT_EQ(area("log-scroll").find_all(".log-line").size(), 1u);
  // The start of the line's own time stamp would match if the time were searched.
  input.input(log_.peek()[0].time.substr(0, 5));
  EXPECT_EQ(area("log-scroll").find_all(".log-line").size(), 0u) << "the time column is not searched";
  EXPECT_TRUE(host_.find(".log-filter-clear"));
  host_.find(".log-filter-clear").click();
  // Two rows, not three: the noise line belongs to the Service Bus tab with or without a filter.
  EXPECT_EQ(area("log-scroll").find_all(".log-line").size(), 2u);

  tab("Service Bus (2)").click();
  EXPECT_EQ(host_.find(".log-filter-input").value(), "");
  // Here the time does count, because an emulator line is a single string that is searched whole.
  // It is split into two columns only for display, which removes the blank between them.
  host_.find(".log-filter-input").input("12:00");
  EXPECT_EQ(rows("sb-log-scroll"), (std::vector<std::string>{"12:00:00emulator up"}));
  // No emulator line matches, so the hint takes their place, while the noise line below the
  // divider does match "send" in another case. The two parts of the tab are filtered separately.
  host_.find(".log-filter-input").input("SEND");
  EXPECT_EQ(rows("sb-log-scroll")[0], "SB Emulator not running — start it from the toolbar.");
  EXPECT_EQ(rows("sb-log-scroll")[1], "── func Service Bus noise ──");
  tab("Azurite").click();
  host_.find(".log-filter-input").input("x");
  EXPECT_EQ(rows("az-log-scroll"), (std::vector<std::string>{"Waiting for Azurite debug.log…"}));
  tab("Console").click();
  // Each tab has its own filter, so what was typed in the other two does not show up here.
  EXPECT_EQ(host_.find(".log-filter-input").value(), "");
  EXPECT_THAT(host_.errors(), IsEmpty());
}

// The number on the tab counts the raw lines, noise included, hence 3, though a single emulator
// line is left to show. That line is split like one with a time stamp, so its first word moves to
// the column in front and the blank is lost from the text.
TEST_F(LogPanelTest, EmulatorNoiseIsCountedInsteadOfShown) {
  sb_.set(list_of({"Trc Id=\"40104\" x", "Performance Counters are not supported", "Emulator Service is Up"}));
  mount();
  tab("Service Bus (3)").click();
  EXPECT_EQ(rows("sb-log-scroll"),
            (std::vector<std::string>{
                "EmulatorService is Up",
                "2 internal Windows Fabric / SQL Edge lines hidden (expected on Linux — do not affect AMQP)"}));
}

TEST_F(LogPanelTest, ClearEmptiesTheActiveTabResumesItAndKeepsItsFilter) {
  push_("console line", LogLevel::Info);
  push_(kFuncNoise, LogLevel::Warn);
  push_("onNewMessagesFromQueueSession other", LogLevel::Warn);
  sb_.set(list_of({"emulator"}));
  java_.set(list_of({"j"}));
  mount();
  tab("Java (1)").click();
  host_.find(".log-pause-btn").click();
  host_.find(".log-filter-input").input("j");
  host_.find("button", "Clear").click();
  EXPECT_TRUE(java_.peek().empty());
  EXPECT_FALSE(tab("Java").find(".log-paused-badge"));
  EXPECT_EQ(host_.find(".log-filter-input").value(), "j");

  // Service Bus: the emulator lines go and, of the console, only the func
  // noise lines the tab shows.
  tab("Service Bus (3)").click();
  host_.find(".log-filter-input").input("servicebus");
  host_.find("button", "Clear").click();
  EXPECT_TRUE(sb_.peek().empty());
  EXPECT_EQ(clears_, 0);
  ASSERT_EQ(log_.peek().size(), 2u);
  EXPECT_EQ(log_.peek()[1].msg, "onNewMessagesFromQueueSession other");

  tab("Console").click();
  host_.find("button", "Clear").click();
  // In the Console tab the same button goes through the callback.
  EXPECT_EQ(clears_, 1);
  EXPECT_TRUE(area("log-scroll").find_all(".log-line").empty());
  EXPECT_THAT(host_.errors(), IsEmpty());
}

// Each area follows its own list, not the rows it shows. The noise line is displayed under Service
// Bus but was written to the console's list, so it is the console that scrolls.
TEST_F(LogPanelTest, EachTabScrollsOnlyForItsOwnListWhileLive) {
  mount();
  // Mounting scrolls too, so the scripts are counted from here.
  size_t mark = host_.scripts().size();
  push_(kFuncNoise, LogLevel::Warn);
  host_.settle();
  EXPECT_EQ(scrolls("sb-log-scroll", mark), 0u) << "func noise does not scroll Service Bus";
  EXPECT_EQ(scrolls("log-scroll", mark), 1u);
  mark = host_.scripts().size();
  sb_.update([](LineList& l) { l.append("emu", 2000); });
  sql_.update([](LineList& l) { l.append("12:00:00 ✓ ok", 1000); });
  host_.settle();
  EXPECT_EQ(scrolls("sb-log-scroll", mark), 1u);
  EXPECT_EQ(scrolls("sql-log-scroll", mark), 1u);
  EXPECT_EQ(scrolls("log-scroll", mark), 0u);
  EXPECT_EQ(area("sql-log-scroll").find(".log-msg.ok").text(), "✓ ok");
}

TEST_F(LogPanelTest, TheTailFillsTheAzuriteTabWithItsSummary) {
  std::ifstream in(std::filesystem::path(VEK_SOURCE_DIR) / "tests/components/log_panel/testdata/azurite_debug.log");
  // The log is copied before mounting so that the panel's first poll already finds it. The
  // temporary stream is closed at the end of the statement, which puts the whole file on disk.
  std::ofstream(dir_.path() / "debug.log") << in.rdbuf();
  mount();
  tab("Azurite").click();
  host_.wait_blocking();
  host_.settle();
  auto summary = area("az-log-scroll").find(".az-poll-summary");
  ASSERT_TRUE(summary);
  EXPECT_EQ(texts(summary.find_all(".az-poll-queue")), (std::vector<std::string>{"orders"}));
  EXPECT_THAT(summary.find(".az-poll-hidden").text(), ::testing::MatchesRegex("\\([0-9]+ noise lines hidden\\)"));
  EXPECT_TRUE(area("az-log-scroll").find(".log-msg.error"));
  EXPECT_EQ(area("az-log-scroll").find(".log-time").text(), "19:17:06");

  std::filesystem::remove(dir_.path() / "debug.log");
  // Moving the host's clock on makes the next poll due. It runs on the pool, so it must be waited
  // for before the result can be drawn.
  host_.advance(std::chrono::milliseconds(500));
  host_.wait_blocking();
  host_.settle();
  EXPECT_TRUE(azurite_.peek().empty());
  EXPECT_EQ(rows("az-log-scroll"), (std::vector<std::string>{"Waiting for Azurite debug.log…"}));
}

// Scripted scans.
mock::ScanResult<mock::ScanOutput> sixty_warnings(const std::filesystem::path&) {
  mock::ScanOutput out;
  out.contract_file = "/w/.vek-cache/mock-contract.json";
  out.contract.endpoints.resize(2);
  out.contract.app_settings["A"] = {};
  // Sixty is more than the 50 warnings the panel lists. The first four differ in level and in
  // having a workflow, an action, both or neither, so that each form of the label occurs; the rest
  // carry a message alone.
  for (int i = 0; i < 60; ++i) {
    mock::Warning w;
    w.level = i == 0 ? mock::WarningLevel::Warn : mock::WarningLevel::Error;
    if (i == 1) w.workflow = "w";
    if (i == 2) w.action = "a";
    if (i == 3) {
      w.workflow = "w";
      w.action = "a";
    }
    w.message = "m" + std::to_string(i);
    out.contract.warnings.push_back(w);
  }
  return out;
}
// Held until the test releases it, so the scan's in-flight state is seen
// before the pool can finish it.
std::shared_future<void> scan_release;
// The wait is bounded, so a test that stops before the release does not block the pool for good.
// scan_release must be set before a scan starts, since an empty future has nothing to wait on.
mock::ScanResult<mock::ScanOutput> held_sixty_warnings(const std::filesystem::path& p) {
  scan_release.wait_for(test_env::kPatience);
  return sixty_warnings(p);
}
mock::ScanResult<mock::ScanOutput> failing(const std::filesystem::path&) { return mock::ScanError::no_workflows(); }
// Fails by exception where the function above returns an error; the panel has to report both.
mock::ScanResult<mock::ScanOutput> throwing(const std::filesystem::path&) { throw std::runtime_error("boom"); }

// A folder of blanks counts as no folder. The scripted scan would have written many more lines had
// it been started, and the button would have been disabled.
TEST_F(LogPanelTest, MockScanWithABlankFolderWritesOneWarningAndStartsNothing) {
  mount("  ", sixty_warnings);
  tab("Mock").click();
  auto scan = host_.find("button", "▶ Scan workspace");
  scan.click();
  auto lines = area("mock-log-scroll").find_all(".log-msg");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0].text(), ::testing::EndsWith("⚠ No workspace selected — pick one in the Workspaces tab first."));
  EXPECT_TRUE(lines[0].has_class("warn"));
  EXPECT_FALSE(scan.disabled());
}

TEST_F(LogPanelTest, MockScanWritesTheSummaryTheFirst50WarningsAndTheStatus) {
  // The future has to be in place before the click below starts the scan.
  std::promise<void> release;
  scan_release = release.get_future().share();
  mount(dir_.path().string(), held_sixty_warnings);
  tab("Mock").click();
  EXPECT_THAT(area("mock-log-scroll").text(), ::testing::HasSubstr("Results cached under .vek-cache/."));
  host_.find("button", "▶ Scan workspace").click();
  // This holds reliably because the scan is still waiting for the release. After it, the pool is
  // waited for first and the result is drawn second.
  EXPECT_TRUE(host_.find("button", "▶ Scan workspace").disabled());
  release.set_value();
  host_.wait_blocking();
  host_.settle();
  EXPECT_FALSE(host_.find("button", "▶ Scan workspace").disabled());
  std::vector<std::string> got;
  for (auto& row : area("mock-log-scroll").find_all(".log-line")) got.push_back(row.text());
  // The button row, the scanning line, the summary and 50 warnings.
  ASSERT_EQ(got.size(), 1u + 1u + 1u + 50u);
  EXPECT_THAT(got[1], ::testing::HasSubstr("▶ Scanning " + dir_.path().string() + "…"));
  EXPECT_THAT(got[2], ::testing::EndsWith("✓ 2 endpoints, 1 settings, 60 warnings"));
  // A warning with neither workflow nor action leaves an empty label before the colon. An action
  // alone keeps its slash, as in "/a", and both together give "w/a".
  EXPECT_THAT(got[3], ::testing::EndsWith("[Warn] : m0"));
  EXPECT_THAT(got[4], ::testing::EndsWith("[Error] w: m1"));
  EXPECT_THAT(got[5], ::testing::EndsWith("[Error] /a: m2"));
  EXPECT_THAT(got[6], ::testing::EndsWith("[Error] w/a: m3"));
  const std::string status = "Scan: 2 endpoints, 1 settings, 60 warnings → /w/.vek-cache/mock-contract.json";
  EXPECT_THAT(got[0], ::testing::HasSubstr(status));
  EXPECT_EQ(tab("Console").text(), "Console");
  EXPECT_THAT(host_.errors(), IsEmpty());
}

// The count is static and outlives the test, so another test using this function in the same run
// would get failures from the start.
mock::ScanResult<mock::ScanOutput> succeeds_once(const std::filesystem::path& p) {
  static int calls = 0;
  if (calls++ == 0) return sixty_warnings(p);
  return failing(p);
}

// The status beside the button belongs to the last scan that succeeded; a failure adds a line to
// the log and leaves that status alone.
TEST_F(LogPanelTest, AFailedScanKeepsTheLastStatus) {
  mount(dir_.path().string(), succeeds_once);
  tab("Mock").click();
  for (int i = 0; i < 2; ++i) {
    host_.find("button", "▶ Scan workspace").click();
    host_.wait_blocking();
    host_.settle();
  }
  auto rows = area("mock-log-scroll").find_all(".log-line");
  EXPECT_EQ(rows[0].text(), "▶ Scan workspaceScan: 2 endpoints, 1 settings, 60 warnings → /w/.vek-cache/mock-contract.json");
  EXPECT_THAT(rows.back().text(), ::testing::EndsWith("✗ Scan failed: no workflow.json files found under the workspace"));
  EXPECT_EQ(tab("Mock").text(), "Mock");
  tab("Console").click();
  // The first scan wrote 52 lines: the start, the summary and 50 warnings. The second added its
  // start and its failure, which makes 54. The button row is not counted.
  EXPECT_EQ(tab("Mock (54)").text(), "Mock (54)");
}

TEST_F(LogPanelTest, MockScanFailuresEndInOneLine) {
  struct Case {
    log_panel_scan scan;
    std::string line_end;
  };
  const std::vector<Case> cases = {
      {failing, "✗ Scan failed: no workflow.json files found under the workspace"},
      {throwing, "✗ Scan task error: boom"},
  };
  for (const Case& c : cases) {
    // A fresh host for each case gives a panel without lines or status from the case before, while
    // the loop is shared with the fixture's host.
    ui::TestHost host(host_.loop());
    components::LogPanelProps props{log_, azurite_, sb_, java_, sql_, [] {}, dir_.path().string()};
    props.azurite_log = dir_.path() / "debug.log";
    props.scan = c.scan;
    host.mount(ui::component(components::LogPanel, props));
    host.find(".log-tab", "Mock").click();
    host.find("button", "▶ Scan workspace").click();
    host.wait_blocking();
    host.settle();
    auto rows = host.find("#mock-log-scroll").find_all(".log-line");
    // The button row, the scanning line and the failure. After either kind of failure the button
    // works again, and the status stays empty because no scan has succeeded yet.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_THAT(rows[2].text(), ::testing::EndsWith(c.line_end));
    EXPECT_TRUE(rows[2].find(".log-msg.error"));
    EXPECT_FALSE(host.find("button", "▶ Scan workspace").disabled());
    EXPECT_EQ(rows[0].find("span").text(), "");
  }
}

// No scan is passed to mount, so the panel uses its default. The one Http action gives one
// endpoint and API_URL gives one setting. The expected texts stop before the number of warnings,
// which this test leaves open.
TEST_F(LogPanelTest, MockScanRunsTheRealScanOnAOneWorkflowProject) {
  dir_.write("local.settings.json", R"({"IsEncrypted":false,"Values":{"API_URL":"https://api.example.com"}})");
  dir_.write("wf1/workflow.json", R"({"definition":{"actions":{"Call":{"type":"Http","inputs":{"method":"GET",
      "uri":"@{appsetting('API_URL')}/orders"}}},"triggers":{}},"kind":"Stateful"})");
  mount(dir_.path().string());
  tab("Mock").click();
  host_.find("button", "▶ Scan workspace").click();
  host_.wait_blocking();
  host_.settle();
  EXPECT_THAT(area("mock-log-scroll").text(), ::testing::HasSubstr("✓ 1 endpoints, 1 settings,"));
  EXPECT_THAT(area("mock-log-scroll").find("span").text(), ::testing::StartsWith("Scan: 1 endpoints, 1 settings,"));
}

}  // namespace
