/*
 * Runs callables through rt::blocking_result on a test loop and pins the three outcomes: a value
 * comes back as it was, an error Result keeps its text, and an exception becomes an error that
 * ends with its what() text.
 */
#include "services/scenario/blocking.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/rt/blocking.h"
#include "platform/rt/loop.h"

namespace services::scenario {
namespace {

TEST(ScenarioBlocking, PassesTheWorksResultAndTurnsAThrowIntoTaskPanicked) {
  rt::TestLoop loop;
  auto ok = [] { return Result<int>(7); };
  EXPECT_EQ(loop.block_on(rt::blocking_result(ok, kTaskPanicked)).value(), 7);

  auto failed = [] { return Result<int>(Err("HTTP 409: exists")); };
  EXPECT_EQ(loop.block_on(rt::blocking_result(failed, kTaskPanicked)).error(), "HTTP 409: exists");

  auto throws = []() -> Result<int> { throw std::runtime_error("boom"); };
  EXPECT_EQ(loop.block_on(rt::blocking_result(throws, kTaskPanicked)).error(), "task panicked: boom");
}

}  // namespace
}  // namespace services::scenario
