// The settings editor's Azure block against the real Azure command line,
// signed out: an empty configuration folder holds no account.
#include <cstdlib>

#include <gtest/gtest.h>

#include "components/settings_editor.h"
#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "tests/support/test_env.h"

namespace components::settings_editor {
namespace {

class SettingsEditorSignedOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("AZURE_CONFIG_DIR", az_config_.path().c_str(), 1);
    setenv("AZURE_CORE_COLLECT_TELEMETRY", "0", 1);
  }
  void TearDown() override { unsetenv("AZURE_CONFIG_DIR"); }

  test_env::TempDir az_config_;
  test_env::TempDir project_;
  ui::TestHost host_;
};

TEST_F(SettingsEditorSignedOutTest, BrowsingSubscriptionsAsksForAzLogin) {
  host_.mount(ui::component(SettingsEditor, SettingsEditorProps{project_.path().string()}));
  host_.wait_blocking();
  ui::TestNode browse;
  for (auto& b : host_.find_all(".settings-azure-cfg button")) {
    if (b.attr("title") == "List subscriptions") browse = b;
  }
  ASSERT_TRUE(browse);
  // The real az starts slowly on a busy machine.
  host_.loop().set_real_time_limit(std::chrono::minutes(4));
  browse.click();
  ASSERT_TRUE(host_.loop().run_until([&] { return host_.find(".settings-status").exists(); }, std::chrono::minutes(2)));
  EXPECT_EQ(host_.find(".settings-status").text(), "Session expired — click 'az login'");
  EXPECT_TRUE(host_.find(".settings-status.error"));
  EXPECT_EQ(host_.find(".settings-header .btn-warn").text(), "⚠ az login");
  EXPECT_TRUE(host_.find_all(".ns-dropdown").empty());
}

}  // namespace
}  // namespace components::settings_editor
