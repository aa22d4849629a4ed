/*
 * Checks the message helpers that need no broker: choosing a queue's encoding from workflow files,
 * following dot paths, matching bodies, nulling a field and previewing adaptive cards. Most tests
 * are tables of inputs and exact results, so a new edge case is usually one more row. The encoding
 * tests write workflow folders into a temporary directory, while the others work on JSON in
 * memory.
 */
#include "services/sb_testing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_env.h"

namespace {

using namespace services::sb_testing;
using ::testing::ElementsAre;
using Kind = QueueEncoding::Kind;

// queue_param is pasted in as raw JSON, so callers supply its quotes. extra lands inside a JSON
// string and must not contain double quotes or backslashes of its own.
std::string sb_trigger_workflow(const std::string& queue_param, const std::string& extra = "") {
  return R"({"definition": {"triggers": {"t": {"type": "ServiceProvider", "inputs": {
    "parameters": {"queueName": )" + queue_param + R"(},
    "serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/serviceBus"}}}},
    "actions": {"Compose": {"type": "Compose", "inputs": ")" + extra + R"("}}}})";
}

TEST(SbTestingEncoding, FixtureProjectsDecideByTheFirstMatchingTrigger) {
  test_env::TempDir dir;
  const auto la = dir.path() / "logic_apps";
  dir.write("logic_apps/raw/workflow.json", sb_trigger_workflow(R"("orders")", "@triggerBody()?['contentData']"));
  dir.write("logic_apps/b64/workflow.json",
            sb_trigger_workflow(R"("billing")", "@base64ToString(triggerBody()?['contentData']?['$content'])"));
  // This workflow and the next each contain just one half of the base64 pattern, a decode function
  // or $content, and both stay raw JSON. "billing" has both and is base64.
  dir.write("logic_apps/decodeonly/workflow.json", sb_trigger_workflow(R"("audit")", "@decodeBase64(x)"));
  dir.write("logic_apps/contentonly/workflow.json", sb_trigger_workflow(R"("events")", "$content"));
  // The j delimiter is needed because the text itself contains a parenthesis followed by a quote,
  // which would end a plain raw string.
  dir.write("logic_apps/ref/workflow.json", sb_trigger_workflow(R"j("@appsetting('Q')")j"));
  dir.write("logic_apps/broken/workflow.json", "{");
  dir.write("logic_apps/nodef/workflow.json",
            R"({"triggers": {"t": {"inputs": {"parameters": {"queueName": "plain"},
               "serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/serviceBus"}}}}})");
  // Also names "orders" but spells the provider id in lower case, so it must not count as a
  // consumer, whichever folder is listed first.
  dir.write("logic_apps/other/workflow.json",
            R"({"definition": {"triggers": {"t": {"inputs": {"parameters": {"queueName": "orders"},
               "serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/servicebus"}}}}}})");
  const std::string project = dir.path().string();

  struct Case {
    const char* queue;
    QueueEncoding expected;
    const char* text;
  };
  // Queue names are compared literally: the appsetting expression finds "ref" while "Q" does not,
  // and "Orders" differs from "orders" by case. "nodef" is found although its triggers are not
  // wrapped in a definition.
  const Case cases[] = {
      {"orders", {Kind::RawJson, "raw"}, "raw JSON — raw reads contentData directly"},
      {"billing", {Kind::Base64, "b64"}, "base64-wrapped — b64 decodes contentData.$content"},
      {"audit", {Kind::RawJson, "decodeonly"}, "raw JSON — decodeonly reads contentData directly"},
      {"events", {Kind::RawJson, "contentonly"}, "raw JSON — contentonly reads contentData directly"},
      {"@appsetting('Q')", {Kind::RawJson, "ref"}, "raw JSON — ref reads contentData directly"},
      {"Q", {}, "raw JSON (no consumer found)"},
      {"plain", {Kind::RawJson, "nodef"}, "raw JSON — nodef reads contentData directly"},
      {"Orders", {}, "raw JSON (no consumer found)"},
  };
  for (const Case& c : cases) {
    QueueEncoding e = queue_encoding(project, c.queue);
    EXPECT_EQ(e, c.expected) << c.queue;
    EXPECT_EQ(e.describe(), c.text) << c.queue;
  }
  // A project folder that does not exist gives the same default as a queue without a consumer, not
  // an error.
  EXPECT_EQ(queue_encoding((dir.path() / "missing").string(), "orders"), QueueEncoding{});
  (void)la;
}

