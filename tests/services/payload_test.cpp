/*
 * Checks how a sample payload for a workflow is worked out, what sample values it gets, and how a
 * body to be sent is taken out of its envelope. Most tests write a workflow into a temporary
 * project, ask for its suggestion and compare the parsed result, so key order and layout matter
 * only where raw text or a dump is compared. The expected values show three sources in turn: the
 * schema of a ParseJson action, the trigger's own schema, and the trigger body references found in
 * expressions. The later tests call the path, table and envelope functions directly, without a
 * project.
 */
#include "services/payload.h"

#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "services/payload_tables.h"
#include "tests/support/test_env.h"

namespace {

using namespace services::payload;

// A text that does not parse fails the test but does not end it: the caller gets a null Json, and
// its own comparison then fails too.
Json payload_parse(std::string_view text) {
  auto v = jsonio::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Json();
}

// The suggested payload of a one-workflow project, parsed back.
Json suggest(const std::string& workflow_json) {
  // The folder must outlive the call below, because the suggestion is read from the file on disk.
  test_env::TempDir project;
  project.write("logic_apps/wf/workflow.json", workflow_json);
  return payload_parse(suggest_payload(project.path(), "wf"));
}

// Gives a bare "Parse" member without braces around it, so callers can join more actions to it
// with a comma. The properties are spliced in as raw JSON, and the three closing braces end the
// schema, the inputs and the action.
std::string parse_json_action(const std::string& properties, const std::string& content = "@triggerBody()") {
  return R"j("Parse": {"type": "ParseJson", "inputs": {"content": ")j" + content +
         R"j(", "schema": {"type": "object", "properties": )j" + properties + "}}}";
}

// A complete value for "triggers", with one Service Bus trigger that carries no schema.
const char* kSbTrigger = R"j({"t": {"type": "ServiceProvider", "inputs": {"serviceProviderConfiguration":
    {"serviceProviderId": "/serviceProviders/serviceBus"}}}})j";

TEST(Payload, ParseJsonRouteFillsTheSchema) {
  test_env::TempDir project;
  project.write("logic_apps/wf/workflow.json",
                R"j({"definition": {"actions": {)j" +
                    parse_json_action(R"j({"orderId": {"type": "string"}, "amount": {"type": "number"}})j") + "}}}");
  // Compared as raw text, because the two-space layout and the schema's own key order are part of
  // the result.
  EXPECT_EQ(suggest_payload(project.path(), "wf"), "{\n  \"orderId\": \"TEST-001\",\n  \"amount\": 0\n}");
  EXPECT_EQ(suggest_payload(project.path(), "missing"), "{}");
  // Seen from logic_apps, this name leads back to the workflow written above, so the empty answer
  // shows that a name with path parts is refused rather than followed.
  EXPECT_EQ(suggest_payload(project.path(), "../logic_apps/wf"), "{}");
}

