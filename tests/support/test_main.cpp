// Test entry point: every test process runs with its own HOME, XDG folders
// and TMPDIR inside a fresh temporary folder, so no test touches the
// developer's files, and nothing it starts outlives it.
#include "tests/support/test_env.h"
#include "tests/support/test_session.h"

#include "platform/rt/loop.h"
#include "platform/tds/tds.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  test_session::bind_descendants();
  testing::InitGoogleTest(&argc, argv);
  test_env::isolate_home();
  rt::TestLoop::set_default_real_time_limit(test_env::kPatience);
  // The SQL client reads its configuration from the environment: set it
  // before any thread starts.
  (void)tds::prepare_config(test_env::root() / "tds");
  return RUN_ALL_TESTS();
}
