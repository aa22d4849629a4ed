/*
 * Exercises a result that holds either a value or an error message, with a small parser as the
 * source of both.
 */
#include "platform/base/result.h"

#include <gtest/gtest.h>

namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return Err(std::string("not a digit: ") + c);
  return c - '0';
}

TEST(Result, CarriesAValueOrAMessage) {
  auto good = parse_digit('7');
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  auto bad = parse_digit('x');
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "not a digit: x");
  EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, VoidResultDistinguishesSuccessFromFailure) {
  Result<void> fine = Ok();
  Result<void> broken = Err("disk full");
  EXPECT_TRUE(fine.ok());
  EXPECT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "disk full");
}

// The value here is a string just as a message is, so only the Err wrapper may mark a failure.
TEST(Result, StringValueIsNotMistakenForAFailure) {
  Result<std::string> text = std::string("hello");
  EXPECT_TRUE(text.ok());
  EXPECT_EQ(*text, "hello");
}

}  // namespace
