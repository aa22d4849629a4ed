/*
 * Covers message templates from the file on disk to the rendered message: finding the files,
 * checking their keys, matching a file name against the regex and filling placeholders in the
 * body. Values for the placeholders come from the regex's named groups and from built-ins such as
 * the file name or a fresh guid. Errors come back as text, and the tests compare much of it word
 * for word, so rewording a message breaks them. The substitution functions are also tested
 * directly with a fixed variable set.
 */
#include "services/msg_template.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/text/regex.h"
#include "platform/text/time.h"
#include "tests/support/test_env.h"

namespace {

using namespace services::msg_template;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Dereferences the result unchecked, so it is meant for literals that are known to be valid JSON.
Json parse(const std::string& text) { return *jsonio::parse(text); }

// EXPECT_TRUE is used because gtest's ASSERT macros return void and do not compile in a function
// that returns a value.
MessageTemplate make(const std::string& text) {
  auto t = parse_template(parse(text));
  EXPECT_TRUE(t) << (t ? "" : t.error());
  return std::move(*t);
}

// The guid entry holds placeholder text on purpose, to show that inserted values are not expanded
// again. The filename has no digits, which gives the iso8601 filter something to reject.
const Variables kVars = {{"id", "a17"}, {"filename", "orders/x.json"}, {"guid", "{{guid}}"}};

// Eight files are written: three load, two are reported as errors, and three are passed over
// silently because of an upper-case extension, another extension or a subfolder.
TEST(MsgTemplateDiscover, ReadsOnlyExactJsonEntriesSortedByNameAndReportsBrokenFiles) {
  test_env::TempDir dir;
  const std::string folder = ".vek-runner/message-templates/";
  dir.write(folder + "b.json", R"({"name": "beta", "queue": "q", "match": "x", "body": 1})");
  dir.write(folder + "a.json", R"({"name": "alpha", "queue": "q", "match": "x", "body": 1})");
  dir.write(folder + "a2.json", R"({"name": "alphabet", "queue": "q", "match": "x", "body": 1})");
  dir.write(folder + "orders.JSON", R"({"name": "upper", "queue": "q", "match": "x", "body": 1})");
  dir.write(folder + "notes.txt", "not a template");
  dir.write(folder + "broken.json", "{");
  dir.write(folder + "sub/inner.json", R"({"name": "inner", "queue": "q", "match": "x", "body": 1})");
  dir.write(folder + "nobody.json", R"({"name": "n", "queue": "q", "match": "x"})");

  Discovered d = discover(dir.path());
  std::vector<std::string> names;
  for (const auto& t : d.templates) names.push_back(t.name);
  EXPECT_THAT(names, ElementsAre("alpha", "alphabet", "beta"));
  ASSERT_EQ(d.errors.size(), 2u);
  // Directory listing order is unspecified, so the errors are sorted before they are compared by
  // index.
  std::sort(d.errors.begin(), d.errors.end());
  const std::string prefix = (dir.path() / ".vek-runner/message-templates").string() + "/";
  // Only the start is compared, since the rest is the JSON parser's own wording.
  EXPECT_THAT(d.errors[0], StartsWith(prefix + "broken.json: invalid JSON: "));
  EXPECT_EQ(d.errors[1], prefix + "nobody.json: missing \"body\"");
}

TEST(MsgTemplateDiscover, FallsBackToTheParentFolderAndElseFindsNothing) {
  test_env::TempDir dir;
  // The template sits one level above the folder that is searched. Its null body counts as
  // present, otherwise the file would end up among the errors.
  dir.write(".vek-runner/message-templates/t.json", R"({"name": "up", "queue": "q", "match": "x", "body": null})");
  std::filesystem::create_directories(dir.path() / "logic_apps");
  Discovered up = discover(dir.path() / "logic_apps");
  ASSERT_EQ(up.templates.size(), 1u);
  EXPECT_EQ(up.templates[0].name, "up");

  // Neither this folder nor its parent has templates. That is a normal, empty result and not an
  // error.
  test_env::TempDir empty;
  std::filesystem::create_directories(empty.path() / "inner");
  Discovered none = discover(empty.path() / "inner");
  EXPECT_TRUE(none.templates.empty());
  EXPECT_TRUE(none.errors.empty());
}

TEST(MsgTemplateDiscover, EqualNamesKeepListingOrder) {
  test_env::TempDir dir;
  for (const char* f : {"1", "2", "3"}) {
    dir.write(std::string(".vek-runner/message-templates/") + f + ".json",
              std::string(R"({"name": "same", "queue": ")") + f + R"(", "match": "x", "body": 1})");
  }
  // The expected order is read from the directory itself, because file systems do not promise one.
  // Each template's queue carries its file name, which tells the three equal names apart.
  std::vector<std::string> listing;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / ".vek-runner/message-templates")) {
    listing.push_back(e.path().stem().string());
  }
  Discovered d = discover(dir.path());
  std::vector<std::string> queues;
  for (const auto& t : d.templates) queues.push_back(t.queue);
  EXPECT_EQ(queues, listing);
}

