// The runner against the real Azure command line, signed out: an empty
// configuration folder holds no account.
#include <cstdlib>

#include <gtest/gtest.h>

#include "services/azure_account.h"
#include "services/azure_cli.h"
#include "tests/services/az_test_support.h"
#include "tests/support/test_env.h"

namespace services::azure_cli {
namespace {

using az_test::SignedOutAz;

// The tenant lookup must recognise az's own sign-in message, which the fakes elsewhere only
// imitate.
TEST_F(SignedOutAz, AccountShowIsNotLoggedInUnderBothSignInTexts) {
  auto joined = get_active_tenant();
  ASSERT_FALSE(joined.ok());
  EXPECT_EQ(joined.error(), AzError::not_logged_in()) << to_string(joined.error());

  // Here just stderr is searched, so this fails if az ever moves the message to stdout.
  auto error_only = run_with({"account", "show"}, AzRunOptions{SignInText::ErrorOnly, ErrorText::ErrorStream, true});
  ASSERT_FALSE(error_only.ok());
  EXPECT_EQ(error_only.error(), AzError::not_logged_in()) << to_string(error_only.error());
}

// Logging out while signed out also fails, but without the sign-in words, so it stays an Other
// error that keeps az's text.
TEST_F(SignedOutAz, LogoutGivesItsOwnError) {
  auto result = run({"logout"});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, AzErrorKind::Other);
  EXPECT_NE(result.error().text.find("no active accounts"), std::string::npos) << result.error().text;
}

}  // namespace
}  // namespace services::azure_cli
