/*
 * Checks the Unicode helpers: case mapping, UTF-8 validation and repair, decoding, character
 * classes, truncation and trimming. Case mapping, repair and decoding put U+FFFD in place of bad
 * bytes, while trimming leaves such bytes alone. Many inputs contain a NUL through the s literal
 * suffix, because the helpers must go by length and not stop there.
 */
#include "platform/text/unicode.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(Unicode, LowerCasesBeyondAscii) {
  // Lowering depends on context: the sigma that ends a word becomes ς, the other one σ.
  EXPECT_EQ(text::to_lower("ÄÖÜ Straße ΣΑΣ ABC"), "äöü straße σας abc");
  EXPECT_EQ(text::to_lower("A\0B"s), "a\0b"s) << "NUL does not end the string";
  EXPECT_EQ(text::to_lower("A\xFF"), "a\xEF\xBF\xBD");
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
  // Adding one non-ASCII letter must not change how the 128 ASCII characters are lowered.
  EXPECT_EQ(text::to_lower(ascii) + "ä", text::to_lower(ascii + "Ä")) << "ASCII lowers alike with or without the rest";
}

TEST(Unicode, UpperCasesMayGrowTheText) {
  // ß turns into two letters, so upper-casing cannot map one character to one.
  EXPECT_EQ(text::to_upper("äöü straße abc"), "ÄÖÜ STRASSE ABC");
  EXPECT_EQ(text::to_upper("a\0b"s), "A\0B"s);
  EXPECT_EQ(text::to_upper("a\xFF"), "A\xEF\xBF\xBD");
}

TEST(Unicode, ValidationIsStrict) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"a\0b"s, true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},  // é € 😀
      {"\xC0\xAF", false},                            // overlong '/'
      {"\xED\xA0\x80", false},                        // surrogate
      {"\xF4\x90\x80\x80", false},                    // above U+10FFFF
      {"\xE2\x82", false},                            // cut short
      {"\x80", false},                                // stray continuation
  };
  for (const auto& c : cases) EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Unicode, LossyRepairReplacesBadBytesAndKeepsGoodOnes) {
  EXPECT_EQ(text::lossy_utf8("ok é"), "ok é");
  // The literals are split because a b right after \xFF would be read as another hex digit of the
  // escape.
  EXPECT_EQ(text::lossy_utf8("a\xFF" "b\0c\xC3"s), "a\uFFFD" "b\0c\uFFFD"s);
  EXPECT_TRUE(text::is_valid_utf8(text::lossy_utf8("\xE2\x82\xF0\x9F")));
}

TEST(Unicode, DecodesCodePointsWithReplacement) {
  EXPECT_EQ(text::decode_utf8("aé\0😀"s), U"aé\0😀"s);
  EXPECT_EQ(text::decode_utf8("a\xFF" "b"), U"a\uFFFDb");
}

TEST(Unicode, CharacterClasses) {
  EXPECT_TRUE(text::is_alpha(U'ß'));
  EXPECT_TRUE(text::is_alpha(U'ж'));
  EXPECT_FALSE(text::is_alpha(U'7'));
  EXPECT_TRUE(text::is_digit(U'٣'));  // Arabic-Indic three
  EXPECT_FALSE(text::is_digit(U'x'));
  EXPECT_TRUE(text::is_alnum(U'9'));
  EXPECT_FALSE(text::is_alnum(U'-'));
  EXPECT_FALSE(text::is_alnum(U'_'));
}

TEST(Unicode, TruncatesOnCharacterBoundaries) {
  const std::string s = "ab€d";  // € is three bytes at offsets 2..4
  struct Case {
    size_t max;
    std::string_view expected;
  };
  // A limit inside the three bytes of € falls back to its start: 3 and 4 give "ab", and 5 is the
  // first to include it. A limit beyond the end returns the whole text.
  const Case cases[] = {{0, ""}, {2, "ab"}, {3, "ab"}, {4, "ab"}, {5, "ab€"}, {6, "ab€d"}, {99, "ab€d"}};
  for (const auto& c : cases) EXPECT_EQ(text::truncate_utf8(s, c.max), c.expected) << c.max;
}

}  // namespace

namespace {

TEST(Unicode, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\u00a0\u3000a b\u2003\u2028", "a b"},
      {"\r\nA -> B\r", "A -> B"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
      {" \xFF ", "\xFF"},
      {" a\0 "s, "a\0"s},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim_white_space(c.in), c.out) << testing::PrintToString(c.in);
  EXPECT_TRUE(text::is_white_space(U'\u0085'));
  // Unicode lists U+0085 as white space but U+180E as a format character.
  EXPECT_FALSE(text::is_white_space(U'\u180e'));
}

}  // namespace
