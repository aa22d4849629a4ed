/*
 * Checks percent-encoding with and without extra characters to keep, and decoding, which yields
 * nullopt for a cut or non-hex escape.
 */
#include "platform/text/percent.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(Percent, EncodesAllButUnreservedByDefault) {
  EXPECT_EQ(text::percent_encode("a b+c/d?e=f&g%h~i-j_k.l"), "a%20b%2Bc%2Fd%3Fe%3Df%26g%25h~i-j_k.l");
  EXPECT_EQ(text::percent_encode("é\0"s), "%C3%A9%00");
  EXPECT_EQ(text::percent_encode("a/b c", "/"), "a/b%20c");
  EXPECT_EQ(text::percent_encode("100%", "%"), "100%25") << "'%' is always escaped";
}

TEST(Percent, DecodesAndRejectsBrokenEscapes) {
  // Hex digits may be in either case, and a plus sign stays a plus instead of turning into a
  // space.
  EXPECT_EQ(text::percent_decode("a%20b%2bc+d"), "a b+c+d");
  EXPECT_EQ(text::percent_decode(text::percent_encode("ü/ß x")), "ü/ß x");
  for (const char* bad : {"%", "%2", "%G0", "a%2"}) EXPECT_EQ(text::percent_decode(bad), std::nullopt) << bad;
}

}  // namespace
