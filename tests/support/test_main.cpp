// Test entry point: every test binary runs with its own HOME, XDG folders and
// TMPDIR inside a fresh temporary folder, so no test touches the developer's files.
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  test_env::isolate_home();
  return RUN_ALL_TESTS();
}