TEST(SbTestingEncoding, TwoConsumersOfOneQueueTakeTheOneListedFirst) {
  test_env::TempDir dir;
  dir.write("wf-a/workflow.json", sb_trigger_workflow(R"("shared")", "$content decodeBase64"));
  dir.write("wf-b/workflow.json", sb_trigger_workflow(R"("shared")"));
  std::string first;
  // Directory order is unspecified, so the test takes the first entry from the same kind of
  // listing and derives the expected result from it. wf-a decodes base64 and wf-b does not, so the
  // kind also tells which one was chosen.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    first = e.path().filename().string();
    break;
  }
  QueueEncoding e = queue_encoding(dir.path().string(), "shared");
  EXPECT_EQ(e.consumer, first);
  EXPECT_EQ(e.kind, first == "wf-a" ? Kind::Base64 : Kind::RawJson);
}

TEST(SbTestingLookupPath, DotPathsOverObjectsAndArrays) {
  const Json doc = *jsonio::parse(R"({"items": [{"id": 7}], "a": {"b": null}, "": 1})");
  struct Case {
    const char* path;
    const char* found;  // compact JSON, nullptr for nothing
  };
  // Empty segments are skipped, so "items..0.id" equals "items.0.id". An array index may carry a
  // plus sign, but a minus, a blank or a number too large for 64 bits finds nothing. "a.b" finds a
  // JSON null, which is different from a null pointer.
  const Case cases[] = {
      {"items.0.id", "7"},     {"items.+0.id", "7"},   {"items..0.id", "7"},      {".items.0.id.", "7"},
      {"items.-1", nullptr},   {"items.x", nullptr},   {"items.0.id.z", nullptr}, {"items.1", nullptr},
      {"items.+", nullptr},    {"items. 0", nullptr},  {"items.99999999999999999999", nullptr},
      {"a.b", "null"},         {"a.b.c", nullptr},     {"A", nullptr},
      {"", nullptr},           {"...", nullptr},
  };
  for (const Case& c : cases) {
    const Json* v = lookup_path(doc, c.path);
    // A path without any segment yields the document itself, checked by address, so the found
    // column is not used for those rows. It does not select the member whose key is the empty
    // string.
    if (std::string(c.path).find_first_not_of('.') == std::string::npos) {
      ASSERT_EQ(v, &doc) << c.path;
      continue;
    }
    if (c.found) {
      ASSERT_NE(v, nullptr) << c.path;
      EXPECT_EQ(jsonio::compact(*v), c.found) << c.path;
    } else {
      EXPECT_EQ(v, nullptr) << c.path;
    }
  }
}

TEST(SbTestingMatches, StringsByContentOtherValuesByCompactJson) {
  struct Case {
    const char* body;
    const char* path;
    const char* expected;
    bool match;
  };
  // The number 7 and the string "7" both match 7, but neither matches the text with quotes around
  // it. Objects must be given in compact form, so {"x": 1} with a blank fails. An empty path
  // matches any body, even one that is not JSON.
  const Case cases[] = {
      {R"({"n": 7})", "n", "7", true},
      {R"({"n": "7"})", "n", "7", true},
      {R"({"n": 7})", "n", "\"7\"", false},
      {R"({"n": "7"})", "n", "\"7\"", false},
      {R"({"b": true, "z": null})", "b", "true", true},
      {R"({"b": true, "z": null})", "z", "null", true},
      {R"({"o": {"x": 1, "y": [1, 2]}})", "o", R"({"x":1,"y":[1,2]})", true},
      {R"({"o": {"x": 1}})", "o", R"({"x": 1})", false},
      {R"({"s": "Abc "})", "s", "Abc", false},
      {R"({"s": "Abc"})", "s", "abc", false},
      {R"({"s": "x"})", "missing", "x", false},
      {"not json", "", "anything", true},
      {"not json", "s", "x", false},
      {R"({"s": "x"})", "", "whatever", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_matches(c.body, c.path, c.expected), c.match) << c.body << " " << c.path << " " << c.expected;
  }
}

