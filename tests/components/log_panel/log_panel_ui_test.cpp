// The log panel in a real window under Xvfb: live tabs follow their tail and
// paused ones stay where they are, the filter keeps focus and caret while
// lines stream in, and a screenshot of every tab in both themes.
//
// The child is this test binary re-run with VEK_WINDOW_CHILD set (as in
// tests/platform/web/window_ui_test.cpp): LogPanelChild.Run opens one window
// with the panel over cells filled with sample lines and a #feed button that
// streams more.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "components/log_panel/log_panel.h"
#include "platform/rt/time.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/script.h"
#include "platform/ui/spawn.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/test_env.h"
#include "tests/support/window_child.h"
#include "utils/utils.h"

namespace {

using nlohmann::json;
using services::LineList;
using services::LogLevel;
using window_driver::until;
namespace mock = services::mock;

// Lines added by one press of the #feed button. The tests wait for the counter in #fed to grow by
// exactly this amount.
constexpr int kFeedLines = 120;

// Stands in for the real workspace scan, so the path is ignored and nothing is read from disk. It
// gives one warning of each level used here, with workflow and action present, action absent, and
// workflow absent. The three default endpoints matter: the screenshot test waits for the text "3
// endpoints".
mock::ScanResult<mock::ScanOutput> sample_scan(const std::filesystem::path&) {
  mock::ScanOutput out;
  out.contract_file = "/home/dev/orders-app/.vek-cache/mock-contract.json";
  out.contract.endpoints.resize(3);
  out.contract.app_settings["API_URL"] = {};
  out.contract.warnings.push_back({mock::WarningLevel::Warn, "orders", "Call_API", "address written into the workflow"});
  out.contract.warnings.push_back({mock::WarningLevel::Info, "orders", std::nullopt, "2 calls share one endpoint"});
  out.contract.warnings.push_back({mock::WarningLevel::Error, std::nullopt, "Fetch", "uri is not a string"});
  return out;
}

// Each step adds a console line and a Java line before it raises the counter, so once #fed shows
// the final number every line has already been added. The sleep hands control back to the loop
// between lines; with 120 steps of 10 ms a feed lasts at least 1.2 s, which leaves room for typing
// and rendering in the middle of it.
rt::Task<void> feed(utils::Pusher push, ui::Signal<LineList> java, ui::Signal<int> fed) {
  for (int i = 0; i < kFeedLines; ++i) {
    push("stream line " + std::to_string(i), i % 10 == 0 ? LogLevel::Warn : LogLevel::Info);
    java.update([&](LineList& l) { l.append("[INFO] stream " + std::to_string(i), services::kServiceLinesCap); });
    fed.update([](int& n) { ++n; });
    co_await rt::sleep(std::chrono::milliseconds(10));
  }
}

struct LogPanelHarnessProps {
  std::filesystem::path azurite_log;
  bool operator==(const LogPanelHarnessProps&) const = default;
};

// Owns the signals that the panel displays and fills them with varied sample lines, so each tab
// has content without any service running. The console is filled through a Pusher; the other tabs
// get their lines directly from the signal initialisers, except Azurite, whose log file comes in
// through the props.
ui::Element LogPanelHarness(const LogPanelHarnessProps& props) {
  auto log = ui::use_signal(std::vector<services::LogLine>{});
  auto azurite = ui::use_signal(LineList{});
  auto sb = ui::use_signal([] {
    LineList l;
    for (const char* s : {"Emulator Service is Launching…", "Trc Id=\"40104\" ShouldUseWindowsFabricResolver",
                          "Performance Counters are not supported", "Warning: queue 'orders' has no subscriptions",
                          "Emulator Service is Successfully Up! ; Use connection string: Endpoint=sb://localhost"}) {
      l.append(s, services::kServiceLinesCap);
    }
    return l;
  });
  auto java = ui::use_signal([] {
    LineList l;
    for (const char* s : {"[INFO] Scanning for projects...", "[WARNING] Using platform encoding UTF-8",
                          "[INFO] BUILD SUCCESS", "[ERROR] Failed to execute goal on project functions",
                          "SEVERE: Host crashed", "✅ Java Functions started on port 7072"}) {
      l.append(s, services::kServiceLinesCap);
    }
    return l;
  });
  auto sql = ui::use_signal([] {
    LineList l;
    for (const char* s : {"10:20:01 ▶ EXEC dbo.GetOrders", "10:20:01 ✓ 12 rows in 18 ms",
                          "10:20:05 ↷ skipped: no connection change", "10:20:09 ✗ Invalid object name 'dbo.Missing'",
                          "10:20:12 WARN deadlock retry"}) {
      l.append(s, services::kSqlLinesCap);
    }
    return l;
  });
  auto fed = ui::use_signal(0);
  auto push = ui::use_signal([log] { return utils::make_push(log); }).peek();
  // Six hand-written lines plus 300 generated ones make 306 console lines. That is enough to
  // overflow the panel, and SetUp relies on it when it waits for at least 300 rows. None of them
  // contains the word "stream", which the filter test needs.
  ui::use_effect([push] {
    push("VEK Workbench ready", LogLevel::Info);
    push("Azurite started on 10000–10002", LogLevel::Ok);
    push("ServiceProviderActionJob serviceBus: receive loop restarted", LogLevel::Warn);
    push("func host is slow to answer /admin/host/status", LogLevel::Warn);
    push("    at com.example.Orders.run(Orders.java:42)", LogLevel::Error);
    push("Run of orders failed: ActionFailed at Call_API", LogLevel::Error);
    for (int i = 0; i < 300; ++i) push("Executed 'Functions.orders' (Succeeded, Id=" + std::to_string(i) + ")", LogLevel::Info);
  });
  auto on_clear = ui::use_callback([log] { log.set({}); });
  components::LogPanelProps panel{log, azurite, sb, java, sql, on_clear, "/home/dev/orders-app"};
  panel.azurite_log = props.azurite_log;
  panel.scan = sample_scan;
  // The column is aligned to its end, so the panel sits at the bottom of the window with the feed
  // button and counter above it.
  return ui::div().attr("style", "height:100vh;display:flex;flex-direction:column;justify-content:flex-end")(
      ui::div()(ui::button().id("feed").on_click([push, java, fed] { ui::spawn(feed(push, java, fed)); })("feed"),
                ui::span().id("fed")(std::to_string(fed.get()))),
      ui::component(components::LogPanel, panel));
}

TEST(LogPanelChild, Run) {
  if (!window_child::is_child()) GTEST_SKIP() << "runs only as the child of the log panel window tests";
  // The variable must be set, since a path cannot be built from a null pointer. The fixture passes
  // it in the child's environment.
  window_child::run("Log panel", 1200, 640,
                    [] { return ui::component(LogPanelHarness, LogPanelHarnessProps{std::getenv("VEK_CHILD_AZURITE_LOG")}); });
}

class LogPanelWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream in(std::filesystem::path(VEK_SOURCE_DIR) / "tests/components/log_panel/testdata/azurite_debug.log");
    // The child reads a copy in the temporary directory, not the checked-in sample. The output
    // stream is a temporary, so it is flushed and closed at the end of this statement, before the
    // child starts.
    std::ofstream(temp_.path() / "debug.log") << in.rdbuf();
    child_ = window_child::open(temp_.path(), {.env = {{"VEK_CHILD_AZURITE_LOG", (temp_.path() / "debug.log").string()}},
                                               .test_name = "LogPanelChild.Run"});
    if (!child_) return;
    control_ = &child_->control();
    window_ = child_->window();
    // Tests begin only when the sample console lines are on the page; the harness pushes 306, so
    // 300 is reached without depending on the exact count.
    eval(until("document.querySelectorAll('#log-scroll .log-line').length >= 300"));
  }

  json eval(const std::string& script) { return control_->eval(window_, script); }
  // Clicks the first match whose text starts with the given text, or simply the first match when
  // the text is empty. Both arguments go through json dump, which quotes and escapes them as
  // script string literals. If nothing matches, el is undefined and the script throws instead of
  // passing quietly.
  void click(const std::string& selector, const std::string& text = "") {
    eval("const all = [...document.querySelectorAll(" + json(selector).dump() + ")];"
         "const t = " + json(text).dump() + ";"
         "const el = all.find((e) => !t || e.textContent.startsWith(t)); el.click();");
  }
  // Whether the area scrolls and is at its bottom; the numbers on failure.
  ::testing::AssertionResult at_bottom(const std::string& id) {
    // An area that does not overflow fails too, because it would be at its bottom whatever the
    // panel did. Two pixels of slack absorb fractional scroll positions: with height 6000 and
    // client 260, a scrollTop of 5738 is enough.
    json m = eval("const e = document.getElementById('" + id +
                  "'); return [e.scrollTop, e.clientHeight, e.scrollHeight];");
    const double top = m[0], client = m[1], height = m[2];
    if (height > client && top + client >= height - 2) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << id << " scrollTop " << top << " clientHeight " << client
                                         << " scrollHeight " << height;
  }
  // The argument is the counter's value before the click, so a first feed passes 0 and waits for
  // "120".
  void feed_and_wait(int before) {
    click("#feed");
    eval(until("document.getElementById('fed').textContent === '" + std::to_string(before + kFeedLines) + "'"));
  }

  // Members are destroyed in reverse order, so the child goes before the directory that holds its
  // log file. The control pointer is borrowed from the child and is valid only while the child
  // lives.
  test_env::TempDir temp_;
  std::unique_ptr<window_child::Child> child_;
  window_driver::Control* control_ = nullptr;
  std::uint64_t window_ = 0;
};

