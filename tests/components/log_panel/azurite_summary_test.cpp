/*
 * Checks how Azurite log lines are sorted into shown and hidden ones and which queues count as
 * polling or silent. The helpers that pull a status code and a queue name out of a text are tested
 * on single strings. process_azurite_lines then runs over recorded logs, which pin the behaviour
 * on real input, and over small made-up lists that isolate one rule at a time.
 */
#include "components/log_panel/azurite_summary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using components::log_panel::azurite_status_code;
using components::log_panel::AzuriteSummary;
using components::log_panel::extract_azurite_poll_queue;
using components::log_panel::process_azurite_lines;

// A file that cannot be opened gives an empty vector and no error, so a test using this needs a
// check that fails on empty input.
std::vector<std::string> read_lines(const char* name) {
  std::ifstream in(std::filesystem::path(VEK_SOURCE_DIR) / "tests/components/log_panel/testdata" / name);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Lines built without an id of their own share this one and so belong to the same request.
const std::string kId = "5b9892ca-4585-4ece-8ae9-f9293ffe0755";
std::string line(const std::string& level, const std::string& text, const std::string& id = kId) {
  return "2026-12-15T19:17:12.659Z " + id + " " + level + ": " + text;
}

// The ErrorHTTPStatusCode marker wins wherever it stands, as the first two cases show. The digits
// must follow the marker directly, without sign or blank, and what comes after them is ignored, so
// "000200x" gives 200. The number has to fit 16 bits: 99999 does not, so the next kind of marker
// is tried and gives 400.
TEST(AzuriteSummaryTest, StatusCodeTakesTheFirstMarkerWithDigits) {
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases = {
      {"ErrorHTTPStatusCode=409 StatusCode=500", 409},
      {"StatusCode=500 ErrorHTTPStatusCode=409", 409},
      // "StatusCode=" first occurs inside "ErrorHTTPStatusCode=".
      {"ErrorHTTPStatusCode=x StatusCode=201", std::nullopt},
      {"Set HTTP code: x StatusCode=201", 201},
      {"Set HTTP code: 404", 404},
      {"StatusCode=65535", 65535},
      {"StatusCode=65536", std::nullopt},
      {"StatusCode=99999 Set HTTP code: 400", 400},
      {"StatusCode=+5", std::nullopt},
      {"StatusCode= 5", std::nullopt},
      {"no marker", std::nullopt},
      {"StatusCode=000200x", 200},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(azurite_status_code(text), code) << text;
}

// Two rounds of decoding are needed for the first case: "%3A4FRDERS" becomes ":4FRDERS", and then
// ":4F" becomes "O", which gives "ORDERS" and, lowered, "orders". The last case shows that
// decoding comes before the search for the job name, since "%46" is its "F". A quote, a bracket or
// a question mark ends the name, and a name that is blank after trimming counts as none.
TEST(AzuriteSummaryTest, PollQueueIsDecodedTwiceTrimmedAndLowered) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"RowKey='FlowTriggerJob-WHEN_MESSAGES_ARE_AVAILABLE_IN_%3A4FRDERS') HTTP/1.1\" 200 -", "orders"},
      {"FlowTriggerJob-WHEN_MESSAGES_ARE_AVAILABLE_IN_ORDERS')", "orders"},
      {"FlowTriggerJob-WHEN_A_BLOB_IS_ADDED?x", "_a_blob_is_added"},
      {"FlowTriggerJob-WHEN_MESSAGES_ARE_AVAILABLE_IN_%20%20Q1%20'", "q1"},
      {"FlowTriggerJob-WHEN'", std::nullopt},
      {"FlowTriggerJob-WHEN_MESSAGES_ARE_AVAILABLE_IN_  )", std::nullopt},
      {"no job here", std::nullopt},
      // A lone escape character or a half escape stays as it is.
      {"FlowTriggerJob-WHEN_MESSAGES_ARE_AVAILABLE_IN_Q%", "q%"},
      {"FlowTriggerJob-WHEN_MESSAGES_ARE_AVAILABLE_IN_Q:", "q:"},
      {"FlowTriggerJob-WHEN_MESSAGES_ARE_AVAILABLE_IN_Q:4", "q:4"},
      // Percent-decoded bytes are Latin-1 characters: "Ä" comes out as two.
      {"FlowTriggerJob-WHEN_MESSAGES_ARE_AVAILABLE_IN_%C3%84", "\u00e3\u0084"},
      {"%46lowTriggerJob-WHEN_MESSAGES_ARE_AVAILABLE_IN_B", "b"},
  };
  for (const auto& [text, queue] : cases) EXPECT_EQ(extract_azurite_poll_queue(text), queue) << text;
}

TEST(AzuriteSummaryTest, RealDebugLogShowsOnlyTheErrorsOfFailedRequests) {
  // Azurite 3.35's debug log of: a container create refused with 400, a
  // listing of a missing container (404), a table create (201), an entity
  // read that missed (404), an upsert (204) and a read (200).
  const std::vector<std::string> lines = read_lines("azurite_debug.log");
  // With a missing file there would be no lines, and the loop below would pass without checking a
  // thing.
  ASSERT_GT(lines.size(), 100u);
  const AzuriteSummary s = process_azurite_lines(lines);
  size_t startup = 0;
  for (const std::string& l : s.shown) {
    if (l.find("5b9892ca-4585-4ece-8ae9-f9293ffe0755") != std::string::npos) {
      EXPECT_NE(l.find(" error: "), std::string::npos) << l;
    } else {
      // The start-up lines carry no request id: stamp, tab, level.
      EXPECT_NE(l.find("Z \t "), std::string::npos) << l;
      ++startup;
    }
  }
  EXPECT_GT(startup, 10u);
  // Each line is either shown or counted as hidden, so none is lost.
  EXPECT_EQ(s.shown.size() + s.hidden, lines.size());
  // 404 errors are expected traffic; the 400's error lines are shown.
  EXPECT_GT(s.shown.size() - startup, 3u);
  // The table reads of the job definitions are the runtime's polling.
  EXPECT_EQ(s.polling, (std::vector<std::string>{"orders"}));
  EXPECT_TRUE(s.silent.empty());
}

