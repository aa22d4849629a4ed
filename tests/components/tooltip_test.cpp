/*
 * Mounts a tooltip around a button in a test host and checks that markup in its text stays plain
 * characters, so no b element turns up inside the container.
 */
#include "components/tooltip.h"

#include <gtest/gtest.h>

#include "platform/ui/component.h"
#include "platform/ui/test_host.h"

namespace {

ui::Element Wrapped() { return components::tooltip("<b>x</b> & y", ui::button().id("target")("go"), ""); }

TEST(TooltipTest, WrapsTheChildAndShowsTheTextLiterally) {
  ui::TestHost host;
  host.mount(ui::component(Wrapped));
  auto box = host.find(".tooltip-container");
  ASSERT_TRUE(box);
  EXPECT_EQ(box.find("#target").text(), "go");
  auto tip = box.find("span");
  EXPECT_EQ(tip.attr("class"), "tooltip-text ");
  EXPECT_EQ(tip.text(), "<b>x</b> & y");
  EXPECT_FALSE(box.find("b"));
}

}  // namespace
