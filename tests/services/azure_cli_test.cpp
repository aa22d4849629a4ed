/*
 * Checks the layer that runs az and turns its exit code, stdout and stderr into a text or an
 * AzError. Fake answers drive the choice between success, not logged in and other errors. Further
 * tests cover the arguments on their way in, a missing program and a run that takes too long. The
 * text helpers for printing errors and trimming output are tested directly.
 */
#include "services/azure_cli.h"

#include <gtest/gtest.h>

#include "tests/services/az_test_support.h"
#include "tests/support/test_env.h"

namespace services::azure_cli {
namespace {

using az_test::FakeAz;

TEST(AzErrorText, EscapesTheOtherTextAsAOneLineLiteral) {
  struct Case {
    AzError error;
    std::string text;
  } cases[] = {
      {AzError::not_logged_in(), "NotLoggedIn"},
      {AzError::other(""), "Other(\"\")"},
      {AzError::other("line one\nline two"), "Other(\"line one\\nline two\")"},
      {AzError::other("say \"hi\" \\ it's"), "Other(\"say \\\"hi\\\" \\\\ it's\")"},
      {AzError::other(std::string("a\tb\rc\0d", 7)), "Other(\"a\\tb\\rc\\0d\")"},
      {AzError::other("bell\x07 del\x7f"), "Other(\"bell\\u{7} del\\u{7f}\")"},
      {AzError::other("zero\u200bwidth"), "Other(\"zero\\u{200b}width\")"},
      {AzError::other("café — ✅ \xEF\xBF\xBD"), "Other(\"café — ✅ \xEF\xBF\xBD\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(c.error), c.text) << c.text;
}

// Covers the no-break, ideographic and em spaces, each several bytes long in UTF-8. The space
// between the words stays, and a text of white space alone becomes empty.
TEST(AzTrim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(detail::trim(" \t\u00a0\u3000word one\u2003\n"), "word one");
  EXPECT_EQ(detail::trim("\u00a0"), "");
  EXPECT_EQ(detail::trim("é"), "é");
}

// Exit code 0 gives stdout, whatever stderr says. Otherwise the sign-in words are looked for
// first, with case mattering, and just then is the error text chosen. The cases show that the
// defaults search both streams, report stderr alone and trim: `it broke` on stdout with an empty
// stderr gives an empty error text.
TEST(AzRunner, ClassifiesEachAnswerByItsOptions) {
  const AzRunOptions defaults;
  const AzRunOptions error_only{SignInText::ErrorOnly, ErrorText::ErrorStream, true};
  const AzRunOptions else_output{SignInText::Joined, ErrorText::ErrorElseOutput, true};
  const AzRunOptions untrimmed{SignInText::Joined, ErrorText::ErrorStream, false};
  struct Case {
    const char* what;
    std::string out, err;
    int exit;
    AzRunOptions options;
    AzResult<std::string> expected;
  } cases[] = {
      {"trimmed output", "  word  \n", "WARNING: x", 0, defaults, std::string("word")},
      {"untrimmed output", "  word  \n", "", 0, untrimmed, std::string("  word  \n")},
      {"empty output", "", "", 0, defaults, std::string()},
      {"asks for az login", "", "Please run 'az login' to setup account.", 1, defaults, AzError::not_logged_in()},
      {"AADSTS code", "", "AADSTS700082: The refresh token has expired", 1, defaults, AzError::not_logged_in()},
      {"refresh token", "", "the refresh token was revoked", 1, error_only, AzError::not_logged_in()},
      {"capitals are not the sign-in words", "", "Run AZ LOGIN first", 1, defaults,
       AzError::other("Run AZ LOGIN first")},
      {"trimmed error", "", "  ERROR: boom \n", 2, defaults, AzError::other("ERROR: boom")},
      {"error only on stdout", "it broke", "", 1, defaults, AzError::other("")},
      {"sign-in words on stdout, joined", "please az login", "", 1, defaults, AzError::not_logged_in()},
      {"sign-in words on stdout, error only", "please az login", "", 1, error_only, AzError::other("")},
      {"error else output", " it broke \n", "", 1, else_output, AzError::other("it broke")},
      {"error else output prefers stderr", "out", "err", 1, else_output, AzError::other("err")},
  };
  FakeAz az;
  for (const auto& c : cases) {
    az.reply(c.out, c.err, c.exit);
    auto result = run_with({"account", "show"}, c.options);
    ASSERT_EQ(result.ok(), c.expected.ok()) << c.what;
    if (result.ok()) {
      EXPECT_EQ(*result, *c.expected) << c.what;
    } else {
      EXPECT_EQ(result.error(), c.expected.error()) << c.what << ": " << to_string(result.error());
    }
  }
}

TEST(AzRunner, PassesEveryArgumentUnchangedAsOneArgument) {
  FakeAz az;
  az.reply("ok");
  // The empty string must survive as an argument of its own, and the shell syntax must arrive
  // unexpanded.
  const std::vector<std::string> args = {"group", "show", "--name", "my group", "it's \"quoted\"", "", "$(x);`y`"};
  ASSERT_TRUE(run(args).ok());
  ASSERT_EQ(az.calls().size(), 1u);
  EXPECT_EQ(az.calls()[0], args);
}

// No fake is set up and PATH names an empty folder, so starting the program itself fails; the
// system's reason follows the program name.
TEST(AzRunner, ReportsAMissingAzWithTheSystemText) {
  test_env::TempDir empty;
  az_test::ScopedPath path(empty.path().string());
  auto result = run({"account", "show"});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), AzError::other("az not found: No such file or directory"));
}

TEST(AzRunner, StopsARunThatOutlivesTheBound) {
  // Must come before `set_settings`, since it saves the settings on construction; otherwise the
  // short limit would leak into later tests.
  az_test::ScopedSettings restore;
  AzSettings s = settings();
  s.run_timeout = std::chrono::milliseconds(300);
  set_settings(s);
  // The fake sleeps for 30 seconds against a limit of 300 ms, so the run can end early only by
  // being stopped.
  FakeAz az(nlohmann::json::array({{{"sleep_ms", 30000}}}));
  auto result = run({"account", "show"});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, AzErrorKind::Other);
  EXPECT_NE(result.error().text.find("did not finish within 300 ms and was stopped"), std::string::npos)
      << result.error().text;
}

}  // namespace
}  // namespace services::azure_cli
