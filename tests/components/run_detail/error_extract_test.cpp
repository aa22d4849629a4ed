/*
 * Checks how an error text is found for a workflow action, from two sources. One is the action's
 * detail JSON, where extract_error_from_detail tries several places for a message, then a code,
 * and adds advice when the code says nothing. The other is console output, where
 * build_action_error_map turns log lines into a map from action name to message. The first and
 * second tests are tables whose rows share one assertion; the third pins the quoted-name helper
 * directly. No state is shared, so rows can be added or reordered freely.
 */
#include "components/run_detail/error_extract.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using components::run_detail::build_action_error_map;
using components::run_detail::extract_error_from_detail;
using components::run_detail::extract_quoted_after;

// Expected after a NotSpecified code when the type is exactly "Scope". The lower-case "scope" row
// gets kOther instead, so the type is matched by case although the code is not.
const std::string kControl = " — a child action failed; expand to see which.";
const std::string kOther = " — runtime did not attach a message. Check the func start console for action-level errors.";

// The order under test is own message, outputs message, outputs body, top-level error, then code.
// Blank or non-string messages are passed over, and what is found is trimmed.
TEST(ErrorExtractTest, DetailPointersCodeAndNotSpecified) {
  struct Case {
    std::string name;
    Json detail;
    std::optional<std::string> expected;
  };
  // Codes fall back differently from messages. A message of 5 is skipped and the code "Bad" is
  // returned, but an error code of 500 ends the search with nothing, even though properties.code
  // holds "BadRequest". The NotSpecified rows keep the spelling they were given, trimmed: "
  // NOTSPECIFIED " yields "NOTSPECIFIED" plus the advice.
  const std::vector<Case> cases = {
      {"blank own message, padded body message",
       Json::parse(R"({"properties":{"error":{"message":"   "},"outputs":{"body":{"error":{"message":" Timeout "}}}}})"),
       "Timeout"},
      {"pointer order: own message first",
       Json::parse(R"({"properties":{"error":{"message":"own"},"outputs":{"message":"out"}},"error":{"message":"top"}})"),
       "own"},
      {"outputs message before the top-level error",
       Json::parse(R"({"properties":{"outputs":{"message":"out"}},"error":{"message":"top"}})"), "out"},
      {"top-level error", Json::parse(R"({"error":{"message":"top"}})"), "top"},
      {"body is a plain string", Json::parse(R"({"properties":{"outputs":{"body":"  plain  "}}})"), "plain"},
      {"message not a string", Json::parse(R"({"properties":{"error":{"message":5},"code":"Bad"}})"), "Bad"},
      {"object body without message and no code", Json::parse(R"({"properties":{"outputs":{"body":{"x":1}}}})"),
       std::nullopt},
      {"error code wins over properties code",
       Json::parse(R"({"properties":{"error":{"code":" E1 "},"code":"E2"}})"), "E1"},
      {"numeric error code hides the properties code",
       Json::parse(R"({"properties":{"error":{"code":500},"code":"BadRequest"}})"), std::nullopt},
      {"blank code", Json::parse(R"({"properties":{"code":"  "}})"), std::nullopt},
      {"notspecified on a Scope", Json::parse(R"({"properties":{"code":"notspecified","type":"Scope"}})"),
       "notspecified" + kControl},
      {"NotSpecified on a lower-case scope", Json::parse(R"({"properties":{"code":"NotSpecified","type":"scope"}})"),
       "NotSpecified" + kOther},
      {"NotSpecified on SetVariable",
       Json::parse(R"({"properties":{"error":{"code":"NotSpecified"},"type":"SetVariable"}})"),
       "NotSpecified — Logic Apps Standard does not expose SetVariable errors via API. Check the func start console "
       "(Logs → console) for the schema/expression message."},
      {"NotSpecified without type", Json::parse(R"({"properties":{"code":" NOTSPECIFIED "}})"),
       "NOTSPECIFIED" + kOther},
      {"longer code is not NotSpecified", Json::parse(R"({"properties":{"code":"NotSpecifiedX","type":"Scope"}})"),
       "NotSpecifiedX"},
      {"not an object", Json("text"), std::nullopt},
  };
  // The row's name is streamed so a failure says which case broke; EXPECT lets the remaining rows
  // still run.
  for (const auto& c : cases) EXPECT_EQ(extract_error_from_detail(c.detail), c.expected) << c.name;
}

// Gives each text the same time, level and last field, so differences between the results come
// from the text and its position alone.
std::vector<services::LogLine> console(const std::vector<std::string>& texts) {
  std::vector<services::LogLine> out;
  for (const auto& t : texts) out.push_back({"10:00:00", t, services::LogLevel::Error, 0});
  return out;
}

TEST(ErrorExtractTest, ConsoleMapNewestFirst) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    components::run_detail::ActionErrorMap expected;
  };
  // The value is the text after the closing quote, without leading separators: "Error in
  // transaction 'T1' - rolled back" matches the marker inside "transaction" and gives T1 "rolled
  // back". When nothing follows the quote, as with 'Upsert', the whole trimmed line is used. A
  // line needs both a failure word and a non-empty quoted name to produce an entry.
  const std::vector<Case> cases = {
      {"message after the quoted name",
       {"Workflow action 'Send_Mail' failed: The remote server returned an error"},
       {{"Send_Mail", "failed: The remote server returned an error"}}},
      {"name at the end: the whole line", {"  Action failed for 'Upsert'  "}, {{"Upsert", "Action failed for 'Upsert'"}}},
      {"the later line wins", {"action 'A' failed: old", "action 'A' failed: new"}, {{"A", "failed: new"}}},
      {"marker inside a longer word", {"Error in transaction 'T1' - rolled back"}, {{"T1", "rolled back"}}},
      {"no quoted name", {"action failed without name"}, {}},
      {"adjacent quotes", {"action '' failed"}, {}},
      {"no failure word", {"action 'A' succeeded"}, {}},
      {"upper-case failure words", {"ÉCHEC: Action 'B' SCHEMA VALIDATION: bad"},
       {{"B", "SCHEMA VALIDATION: bad"}}},
      {"upper-case marker", {"Action 'C' threw an exception"}, {{"C", "threw an exception"}}},
      {"empty console", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(build_action_error_map(console(c.lines)), c.expected) << c.name;
}

// The search for a quote starts after the marker, so an earlier quoted name is not taken, and an
// unclosed quote gives nothing. The marker is matched by case here, whereas the map also accepts
// "Action".
TEST(ErrorExtractTest, QuotedAfterMarker) {
  EXPECT_EQ(extract_quoted_after("the action 'X' and 'Y'", "action"), "X");
  EXPECT_EQ(extract_quoted_after("'X' before the action", "action"), std::nullopt);
  EXPECT_EQ(extract_quoted_after("action 'open only", "action"), std::nullopt);
  EXPECT_EQ(extract_quoted_after("Action 'Z'", "action"), std::nullopt);
}

}  // namespace