TEST_F(LogPanelWindow, LiveTabsFollowTheirTailAndPausedOnesStayPut) {
  // A fixed, small height makes sure the console overflows; the wait then lets the panel catch up
  // with its tail after the resize.
  eval("document.getElementById('log-panel').style.height = '300px';");
  eval(until("(() => { const e = document.getElementById('log-scroll');"
             " return e.scrollTop + e.clientHeight >= e.scrollHeight - 2; })()"));
  EXPECT_TRUE(at_bottom("log-scroll"));

  // Console paused and scrolled to the top stays there while lines arrive.
  click(".log-pause-btn");
  // Pausing comes before this scroll, so the position tested is that of a paused tab.
  eval("document.getElementById('log-scroll').scrollTop = 0;");
  feed_and_wait(0);
  EXPECT_EQ(eval("return document.getElementById('log-scroll').scrollTop;").get<double>(), 0.0);
  // Java, live but hidden, is at its bottom as soon as it is shown.
  click(".log-tab", "Java");
  EXPECT_TRUE(at_bottom("java-log-scroll"));
  // Resuming the console scrolls it to the live tail at once.
  click(".log-tab", "Console");
  click(".log-pause-btn");
  eval(until("(() => { const e = document.getElementById('log-scroll');"
             " return e.scrollTop + e.clientHeight >= e.scrollHeight - 2; })()"));
  EXPECT_TRUE(at_bottom("log-scroll"));
}

