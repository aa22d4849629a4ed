/*
 * Checks how a search path is completed, how a program name is looked up on it, and how single
 * output lines are classified. The path and line tests run tables of inputs; the lookup test
 * builds a small folder tree. The inputs are passed as arguments, so no case depends on the PATH
 * of the machine.
 */
#include "services/process.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

using services::process::line_is_notable;
using services::process::line_is_suppressed;
using services::process::resolve_bin_on;
using services::process::rich_path_of;

constexpr const char* kFixed = "/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/sbin:/usr/bin:/usr/sbin:/bin:/sbin";

// In the third case the empty entries vanish, /a and /usr/bin keep their places, and /usr/bin is
// not appended again. Fed its own result, the function adds nothing.
TEST(ProcessPathTest, RichPathKeepsEntriesAndAppendsMissingFixedFolders) {
  struct Case {
    std::optional<std::string_view> path;
    std::string expected;
  } cases[] = {
      {std::nullopt, kFixed},
      {"", kFixed},
      {"/a::/usr/bin:", "/a:/usr/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/local/sbin:/usr/sbin:/bin:/sbin"},
      {kFixed, kFixed},
  };
  // An unset path prints as <unset>, which tells its failure from that of the empty string.
  for (const auto& c : cases) EXPECT_EQ(rich_path_of(c.path), c.expected) << c.path.value_or("<unset>");
}

TEST(ProcessPathTest, ResolveBinTakesFirstRegularFileOnTheSearchPath) {
  test_env::TempDir dir;
  dir.write("a/func/keep", "");  // a folder named func is not a program
  dir.write("b/func", "");
  dir.write("c/func", "");
  // The order decides: a missing folder is passed over, and b wins over c by coming first.
  const std::string search = (dir.path() / "none").string() + ":" + (dir.path() / "a").string() + ":" +
                             (dir.path() / "b").string() + ":" + (dir.path() / "c").string();
  EXPECT_EQ(resolve_bin_on("func", search), (dir.path() / "b/func").string());
  // A miss returns the name as given, not an empty string.
  EXPECT_EQ(resolve_bin_on("nothere", search), "nothere");
  EXPECT_EQ(resolve_bin_on("/no/such/func", search), "/no/such/func");
}

TEST(ProcessLineFilterTest, FrameLinesAreSuppressedWithOrWithoutABracketedPrefix) {
  struct Case {
    const char* line;
    bool suppressed;
  } cases[] = {
      {"    at Foo.bar (file.js:10:5)", true},
      {"[2026-12-15T10:00:00.000Z] at Foo.bar (file.js:10:5)", true},
      {"  [12:00:00]    at Foo.bar (file.js:10:5)", true},
      {"at foo (file)", false},                        // no dot
      {"at Foo.bar", false},                           // no parenthesis
      {"[12:00:00]at Foo.bar (file.js:1)", false},     // no blank after the bracket
      {"At Foo.bar (file.js:1)", false},               // upper case
      {"\tat System.Threading.Tasks.Task.Run()", true},
      {"Error at Foo.bar (file.js:1)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(line_is_suppressed(c.line), c.suppressed) << c.line;
}

// Words match inside longer ones, as in ERRORS. Folding case must not turn an accented letter into
// a plain one.
TEST(ProcessLineFilterTest, NotableWordsMatchInAnyLetterCase) {
  struct Case {
    const char* line;
    bool notable;
  } cases[] = {
      {"Host STARTED", true},
      {"Job host started", true},
      {"Worker process starting", true},
      {"Now listening on: http://0.0.0.0:7071", true},
      {"Loaded 3 workflows", true},
      {"WARNING: slow", true},
      {"Unhandled EXCEPTION", true},
      {"Function 'x' FAILED", true},
      {"ERRORS: none", true},
      {"Reading host configuration file", false},
      {"", false},
      {"ÉRROR is another word", false},
  };
  for (const auto& c : cases) EXPECT_EQ(line_is_notable(c.line), c.notable) << c.line;
}

}  // namespace
