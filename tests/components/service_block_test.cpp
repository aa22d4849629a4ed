/*
 * Mounts ServiceBlock once for each row of a table and compares its classes, title and label with
 * the expected ones, then clicks it once. Which callback may run depends on the state, so both
 * counters are checked after the click, including those that must stay at 0.
 */
#include "components/service_block.h"

#include <gtest/gtest.h>

#include "platform/ui/component.h"
#include "platform/ui/test_host.h"

namespace {

using services::process::ServiceState;

struct Case {
  ServiceState state;
  std::string cmd;
  std::string block_class;
  std::string dot_class;
  std::string title;
  // Expected calls after one click: 1 and 0 when stopped, 0 and 1 when running, 0 and 0 while
  // starting.
  int starts;
  int stops;
};

TEST(ServiceBlockTest, RendersEachStateAndClicksOnlyWhereTheStateAllows) {
  const std::vector<Case> cases = {
      {ServiceState::Stopped, "azurite --location /tmp/azurite", "service-block service-block-btn svc-stopped",
       "dot stopped", "Click to start Azurite — azurite --location /tmp/azurite", 1, 0},
      {ServiceState::Stopped, "", "service-block service-block-btn svc-stopped", "dot stopped",
       "Click to start Azurite — ", 1, 0},
      {ServiceState::Starting, "x", "service-block service-block-btn svc-starting", "dot starting",
       "Azurite is starting…", 0, 0},
      {ServiceState::Running, "x", "service-block service-block-btn svc-running", "dot running",
       "Click to stop Azurite", 0, 1},
  };
  for (const Case& c : cases) {
    int starts = 0;
    int stops = 0;
    ui::TestHost host;
    // The callbacks hold references to the counters, so the counters are declared before the host
    // and outlive it.
    host.mount(ui::component(components::ServiceBlock,
                             components::ServiceBlockProps{"Azurite", c.cmd, c.state, [&] { ++starts; },
                                                           [&] { ++stops; }}));
    auto block = host.find(".service-block");
    ASSERT_TRUE(block);
    EXPECT_EQ(block.attr("class"), c.block_class);
    EXPECT_EQ(block.attr("role"), "button");
    EXPECT_EQ(block.attr("title"), c.title);
    EXPECT_EQ(block.find("div").attr("class"), c.dot_class);
    EXPECT_EQ(block.find(".service-label").text(), "Azurite");
    block.click();
    EXPECT_EQ(starts, c.starts) << c.title;
    EXPECT_EQ(stops, c.stops) << c.title;
  }
}

}  // namespace
