// The DevOps panel against the real Azure command line, signed out and with
// no DevOps extension: Load must end with an error line, not hang.
#include <cstdlib>

#include <gtest/gtest.h>

#include "components/devops_panel.h"
#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "tests/support/test_env.h"

namespace components {
namespace {

// Gives the command line an empty configuration directory per test, so neither a sign-in nor an
// extension of the machine's user can influence the result.
class SignedOutAz : public ::testing::Test {
 protected:
  void SetUp() override {
    // The az process inherits the environment of the test, so these must be set before the panel
    // starts its first command. With dynamic install off, a missing extension ends in an error
    // instead of a prompt or a download.
    setenv("AZURE_CONFIG_DIR", config_.path().c_str(), 1);
    setenv("AZURE_CORE_COLLECT_TELEMETRY", "0", 1);
    setenv("AZURE_EXTENSION_USE_DYNAMIC_INSTALL", "no", 1);
  }
  void TearDown() override {
    unsetenv("AZURE_CONFIG_DIR");
    unsetenv("AZURE_EXTENSION_USE_DYNAMIC_INSTALL");
  }
  test_env::TempDir config_;
  test_env::TempDir folder_;
};

TEST_F(SignedOutAz, LoadEndsWithAnErrorLine) {
  ui::TestHost host;
  host.mount(ui::component(DevOpsPanel, DevOpsPanelProps{folder_.path().string()}));
  host.wait_blocking();
  auto inputs = host.find_all(".settings-header input");
  ASSERT_EQ(inputs.size(), 2u);
  inputs[0].input("https://dev.azure.com/contoso");
  inputs[1].input("Shop");
  host.find("button", "Load").click();
  // Bounds the wait, so a command that does not return fails the test here instead of blocking it.
  ASSERT_TRUE(host.loop().run_until([&] { return host.loop().blocking_in_flight() == 0; }, std::chrono::seconds(1)));
  host.settle();

  auto status = host.find("#settings-panel > .settings-status");
  ASSERT_TRUE(status);
  EXPECT_TRUE(status.has_class("error"));
  // rfind with position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(status.text().rfind("Error: ", 0), 0u) << status.text();
  EXPECT_NE(status.text().find("pipelines"), std::string::npos) << status.text();
  // The label is back from its loading state, so the user can try again.
  EXPECT_EQ(host.find(".settings-header button").text(), "Load");
  host.unmount();
}

}  // namespace
}  // namespace components