TEST(Payload, BranchLiteralsSteerTheSample) {
  // Three fields, so that each case also shows the ones it does not steer keeping their defaults:
  // "text" for strings and 0 for the integer.
  std::string schema = R"j({"status": {"type": "string"}, "kind": {"type": "string"}, "count": {"type": "integer"}})j";
  struct Case {
    std::string actions;
    Json expected;
  };
  // The literal may stand on either side of equals, under and, or, or not, and in an If nested in
  // an else branch. A Switch gives the key of its first case, "Case_A", not the value "A" that the
  // case compares with. The literals 5 and true are not strings, so count stays 0 and status stays
  // "text". A path outside the schema, body then id, is added as a nested object beside the
  // schema's fields.
  Case cases[] = {
      {R"j("If": {"type": "If", "expression": {"and": [{"equals": ["@triggerBody()?['status']", "ACTIVE"]}]}})j",
       {{"status", "ACTIVE"}, {"kind", "text"}, {"count", 0}}},
      {R"j("If": {"type": "If", "expression": {"or": [{"equals": ["ACTIVE", "@triggerBody()?['status']"]}]}})j",
       {{"status", "ACTIVE"}, {"kind", "text"}, {"count", 0}}},
      {R"j("Outer": {"type": "If", "expression": {}, "else": {"actions": {"Inner": {"type": "If",
           "expression": {"not": {"equals": ["@body('Parse')?['kind']", "deep"]}}}}}})j",
       {{"status", "text"}, {"kind", "deep"}, {"count", 0}}},
      {R"j("Route": {"type": "Switch", "expression": "@triggerBody()?['kind']",
           "cases": {"Case_A": {"case": "A", "actions": {}}, "Case_B": {"case": "B"}}})j",
       {{"status", "text"}, {"kind", "Case_A"}, {"count", 0}}},
      {R"j("If": {"type": "If", "expression": {"and": [{"equals": ["@triggerBody()?['count']", 5]},
           {"equals": [true, "@triggerBody()?['status']"]}]}})j",
       {{"status", "text"}, {"kind", "text"}, {"count", 0}}},
      {R"j("If": {"type": "If", "expression": {"equals": ["@triggerOutputs()?['body']?['id']", "X1"]}})j",
       {{"status", "text"}, {"kind", "text"}, {"count", 0}, {"body", {{"id", "X1"}}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(suggest(R"j({"definition": {"actions": {)j" + parse_json_action(schema) + ", " + c.actions + "}}}"),
              c.expected)
        << c.actions;
  }
}

// A module field in the schema decides the name used in resourceURI; without one the name is
// "Companies". The key match is case-sensitive: "method" becomes "POST" although its schema is
// empty, while "Method" gets the plain "text".
TEST(Payload, DomainComesFromTheModuleField) {
  Json with_module = suggest(R"j({"definition": {"actions": {)j" +
                             parse_json_action(R"j({"module": {"type": "string"}, "resourceURI": {"type": "string"},
                                  "method": {}, "Method": {}})j") +
                             "}}}");
  EXPECT_EQ(with_module["module"], kModuleName);
  EXPECT_EQ(with_module["resourceURI"], "/api/" + std::string(kModuleName) + "/search");
  EXPECT_EQ(with_module["method"], "POST");
  EXPECT_EQ(with_module["Method"], "text");

  // The If literal wins over the domain value here, so method is "ACTIVE" and not "POST".
  Json without = suggest(R"j({"definition": {"actions": {)j" +
                         parse_json_action(R"j({"resourceURI": {"type": "string"}, "method": {}})j") +
                         R"j(, "If": {"type": "If", "expression": {"equals": ["@triggerBody()?['method']", "ACTIVE"]}}}}})j");
  EXPECT_EQ(without["resourceURI"], "/api/Companies/search");
  EXPECT_EQ(without["method"], "ACTIVE");
}

// With a Service Bus trigger and contentData as the only property, the suggestion is the inner
// object itself. The second schema has a string contentData with contentType beside it and stays
// whole. The first schema stays wrapped too once the trigger is left out.
TEST(Payload, ContentDataIsUnwrappedOnlyForServiceBusParseJson) {
  std::string content_only = parse_json_action(R"j({"contentData": {"type": "object", "properties": {"id": {}}}})j");
  std::string with_type = parse_json_action(R"j({"contentData": {"type": "string"}, "contentType": {}})j");
  EXPECT_EQ(suggest(std::string(R"j({"definition": {"triggers": )j") + kSbTrigger + R"j(, "actions": {)j" +
                    content_only + "}}}"),
            (Json{{"id", "TEST-001"}}));
  EXPECT_EQ(suggest(std::string(R"j({"definition": {"triggers": )j") + kSbTrigger + R"j(, "actions": {)j" +
                    with_type + "}}}"),
            (Json{{"contentData", "text"}, {"contentType", "text"}}));
  EXPECT_EQ(suggest(R"j({"definition": {"actions": {)j" + content_only + "}}}"),
            (Json{{"contentData", {{"id", "TEST-001"}}}}));
  // The same schema on the trigger itself is never unwrapped.
  EXPECT_EQ(suggest(R"j({"definition": {"triggers": {"t": {"type": "ServiceProvider", "inputs": {
                "serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/serviceBus"},
                "schema": {"type": "object", "properties": {"contentData": {"type": "object", "properties": {"id": {}}}}}}}}}})j"),
            (Json{{"contentData", {{"id", "TEST-001"}}}}));
}

