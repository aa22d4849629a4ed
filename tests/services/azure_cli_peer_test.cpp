// The runner against the real Azure command line, signed out: an empty
// configuration folder holds no account.
#include <cstdlib>

#include <gtest/gtest.h>

#include "services/azure_account.h"
#include "services/azure_cli.h"
#include "tests/support/test_env.h"

namespace services::azure_cli {
namespace {

class SignedOutAz : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("AZURE_CONFIG_DIR", config_.path().c_str(), 1);
    setenv("AZURE_CORE_COLLECT_TELEMETRY", "0", 1);
  }
  void TearDown() override { unsetenv("AZURE_CONFIG_DIR"); }
  test_env::TempDir config_;
};

TEST_F(SignedOutAz, AccountShowIsNotLoggedInUnderBothSignInTexts) {
  auto joined = get_active_tenant();
  ASSERT_FALSE(joined.ok());
  EXPECT_EQ(joined.error(), AzError::not_logged_in()) << to_string(joined.error());

  auto error_only = run_with({"account", "show"}, AzRunOptions{SignInText::ErrorOnly, ErrorText::ErrorStream, true});
  ASSERT_FALSE(error_only.ok());
  EXPECT_EQ(error_only.error(), AzError::not_logged_in()) << to_string(error_only.error());
}

TEST_F(SignedOutAz, LogoutGivesItsOwnError) {
  auto result = run({"logout"});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, AzErrorKind::Other);
  EXPECT_NE(result.error().text.find("no active accounts"), std::string::npos) << result.error().text;
}

}  // namespace
}  // namespace services::azure_cli
