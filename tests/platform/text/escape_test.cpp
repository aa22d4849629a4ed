#include "platform/text/escape.h"

#include <gtest/gtest.h>

#include "platform/text/unicode.h"

namespace {

TEST(QuoteLiteral, EscapesWhatWouldBreakOrHideTheLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"say \"hi\" \\ it's", R"("say \"hi\" \\ it's")"},
      {std::string("a\tb\rc\0d\n", 8), R"("a\tb\rc\0d\n")"},
      {"bell\x07 del\x7f zero\u200bwidth", R"("bell\u{7} del\u{7f} zero\u{200b}width")"},
      {"café — ✅", "\"café — ✅\""},
      {"bad \xff byte", "\"bad \xEF\xBF\xBD byte\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text::quote_literal(in), out) << in;
}

TEST(AppendUtf8, EncodesEveryLength) {
  std::string out;
  for (char32_t cp : {U'A', U'é', U'€', U'😀'}) text::append_utf8(out, cp);
  EXPECT_EQ(out, "Aé€😀");
  EXPECT_EQ(text::decode_utf8(out), U"Aé€😀");
}

}  // namespace
