/*
 * Turns raw storage emulator log lines into the short request lines of a run and checks them at
 * every stage. Lines go first through storage_events_for_run, which cuts out a time window and
 * drops polling, then through summarize_storage_events, which folds debug lines with the same
 * request id into one StorageRequestSummary. event_line_text and event_line then make text or a
 * styled element from a summary. Hand-written lines pin down single rules, while two recorded logs
 * show the stages working together.
 */
#include "components/run_detail/storage_events.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using components::run_detail::event_line_text;
using components::run_detail::is_error_event;
using components::run_detail::is_expected_event;
using components::run_detail::shorten_storage_url;
using components::run_detail::storage_events_for_run;
using components::run_detail::StorageRequestSummary;
using components::run_detail::summarize_storage_events;

// Lines recorded from Azurite run with --debug (tests/peers): a container
// PUT answered 400, a listing of a missing container (404), a table create
// (201), an entity GET of a missing row (404) and more.
std::vector<std::string> recorded_debug_log() {
  // The path is built from VEK_SOURCE_DIR, not from the working directory. A file that does not
  // open gives an empty vector and no failure here; the comparison with the expected texts in the
  // caller fails instead.
  std::ifstream in(std::filesystem::path(VEK_SOURCE_DIR) / "tests/components/log_panel/testdata/azurite_debug.log");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A run's storage requests among the runtime's polling, recorded from
// Azurite run with --debug (tests/peers/record_azurite_run_log.py): polling
// GETs of a job (200) and of a history table (200) and container listings by
// the program's blob client (200), with a blob PUT (201), a GET of a missing
// blob (404) and an entity read from a missing table (404 TableNotFound)
// between them. The window is the run's.
std::vector<std::string> recorded_run_log() {
  std::ifstream in(std::filesystem::path(VEK_SOURCE_DIR) / "tests/components/run_detail/testdata/azurite_run_debug.log");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}
// The window spans 199 ms. Stamps are compared as text, so both ends are written in the log's own
// ISO form, with milliseconds and the closing Z.
constexpr const char* kRunStart = "2026-12-16T05:07:15.216Z";
constexpr const char* kRunEnd = "2026-12-16T05:07:15.415Z";

// Puts stamp, request id and message in the order of a debug line, one space between them. The id
// in second place is what ties the lines of one request together.
std::string storage_events_debug(const std::string& stamp, const std::string& id, const std::string& rest) {
  return stamp + " " + id + " " + rest;
}

// Strings at namespace scope are initialised in the order they are defined, so the id has to stand
// above the two lines built from it. Sharing it makes those lines parts of one request.
const std::string kStorageEventsId = "5b9892ca-4585-4ece-8ae9-f9293ffe0755";
// The line that opens a request, with its method and URL. In a summary the host, the account and
// the query are gone and inbox/order.json is left.
const std::string kPutBlob =
    storage_events_debug("2026-12-15T10:00:01.100Z", kStorageEventsId,
          "info: BlobStorageContextMiddleware: RequestMethod=PUT "
          "RequestURL=http://127.0.0.1:10000/devstoreaccount1/inbox/order.json?sv=1 ClientIP=127.0.0.1");
// The line that closes the request and carries its status. Without a method line for the same id
// it yields no summary at all.
const std::string kEnd201 = storage_events_debug("2026-12-15T10:00:01.120Z", kStorageEventsId,
                                  "info: EndMiddleware: End response. TotalTimeInMS=3 StatusCode=201 StatusMessage=Created");

// Lines go in one at a time, so a case shows a single decision. Both ends belong to the window: a
// line whose stamp equals start and end alike is kept. An end of nullopt leaves the window open.
TEST(StorageEventsTest, WindowIsByteWiseClosedAndSkipsPollingAndForeignLines) {
  struct Case {
    std::string line;
    std::string start;
    std::optional<std::string> end;
    bool kept;
  };
  // An access line with a stamp in front: a GET of a history table that worked, which counts as
  // the runtime's polling.
  const std::string poll = "2026-12-15T10:00:02.000Z 127.0.0.1 \"GET /devstoreaccount1/flowxhistories HTTP/1.1\" 200 -";
  // An empty start sorts before any stamp, so the cases that use it are dropped for their form and
  // not for their time. The substr case cuts the last five bytes, "200 -", and puts "500 -" there:
  // the same polling request is kept once it fails.
  const std::vector<Case> cases = {
      // The line's "Z" sorts after the start's fourth fraction digit.
      {"2026-12-15T10:00:00.123Z id12345678 x", "2026-12-15T10:00:00.1234567Z", std::nullopt, true},
      {"2026-12-15T09:59:59.999Z id12345678 x", "2026-12-15T10:00:00.000Z", std::nullopt, false},
      {"2026-12-15T10:00:00.000Z id12345678 x", "2026-12-15T10:00:00.000Z", "2026-12-15T10:00:00.000Z", true},
      {"2026-12-15T10:00:05.000Z id12345678 x", "2026-12-15T10:00:00.000Z", "2026-12-15T10:00:04.000Z", false},
      {"127.0.0.1 - - [15/Dec/2026:10:00:01 +0000] \"GET /x HTTP/1.1\" 500 -", "", std::nullopt, false},
      {"2026-12-15T10:00:01Z", "", std::nullopt, false},        // no space
      {"2026-12-15 10:00:01.0Z x y", "", std::nullopt, false},  // no "T" at byte 10
      {poll, "2026-12-15T10:00:00Z", std::nullopt, false},
      {poll.substr(0, poll.size() - 5) + "500 -", "2026-12-15T10:00:00Z", std::nullopt, true},
      // The program's own container listing is noise whatever its answer;
      // a listing written the storage SDKs' way is the run's.
      {"2026-12-15T10:00:02.000Z 127.0.0.1 \"GET /devstoreaccount1/inbox?comp=list&restype=container HTTP/1.1\" 404 -",
       "2026-12-15T10:00:00Z", std::nullopt, false},
      {"2026-12-15T10:00:02.000Z 127.0.0.1 \"GET /devstoreaccount1/inbox?restype=container&comp=list HTTP/1.1\" 200 -",
       "2026-12-15T10:00:00Z", std::nullopt, true},
  };
  // With one line in, the result has size 1 or 0, which is the whole verdict.
  for (const auto& c : cases) {
    const auto kept = storage_events_for_run({c.line}, c.start, c.end);
    EXPECT_EQ(kept.size(), c.kept ? 1u : 0u) << c.line;
  }
}

// Five lines with one id give one summary. The codes come as BlobBusy, then Other, and the
// statuses as 201, then 500; the first of each stays, so lines written late cannot change a
// request that has already been answered.
TEST(StorageEventsTest, DebugLinesFoldPerRequestAndTheFirstStatusAndCodeWin) {
  const std::string later500 =
      storage_events_debug("2026-12-15T10:00:01.130Z", kStorageEventsId, "info: EndMiddleware: End response. StatusCode=500");
  // The code ends at the comma, so BlobBusy,x is read as BlobBusy.
  const std::string code1 = storage_events_debug("2026-12-15T10:00:01.110Z", kStorageEventsId, "error: Set HTTP Header: x-ms-error-code=BlobBusy,x");
  const std::string code2 = storage_events_debug("2026-12-15T10:00:01.111Z", kStorageEventsId, "error: Set HTTP Header: x-ms-error-code=Other");
  const auto out = summarize_storage_events({kPutBlob, code1, kEnd201, code2, later500});
  ASSERT_EQ(out.size(), 1u);
  // The time is bytes 11 to 18 of the stamp: 2026-12-15T10:00:01.100Z gives 10:00:01.
  EXPECT_EQ(out[0], (StorageRequestSummary{"10:00:01", "PUT", "inbox/order.json", "BlobBusy", 201}));
}

// Some cases still expect a summary: there the request itself counts, and only the status, code or
// value in question is left out of it.
TEST(StorageEventsTest, LinesThatDoNotCountAreSkipped) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::vector<StorageRequestSummary> expected;
  };
  // A stamp with its closing space; the cases append the request id and the message.
  const std::string head = "2026-12-15T10:00:01.100Z ";
  // A bare StatusCode= or x-ms-error-code= is not enough: on a line without "End response" or "Set
  // HTTP Header" both stay empty. An id of five characters is refused and one of eight is taken.
  // An access status must be a number up to 65535, so 65536 drops the line; +204 reads as 204, but
  // a plus alone does not parse. Lines without a stamp get an empty time.
  const std::vector<Case> cases = {
      {"status line without End response, error code too",
       {kPutBlob, storage_events_debug("2026-12-15T10:00:01.2Z", kStorageEventsId, "info: StatusCode=500 x-ms-error-code=Boom")},
       {{"10:00:01", "PUT", "inbox/order.json", std::nullopt, std::nullopt}}},
      {"status and code without a method line", {kEnd201}, {}},
      {"short request id", {head + "short RequestMethod=GET RequestURL=http://h/c"}, {}},
      {"method without value", {head + "abcdefgh RequestMethod="},
       {{"10:00:01", "?", "", std::nullopt, std::nullopt}}},
      {"access line with a word status", {"1.2.3.4 \"GET /c HTTP/1.1\" OK"}, {}},
      {"access line above 65535", {"1.2.3.4 \"GET /c HTTP/1.1\" 65536 -"}, {}},
      {"access line with a lone plus", {"1.2.3.4 \"GET /c HTTP/1.1\" +"}, {}},
      {"access line without a quote", {"GET /c HTTP/1.1 200"}, {}},
      {"access line, plus sign and trailing blanks",
       {"2026-12-15T10:00:01.5Z \"GET http://h:1/devstoreaccount1/c/b?x HTTP/1.1\" +204 -  "},
       {{"10:00:01", "GET", "c/b", std::nullopt, 204}}},
      {"every access line is its own request",
       {"a \"GET /c HTTP/1.1\" 200", "a \"GET /c HTTP/1.1\" 200"},
       {{"", "GET", "c", std::nullopt, 200}, {"", "GET", "c", std::nullopt, 200}}},
  };
  // Whole vectors are compared, so a summary too many fails as surely as a wrong field.
  for (const auto& c : cases) EXPECT_EQ(summarize_storage_events(c.lines), c.expected) << c.name;
}

