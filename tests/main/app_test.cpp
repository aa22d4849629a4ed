#include "main/app.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "platform/web/fake_dialogs.h"
#include "services/azurite_health.h"
#include "screens/loading_checks.h"
#include "screens/main_effects.h"
#include "services/config.h"
#include "tests/support/fake_update_feed.h"
#include "tests/support/endpoints.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
namespace config = services::config;
using shell::AppWindowProps;

// Page scripts arrive wrapped with their data; look for the body inside.
bool contains(const std::string& script, const std::string& body) { return script.find(body) != std::string::npos; }

// Checks that pass at once and touch no files.
screens::loading::Jobs quiet_checks() {
  namespace fs = std::filesystem;
  screens::loading::Jobs jobs;
  jobs.project = [](const fs::path&) { return true; };
  jobs.localize = [](const fs::path&) { return services::localize::LocalizeReport{}; };
  jobs.preflight = [](const fs::path&) { return services::preflight::PreflightResult{}; };
  // Unlike its neighbours this job is a value that carries its probes as callables, which is what
  // lets a test below count how often they run.
  jobs.tools = services::system_check::ToolCheck{};
  jobs.setup = [](const fs::path&) { return services::setup_manager::SetupReading{}; };
  jobs.env = [](const services::env_mode::Values&) { return services::env_mode::EnvMode::Local; };
  return jobs;
}

// Waits for the loading checks and opens the project.
void open_project(ui::TestHost& host) {
  // A failed assertion here leaves only this helper, so the calling test goes on to its own
  // checks.
  ASSERT_TRUE(host.loop().run_until([&] { return host.find("#loading-open").exists(); }));
  host.find("#loading-open").click();
}

// Replaces process-wide hooks around each test and records every request to open a window. The
// vectors grow together, one entry per request, so one index describes the same request in all of
// them.
class AppWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("DISABLE_UPDATE_CHECK", "1", 1);
    screens::loading::set_jobs(quiet_checks());
    std::error_code ec;
    // Recent folders and links left by an earlier test would change what the welcome screen lists.
    // The error_code overload keeps a failed removal from throwing.
    fs::remove_all(config::config_path().parent_path(), ec);
    // Reads the member at call time, so a test can flip dark_ between two windows.
    shell::set_dark_preference([this] { return dark_; });
    shell::set_window_opener([this](shell::OpenRequest request) {
      opened_.push_back(request.folder);
      projects_.push_back(request.project);
      // The configuration is read back inside the opener, so the entry holds what was already
      // saved when the request arrived. Reading it after the click could not prove that the save
      // came first.
      saved_at_open_.push_back(config::load().recent_dirs);
      // Kept rather than called: until a test runs it, the program regards the requested window as
      // still on its way.
      shown_.push_back(std::move(request.shown));
    });
  }
  void TearDown() override {
    shell::set_window_opener({});
    screens::loading::set_jobs({});
    screens::set_main_jobs({});
  }

  // Whether a script sent after the first MARK ones holds SOURCE (a render
  // may send its own scripts after it).
  bool script_since(ui::TestHost& host, size_t mark, const std::string& source) {
    // Starting at the mark leaves out scripts sent earlier, which may hold the same text. A mark
    // equal to the current count finds nothing until another script is sent.
    for (size_t i = mark; i < host.scripts().size(); ++i) {
      if (contains(host.scripts()[i].source, source)) return true;
    }
    return false;
  }

  bool dark_ = true;
  std::vector<std::string> opened_;
  std::vector<std::string> projects_;  // per request: the project it names
  std::vector<std::vector<std::string>> saved_at_open_;
  std::vector<std::function<void()>> shown_;  // per request: its window shows
};

TEST_F(AppWindowTest, FirstWindowShowsWelcomeAndAProjectWindowShowsLoading) {
  ui::TestHost first;
  first.mount(shell::App());
  EXPECT_TRUE(first.find("#welcome"));
  EXPECT_EQ(first.stylesheet(), std::string(shell::stylesheet()));

  ui::TestHost second(first.loop());  // windows share the program's loop
  second.mount(ui::component(shell::AppWindow, AppWindowProps{"/work/proj", {}, test_env::endpoints()}));
  EXPECT_TRUE(second.find("#loading-screen"));
  EXPECT_EQ(second.find(".loading-folder").text(), "/work/proj");
}

