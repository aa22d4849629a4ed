/*
 * Pins down the text rules that split, filter and colour log lines, using tables of input lines
 * and expected results. Splitting gives a time and the rest of the line, the noise predicates say
 * whether a line matches a known pattern, and row_class picks the class string for a tab. The rows
 * do not depend on one another, so a new case is one more row.
 */
#include "services/log_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace services::log_rules;

struct SplitCase {
  std::string line;
  std::string time;
  std::string rest;
};

// é takes two bytes. In 2024-05-01T10:20:3é they are bytes 18 and 19, so a cut at 19 would leave
// half a character and the word is kept whole. In 10:20:30é the character starts at byte 19 and
// the cut is clean.
TEST(LogRulesTest, SplitsTheTimeColumnOffEveryKindOfLine) {
  // The split is at the first ASCII space, whatever the first word is, so [INFO] ends up as the
  // time. A long stamp is cut to bytes 11 to 18: 2024-05-01T10:20:30.123Z gives 10:20:30. A line
  // with no ASCII space has no time. White space before the rest is trimmed, Unicode spaces
  // included, but an ideographic space does not split.
  const std::vector<SplitCase> cases = {
      {"12:34:56 ✓ done", "12:34:56", "✓ done"},
      {"12:34:56  ✓ done", "12:34:56", "✓ done"},
      {"2024-05-01T10:20:30.123Z some text", "10:20:30", "some text"},
      // Azurite 3.35's own debug-log layout: stamp, tab, level.
      {"2026-12-15T19:10:29.027Z \t info: Azurite Blob service is starting on 127.0.0.1:41000", "19:10:29",
       "info: Azurite Blob service is starting on 127.0.0.1:41000"},
      {"[INFO] Building app", "[INFO]", "Building app"},
      {"nospace", "", "nospace"},
      {"", "", ""},
      {" leading space", "", "leading space"},
      {"ab", "", "ab"},
      // 19 bytes exactly: the cut ends at the space.
      {"2024-05-01T10:20:30 x", "10:20:30", "x"},
      // A multi-byte character across byte 11 or byte 19 keeps the whole word.
      {"2024-05-01ééé:20:30 x", "2024-05-01ééé:20:30", "x"},
      {"2024-05-01T10:20:3é x", "2024-05-01T10:20:3é", "x"},
      {"2024-05-01T10:20:30é x", "10:20:30", "x"},
      {"12:00:00 \u3000\u00a0ideographic", "12:00:00", "ideographic"},
      {"12:00:00\u3000ideographic", "", "12:00:00\u3000ideographic"},
  };
  for (const SplitCase& c : cases) {
    auto [time, rest] = az_split(c.line);
    EXPECT_EQ(time, c.time) << c.line;
    EXPECT_EQ(rest, c.rest) << c.line;
  }
}

// A row carries its predicate as a function pointer, so one loop can run different predicates;
// name is there for the failure message, since a pointer prints nothing readable.
struct PredicateCase {
  bool (*predicate)(std::string_view);
  const char* name;
  std::string text;
  bool expected;
};