TEST(Payload, TriggerSchemaAndReferenceRoutes) {
  // No actions, a bare definition: the trigger schema route, without overrides.
  EXPECT_EQ(suggest(R"j({"triggers": {"manual": {"type": "Request", "inputs": {"schema": {"type": "object",
                "properties": {"method": {"type": "string"}, "tags": {"type": "array", "items": {"type": "string"}}}}}}}})j"),
            (Json{{"method", "text"}, {"tags", {"text"}}}));
  // An empty trigger schema falls through to the references.
  std::string refs = R"j({"definition": {"triggers": {"manual": {"type": "Request", "inputs": {"schema": {}}}},
      "actions": {"A": {"inputs": "@triggerBody()?['order']?['id']"}, "B": {"inputs": "@{triggerBody()['order']}"},
                  "C": {"inputs": "@triggerBody()?['errorMessage']"}}}})j";
  // A's longer path is met first and builds order as an object; B's shorter path to order must not
  // replace that object with a plain sample.
  EXPECT_EQ(suggest(refs), (Json{{"order", {{"id", "TEST-001"}}}, {"errorMessage", "Something went wrong"}}));
  // The same two references the other way round: order is already the string "text" when the path
  // order, id arrives, and a string cannot take a member, so the text stays. The result depends on
  // the order in which the file names them.
  EXPECT_EQ(suggest(R"j({"actions": {"B": {"inputs": "@triggerBody()?['order']"}, "A": {"inputs": "@triggerBody()?['order']?['id']"}}})j"),
            (Json{{"order", "text"}}));
  // Only keys in brackets count as references; a dotted one yields no path, and so an empty
  // object.
  EXPECT_EQ(suggest(R"j({"actions": {"A": {"inputs": "@triggerBody().order"}}})j"), Json::object());
  EXPECT_EQ(suggest("not json"), Json::object());
}

