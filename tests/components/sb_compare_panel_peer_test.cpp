// The Service Bus compare panel and the Event Grid panel against the real
// Azure command line, signed out: an empty configuration folder holds no
// account.
#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "components/event_grid_panel.h"
#include "components/sb_compare_panel.h"
#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "services/config.h"
#include "tests/support/test_env.h"

namespace components {
namespace {

namespace config = services::config;

class SignedOutPanels : public ::testing::Test {
 protected:
  void SetUp() override {
    // The real az takes seconds to start, more on a busy machine.
    setenv("AZURE_CONFIG_DIR", az_config_.path().c_str(), 1);
    setenv("AZURE_CORE_COLLECT_TELEMETRY", "0", 1);
    config::save(config::AppConfig{});
    config::update([&](config::AppConfig& cfg) {
      auto& link = cfg.workspace_links[project_.path().string()];
      link.subscription_id = "00000000-0000-0000-0000-000000000000";
      link.resource_group = "rg-dev";
      link.sb_namespace = "bus-dev";
    });
  }
  void TearDown() override { unsetenv("AZURE_CONFIG_DIR"); }

  test_env::TempDir az_config_;
  test_env::TempDir project_;
  ui::TestHost host_;
};

TEST_F(SignedOutPanels, TheQueueListingOfASideIsNotLoggedIn) {
  host_.mount(ui::component(SbComparePanel, SbComparePanelProps{project_.path().string()}));
  host_.wait_blocking();
  host_.find_all(".eg-compare-bar select")[0].change("0");
  host_.wait_blocking();
  EXPECT_EQ(host_.find(".az-error").text(), "Left: NotLoggedIn");
  EXPECT_EQ(host_.find_all(".env-compare-table th").size(), 0u);
}

TEST_F(SignedOutPanels, TheEventGridPanelShowsAnErrorLineInsteadOfAnEmptyInventory) {
  host_.mount(ui::component(EventGridPanel, EventGridPanelProps{project_.path().string()}));
  host_.wait_blocking();
  auto error = host_.find(".settings-status.error");
  ASSERT_TRUE(error);
  EXPECT_FALSE(error.text().empty());
  EXPECT_FALSE(host_.find(".eg-section-label"));
  EXPECT_FALSE(host_.find_text("No custom topics in this subscription"));
}

}  // namespace
}  // namespace components
