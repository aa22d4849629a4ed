#include "main/app.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "services/azurite_health.h"
#include "services/config.h"

namespace {

namespace fs = std::filesystem;
namespace config = services::config;
using shell::AppWindowProps;

// Page scripts arrive wrapped with their data; look for the body inside.
bool contains(const std::string& script, const std::string& body) { return script.find(body) != std::string::npos; }

class AppWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    fs::remove_all(config::config_path().parent_path(), ec);
    shell::set_dark_preference([this] { return dark_; });
    shell::set_window_opener([this](const std::string& folder) {
      opened_.push_back(folder);
      saved_at_open_.push_back(config::load().recent_dirs);
    });
  }
  void TearDown() override { shell::set_window_opener({}); }

  bool last_script_is(ui::TestHost& host, const std::string& source) {
    return !host.scripts().empty() && contains(host.scripts().back().source, source);
  }

  bool dark_ = true;
  std::vector<std::string> opened_;
  std::vector<std::vector<std::string>> saved_at_open_;
};

TEST_F(AppWindowTest, FirstWindowShowsWelcomeAndAProjectWindowShowsLoading) {
  ui::TestHost first;
  first.mount(shell::App());
  EXPECT_TRUE(first.find(".welcome"));
  EXPECT_EQ(first.stylesheet(), std::string(shell::stylesheet()));

  ui::TestHost second;
  second.mount(ui::component(shell::AppWindow, AppWindowProps{"/work/proj", {}}));
  EXPECT_TRUE(second.find(".loading"));
  EXPECT_EQ(second.find(".loading-folder").text(), "/work/proj");
}

TEST_F(AppWindowTest, LoadingThenMainThenBackResetsTheTitle) {
  ui::TestHost host;
  host.mount(ui::component(shell::AppWindow, AppWindowProps{"/work/order-flow", {}}));
  host.find("#loading-open").click();
  EXPECT_TRUE(host.find(".main-screen"));
  EXPECT_EQ(host.title(), "VEK Workbench 0.5.24 — order-flow");
  host.find("#main-back").click();
  EXPECT_EQ(host.title(), "VEK Workbench 0.5.24");
  EXPECT_TRUE(host.find(".welcome"));
  EXPECT_FALSE(host.find(".main-screen"));
}

TEST_F(AppWindowTest, OpeningARecentProjectSavesBeforeEachWindowOpens) {
  config::AppConfig stored;
  stored.recent_dirs = {"/a", "/b"};
  config::save(stored);
  ui::TestHost host;
  host.mount(shell::App());
  ASSERT_EQ(host.find_all(".recent-item").size(), 2u);
  host.find(".recent-item", "/b").click();
  host.find(".recent-item", "/b").click();
  EXPECT_EQ(opened_, (std::vector<std::string>{"/b", "/b"}));
  EXPECT_EQ(saved_at_open_[0], (std::vector<std::string>{"/b", "/a"}));
  EXPECT_EQ(host.find_all(".recent-item").front().find(".recent-path").text(), "/b");
  EXPECT_TRUE(host.find(".welcome"));  // the welcome window stays as it was
}

TEST_F(AppWindowTest, OpeningKeepsLinksAnotherWindowSavedMeanwhile) {
  config::update([](config::AppConfig& c) { c.recent_dirs = {"/x"}; });
  ui::TestHost host;
  host.mount(shell::App());  // this window's copy has no links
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
  host.mount(ui::component(shell::AppWindow, AppWindowProps{"/p", {}}));
  bool empty_class = false;
  int plain_count = 0;
  for (const auto& s : host.scripts()) {
    empty_class |= contains(s.source, "document.body.className = '';");
    plain_count += contains(s.source, shell::kPlainInputsScript);
  }
  EXPECT_TRUE(empty_class);
  EXPECT_EQ(plain_count, 1);
  host.find("#loading-open").click();
  host.find("#theme-toggle").click();
  EXPECT_TRUE(last_script_is(host, "document.body.className = 'light';"));

  dark_ = false;  // a later window starts from the desktop preference again
  ui::TestHost light;
  light.mount(shell::App());
  bool light_class = false;
  for (const auto& s : light.scripts()) light_class |= contains(s.source, "document.body.className = 'light';");
  EXPECT_TRUE(light_class);
}

TEST_F(AppWindowTest, FirstMainScreenTakesTheStartupNotes) {
  services::azurite_health::record_startup_note("note one");
  services::azurite_health::record_startup_note("note two");
  ui::TestHost host;
  host.mount(ui::component(shell::AppWindow, AppWindowProps{"/p", {}}));
  host.find("#loading-open").click();
  auto lines = host.find_all(".log-msg.warn");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text(), "note one");

  ui::TestHost later;
  later.mount(ui::component(shell::AppWindow, AppWindowProps{"/q", {}}));
  later.find("#loading-open").click();
  EXPECT_TRUE(later.find_all(".log-msg").empty());
}

}  // namespace
