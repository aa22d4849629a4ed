// The link dialog against the real Azure command line, signed out: an empty
// configuration folder holds no account.
#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "components/azure_link_dialog.h"
#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "tests/support/test_env.h"

namespace components {
namespace {

TEST(SignedOutLinkDialog, TheSiteListingIsNotLoggedIn) {
  test_env::TempDir az_config;
  test_env::TempDir project;
  setenv("AZURE_CONFIG_DIR", az_config.path().c_str(), 1);
  setenv("AZURE_CORE_COLLECT_TELEMETRY", "0", 1);
  ui::TestHost host;
  host.mount(ui::component(AzureLinkDialog, AzureLinkDialogProps{project.path().string(), ui::Signal<bool>(true), {}}));
  host.wait_blocking();
  EXPECT_EQ(host.find(".onboarding-error").text(),
            "Not signed in to Azure — sign in from the toolbar (or run `az login`), then click 🔗 Link to Azure again.");
  unsetenv("AZURE_CONFIG_DIR");
}

}  // namespace
}  // namespace components