TEST_F(LogPanelWindow, TheFilterKeepsFocusAndCaretWhileLinesStream) {
  eval("document.querySelector('.log-filter-input').focus();");
  // The feed is started but not awaited, so the typing below happens while lines are arriving.
  click("#feed");
  control_->call({{"op", "type"}, {"window", window_}, {"text", "strem"}});
  eval(until("document.querySelector('.log-filter-input').value === 'strem'"));
  // Puts the caret between "stre" and "m". Typing "a" there gives "stream" with the caret at 5;
  // had a render moved the caret to the end, the value would be "strema".
  eval("document.querySelector('.log-filter-input').setSelectionRange(4, 4);");
  control_->call({{"op", "type"}, {"window", window_}, {"text", "a"}});
  eval(until("document.getElementById('fed').textContent === '" + std::to_string(kFeedLines) + "'"));
  json input = eval(
      "const i = document.querySelector('.log-filter-input');"
      "return {value: i.value, caret: i.selectionStart, focused: document.activeElement === i,"
      " rows: document.querySelectorAll('#log-scroll .log-line').length};");
  EXPECT_EQ(input["value"], "stream");
  EXPECT_EQ(input["caret"], 5);
  EXPECT_EQ(input["focused"], true);
  // Only the fed lines match the filter, so the 306 sample lines are hidden and 120 rows remain.
  EXPECT_EQ(input["rows"], kFeedLines);
}

TEST_F(LogPanelWindow, ScreenshotsOfEveryTabInBothThemes) {
  // VEK_SHOTS_DIR keeps the pictures for a look by eye.
  const char* keep = std::getenv("VEK_SHOTS_DIR");
  const std::filesystem::path dir = keep ? std::filesystem::path(keep) : temp_.path() / "shots";
  std::filesystem::create_directories(dir);
  eval("document.getElementById('log-panel').style.height = '420px';");
  // The Azurite summary is awaited before any tab is clicked, so its picture does not show a
  // half-loaded log.
  eval(until("document.querySelector('#az-log-scroll .az-poll-summary')"));
  click(".log-tab", "Mock");
  click("#mock-log-scroll button", "▶ Scan workspace");
  eval(until("document.querySelector('#mock-log-scroll').textContent.includes('3 endpoints')"));
  for (const char* theme : {"dark", "light"}) {
    // Light is a class on the body and dark is the absence of one, hence the empty name for dark.
    eval(std::string("document.body.className = '") + (std::string(theme) == "light" ? "light" : "") + "';");
    for (const char* t : {"Console", "Azurite", "Service Bus", "Java", "SQL Dev", "Mock"}) {
      click(".log-tab", t);
      // The click and the render are separate steps; without this wait a picture could still show
      // the previous tab.
      eval(until("document.querySelector('.log-tab.active').textContent.startsWith(" + json(t).dump() + ")"));
      std::string name = std::string(theme) + "-" + t + ".png";
      std::replace(name.begin(), name.end(), ' ', '_');
      json size = control_->call({{"op", "screenshot"}, {"window", window_}, {"path", (dir / name).string()}});
      EXPECT_GT(size["width"].get<int>(), 0);
      // A PNG file starts with one non-ASCII byte followed by the letters "PNG", so the check
      // skips the first byte.
      EXPECT_EQ(test_env::read_file(dir / name).substr(1, 3), "PNG");
    }
  }
}

}  // namespace
