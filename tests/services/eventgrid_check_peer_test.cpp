// The Event Grid listing against the real Azure command line, signed out.
#include <cstdlib>

#include <gtest/gtest.h>

#include "services/eventgrid_check.h"
#include "tests/services/az_test_support.h"
#include "tests/support/test_env.h"

namespace services::eventgrid_check {
namespace {

using SignedOutEventGrid = az_test::SignedOutAz;

TEST_F(SignedOutEventGrid, TheTopicListingFailsAndItsTextIsOneLine) {
  auto data = fetch_all("00000000-0000-0000-0000-000000000000", "rg");
  ASSERT_FALSE(data.ok()) << "an unreadable subscription is not an empty one";
  const std::string shown = azure_cli::to_string(data.error());
  EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
  if (data.error().kind == azure_cli::AzErrorKind::Other) {
    EXPECT_FALSE(data.error().text.empty());
  }
}

}  // namespace
}  // namespace services::eventgrid_check