TEST(SbTestingNullField, SetsOneMemberToNullOrNamesWhyNot) {
  const std::string payload = R"({"a": {"b": 1, "c": [1]}, "z": 2})";
  auto ok = null_field(payload, "a.b");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "{\n  \"a\": {\n    \"b\": null,\n    \"c\": [\n      1\n    ]\n  },\n  \"z\": 2\n}");
  // Stray dots are ignored as in lookup_path, and an array is replaced by null as a whole.
  EXPECT_EQ(*null_field(payload, ".a..c."), jsonio::pretty(*jsonio::parse(R"({"a": {"b": 1, "c": null}, "z": 2})")));

  struct Case {
    const char* payload;
    const char* path;
    std::string error;
  };
  // A missing member is refused rather than created. Only objects are stepped through, so "a.0.b"
  // fails here although lookup_path accepts array indexes.
  const Case cases[] = {
      {R"({"a": {"b": 1}})", "a.c", "field 'a.c' not found in payload"},
      {R"({"a": {"b": 1}})", "a.b.c", "field 'a.b.c' not found in payload (non-object parent)"},
      {R"({"a": [{"b": 1}]})", "a.0.b", "field 'a.0.b' not found in payload (non-object parent)"},
      {R"({"a": 1})", "...", "empty field path"},
      {R"({"a": 1})", "", "empty field path"},
  };
  for (const Case& c : cases) {
    auto r = null_field(c.payload, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error);
  }
  auto bad = null_field("{", "a");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "payload is not valid JSON: " + jsonio::parse("{").error());
}

TEST(SbTestingCards, PreviewsFromBodiesAndNestedStrings) {
  const std::string card = R"({"type": "AdaptiveCard", "body": [
      {"type": "TextBlock", "text": "Title", "color": "Default"},
      {"type": "Container", "items": [{"type": "TextBlock", "text": "Inner", "color": "Attention"}]},
      {"type": "ColumnSet", "columns": [{"type": "Column", "items": [{"type": "TextBlock", "text": "Col", "color": "Good"}]}]},
      {"type": "FactSet", "facts": [{"title": "Order", "value": "A17"}, {"value": "no title"}, {"title": 5}]},
      {"type": "Image", "text": "skipped"}, {"text": "no type"}],
    "actions": [{"title": "Open"}, {"type": "x"}, {"title": "Close"}]})";
  auto p = adaptive_card_preview(card);
  ASSERT_TRUE(p);
  // The Default of the first block does not settle the colour, and the later Good does not replace
  // Attention.
  EXPECT_EQ(p->color, "Attention");
  EXPECT_THAT(p->texts, ElementsAre("Title", "Inner", "Col"));
  // Title and value are joined by a blank, and a part that is missing or not a string counts as
  // empty. That is why {"title": 5} yields a lone blank.
  EXPECT_THAT(p->facts, ElementsAre("Order A17", " no title", " "));
  EXPECT_THAT(p->actions, ElementsAre("Open", "Close"));

  // A card carried as a JSON string inside another member.
  const Json wrapped = {{"data", {{"card", card}}}};
  auto q = adaptive_card_preview(jsonio::compact(wrapped));
  ASSERT_TRUE(q);
  EXPECT_EQ(*q, *p);

  // A card without a body is still a card: the result is present but holds an empty preview,
  // unlike the failures below.
  auto bare = adaptive_card_preview(R"({"attachments": [{"content": {"type": "AdaptiveCard"}}]})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, CardPreview{});

  EXPECT_FALSE(adaptive_card_preview("not json"));
  EXPECT_FALSE(adaptive_card_preview(R"({"type": "adaptivecard"})"));
  EXPECT_FALSE(adaptive_card_preview(R"({"s": "AdaptiveCard but not json"})"));
}

TEST(SbTestingCards, SearchDepthIsBoundedAlsoThroughStrings) {
  // A card under OUTER object levels, then a string, then INNER levels.
  auto nested = [](int inner, int outer) {
    // Built from the inside out: the card, its inner levels, the conversion to a string, then the
    // outer levels.
    Json v = {{"type", "AdaptiveCard"}};
    for (int i = 0; i < inner; ++i) v = Json{{"k", v}};
    v = Json{{"s", jsonio::compact(v)}};
    for (int i = 0; i < outer; ++i) v = Json{{"k", v}};
    return v;
  };
  EXPECT_TRUE(find_adaptive_card(nested(20, 20)));
  // Neither half exceeds the limit alone, but together they do, so the depth must carry on into
  // the parsed string instead of starting again at zero.
  EXPECT_FALSE(find_adaptive_card(nested(kMaxCardDepth / 2, kMaxCardDepth / 2 + 2)));
  EXPECT_FALSE(find_adaptive_card(nested(0, kMaxCardDepth + 1)));
  EXPECT_FALSE(find_adaptive_card(nested(kMaxCardDepth + 1, 0)));
}

}  // namespace