// The clock starts at byte 11 of the stamp. Where that offset falls inside a multi-byte character,
// the stamp is shown whole, since a slice from there would be broken UTF-8.
TEST(StorageEventsTest, ClockSliceNeverSplitsACharacter) {
  // "é" takes bytes 10 and 11 here: byte 11 does not start a character.
  const std::string odd = "2026-12-15é0:00:01.100Z";
  const auto out = summarize_storage_events({odd + " abcdefgh RequestMethod=GET RequestURL=http://h/c"});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].time, odd);
  // A stamp of 19 bytes still has its clock.
  const auto short_stamp = summarize_storage_events({"2026-12-15T10:00:0Z abcdefgh RequestMethod=GET"});
  ASSERT_EQ(short_stamp.size(), 1u);
  // The stamp has 19 bytes, just enough for bytes 11 to 18. They are taken as they are, so the Z
  // ends up in the clock where a digit is missing.
  EXPECT_EQ(short_stamp[0].time, "10:00:0Z");
}

// The log is folded here without a window. Folding alone does not drop polling: the PATCH with 204
// and the GET with 200 appear in this list, though storage_events_for_run removes both from its
// window.
TEST(StorageEventsTest, RecordedDebugLogFoldsIntoItsRequests) {
  const auto out = summarize_storage_events(recorded_debug_log());
  std::vector<std::string> texts;
  for (const auto& s : out) texts.push_back(event_line_text(s));
  // A text without an error code ends in a space, because the separator after the status is
  // written even when no code follows. The long row keys are split into adjacent literals, which
  // join into one string; their %3A stays percent-encoded.
  const std::vector<std::string> expected = {
      "19:17:12 PUT c1 → 400 OutOfRangeInput",
      "19:17:15 GET nope → 404 ContainerNotFound",
      "19:17:18 POST Tables → 201 ",
      "19:17:21 GET flowabc123jobdefinitions(PartitionKey='P',RowKey='FlowTriggerJob-WHEN_MESSAGES_ARE_AVAILABLE_IN_%"
      "3A4FRDERS') → 404 ResourceNotFound",
      "19:17:21 PATCH flowabc123jobdefinitions(PartitionKey='P',RowKey='FlowTriggerJob-WHEN_MESSAGES_ARE_AVAILABLE_"
      "IN_%3A4FRDERS') → 204 ",
      "19:17:24 GET flowabc123jobdefinitions(PartitionKey='P',RowKey='FlowTriggerJob-WHEN_MESSAGES_ARE_AVAILABLE_IN_%"
      "3A4FRDERS') → 200 ",
  };
  EXPECT_EQ(texts, expected);
  // The window of the table create holds only that request.
  const auto window = storage_events_for_run(recorded_debug_log(), "2026-12-15T19:17:18", "2026-12-15T19:17:19");
  const auto in_window = summarize_storage_events(window);
  ASSERT_EQ(in_window.size(), 1u);
  EXPECT_EQ(in_window[0].status, 201);
}

