/*
 * Pins how JSON answers become typed workflow records. Text goes through the JSON parser into
 * parse_value_array or workflow_from_host, which drop elements that lack a required member or hold
 * one of the wrong type, and turn error objects into one line of text. The remaining tests cover
 * sorting by name and the byte filter that runs on a body before it is parsed.
 */
#include "services/workflow_records.h"

#include <gtest/gtest.h>

#include "platform/json/json.h"

namespace {

using namespace services::workflows;

// Uses EXPECT because a fatal ASSERT cannot stand in a function that returns a value. After a
// failed parse the caller goes on with a null Json.
Json workflow_records_parse(std::string_view text) {
  auto v = jsonio::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Json();
}

TEST(WorkflowRecords, RunListSkipsUnreadableRunsAndKeepsOrder) {
  auto runs = parse_value_array<RunItem>(workflow_records_parse(R"({"value": [
      {"name": "r1", "properties": {"status": "Succeeded", "startTime": "t1"}},
      {"name": "r2"},
      {"name": "r3", "properties": {"status": null}},
      {"name": "r4", "properties": {"status": "Running", "startTime": null}, "correlation": {"x": 1}}]})"));
  ASSERT_TRUE(runs.ok()) << runs.error();
  // r2 is dropped for its missing properties and r3 for its null status. In r4 a null startTime
  // counts as absent and the extra correlation member is ignored, so r1 and r4 remain.
  ASSERT_EQ(runs->size(), 2u);
  EXPECT_EQ((*runs)[0].name, "r1");
  EXPECT_EQ((*runs)[0].properties.startTime, "t1");
  EXPECT_EQ((*runs)[1].name, "r4");
  EXPECT_EQ((*runs)[1].properties.status, "Running");
  EXPECT_FALSE((*runs)[1].properties.startTime);
}

TEST(WorkflowRecords, BareArrayAndValueMemberGiveTheSameList) {
  std::string items = R"([{"name": "a", "properties": {"status": "Failed"}}, 7])";
  auto bare = parse_value_array<RepetitionItem>(workflow_records_parse(items));
  auto wrapped = parse_value_array<RepetitionItem>(workflow_records_parse(R"({"value": )" + items + "}"));
  ASSERT_TRUE(bare.ok() && wrapped.ok());
  // The 7 is no object and is dropped from both forms, which leaves one item in each.
  EXPECT_EQ(*bare, *wrapped);
  EXPECT_EQ(bare->size(), 1u);
  auto none = parse_value_array<RunItem>(workflow_records_parse(R"({"value": [1, "x", {}]})"));
  ASSERT_TRUE(none.ok());
  // A list whose elements are all unreadable is an empty success, not an error.
  EXPECT_TRUE(none->empty());
}

TEST(WorkflowRecords, ARepetitionNeedsOnlyItsName) {
  auto reps = parse_value_array<RepetitionItem>(workflow_records_parse(
      R"({"value": [{"name": "000000"}, {"name": "000001", "properties": {}},
                    {"name": "000002", "properties": {"status": "Failed"}}, {"properties": {"status": "Failed"}},
                    {"name": "000003", "properties": {"status": 7}}]})"));
  ASSERT_TRUE(reps.ok());
  std::vector<std::string> names;
  for (const auto& r : *reps) names.push_back(r.name + ":" + r.properties.status);
  // A missing status reads as empty text, but a status of the wrong type drops the repetition:
  // 000003 goes for its 7, and the fourth element for having no name.
  EXPECT_EQ(names, (std::vector<std::string>{"000000:", "000001:", "000002:Failed"}));
}