TEST(MsgTemplateParse, ChecksKeysInOrderAndTreatsWrongTypesAsMissing) {
  struct Case {
    const char* json;
    const char* error;
  };
  // The keys are checked in the order name, queue, match, body. The third case also has the broken
  // regex "(", but the missing queue is reported first. A value of the wrong type, or a document
  // that is not an object, reads as a missing key.
  const Case cases[] = {
      {R"({})", "missing \"name\""},
      {R"({"name": 5, "queue": "q", "match": "x", "body": 1})", "missing \"name\""},
      {R"({"name": "n", "match": "(", "body": 1})", "missing \"queue\""},
      {R"({"name": "n", "queue": "q", "match": ["x"], "body": 1})", "missing \"match\""},
      {R"({"name": "n", "queue": "q", "match": "x"})", "missing \"body\""},
      {R"([1, 2])", "missing \"name\""},
  };
  for (const Case& c : cases) {
    auto t = parse_template(parse(c.json));
    ASSERT_FALSE(t) << c.json;
    EXPECT_EQ(t.error(), c.error) << c.json;
  }
  auto bad = parse_template(parse(R"({"name": "n", "queue": "q", "match": "(", "body": 1})"));
  ASSERT_FALSE(bad);
  // The expected reason is taken from the regex class, so the test does not depend on the
  // library's wording.
  EXPECT_EQ(bad.error(), "invalid \"match\" regex: " + text::Regex("(").error());
  // A null body is accepted and unknown keys are ignored.
  EXPECT_TRUE(parse_template(parse(R"({"name": "n", "queue": "q", "match": "x", "body": null, "extra": 1})")));
}

TEST(MsgTemplateRender, FillsNamedGroupsFiltersAndObjectKeys) {
  // The doubled backslashes are JSON escapes: the raw string holds \\d, which the parser turns
  // into the regex \d. One placeholder stands in an object key, so keys are filled in as well as
  // values.
  MessageTemplate t = make(R"({"name": "orders", "queue": "orders-in",
      "match": "orders/(?P<date>\\d{8})/(?P<id>[^.]+)\\.json",
      "body": {"id": "{{ id | upper }}", "day": "{{date|iso8601}}", "{{id}}": 1, "flag": true, "n": 2.5,
               "list": ["{{filename}}", "{{env}}", "{{ blobEndpoint }}"]}})");
  // The pattern may match anywhere in the name, so text before and after it does no harm. A
  // template that wants the whole name needs ^ and $.
  EXPECT_TRUE(t.matches("in/orders/20240131/A17.json.bak"));
  EXPECT_FALSE(t.matches("orders/2024/A17.json"));
  // The second argument supplies the built-ins env and blobEndpoint, in that order. In the output
  // the keys keep the template's order and plain numbers and booleans pass through unchanged.
  auto out = t.render("orders/20240131/A17.json", {"dev", "http://127.0.0.1:10000/devstoreaccount1"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, R"({
  "id": "A17",
  "day": "2024-01-31T00:00:00.000Z",
  "A17": 1,
  "flag": true,
  "n": 2.5,
  "list": [
    "orders/20240131/A17.json",
    "dev",
    "http://127.0.0.1:10000/devstoreaccount1"
  ]
})");
}

TEST(MsgTemplateRender, NullAndStringBodiesRenderAsJsonAndMismatchIsAnError) {
  EXPECT_EQ(*make(R"({"name": "n", "queue": "q", "match": "x", "body": null})").render("x", {}), "null");
  // The result is JSON text, so a string body keeps its quotes.
  EXPECT_EQ(*make(R"({"name": "n", "queue": "q", "match": "x", "body": "{{filename}}"})").render("ax", {}),
            "\"ax\"");
  auto miss = make(R"({"name": "tmpl", "queue": "q", "match": "^x$", "body": 1})").render("y.json", {});
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error(), "'y.json' does not match template 'tmpl'");
}

