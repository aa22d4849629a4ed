/*
 * Fills placeholders of the form {{NAME}} in scenario steps. builtin_vars supplies the time, date
 * and GUID values, and the run's own variables are written over them in the same map. resolve_vars
 * then applies expand to the texts of one step, and resolve_path turns a step's file path into one
 * below the project folder. The built-in clock values are checked at fixed UTC instants around the
 * changes between winter and summer time.
 */
#include "services/scenario/variables.h"

#include <chrono>
#include <set>

#include <gtest/gtest.h>

#include "platform/text/time.h"
#include "services/scenario/format.h"

namespace services::scenario {
namespace {

// EXPECT does not stop the test, so a literal that fails to parse is reported and yields a default
// time point instead of reading an empty optional.
text::TimePoint at(const char* rfc3339) {
  auto tp = text::parse_rfc3339(rfc3339);
  EXPECT_TRUE(tp.has_value()) << rfc3339;
  return tp ? tp->time_point().value_or(text::TimePoint{}) : text::TimePoint{};
}

TEST(ScenarioVariables, ExpandsKnownNamesOnceAndLeavesTheRestAsWritten) {
  const TextMap vars = {{"ORDER", "42"}, {"A", "1"}, {"B", "2"}, {"LOOP", "{{B}}"}, {"two words", "w"}};
  struct Case {
    const char* text;
    const char* expanded;
  };
  // Replacement is a single pass: {{LOOP}} yields the text {{B}}, which is not expanded again,
  // while the {{B}} written after it becomes 2. Names keep their case, so "order" is unknown and
  // its placeholder stays exactly as typed, inner spaces included.
  const Case cases[] = {
      {"id-{{ORDER}}", "id-42"},
      {"id-{{ ORDER }}", "id-42"},
      {"id-{{\tORDER\n}}", "id-42"},
      {"id-{{\xC2\xA0ORDER }}", "id-42"},  // no-break space is white space too
      {"x-{{ order }}", "x-{{ order }}"},
      {"a {{ ORDER", "a {{ ORDER"},
      {"a }} b", "a }} b"},
      {"{{A}}{{B}}", "12"},
      {"{{LOOP}}{{B}}", "{{B}}2"},
      {"{{ {{A}} }}", "{{ {{A}} }}"},
      {"{{ two words }}", "w"},
      {"{{}}", "{{}}"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(expand(c.text, vars), c.expanded) << c.text;
}

TEST(ScenarioVariables, ResolvesEveryTextOfAStepButNoMemberName) {
  const TextMap vars = {{"BASE", "base-url"}, {"Q", "orders"}, {"N", "7"}};
  // The second entry has a placeholder as its name; it must come out unchanged, while the value
  // beside the first name is expanded.
  auto settings = resolve_vars(SetSettings{{{"API_URL", "{{BASE}}/api"}, {"{{Q}}", "x"}}}, vars);
  ASSERT_TRUE(settings.ok()) << settings.error();
  EXPECT_EQ(std::get<SetSettings>(*settings).values, (TextMap{{"API_URL", "base-url/api"}, {"{{Q}}", "x"}}));

  auto process = resolve_vars(
      RunProcess{"{{Q}}.sh", {"--n={{N}}", "plain"}, std::string("{{Q}}"), {{"K", "{{N}}"}}, 8080, 15000, true}, vars);
  ASSERT_TRUE(process.ok()) << process.error();
  EXPECT_EQ(std::get<RunProcess>(*process),
            (RunProcess{"orders.sh", {"--n=7", "plain"}, std::string("orders"), {{"K", "7"}}, 8080, 15000, true}));

  // The walk goes down into nested objects and arrays. Strings are expanded at any depth shown
  // here, the number and the null pass through, and the member name {{Q}} stays.
  auto document = resolve_vars(
      UpsertCosmosDocument{"d", "c", Json::parse(R"({"{{Q}}": {"id": "{{N}}", "list": ["{{Q}}", 1, null]}})")}, vars);
  ASSERT_TRUE(document.ok()) << document.error();
  EXPECT_EQ(std::get<UpsertCosmosDocument>(*document).document,
            Json::parse(R"({"{{Q}}": {"id": "7", "list": ["orders", 1, null]}})"));
}

TEST(ScenarioVariables, BuiltinsFollowTheCentralEuropeanSwitchesInUtc) {
  EXPECT_EQ(last_sunday_1am_utc(2025, 3), at("2025-03-30T01:00:00Z"));
  EXPECT_EQ(last_sunday_1am_utc(2025, 10), at("2025-10-26T01:00:00Z"));
  // 28 February 2026 is a Saturday, so the last Sunday is six days earlier, on the 22nd.
  EXPECT_EQ(last_sunday_1am_utc(2026, 2), at("2026-02-22T01:00:00Z"));
  EXPECT_EQ(last_sunday_1am_utc(2020, 5), at("2020-05-31T01:00:00Z"));  // the last day itself

  struct Case {
    const char* now;
    const char* hh_mm;
    const char* today;
    const char* now_utc;
  };
  // One second apart, the March rows jump from 01:59 to 03:00 as the offset grows from one hour to
  // two; the October rows fall back from 02:59 to 02:00. At 23:30 UTC on 31 December it is already
  // 00:30 in Central Europe, so the date follows local time. NOW_UTC shows a fraction only when
  // there is one.
  const Case cases[] = {
      {"2025-03-30T00:59:59Z", "01:59", "20250330", "2025-03-30T00:59:59+00:00"},
      {"2025-03-30T01:00:00Z", "03:00", "20250330", "2025-03-30T01:00:00+00:00"},
      {"2025-10-26T00:59:59Z", "02:59", "20251026", "2025-10-26T00:59:59+00:00"},
      {"2025-10-26T01:00:00Z", "02:00", "20251026", "2025-10-26T01:00:00+00:00"},
      {"2025-12-31T23:30:00Z", "00:30", "20260101", "2025-12-31T23:30:00+00:00"},
      {"2025-07-01T12:00:00.25Z", "14:00", "20250701", "2025-07-01T12:00:00.250+00:00"},
  };
  for (const Case& c : cases) {
    const TextMap vars = builtin_vars(at(c.now));
    EXPECT_EQ(vars.at("NOW_CET_HH:mm"), c.hh_mm) << c.now;
    std::string hhmm = c.hh_mm;
    // Drops the colon, so "01:59" becomes "0159" and both clock forms are checked from one column.
    hhmm.erase(2, 1);
    EXPECT_EQ(vars.at("NOW_CET_HHmm"), hhmm) << c.now;
    EXPECT_EQ(vars.at("TODAY_YYYYMMDD"), c.today) << c.now;
    EXPECT_EQ(vars.at("NOW_UTC"), c.now_utc) << c.now;
    // The four names above and GUID.
    EXPECT_EQ(vars.size(), 5u);
  }
}

TEST(ScenarioVariables, EachMapHasItsOwnGuidAndAScenarioGuidHidesIt) {
  std::set<std::string> guids;
  for (int i = 0; i < 3; ++i) {
    const std::string guid = builtin_vars().at("GUID");
    EXPECT_EQ(guid.size(), 36u);
    // Index 14 is the first digit of the third block (8 + 1 + 4 + 1), where a GUID carries its
    // version.
    EXPECT_EQ(guid[14], '4');
    EXPECT_EQ(guid.find_first_not_of("0123456789abcdef-"), std::string::npos) << guid;
    guids.insert(guid);
  }
  EXPECT_EQ(guids.size(), 3u);

  // One map per step: every placeholder of the step gets the same value.
  TextMap vars = builtin_vars();
  auto step = resolve_vars(UploadInline{"c", "{{GUID}}.txt", "{{ GUID }}"}, vars);
  ASSERT_TRUE(step.ok());
  // Holds only if both placeholders received the same GUID, however differently they are spaced.
  EXPECT_EQ(std::get<UploadInline>(*step).blob_name, std::get<UploadInline>(*step).content + ".txt");

  vars["GUID"] = "fixed";  // the run's variables are written over the built-ins
  EXPECT_EQ(expand("{{GUID}}", vars), "fixed");
}

TEST(ScenarioVariables, ResolvesPathsFromTheProjectFolder) {
  EXPECT_EQ(resolve_path("/work/app", "/data/in.csv"), "/data/in.csv");
  EXPECT_EQ(resolve_path("/work/app", "fixtures/in.csv"), "/work/app/fixtures/in.csv");
  // The byte E9 alone is not valid UTF-8 and comes back as U+FFFD, bytes EF BF BD.
  EXPECT_EQ(resolve_path("/work/caf\xe9", "in.csv"), "/work/caf\xef\xbf\xbd/in.csv");
}

}  // namespace
}  // namespace services::scenario
