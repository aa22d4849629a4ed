/*
 * Runs from_environment over a table of made-up environments and compares the resulting ports,
 * management address and storage folder with the row's expectations. The lookup is handed in as a
 * lambda over the row's map, so no process variable has to be set. At the end of a row, endpoints
 * that the variables do not move are compared with a default-constructed LocalEndpoints.
 */
#include "services/local_endpoints.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

using services::LocalEndpoints;

struct Case {
  const char* name;
  std::map<std::string, std::string> env;
  int java, blob, queue, table, func;
  std::string base;
  bool moved_folder;
};

TEST(LocalEndpoints, FromTheEnvironmentOfADrivingTest) {
  const std::string dflt = "http://localhost:7071/runtime/webhooks/workflow/api/management";
  // VEK_TEST_CONTROL is the switch: without it, port 7300 is ignored and 7071 stays. The three
  // Azurite ports are taken together or not at all, so 7501,0,7503 leaves 10000 to 10002.
  const Case cases[] = {
      {"not driven", {{"VEK_TEST_FUNC_PORT", "7300"}}, 7072, 10000, 10001, 10002, 7071, dflt, false},
      {"driven, nothing moved", {{"VEK_TEST_CONTROL", "/s"}}, 7072, 10000, 10001, 10002, 7071, dflt, true},
      {"every port moved",
       {{"VEK_TEST_CONTROL", "/s"},
        {"VEK_TEST_JAVA_PORT", "7400"},
        {"VEK_TEST_AZURITE_PORTS", "7501,7502,7503"},
        {"VEK_TEST_FUNC_PORT", "7300"}},
       7400, 7501, 7502, 7503, 7300, "http://127.0.0.1:7300/runtime/webhooks/workflow/api/management", true},
      {"unusable values",
       {{"VEK_TEST_CONTROL", "/s"},
        {"VEK_TEST_JAVA_PORT", "none"},
        {"VEK_TEST_AZURITE_PORTS", "7501,7502"},
        {"VEK_TEST_FUNC_PORT", "70000"}},
       7072, 10000, 10001, 10002, 7071, dflt, true},
      {"a port that is not positive", {{"VEK_TEST_CONTROL", "/s"}, {"VEK_TEST_AZURITE_PORTS", "7501,0,7503"}},
       7072, 10000, 10001, 10002, 7071, dflt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LocalEndpoints e = services::from_environment([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      // An absent name gives null, as getenv does; the pointer stays valid because the map
      // outlives the call.
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(e.java_port, c.java);
    EXPECT_EQ(e.azurite_ports(), (std::vector<int>{c.blob, c.queue, c.table}));
    EXPECT_EQ(e.management_port, c.func);
    EXPECT_EQ(e.management_base(), c.base);
    EXPECT_EQ(e.azurite_dir, c.moved_folder ? std::filesystem::temp_directory_path() / "azurite"
                                            : std::filesystem::path("/tmp/azurite"));
    EXPECT_EQ(e.azurite_log(), e.azurite_dir / "debug.log");
    // Nothing else moves.
    const LocalEndpoints defaults;
    EXPECT_EQ(std::tie(e.sb_port, e.sql_port, e.cosmos_port, e.cosmos_explorer_port, e.sb_emulator_dir),
              std::tie(defaults.sb_port, defaults.sql_port, defaults.cosmos_port, defaults.cosmos_explorer_port,
                       defaults.sb_emulator_dir));
  }
}

}  // namespace
