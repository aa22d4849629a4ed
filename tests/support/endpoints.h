// The local services' places for a test process: the defaults, with
// Azurite's folder in the test's own temporary folder, where the program
// under test keeps it too, never the machine's shared one.
#pragma once

#include "services/local_endpoints.h"
#include "tests/support/test_env.h"

namespace test_env {

inline services::LocalEndpoints endpoints() {
  services::LocalEndpoints e;
  e.azurite_dir = root() / "tmp" / "azurite";
  return e;
}

}  // namespace test_env