TEST(LogRulesTest, NoisePredicatesMatchExactlyTheirWords) {
  // The false rows matter as much as the true ones, since a loose match would mark a useful line
  // as noise. ServiceProviderActionJob counts just together with serviceBus, spelled with a small
  // s. Maven progress may be indented, but Downloaded from has to open the line. A stack frame may
  // follow one bracketed prefix and a space, but not two prefixes, and at a.b without parentheses
  // is no frame.
  const std::vector<PredicateCase> cases = {
      {is_sb_noise, "sb", "An unhandled exception occurred in the message batch receive loop", true},
      {is_sb_noise, "sb", "see https://aka.ms/azsdk/net/servicebus/exceptions/troubleshoot", true},
      {is_sb_noise, "sb", "x serviceBus.ServiceBusServiceOperationsProvider y", true},
      {is_sb_noise, "sb", "ServiceProviderRecurrenceTriggerJob for serviceBus", true},
      {is_sb_noise, "sb", "ServiceProviderActionJob serviceBus send", true},
      {is_sb_noise, "sb", "ServiceProviderActionJob without it", false},
      {is_sb_noise, "sb", "ServiceProviderActionJob for ServiceBus", false},
      {is_sb_noise, "sb", "onNewMessagesFromQueueSession", true},
      {is_sb_noise, "sb", "Outgoing HTTP request ends with server failure hostName='serviceBus'", true},
      {is_sb_noise, "sb", "Outgoing HTTP request ends with server failure hostName='sql'", false},
      {is_sb_noise, "sb", "serviceBus", false},
      {is_mvn_noise, "mvn", "  Progress (1): 12 kB", true},
      {is_mvn_noise, "mvn", "Progress: 12", false},
      {is_mvn_noise, "mvn", "Downloaded from central: https://x/y.jar (2 kB)", true},
      {is_mvn_noise, "mvn", "x Downloaded from y", false},
      {is_mvn_noise, "mvn", "WARNING: sun.misc.Unsafe::objectFieldOffset", true},
      {is_mvn_noise, "mvn", "WARNING: A terminally deprecated method in sun.misc", true},
      {is_mvn_noise, "mvn", "WARNING: Please consider reporting this to the maintainers of x", true},
      {is_mvn_noise, "mvn", "[INFO] BUILD SUCCESS", false},
      {is_mvn_noise, "mvn", "", false},
      {is_sb_emulator_noise, "emu", "System.NotImplementedException: x", true},
      {is_sb_emulator_noise, "emu", "Trc Id=\"40104\" Msg=...", true},
      {is_sb_emulator_noise, "emu", "Trc Id=\"40105\" Msg=...", false},
      {is_sb_emulator_noise, "emu", "Trc Id=40104", false},
      {is_sb_emulator_noise, "emu", "Performance Counters are not supported on Linux", true},
      {is_sb_emulator_noise, "emu", "Emulator Service is Successfully Up!", false},
      {is_stack_frame_noise, "stack", "    at a.b.Job.run(Job.java:12)", true},
      {is_stack_frame_noise, "stack", "[main] at a.b(c)", true},
      {is_stack_frame_noise, "stack", "[12:00:00] [worker]   at x.y(z)", false},
      {is_stack_frame_noise, "stack", "at least one (thing)", false},
      {is_stack_frame_noise, "stack", "at a.b", false},
      {is_stack_frame_noise, "stack", "[x]at a.b(c)", false},
      {is_stack_frame_noise, "stack", "", false},
      {is_stack_frame_noise, "stack", "   ", false},
      {is_stack_frame_noise, "stack", "At a.b(c)", false},
  };
  for (const PredicateCase& c : cases) EXPECT_EQ(c.predicate(c.text), c.expected) << c.name << ": " << c.text;
}