// The root must be a body or the trigger's outputs, so variables gives nothing, and neither does a
// root without keys. The scan keeps paths in the order first seen and drops repeats: the optional
// and the plain spelling of a, b are one path. The last reference counts although it has no @
// before it.
TEST(Payload, ReferencePathsAreParsedFromExpressions) {
  EXPECT_EQ(parse_ref_path("@body('Parse_JSON')?['status']"), (RefPath{"status"}));
  EXPECT_EQ(parse_ref_path("@triggerOutputs()?['body']?['id']"), (RefPath{"body", "id"}));
  EXPECT_EQ(parse_ref_path("@variables('x')?['a']"), std::nullopt);
  EXPECT_EQ(parse_ref_path("@triggerBody()"), std::nullopt);
  EXPECT_EQ(scan_trigger_body_refs("@triggerBody()?['a']?['b'] x @{triggerBody()['a']['b']} triggerBody()['c']"),
            (std::vector<RefPath>{{"a", "b"}, {"c"}}));
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Found by fuzzing: one reference of 19,000 keys (57 KB) used to build as many
// nested objects and print them with quadratic indentation. The path is cut,
// and the suggestion reads back with the project's own reader.
TEST(Payload, ADeepReferenceIsCutBelowTheReadersDepth) {
  const std::string deep = "@triggerBody()" + repeat("['a']", 19000);
  const std::string workflow = R"j({"definition": {"actions": {"A": {"inputs": ")j" + deep + R"j("}}}})j";
  ASSERT_GT(workflow.size(), 57000u);
  test_env::TempDir project;
  project.write("logic_apps/wf/workflow.json", workflow);
  const std::string text = suggest_payload(project.path(), "wf");
  auto read = jsonio::parse(text);
  ASSERT_TRUE(read.ok()) << read.error();
  std::size_t depth = 0;
  // Walks down the single "a" of each object and counts objects until it meets the leaf, which is
  // not one. A path of 64 keys therefore gives a depth of 64.
  for (const Json* level = &*read; level->is_object(); level = &level->at("a")) {
    ASSERT_EQ(level->size(), 1u);
    ++depth;
  }
  EXPECT_EQ(depth, 64u);

  EXPECT_EQ(parse_ref_path(deep)->size(), 64u);
  // Paths of 19,000 and 70 keys are both cut to 64 before repeats are dropped, so one remains. The
  // round brackets in RefPath(64, "a") ask for 64 copies of the key.
  const auto refs = scan_trigger_body_refs(deep + " " + "@triggerBody()" + repeat("['a']", 70));
  EXPECT_EQ(refs, (std::vector<RefPath>{RefPath(64, "a")})) << "both cut to the same path";
}

// A suggestion is a start to edit: one too large to be that is "{}".
TEST(Payload, AnOversizedSuggestionIsEmpty) {
  std::string many;
  for (int i = 0; i < 5000; ++i) many += "@triggerBody()['k" + std::to_string(i) + "'] ";
  EXPECT_EQ(suggest(R"j({"actions": {"A": {"inputs": ")j" + many + R"j("}}})j"), Json::object()) << "too many members";

  // Only 100 members, but about 300 KB of key text, so here it is the length and not the count
  // that empties the suggestion. The leading number keeps the keys distinct.
  std::string long_keys;
  for (int i = 0; i < 100; ++i) long_keys += "@triggerBody()['" + std::to_string(i) + repeat("k", 3000) + "'] ";
  EXPECT_EQ(suggest(R"j({"actions": {"A": {"inputs": ")j" + long_keys + R"j("}}})j"), Json::object()) << "too long";

  // About 300 KB again, this time from 300 property names of a trigger schema, to show that the
  // limit does not belong to the reference route alone.
  std::string schema = "{";
  for (int i = 0; i < 300; ++i) {
    schema += (i ? ", \"" : "\"") + std::to_string(i) + repeat("p", 1000) + "\": {\"type\": \"string\"}";
  }
  schema += "}";
  EXPECT_EQ(suggest(R"j({"triggers": {"manual": {"type": "Request", "inputs": {"schema": {"type": "object",
                "properties": )j" + schema + "}}}}}"),
            Json::object())
      << "a schema route is capped too";

  // The counterpart to the cases above: 200 short members must come through complete, so a tighter
  // limit would fail here.
  std::string fine;
  for (int i = 0; i < 200; ++i) fine += "@triggerBody()['k" + std::to_string(i) + "'] ";
  EXPECT_EQ(suggest(R"j({"actions": {"A": {"inputs": ")j" + fine + R"j("}}})j").size(), 200u);
}

// set_path overwrites a leaf and creates missing parents, but does not turn an existing plain
// value into an object, and an empty path changes nothing. insert_path only fills gaps: c keeps
// "over", while the absent updatedAt gets a sample chosen by its name.
TEST(Payload, SetAndInsertPaths) {
  Json target = {{"a", 1}, {"b", {{"c", 2}}}};
  set_path(target, {"a", "x"}, "no");  // "a" is not an object
  set_path(target, {"b", "c"}, "over");
  set_path(target, {"n", "m"}, "new");
  set_path(target, {}, "ignored");
  EXPECT_EQ(target.dump(), R"j({"a":1,"b":{"c":"over"},"n":{"m":"new"}})j");
  insert_path(target, {"b", "c"});
  insert_path(target, {"b", "updatedAt"});
  EXPECT_EQ(target["b"].dump(), R"j({"c":"over","updatedAt":"2026-04-29T10:00:00Z"})j");
}