TEST(StorageEventsTest, TheStripOfARecordedRunHoldsOnlyTheRunsOwnRequests) {
  // Filtering has to come before folding: it needs the full stamp and the raw request line, while
  // a summary keeps no date, only the clock.
  const auto out = summarize_storage_events(storage_events_for_run(recorded_run_log(), kRunStart, kRunEnd));
  std::vector<std::string> texts;
  for (const auto& s : out) texts.push_back(event_line_text(s));
  // Both reads end in 404, but only the TableNotFound one gets the note: a table that does not
  // exist yet is normal, a missing blob is an error.
  const std::vector<std::string> expected = {
      "05:07:15 PUT inbox/order.json → 201 ",
      "05:07:15 GET inbox/missing.json → 404 BlobNotFound",
      "05:07:15 GET runstate(PartitionKey='p',RowKey='r') → 404 TableNotFound (expected — table created lazily)",
  };
  EXPECT_EQ(texts, expected);
}

TEST(StorageEventsTest, RecordedPollingThatFailedStaysAndPollingThatWorkedGoes) {
  // The open window starting at 19:17:21 takes in the last three requests of the recorded log: the
  // GET with 404, the PATCH with 204 and the GET with 200.
  const auto window = storage_events_for_run(recorded_debug_log(), "2026-12-15T19:17:21", std::nullopt);
  std::vector<std::string> texts;
  // The status can be dereferenced because the recorded requests of this window have been
  // answered. A request still open holds nullopt there.
  for (const auto& s : summarize_storage_events(window)) texts.push_back(s.method + " → " + std::to_string(*s.status));
  // The job GET that found nothing (404) is shown; the lease PATCH (204) and
  // the GET that found the job (200) are the runtime's polling.
  EXPECT_EQ(texts, std::vector<std::string>{"GET → 404"});
}

