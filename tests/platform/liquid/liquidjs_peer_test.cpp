// The expected outputs of cases.json, rendered by liquidjs (pinned in
// tests/peers), so the engine's own test compares against a reference.
#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "platform/proc/capture.h"
#include "tests/support/test_env.h"

namespace {

TEST(LiquidReference, LiquidjsRendersTheSharedCasesAsExpected) {
  const std::filesystem::path source(VEK_SOURCE_DIR);
  auto cases = jsonio::read_file(source / "tests/platform/liquid/cases.json");
  ASSERT_TRUE(cases.ok()) << cases.error();
  proc::Command cmd;
  cmd.argv = {"node", (source / "tests/peers/liquidjs_render.js").string()};
  cmd.cwd = source / "tests/peers";
  // The engine formats dates in UTC; liquidjs formats in the local zone.
  cmd.env_set = {{"TZ", "UTC"}};
  cmd.stdin_data = jsonio::compact(*cases);
  auto run = proc::run_capture(cmd, test_env::kPatience);
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_EQ(run->exit_code, 0) << run->err;
  auto results = jsonio::parse(run->out);
  ASSERT_TRUE(results.ok()) << results.error();
  ASSERT_EQ(results->size(), cases->size());
  for (size_t i = 0; i < cases->size(); ++i) {
    EXPECT_EQ((*results)[i].value("output", "<error: " + (*results)[i].value("error", std::string()) + ">"),
              (*cases)[i]["expected"].get<std::string>())
        << (*cases)[i]["name"];
  }
}

}  // namespace
