/*
 * Checks how text is made printable as a quoted literal, how it is quoted as one shell word, and
 * how code points become UTF-8. Shell words are tested twice: against the exact expected spelling,
 * and by letting a real shell read the word back.
 */
#include "platform/text/escape.h"

#include <cstdio>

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

// What a shell reads back from the word is the text itself.
std::string through_sh(const std::string& word) {
  std::string out;
  // The word goes into the command line as it is, so the shell's own parsing undoes the quoting.
  // printf %s adds no newline that would spoil the compare.
  FILE* sh = ::popen(("printf %s " + word).c_str(), "r");
  if (!sh) return "<popen failed>";
  char buf[256];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, sh)) > 0;) out.append(buf, n);
  ::pclose(sh);
  return out;
}

TEST(ShellWord, QuotesWhatAShellWouldSplitOrExpand) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/dev/shop/logic_apps", "/home/dev/shop/logic_apps"},
      {"/home/dev/my shop", "'/home/dev/my shop'"},
      {"/home/dev/Zürich", "'/home/dev/Zürich'"},
      {"it's $HOME `x` *", "'it'\\''s $HOME `x` *'"},
      {"", "''"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(text::shell_word(in), out) << in;
    EXPECT_EQ(through_sh(text::shell_word(in)), in);
  }
}

TEST(AppendUtf8, EncodesEveryLength) {
  std::string out;
  // These four take one, two, three and four bytes.
  for (char32_t cp : {U'A', U'é', U'€', U'😀'}) text::append_utf8(out, cp);
  EXPECT_EQ(out, "Aé€😀");
  EXPECT_EQ(text::decode_utf8(out), U"Aé€😀");
}

}  // namespace
