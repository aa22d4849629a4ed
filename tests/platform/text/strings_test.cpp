/*
 * Checks trimming, substring search and joining, mostly at their edges: empty input, blank-only
 * input and non-ASCII bytes.
 */
#include "platform/text/strings.h"

#include <gtest/gtest.h>

namespace {

TEST(Strings, TrimDropsAsciiWhiteSpaceOnlyAndKeepsTheInside) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {" \t\n\r\f\va b\v\f\r\n\t ", "a b"},
      {"", ""},
      {" \t ", ""},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // NO-BREAK SPACE is not ASCII white space
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim(c.in), c.out) << c.in;
}

TEST(Strings, ContainsAndJoin) {
  EXPECT_TRUE(text::contains("port 10000 busy", "10000"));
  // The empty string is found in any text, and the search is case-sensitive, so "busy" is not in
  // "Busy".
  EXPECT_TRUE(text::contains("anything", ""));
  EXPECT_FALSE(text::contains("Busy", "busy"));
  EXPECT_EQ(text::join({}, ", "), "");
  EXPECT_EQ(text::join({"a"}, ", "), "a");
  EXPECT_EQ(text::join({"", "a", "b"}, ", "), ", a, b");  // empty items keep their separators
}

}  // namespace