TEST_F(AppWindowTest, LoadingThenMainThenBackResetsTheTitle) {
  ui::TestHost host;
  host.mount(ui::component(shell::AppWindow, AppWindowProps{"/work/order-flow", {}, test_env::endpoints()}));
  open_project(host);
  EXPECT_TRUE(host.find("#toolbar"));
  // The title takes the last component of the folder, so /work/order-flow gives order-flow; going
  // back drops that suffix.
  EXPECT_EQ(host.title(), "VEK Workbench 0.5.24 — order-flow");
  host.find(".btn-back").click();
  EXPECT_EQ(host.title(), "VEK Workbench 0.5.24");
  EXPECT_TRUE(host.find("#welcome"));
  EXPECT_FALSE(host.find("#toolbar"));
}

TEST_F(AppWindowTest, OpeningARecentProjectSavesBeforeEachWindowOpens) {
  config::AppConfig stored;
  stored.recent_dirs = {"/a", "/b"};
  config::save(stored);
  ui::TestHost host;
  host.mount(shell::App());
  ASSERT_EQ(host.find_all(".recent-item").size(), 2u);
  host.find(".recent-item", "/b").click();
  ASSERT_TRUE(host.loop().run_until([&] { return opened_.size() == 1; }));
  // The stored order was /a, /b; pressing /b moves it to the front without adding a second entry,
  // and that order is on disk before the opener runs.
  EXPECT_EQ(saved_at_open_[0], (std::vector<std::string>{"/b", "/a"}));
  EXPECT_EQ(host.find_all(".recent-item").front().find(".recent-path").text(), "/b");
  EXPECT_TRUE(host.find("#welcome"));  // the welcome window stays as it was

  // Until that window shows, a press (the row now under the pointer) opens nothing.
  host.find(".recent-item", "/a").click();
  // A press that counted would have moved /a to the front, so the unchanged list shows that the
  // ignored press saved nothing either.
  EXPECT_EQ(config::load().recent_dirs, (std::vector<std::string>{"/b", "/a"}));
  // Reports the first window as shown, after which the same press on /a is accepted.
  shown_[0]();
  host.find(".recent-item", "/a").click();
  ASSERT_TRUE(host.loop().run_until([&] { return opened_.size() == 2; }));
  EXPECT_EQ(opened_, (std::vector<std::string>{"/b", "/a"}));
  EXPECT_EQ(saved_at_open_[1], (std::vector<std::string>{"/a", "/b"}));
}

// Browse… reaches the window that holds a project as a recent row does: by
// the project's canonical path, whatever path text the dialog gave, and once
// per press until that window shows.
TEST_F(AppWindowTest, BrowsingNamesTheProjectByItsCanonicalPathAndOpensOnce) {
  test_env::TempDir temp;
  fs::create_directories(temp.path() / "shop");
  fs::create_directory_symlink(temp.path() / "shop", temp.path() / "shop-link");
  // Resolves the temporary folder's own path as well, which may itself run through a symlink on
  // some systems.
  const std::string project = fs::canonical(temp.path() / "shop").string();
  // Differs from the canonical path twice, by the symlink and by the trailing slash, so comparing
  // plain text would not match the two.
  const std::string linked = (temp.path() / "shop-link").string() + "/";
  // The link is keyed by the exact text the dialog will return, which makes this the linked case.
  config::update([&](config::AppConfig& c) { c.workspace_links[linked] = config::WorkspaceLink{}; });
  web::FakeDialogs dialogs;
  ui::TestHost host;
  host.mount(shell::App());

  // A linked folder opens straight from the dialog's answer.
  dialogs.answer_next(fs::path(linked));
  host.find(".btn-pick-folder").click();
  ASSERT_TRUE(host.loop().run_until([&] { return opened_.size() == 1; }));
  // The request carries two paths: the folder as the dialog gave it, and the canonical project
  // path that identifies it.
  EXPECT_EQ(opened_[0], linked);
  EXPECT_EQ(projects_[0], project);

  // Any other folder through "▶ Open locally"; a press before the window
  // shows opens nothing.
  const std::string dotted = (temp.path() / "." / "shop").string();
  dialogs.answer_next(fs::path(dotted));
  host.find(".btn-pick-folder").click();
  ASSERT_TRUE(host.loop().run_until([&] { return host.find(".btn-run", "▶ Open locally").exists(); }));
  host.find(".btn-run", "▶ Open locally").click();
  // Nothing is expected to happen, so there is no condition to wait for; draining the loop gives a
  // wrongly accepted press its chance to show up in the count.
  host.loop().run_until_idle();
  EXPECT_EQ(opened_.size(), 1u);
  shown_[0]();
  host.find(".btn-run", "▶ Open locally").click();
  ASSERT_TRUE(host.loop().run_until([&] { return opened_.size() == 2; }));
  EXPECT_EQ(opened_[1], dotted);
  EXPECT_EQ(projects_[1], project);
}

