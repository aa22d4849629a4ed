/*
 * Checks that a capped list keeps the newest lines and that a line's key stays the same while
 * older lines drop out.
 */
#include "services/line_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LineListTest, CountsDroppedLinesSoKeysStayWithTheirLines) {
  services::LineList list;
  for (int i = 0; i < 5; ++i) list.append(std::to_string(i), 3);
  EXPECT_EQ(list.lines, (std::vector<std::string>{"2", "3", "4"}));
  EXPECT_EQ(list.key(0), 2u);
  list.append(std::vector<std::string>{"5", "6", "7", "8"}, 3);
  EXPECT_EQ(list.lines, (std::vector<std::string>{"6", "7", "8"}));
  EXPECT_EQ(list.key(0), 6u);
  // Clearing also counts the lines as dropped, so numbering goes on at 9.
  list.clear();
  EXPECT_TRUE(list.empty());
  list.append("9", 3);
  EXPECT_EQ(list.key(0), 9u);
}

}  // namespace