// The string get ends just before the status, so the cases built on it differ in the status and
// what follows. Together the lines show that the path, the status and the end of the line take
// part in the match.
TEST(LogRulesTest, AzuritePollNoiseMatchesRealAccessLinesOfTheRuntimesPolling) {
  // Access lines as Azurite 3.35 writes them on its standard output.
  const std::string get =
      "127.0.0.1 - - [15/Dec/2026:19:10:29 +0000] \"GET "
      "/devstoreaccount1/flow1e9cc2ad0d1a4b7jobdefinitions(PartitionKey='X',RowKey='Y') HTTP/1.1\" ";
  EXPECT_TRUE(is_azurite_poll_noise(get + "200 -"));
  EXPECT_TRUE(is_azurite_poll_noise(get + "204 -"));
  EXPECT_TRUE(is_azurite_poll_noise(
      "127.0.0.1 - - [15/Dec/2026:19:10:29 +0000] \"POST /devstoreaccount1/flows(x)/$batch HTTP/1.1\" 201 -"));
  // The pattern is anchored at the end: one blank after the dash is enough to fail, and so is a
  // carriage return below.
  EXPECT_FALSE(is_azurite_poll_noise(
      "127.0.0.1 - - [15/Dec/2026:19:10:29 +0000] \"POST /devstoreaccount1/flows(x)/$batch HTTP/1.1\" 201 - "));
  EXPECT_TRUE(is_azurite_poll_noise(
      "127.0.0.1 - - [15/Dec/2026:19:10:30 +0000] \"GET /devstoreaccount1/flowabchistories()?%24top=1 HTTP/1.1\" "
      "200 -"));
  // A failed poll is not noise, even though its path is the same as in the 200 line.
  EXPECT_FALSE(is_azurite_poll_noise(get + "404 -"));
  EXPECT_FALSE(is_azurite_poll_noise(get + "200 - "));
  EXPECT_FALSE(is_azurite_poll_noise(get + "200 -\r"));
  EXPECT_FALSE(is_azurite_poll_noise(
      "127.0.0.1 - - [15/Dec/2026:19:10:29 +0000] \"GET /devstoreaccount1/Tables HTTP/1.1\" 200 -"));
  EXPECT_FALSE(is_azurite_poll_noise("GET /devstoreaccount1/flowjobdefinitions() HTTP/2 200 -"));
}

struct RowCase {
  LineTab tab;
  std::string line;
  std::string cls;
};

TEST(LogRulesTest, RowClassesFollowEachTabsWordsInTheirOrder) {
  // Order settles lines with two markers: in SqlDev ✓ beats ↷ and ✗ beats ✓, and in Java [ERROR]
  // beats BUILD SUCCESS. The tabs differ in words and spelling. Azurite takes error and Error but
  // not ERROR, WARN is an error in SqlDev, and a ServiceBus line with fail: ERROR stays info.
  const std::vector<RowCase> cases = {
      {LineTab::Azurite, "2026-12-15T19:10:29.223Z 7f54 error: ErrorMiddleware", "log-msg error"},
      {LineTab::Azurite, "x Error y", "log-msg error"},
      {LineTab::Azurite, "x ERROR y", "log-msg info"},
      {LineTab::Azurite, "x warn: y", "log-msg warn"},
      {LineTab::Azurite, "x Warn error", "log-msg error"},
      {LineTab::ServiceBus, "fail: ERROR", "log-msg info"},
      {LineTab::ServiceBus, "Warning: x", "log-msg warn"},
      {LineTab::SqlDev, "12:00:00 ✓ ok ↷ skipped", "log-msg ok"},
      {LineTab::SqlDev, "12:00:00 ↷ skipped", "log-msg warn"},
      {LineTab::SqlDev, "12:00:00 WARN x", "log-msg error"},
      {LineTab::SqlDev, "12:00:00 ✗ failed ✓", "log-msg error"},
      {LineTab::SqlDev, "12:00:00 plain", "log-msg info"},
      {LineTab::Java, "[WARNING] x", "log-msg warn"},
      {LineTab::Java, "[ERROR] BUILD SUCCESS", "log-msg error"},
      {LineTab::Java, "SEVERE: x", "log-msg error"},
      {LineTab::Java, "[INFO] BUILD SUCCESS", "log-msg ok"},
      {LineTab::Java, "✅ started", "log-msg ok"},
      {LineTab::Java, "error lower", "log-msg info"},
      {LineTab::Mock, "12:00:00  ✗ Scan failed: x", "log-msg error"},
      {LineTab::Mock, "12:00:00  [Error] w/a: m", "log-msg error"},
      {LineTab::Mock, "12:00:00  [Warn] : m", "log-msg warn"},
      {LineTab::Mock, "12:00:00  ⚠ No workspace selected", "log-msg warn"},
      {LineTab::Mock, "12:00:00  ✓ 2 endpoints", "log-msg ok"},
      {LineTab::Mock, "12:00:00  [Info] m", "log-msg info"},
  };
  for (const RowCase& c : cases) EXPECT_EQ(row_class(c.tab, c.line), c.cls) << c.line;
}

}  // namespace