TEST(Payload, SampleTables) {
  struct Case {
    const char* name;
    Json schema;
    Json expected;
  };
  Json str = {{"type", "string"}};
  // Near misses stand side by side on purpose: "value" and "values", or "Type" and "eventType",
  // get different samples. In a list of types "null" is passed over, so null with integer gives 0,
  // and null alone falls back to "text".
  Case cases[] = {
      {"orderId", str, "TEST-001"},
      {"userId", str, "TEST-001"},
      {"createdBy", str, "test-user"},
      {"fileName", str, "fileName"},
      {"values", str, "text"},
      {"value", str, "example"},
      {"eventType", str, "text"},
      {"Type", str, kEventType},
      {"updatedTime", str, "2026-01-01T00:00:00Z"},
      {"timestamp", str, "2026-01-01T00:00:00Z"},
      {"environment", str, "dev"},
      {"dataSchema", str, "CloudEvent"},
      {"n", {{"type", {"null", "string"}}}, "text"},
      {"n", {{"type", {"null", "integer"}}}, 0},
      {"n", {{"type", {"null"}}}, "text"},
      {"flag", {{"type", "boolean"}}, false},
      {"payload", {{"type", "object"}}, Json::object()},
  };
  for (const auto& c : cases) EXPECT_EQ(sample_named(c.name, c.schema), c.expected) << c.name;

  // leaf_value works from the name alone and has its own answers: timestamp gives another date
  // here than in the table above. Even "width", which merely has "id" inside it, gets the id
  // sample.
  EXPECT_EQ(leaf_value("errorCode"), "Something went wrong");
  EXPECT_EQ(leaf_value("width"), "TEST-001");
  EXPECT_EQ(leaf_value("createdAt"), "text");
  EXPECT_EQ(leaf_value("timestamp"), "2026-04-29T10:00:00Z");

  // Compared as a dump, so the order of the members is fixed along with their values.
  Json msg = sample_named("msg", {{"type", "object"}});
  apply_domain_overrides(msg, "Companies");
  EXPECT_EQ(msg.dump(), R"j({"correlationId":"00000000-0000-0000-0000-000000000001",)j"
                        R"j("identifier":"00000000-0000-0000-0000-0000000a0001",)j"
                        R"j("parentId":"00000000-0000-0000-0000-00000000000a","schema":"","content":{}})j");
  EXPECT_EQ(sample_object_by_name("Data").dump(),
            R"j({"msg":{"correlationId":"TEST-001","identifier":"TEST-001","parentId":"","content":{}}})j");
  EXPECT_EQ(sample_object_by_name("CloudEvent")["data"]["msg"].size(), 5u);
  EXPECT_EQ(sample_object_by_name("vek.workflow.error")["workflowStack"][0]["input"]["name"], "payments/test.txt");

  // Only placeholders are replaced: "text", the empty string and "TEST-001" give way to numbers,
  // while "real" is kept. The protocol inside the list shows that the overrides reach into arrays.
  Json ids = {{"TankId", "text"}, {"CompanyId", ""}, {"StrategyId", "TEST-001"}, {"CounterpartyId", "real"},
              {"list", {{{"protocol", "text"}}}}};
  apply_domain_overrides(ids, "X");
  EXPECT_EQ(ids.dump(), R"j({"TankId":70001,"CompanyId":90001,"StrategyId":50000001,"CounterpartyId":"real",)j"
                        R"j("list":[{"protocol":"HTTP"}]})j");
}

// contentData is taken out when it stands alone or with contentType, and userProperties is
// accepted only if contentType is there as well. Any other key marks the body as ordinary data. An
// unwrapped value is printed as JSON, so the string hi keeps its quotes; a body that is not
// unwrapped comes back exactly as it was given, even when it is not JSON.
TEST(Payload, NormaliseSendBodyUnwrapsOnlyEnvelopes) {
  struct Case {
    const char* body;
    std::string text;
    bool unwrapped;
  };
  Case cases[] = {
      {R"j({"contentType": "application/json", "contentData": "hi"})j", "\"hi\"", true},
      {R"j({"contentData": {"a": 1}})j", "{\n  \"a\": 1\n}", true},
      {R"j({"contentData": 1, "contentType": "x", "userProperties": {}})j", "1", true},
      {R"j({"contentData": "hi", "userProperties": {}})j", R"j({"contentData": "hi", "userProperties": {}})j", false},
      {R"j({"contentData": "hi", "other": 1})j", R"j({"contentData": "hi", "other": 1})j", false},
      {R"j(["contentData"])j", R"j(["contentData"])j", false},
      {"plain text", "plain text", false},
  };
  for (const auto& c : cases) {
    auto [text, unwrapped] = normalise_send_body(c.body);
    EXPECT_EQ(text, c.text) << c.body;
    EXPECT_EQ(unwrapped, c.unwrapped) << c.body;
  }
}

}  // namespace
