// Test entry point: every test binary runs with its own HOME, XDG folders and
// TMPDIR inside a fresh temporary folder, so no test touches the developer's files.
#include "tests/support/test_env.h"

#include "platform/tds/tds.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  test_env::isolate_home();
  // The SQL client reads its configuration from the environment: set it
  // before any thread starts.
  (void)tds::prepare_config(test_env::root() / "tds");
  return RUN_ALL_TESTS();
}