TEST(StorageEventsTest, ShortenStorageUrl) {
  // Host, account and query are cut off, in whatever mix they occur. An account name written twice
  // in a row goes as a whole, and so do doubled slashes around it. A URL with a host but no path
  // stays as it is, while a query alone leaves an empty string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:10000/devstoreaccount1/inbox/a/b.json?sv=2021&sig=x", "inbox/a/b.json"},
      {"http://127.0.0.1:10000", "http://127.0.0.1:10000"},
      {"?comp=list", ""},
      {"/devstoreaccount1devstoreaccount1/c", "c"},
      {"//devstoreaccount1//Tables", "Tables"},
      {"container/blob", "container/blob"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(shorten_storage_url(in), out) << in;
}

// One table holds the two predicates, the text and the element to the same answer. An event that
// is expected is not an error, although its status is 404.
TEST(StorageEventsTest, EventLineClassesStylesAndTexts) {
  struct Case {
    StorageRequestSummary summary;
    bool error;
    bool expected;
    std::string text;
  };
  // The code is compared with its case: "tablenotfound" is an ordinary error. 399 is not yet an
  // error, while 404 and 500 are. A request without a status shows "…" in its place and counts as
  // neither error nor expected.
  const std::vector<Case> cases = {
      {{"10:00:01", "GET", "t", "TableNotFound", 404}, false, true,
       "10:00:01 GET t → 404 TableNotFound (expected — table created lazily)"},
      {{"10:00:01", "GET", "t", "tablenotfound", 404}, true, false, "10:00:01 GET t → 404 tablenotfound"},
      {{"10:00:01", "GET", "t", std::nullopt, std::nullopt}, false, false, "10:00:01 GET t → … "},
      {{"10:00:01", "PUT", "c/b", std::nullopt, 500}, true, false, "10:00:01 PUT c/b → 500 "},
      {{"", "PUT", "c/b", std::nullopt, 399}, false, false, " PUT c/b → 399 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_error_event(c.summary), c.error) << c.text;
    EXPECT_EQ(is_expected_event(c.summary), c.expected) << c.text;
    EXPECT_EQ(event_line_text(c.summary), c.text);
    const ui::Element line = components::run_detail::event_line(c.summary);
    EXPECT_EQ(line.attr_value("class"), c.error ? "az-event-line error" : "az-event-line");
    // The error colour is chosen first, then the one for expected events, and the dimmed style is
    // left for the rest.
    EXPECT_EQ(line.attr_value("style"),
              c.error ? "color:#f85149" : c.expected ? "color:#c19c00;opacity:0.8" : "opacity:0.75");
  }
}

}  // namespace