TEST(AzuriteSummaryTest, RealAccessLinesOfSuccessfulTablePollsAreHidden) {
  const std::vector<std::string> lines = read_lines("azurite_access.log");
  const AzuriteSummary s = process_azurite_lines(lines);
  // The 204 upsert and the 200 read of the job definitions table.
  EXPECT_EQ(s.hidden, 2u);
  EXPECT_EQ(s.shown.size(), lines.size() - 2);
  EXPECT_EQ(s.polling, (std::vector<std::string>{"orders"}));
}

TEST(AzuriteSummaryTest, RecordedRunLogHidesThePollingAndTheProgramsOwnListings) {
  std::ifstream in(std::filesystem::path(VEK_SOURCE_DIR) / "tests/components/run_detail/testdata/azurite_run_debug.log");
  std::vector<std::string> lines;
  for (std::string text; std::getline(in, text);) lines.push_back(text);
  // If the recording could not be read, the loop below would have nothing to check, but the
  // expected queue would then be missing and the test would still fail.
  const AzuriteSummary s = process_azurite_lines(lines);
  for (const auto& shown : s.shown) {
    EXPECT_EQ(shown.find("jobdefinitions("), std::string::npos) << shown;
    EXPECT_EQ(shown.find("histories()"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("comp=list"), std::string::npos) << shown;
  }
  // Four job reads and four history reads; the listings are not polls.
  EXPECT_EQ(s.polling, (std::vector<std::string>{"orders"}));
  EXPECT_TRUE(s.silent.empty());
}

// The status is gathered per request id, and the highest one decides for the request's lines. With
// 409 and 500 on one id the result is 500, so its error and warn lines are shown and its info line
// is hidden. A 404, a 409 alone or no status hides them all, and a 500 under another id does not
// help. Lines without the usual stamp, id or known level are not judged this way and stay visible.
TEST(AzuriteSummaryTest, LevelLinesFollowTheirRequestsHighestStatus) {
  const std::string other = "8381c6f0-89af-4e61-8d94-8ab0c373b095";
  struct Case {
    std::vector<std::string> lines;
    size_t shown;
  };
  const std::vector<Case> cases = {
      {{line("info", "start"), line("error", "boom"), line("info", "End response. StatusCode=500")}, 1},
      {{line("info", "start"), line("error", "boom"), line("info", "End response. StatusCode=404")}, 0},
      {{line("warn", "no status anywhere")}, 0},
      {{line("error", "ErrorHTTPStatusCode=409"), line("info", "StatusCode=500"), line("warn", "w")}, 2},
      {{line("error", "ErrorHTTPStatusCode=409"), line("warn", "w")}, 0},
      {{line("error", "boom"), line("info", "StatusCode=500", other)}, 0},
      {{line("verbose", "v StatusCode=500"), line("debug", "d")}, 0},
      {{line("error:::", "colons StatusCode=500")}, 1},
      {{line("fatal", "unknown level StatusCode=500")}, 1},
      {{"short-id error: StatusCode=500"}, 1},
      {{kId + " error: without stamp StatusCode=500"}, 1},
  };
  for (const Case& c : cases) {
    const AzuriteSummary s = process_azurite_lines(c.lines);
    EXPECT_EQ(s.shown.size(), c.shown) << c.lines.front();
    EXPECT_EQ(s.shown.size() + s.hidden, c.lines.size());
  }
}

// An access-log line of a successful read of a job definition. The queue lands inside the RowKey,
// and the quote after it ends the name.
std::string poll(const std::string& queue) {
  return "127.0.0.1 - - [15/Dec/2026:19:17:24 +0000] \"GET /devstoreaccount1/flowabcjobdefinitions(PartitionKey='P',"
         "RowKey='FlowTriggerJob-WHEN_MESSAGES_ARE_AVAILABLE_IN_" +
         queue + "') HTTP/1.1\" 200 -";
}

// Of the 25 polls the newest 20 are all for B, so A, seen only in the first three, is silent.
TEST(AzuriteSummaryTest, QueuesMissingFromTheNewest20PollsAreSilent) {
  std::vector<std::string> lines;
  for (int i = 0; i < 3; ++i) lines.push_back(poll("A"));
  for (int i = 0; i < 22; ++i) lines.push_back(poll("B"));
  AzuriteSummary s = process_azurite_lines(lines);
  EXPECT_EQ(s.polling, (std::vector<std::string>{"b"}));
  EXPECT_EQ(s.silent, (std::vector<std::string>{"a"}));
  EXPECT_EQ(s.hidden, 25u);
  EXPECT_TRUE(s.shown.empty());

  // Cutting from the end keeps the oldest lines: three polls of A and 17 of B. That is exactly 20,
  // so both queues are inside the window.
  lines.resize(20);
  s = process_azurite_lines(lines);
  EXPECT_EQ(s.polling, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(s.silent.empty());
}

}  // namespace