// The main screen shows the tools as the loading screen found them, and does
// not probe them again.
TEST_F(AppWindowTest, OpeningAProjectProbesTheToolsOnce) {
  // Both job sets hold copies of the probe, so the counter is shared between them; it is atomic
  // because a probe may run off the test's thread.
  auto probes = std::make_shared<std::atomic<int>>(0);
  auto counted = [probes](bool available) {
    services::system_check::ToolCheck check;
    check.probes.push_back([probes, available] {
      ++*probes;
      services::system_check::ToolStatus func;
      func.name = "func";
      func.available = available;
      return func;
    });
    return check;
  };
  screens::loading::Jobs checks = quiet_checks();
  // The two screens get opposite answers on purpose. The banner naming func can come only from the
  // loading screen's unavailable result, as the main screen's own probe would report the tool
  // available.
  checks.tools = counted(false);
  screens::loading::set_jobs(checks);
  screens::MainJobs main;
  main.tools = counted(true);
  screens::set_main_jobs(main);
  ui::TestHost host;
  host.mount(ui::component(shell::AppWindow, AppWindowProps{"/work/order-flow", {}}));
  open_project(host);
  // Lets background work finish first, so a second probe would be counted.
  host.wait_blocking();
  EXPECT_EQ(probes->load(), 1);
  EXPECT_TRUE(host.find("#tool-banner strong", "func"));
}

TEST_F(AppWindowTest, OpeningKeepsLinksAnotherWindowSavedMeanwhile) {
  config::update([](config::AppConfig& c) { c.recent_dirs = {"/x"}; });
  ui::TestHost host;
  host.mount(shell::App());  // this window's copy has no links
  // Saved after the window was mounted. If the press below wrote back the window's older copy
  // whole, this link would be lost.
  config::update([](config::AppConfig& c) {
    config::WorkspaceLink link;
    link.subscription_id = "s";
    link.resource_group = "r";
    c.workspace_links["/other"] = link;
  });
  host.find(".recent-item", "/x").click();
  EXPECT_EQ(config::load().workspace_links.count("/other"), 1u);
}

TEST_F(AppWindowTest, ThemeFollowsTheDesktopAndTheToggle) {
  ui::TestHost host;
  host.mount(ui::component(shell::AppWindow, AppWindowProps{"/p", {}, test_env::endpoints()}));
  bool empty_class = false;
  int plain_count = 0;
  for (const auto& s : host.scripts()) {
    empty_class |= contains(s.source, "document.body.className = '';");
    // Adds one for each script that holds the text, so the check below also fails if the script is
    // sent twice.
    plain_count += contains(s.source, shell::kPlainInputsScript);
  }
  EXPECT_TRUE(empty_class);
  EXPECT_EQ(plain_count, 1);
  open_project(host);
  // Taken after the project is open, so only scripts caused by the toggle can satisfy the check.
  const size_t mark = host.scripts().size();
  host.find(".btn-theme").click();
  EXPECT_TRUE(script_since(host, mark, "document.body.className = 'light';"));

  dark_ = false;  // a later window starts from the desktop preference again
  ui::TestHost light(host.loop());
  light.mount(shell::App());
  bool light_class = false;
  for (const auto& s : light.scripts()) light_class |= contains(s.source, "document.body.className = 'light';");
  EXPECT_TRUE(light_class);
}

