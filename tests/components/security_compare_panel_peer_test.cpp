// The security compare panel against the real Azure command line, signed out.
#include "components/security_compare_panel.h"

#include <gtest/gtest.h>

#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "tests/services/az_test_support.h"

namespace components {
namespace {

using services::env_compare::VarGroup;

using SignedOutSecurityPanel = az_test::SignedOutAz;

// The group holds a complete target, so the panel really runs az, and each of the two readings
// fails by itself. The banner joins both failures on one line with a semicolon.
TEST_F(SignedOutSecurityPanel, TheBannerNamesBothReadingsAsNotLoggedIn) {
  ui::Signal<std::vector<VarGroup>> groups(std::vector<VarGroup>{
      VarGroup{"prod",
               {{"AZURE_SUBSCRIPTION_ID", "00000000-0000-0000-0000-000000000000"},
                {"CosmosAccountName", "cosmos-shop"},
                {"KeyVaultName", "kv-shop"},
                {"ResourceGroup", "rg-shop"}}}});
  ui::Signal<std::vector<std::string>> columns(std::vector<std::string>{"prod"});
  ui::TestHost host;
  host.mount(ui::component(SecurityComparePanel, SecurityComparePanelProps{groups, columns}));
  host.wait_blocking();
  EXPECT_EQ(host.find(".env-fetch-errors div").text(), "prod: cosmos: NotLoggedIn; kv: NotLoggedIn");
  // The failed fetches still count as a loaded snapshot: the target names both resources, so the
  // nine Cosmos rows and nine Key Vault rows appear, with a dash where a value would be.
  EXPECT_EQ(host.find_all(".env-compare-table tbody tr").size(), 18u);
  EXPECT_EQ(host.find(".env-compare-table tbody .env-col-val").text(), "—");
}

}  // namespace
}  // namespace components