TEST(MsgTemplateRender, GroupsThatTookNoPartAreAbsentAndGroupsHideBuiltIns) {
  // The group called filename captures just abc from abc.json, and that value wins over the
  // built-in filename.
  MessageTemplate t =
      make(R"({"name": "n", "queue": "q", "match": "(?P<filename>[a-z]+)(?P<opt>\\d+)?", "body": "{{filename}}"})");
  EXPECT_EQ(*t.render("abc.json", {}), "\"abc\"");
  MessageTemplate opt = make(R"({"name": "n", "queue": "q", "match": "(?P<word>[a-z]+)(?P<opt>\\d+)?", "body": "{{opt}}"})");
  // The optional digits are missing from abc, so opt is not defined at all. Using it is an error
  // instead of giving an empty string.
  auto r = opt.render("abc", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown variable '{{opt}}'");
}

TEST(MsgTemplateRender, GuidIsOneUuidPerRenderAndNowIsUtc) {
  MessageTemplate t = make(R"({"name": "n", "queue": "q", "match": "x", "body": ["{{guid}}", "{{ guid }}", "{{now}}"]})");
  auto a = jsonio::parse(*t.render("x", {}));
  auto b = jsonio::parse(*t.render("x", {}));
  const std::string g = (*a)[0];
  // Both placeholders in one render share a guid, so a message can repeat its id, while the second
  // render gets a new one.
  EXPECT_EQ((*a)[1], g);
  EXPECT_NE((*b)[0], g);
  // The fixed 4 and the class [89ab] are the version and variant digits of a random UUID.
  text::Regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(form.matches(g)) << g;
  const std::string now = (*a)[2];
  // The now value writes its offset as +00:00, unlike the iso8601 filter, which ends in Z.
  EXPECT_THAT(now, HasSubstr("+00:00"));
  EXPECT_TRUE(text::parse_rfc3339(now).has_value()) << now;
}

TEST(MsgTemplateSubstitute, PlaceholderTextsAndErrors) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: error expected
    const char* error;
  };
  // Spaces around names and filters are ignored, and the unknown-variable message shows the bare
  // name without spaces or filter. An unclosed {{ quotes the whole input, even if an earlier
  // placeholder in it was complete.
  const Case cases[] = {
      {"id={{id}}", "id=a17", nullptr},
      {"{{ id }}-{{id|upper}}-{{ id | lower }}", "a17-A17-a17", nullptr},
      {"lone }} stays", "lone }} stays", nullptr},
      {"{{guid}}", "{{guid}}", nullptr},  // a filled-in value is not scanned again
      {"{{orderId}}", nullptr, "unknown variable '{{orderId}}'"},
      {"{{ orderId | upper }}", nullptr, "unknown variable '{{orderId}}'"},
      {"{{filename | title}}", nullptr, "unknown filter 'title'"},
      {"{{filename|}}", nullptr, "unknown filter ''"},
      {"abc {{ filename", nullptr, "unclosed '{{' in \"abc {{ filename\""},
      {"{{id}} {{", nullptr, "unclosed '{{' in \"{{id}} {{\""},
      {"{{filename|iso8601}}", nullptr, "iso8601 expects 8 or 14 digits, got 'orders/x.json' (0 digits)"},
  };
  for (const Case& c : cases) {
    auto r = substitute_str(c.in, kVars);
    if (c.out) {
      ASSERT_TRUE(r) << c.in << ": " << r.error();
      EXPECT_EQ(*r, c.out) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error(), c.error) << c.in;
    }
  }
}

TEST(MsgTemplateSubstitute, UnicodeCaseFilters) {
  const Variables vars = {{"v", "straße Ärger"}};
  // ß becomes SS, so upper-casing can lengthen the text and cannot be done byte by byte in place.
  EXPECT_EQ(*substitute_str("{{v|upper}}", vars), "STRASSE ÄRGER");
  EXPECT_EQ(*substitute_str("{{v|lower}}", {{"v", "ÄÖÜ"}}), "äöü");
}

TEST(MsgTemplateSubstitute, ValuesKeepTypesAndEqualKeysKeepTheFirstPlace) {
  const Variables vars = {{"a", "k"}, {"b", "k"}};
  // Both keys turn into k. The merged entry stays where the first one stood but takes the last
  // value: {"k":2,"mid":...}.
  auto r = substitute_value(parse(R"({"{{a}}": 1, "mid": [true, null, 3], "{{b}}": 2})"), vars);
  ASSERT_TRUE(r);
  EXPECT_EQ(jsonio::compact(*r), R"({"k":2,"mid":[true,null,3]})");
  // Substitution reports the first failure in document order, so zz is named and yy is not.
  auto err = substitute_value(parse(R"({"ok": ["{{a}}", "{{zz}}", "{{yy}}"]})"), vars);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), "unknown variable '{{zz}}'");
}

TEST(MsgTemplateIso8601, DigitCountsDecide) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Only the digits count and everything else is dropped: 8 digits give midnight, 14 give a full
  // time. The numbers are not checked against the calendar, so month 13 and day 99 pass through.
  const Case ok[] = {
      {"20240131", "2024-01-31T00:00:00.000Z"},
      {"2024-01-31 09:30:00", "2024-01-31T09:30:00.000Z"},
      {"20241399", "2024-13-99T00:00:00.000Z"},
      {"x20240131093000y", "2024-01-31T09:30:00.000Z"},
  };
  for (const Case& c : ok) EXPECT_EQ(*to_iso8601(c.in), c.out) << c.in;
  EXPECT_EQ(to_iso8601("2024").error(), "iso8601 expects 8 or 14 digits, got '2024' (4 digits)");
  EXPECT_EQ(to_iso8601("").error(), "iso8601 expects 8 or 14 digits, got '' (0 digits)");
  // Nine digits are refused rather than cut down to eight.
  EXPECT_EQ(to_iso8601("202401311").error(), "iso8601 expects 8 or 14 digits, got '202401311' (9 digits)");
}

}  // namespace
