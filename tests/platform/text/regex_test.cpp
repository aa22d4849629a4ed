/*
 * Checks the regex wrapper: group access by name and number, full match against search, case
 * folding, repeated matching and rewriting. A broken pattern does not throw; it leaves an object
 * whose ok() is false and which matches nothing. Absent groups come back as nullopt, which the
 * tests keep apart from groups that matched empty text.
 */
#include "platform/text/regex.h"

#include <gtest/gtest.h>

namespace {

TEST(Regex, NamedGroupsInBothSpellings) {
  for (const char* pattern : {R"((?P<flow>[a-z]+)_(?P<n>\d+)\.json)", R"((?<flow>[a-z]+)_(?<n>\d+)\.json)"}) {
    text::Regex re(pattern);
    ASSERT_TRUE(re.ok()) << re.error();
    auto m = re.search("in: orders_42.json");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->str(), "orders_42.json");
    EXPECT_EQ(m->position(), 4u);
    EXPECT_EQ(m->named("flow"), "orders");
    EXPECT_EQ(m->named("n"), "42");
    EXPECT_EQ(m->group(2), "42");
    EXPECT_EQ(m->named("nope"), std::nullopt);
    EXPECT_EQ(m->group(3), std::nullopt);
    EXPECT_EQ(re.group_names(), (std::vector<std::string>{"flow", "n"}));
  }
  // Only a real group opener is rewritten: not an escaped one or one in a class.
  EXPECT_TRUE(text::Regex(R"(\(?<a)").matches("(<a"));
  // Inside the class these are four plain characters, so the input may hold them in another order.
  EXPECT_TRUE(text::Regex(R"([(?<a]+)").matches("?<(a"));
}

TEST(Regex, FullMatchVersusSearchAndCaseFolding) {
  text::Regex re("ab+c");
  EXPECT_TRUE(re.matches("abbc"));
  EXPECT_FALSE(re.matches("xabbc"));
  EXPECT_TRUE(re.search("xabbc"));
  EXPECT_FALSE(re.matches("ABC"));
  EXPECT_TRUE(text::Regex("ab+c", true).matches("ABBC"));
  EXPECT_TRUE(text::Regex("É", true).matches("é")) << "case folding is Unicode-aware";
}

TEST(Regex, UnmatchedOptionalGroupIsAbsentNotEmpty) {
  auto m = text::Regex("a(x)?(y?)b").search("ab");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(1), std::nullopt);
  // Group 2 took part and matched nothing, while group 1 was skipped.
  EXPECT_EQ(m->group(2), "");
}

TEST(Regex, FindAllAndEmptyMatchesTerminate) {
  auto all = text::Regex(R"(\d+)").find_all("a1 b22 c333");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].str(), "333");
  EXPECT_EQ(all[2].position(), 8u);
  // Empty matches step over whole characters, including multi-byte ones.
  auto empty = text::Regex("x*").find_all("\xC3\xA9" "a");
  // The input is é in bytes 0 and 1, then a in byte 2, so the empty matches lie at 0, 2 and 3;
  // none may split the é.
  ASSERT_EQ(empty.size(), 3u);
  EXPECT_EQ(empty[1].position(), 2u);
}

TEST(Regex, ReplaceAllWithGroupsAndInvalidRewrites) {
  text::Regex re(R"((\w+)@(\w+))");
  EXPECT_EQ(re.replace_all("a@b, c@d", R"(\2 at \1)"), "b at a, d at c");
  // The pattern has no group 3, so the rewrite is refused and the input comes back unchanged.
  EXPECT_EQ(re.replace_all("a@b", R"(\3)"), "a@b");
}

TEST(Regex, BrokenPatternReportsAndMatchesNothing) {
  text::Regex re("(unclosed");
  EXPECT_FALSE(re.ok());
  EXPECT_NE(re.error(), "");
  EXPECT_FALSE(re.matches("(unclosed"));
  EXPECT_FALSE(re.search("(unclosed"));
  EXPECT_TRUE(re.find_all("x").empty());
  EXPECT_EQ(re.replace_all("keep", "x"), "keep");
}

TEST(Regex, LongInputDoesNotExhaustTheStack) {
  // A matcher that recurses once per character would overflow the stack at this length, and the
  // nested stars below would make a backtracking one explode, as no b ever comes.
  std::string input(5'000'000, 'a');
  EXPECT_TRUE(text::Regex("(a|b)*").matches(input));
  EXPECT_FALSE(text::Regex("(a*)*b").search(input));
}

}  // namespace