TEST(WorkflowRecords, ErrorObjectsBecomeOneText) {
  auto not_found = parse_value_array<RunItem>(workflow_records_parse(R"({"error": {"code": "WorkflowNotFound"}})"));
  ASSERT_FALSE(not_found.ok());
  // rfind with position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(not_found.error().rfind("Workflow not found — if this happens for every workflow", 0), 0u);
  EXPECT_TRUE(not_found.error().ends_with("and restart func. (WorkflowNotFound)")) << not_found.error();

  auto bad = parse_value_array<ActionItem>(workflow_records_parse(R"({"error": {"code": "BadRequest", "message": "x"}})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "BadRequest: x");

  // An error object without a text code, and an object without a value array, both fall through to
  // the shape error, which quotes the compact body.
  for (const char* body : {R"({"error": {"code": 5}})", R"({"items": []})"}) {
    auto shape = parse_value_array<RunItem>(workflow_records_parse(body));
    ASSERT_FALSE(shape.ok());
    EXPECT_EQ(shape.error(), "Unexpected response shape: " + workflow_records_parse(body).dump());
  }
}

TEST(WorkflowRecords, ShapeErrorIsCutOnACharacterBoundary) {
  // "Unexpected…" then {"k":"…"}: the 300th byte of the compact body falls inside "é".
  std::string filler(293, 'a');
  Json body = {{"k", filler + "ééé"}};  // {"k":" is 6 bytes, so byte 300 is the 2nd byte of é
  auto result = parse_value_array<RunItem>(body);
  ASSERT_FALSE(result.ok());
  std::string cut = result.error().substr(std::string("Unexpected response shape: ").size());
  // The opening 6 bytes and 293 letters make 299, and the first two-byte é would end at byte 301,
  // past the limit of 300. The cut therefore falls back to 299 and leaves no half character.
  EXPECT_EQ(cut.size(), 299u);
  EXPECT_EQ(cut, R"({"k":")" + filler);
}

TEST(WorkflowRecords, ActionErrorMustBeAnObjectWithTextMembers) {
  auto actions = parse_value_array<ActionItem>(workflow_records_parse(R"([
      {"name": "a", "properties": {"status": "Failed", "error": {"code": "E1"}, "type": "Scope",
                                   "outputsLink": {"uri": "u"}}},
      {"name": "b", "properties": {"status": "Failed", "error": "boom"}},
      {"name": "c", "properties": {"status": "Failed", "code": 3}},
      {"name": 4, "properties": {"status": "Failed"}}])"));
  ASSERT_TRUE(actions.ok());
  // Only a survives: b has a text where the error object belongs, c a numeric code, and the last
  // element a numeric name.
  ASSERT_EQ(actions->size(), 1u);
  const auto& a = (*actions)[0];
  EXPECT_EQ(a.properties.error, (ActionError{"E1", std::nullopt}));
  // An absent message stays distinct from an empty one.
  EXPECT_NE(a.properties.error, (ActionError{"E1", ""}));
  EXPECT_EQ(a.properties.type, "Scope");
}

TEST(WorkflowRecords, HostWorkflowElementsTakeDefaults) {
  struct Case {
    const char* element;
    std::optional<WorkflowItem> expected;
  };
  WorkflowItem empty_triggers{"wf", "manual", "Unknown", std::nullopt, std::nullopt, false, false};
  // The first trigger alone supplies name, type and provider. The health error is kept even though
  // the state is Healthy.
  WorkflowItem full{"wf", "When_a_message", "ServiceProvider", "/serviceProviders/serviceBus", "broken ref",
                    true, true};
  // Matching is strict: lower-case healthy does not count as healthy, the text "true" does not
  // disable, and a numeric trigger type becomes Unknown. An error given as plain text is taken as
  // it is.
  WorkflowItem lower_case_health{"wf", "t", "Unknown", std::nullopt, "plain", false, false};
  Case cases[] = {
      {R"({"name": "wf", "triggers": {}})", empty_triggers},
      {R"({"name": "wf", "triggers": {"When_a_message": {"type": "ServiceProvider", "inputs":
           {"serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/serviceBus"}}},
           "second": {"type": "Http"}},
          "health": {"state": "Healthy", "error": {"message": "broken ref"}}, "isDisabled": true})",
       full},
      {R"({"name": "wf", "triggers": {"t": {"type": 3}}, "health": {"state": "healthy", "error": "plain"},
          "isDisabled": "true"})",
       lower_case_health},
      {R"({"triggers": {}})", std::nullopt},
      {R"({"name": 1})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workflow_from_host(workflow_records_parse(c.element)), c.expected) << c.element;
  }
}

TEST(WorkflowRecords, SortByNameIsStableAndCaseInsensitive) {
  std::vector<WorkflowItem> items;
  for (const char* name : {"beta", "Alpha", "alpha", "Ärger", "zeta"}) {
    WorkflowItem item;
    item.name = name;
    items.push_back(item);
  }
  // Alpha and alpha are equal once lower-cased, so they must keep their input order.
  sort_by_name(items);
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.name);
  // "ä" lower-cases to a two-byte sequence that sorts after every ASCII letter.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta", "zeta", "Ärger"}));
}

TEST(WorkflowRecords, ControlCharacterFilterKeepsTabNewlineAndReturn) {
  // The literal is split before b because a hex escape runs on over every hex digit, and b is one.
  // The pair c2 85 is a single control character, U+0085, so the filter has to look at characters,
  // not bytes.
  std::string body = "[{\"name\": \"a\f\x01\x7f" "\xc2\x85" "b\"}]\t\r\n";
  std::string filtered = filter_control_chars(body);
  EXPECT_EQ(filtered, "[{\"name\": \"ab\"}]\t\r\n");
  auto parsed = jsonio::parse(filtered);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ((*parsed)[0]["name"], "ab");
  // Non-control characters that share a lead byte pass unchanged.
  EXPECT_EQ(filter_control_chars("\xc2\xa0" "é"), "\xc2\xa0" "é");
  // A byte dropped between two others never joins them into a control
  // character; bytes that are not UTF-8 become U+FFFD.
  EXPECT_EQ(filter_control_chars("a\xc2\x01\x85z"), "a\xef\xbf\xbd\xef\xbf\xbdz");
  // If 01 were simply removed, e2 80 a8 would join into U+2028. Instead each of the three stray
  // bytes becomes its own U+FFFD.
  EXPECT_EQ(filter_control_chars("\xe2\x80\x01\xa8"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  // A raw tab inside a string still makes the body fail to parse.
  EXPECT_FALSE(jsonio::parse(filter_control_chars("[\"a\tb\"]")).ok());
}

}  // namespace