TEST_F(AppWindowTest, FirstMainScreenTakesTheStartupNotes) {
  services::azurite_health::record_startup_note("note one");
  services::azurite_health::record_startup_note("note two");
  ui::TestHost host;
  host.mount(ui::component(shell::AppWindow, AppWindowProps{"/p", {}, test_env::endpoints()}));
  open_project(host);
  auto lines = host.find_all("#log-scroll .log-msg.warn");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text(), "note one");

  ui::TestHost later(host.loop());
  later.mount(ui::component(shell::AppWindow, AppWindowProps{"/q", {}, test_env::endpoints()}));
  open_project(later);
  // Looks for log messages of every kind, not just warnings: the first main screen has used up the
  // notes, and the second starts with an empty log.
  EXPECT_TRUE(later.find_all("#log-scroll .log-msg").empty());
}

// The test environment turns the update check off; these tests turn it on.
struct UpdateCheckOn {
  UpdateCheckOn() { ::unsetenv("DISABLE_UPDATE_CHECK"); }
  // Runs on an early return from a failed assertion too, so later tests find the check switched
  // off again.
  ~UpdateCheckOn() { ::setenv("DISABLE_UPDATE_CHECK", "1", 1); }
};

TEST_F(AppWindowTest, UpdateBannerShowsOnlyANewerReleaseAndCanBeDismissed) {
  using namespace std::chrono_literals;
  UpdateCheckOn on;
  peers::FakeUpdateFeed feed;
  update_check::UpdateSettings settings;
  settings.host = feed.host();
  settings.verify_tls = false;  // the fake's certificate is self-signed
  // The running version is 0.5.24: 0.5.25 is offered, an equal version is not, and an error page
  // is treated as no offer.
  struct Case {
    http::ServerResponse response;
    bool shown;
  } cases[] = {
      {{200, {{"Content-Type", "application/json"}}, R"({"version": "0.5.25", "tag": "v0.5.25"})"}, true},
      {{200, {}, R"({"version": "0.5.24", "tag": "v0.5.24"})"}, false},
      {{404, {{"Content-Type", "text/html"}}, "<html><body>Not Found</body></html>"}, false},
  };
  for (const auto& c : cases) {
    feed.answer(c.response);
    ui::TestHost host;
    host.mount(ui::component(shell::AppWindow, AppWindowProps{std::nullopt, settings, test_env::endpoints()}));
    host.advance(2900ms);
    EXPECT_FALSE(host.find(".update-banner"));  // asks only after 3 s
    // Brings the total to 2900 + 100 = 3000 ms, the moment the request is due.
    host.advance(100ms);
    host.wait_blocking();
    ASSERT_EQ(static_cast<bool>(host.find(".update-banner")), c.shown) << c.response.body;
    if (!c.shown) continue;
    EXPECT_NE(host.find(".update-banner-text").text().find("0.5.25"), std::string::npos);
    auto link = host.find(".update-banner-link");
    EXPECT_EQ(link.attr("href"), "https://" + feed.host() + "/en/apps");
    EXPECT_EQ(link.attr("target"), "_blank");
    host.find(".update-banner-dismiss").click();
    EXPECT_FALSE(host.find(".update-banner"));
    EXPECT_TRUE(host.find("#welcome"));
  }

  // A reply slower than the bound offers nothing.
  feed.answer(cases[0].response);
  feed.hold();
  settings.timeout = 200ms;  // stands in for the 5 s bound
  {
    // The inner scope destroys this host before the held reply is released.
    ui::TestHost host;
    host.mount(ui::component(shell::AppWindow, AppWindowProps{std::nullopt, settings, test_env::endpoints()}));
    host.advance(3s);
    host.wait_blocking();
    EXPECT_FALSE(host.find(".update-banner"));
  }
  feed.release();

  // Switched off: no request at all.
  const int asked = feed.requests();
  ::setenv("DISABLE_UPDATE_CHECK", "1", 1);
  ui::TestHost host;
  host.mount(ui::component(shell::AppWindow, AppWindowProps{std::nullopt, settings, test_env::endpoints()}));
  host.advance(3s);
  host.wait_blocking();
  EXPECT_FALSE(host.find(".update-banner"));
  // Compared with the earlier count rather than zero, because the cases above have already made
  // requests.
  EXPECT_EQ(feed.requests(), asked);
}

}  // namespace
