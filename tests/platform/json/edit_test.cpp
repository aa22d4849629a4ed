/*
 * Pins how edit_text rewrites a JSON text so that it holds a changed document while untouched
 * parts keep their bytes. One table of old text, change and expected text serves two tests: the
 * first compares with the table, the second puts each old document into pretty() form and expects
 * pretty() output back. A last test covers old text that does not parse, where no layout can be
 * kept.
 */
#include "platform/json/edit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// change edits the parsed old_text in place; expected is the exact text after the edit, whitespace
// included.
struct EditCase {
  const char* name;
  std::string old_text;
  std::function<void(Json&)> change;
  std::string expected;
};

// A failed parse is recorded and a null value returned, so the remaining table rows still run.
Json parsed(std::string_view text) {
  auto doc = jsonio::parse(text);
  EXPECT_TRUE(doc.ok()) << doc.error();
  return doc ? std::move(*doc) : Json();
}

// The blank line before "c" shows which whitespace goes with which member: removing "b" keeps it,
// removing "c" takes it away.
const std::string kThreeMembers = "{\n  \"a\": 1,\n  \"b\": 2,\n\n  \"c\": 3\n}";

std::vector<EditCase> edit_cases() {
  return {
      {"four spaces, one value changed",
       "{\n    \"IsEncrypted\": false,\n    \"Values\": {\n        \"A\": \"1\",\n        \"B\": \"2\"\n    }\n}\n",
       [](Json& d) { d["Values"]["B"] = "3"; },
       "{\n    \"IsEncrypted\": false,\n    \"Values\": {\n        \"A\": \"1\",\n        \"B\": \"3\"\n    }\n}\n"},
      {"tabs, members added in the file's indent",
       "{\n\t\"Values\": {\n\t\t\"A\": \"1\"\n\t}\n}\n",
       [](Json& d) {
         // New lines repeat the file's own indent at every depth: "B" gets two tabs, and the "*"
         // inside the new "Cors" array gets three.
         d["Values"]["B"] = "2";
         d["Host"] = {{"Port", 7071}, {"Cors", Json::array({"*"})}};
       },
       "{\n\t\"Values\": {\n\t\t\"A\": \"1\",\n\t\t\"B\": \"2\"\n\t},\n"
       "\t\"Host\": {\n\t\t\"Port\": 7071,\n\t\t\"Cors\": [\n\t\t\t\"*\"\n\t\t]\n\t}\n}\n"},
      {"CRLF line ends",
       "{\r\n  \"a\": 1,\r\n  \"b\": 2\r\n}\r\n",
       [](Json& d) {
         // The lines added for the nested object must end in CRLF too, or the file would mix line
         // ends.
         d["b"] = 3;
         d["c"] = {{"d", 1}};
       },
       "{\r\n  \"a\": 1,\r\n  \"b\": 3,\r\n  \"c\": {\r\n    \"d\": 1\r\n  }\r\n}\r\n"},
      {"spellings and spacing of untouched members",
       "{\"n\":1.0, \"e\" : 1e3,\"s\":\"\\u00e9\\/\", \"\\u0041\": [1 ,2],\"x\":1}",
       [](Json& d) { d["x"] = 2; },
       "{\"n\":1.0, \"e\" : 1e3,\"s\":\"\\u00e9\\/\", \"\\u0041\": [1 ,2],\"x\":2}"},
      {"a new member takes its siblings' spacing",
       "{\"a\":1,\"b\":2}",
       [](Json& d) { d["c"] = 3; },
       "{\"a\":1,\"b\":2,\"c\":3}"},
      {"a new member beside a lone one on its line",
       "{\"Values\": {\"a\": \"1\"}, \"b\":[1]}",
       [](Json& d) {
         // A lone member has no separator beside it to copy. The object written with spaces after
         // its colons gains ", " before "c", while the array after a bare colon gains only ",".
         d["Values"]["c"] = "2";
         d["b"].push_back(2);
       },
       "{\"Values\": {\"a\": \"1\", \"c\": \"2\"}, \"b\":[1,2]}"},
      {"member added to an empty object",
       "{\n    \"Values\": {}\n}",
       [](Json& d) { d["Values"]["A"] = "1"; },
       "{\n    \"Values\": {\n        \"A\": \"1\"\n    }\n}"},
      {"a value of another kind",
       "{\n    \"Values\": null,\n    \"n\": 1\n}",
       [](Json& d) { d["Values"] = {{"A", "1"}}; },
       "{\n    \"Values\": {\n        \"A\": \"1\"\n    },\n    \"n\": 1\n}"},
      {"first member removed", kThreeMembers, [](Json& d) { d.erase("a"); }, "{\n  \"b\": 2,\n\n  \"c\": 3\n}"},
      {"middle member removed", kThreeMembers, [](Json& d) { d.erase("b"); }, "{\n  \"a\": 1,\n\n  \"c\": 3\n}"},
      {"last member removed", kThreeMembers, [](Json& d) { d.erase("c"); }, "{\n  \"a\": 1,\n  \"b\": 2\n}"},
      {"every member removed", kThreeMembers, [](Json& d) { d = Json::object(); }, "{}"},
      {"key order follows the document",
       kThreeMembers,
       [](Json& d) { d = {{"c", 3}, {"a", 1}, {"b", 2}}; },
       "{\n  \"c\": 3,\n  \"a\": 1,\n  \"b\": 2\n}"},
      {"nested change",
       "{\n   \"Values\": {\n      \"A\": {\"deep\": 1, \"keep\": 1.50},\n      \"B\": 0\n   }\n}\n",
       [](Json& d) { d["Values"]["A"]["deep"] = 2; },
       "{\n   \"Values\": {\n      \"A\": {\"deep\": 2, \"keep\": 1.50},\n      \"B\": 0\n   }\n}\n"},
      {"array elements added, kept and changed",
       "{\n    \"list\": [\n        1.0,\n        {\"k\": 1e0, \"v\": 1}\n    ]\n}",
       [](Json& d) {
         // The change sits inside the second element, so 1.0 and 1e0 must keep their spelling
         // while "v" alone is rewritten; the appended element gets a line of its own.
         d["list"][1]["v"] = 2;
         d["list"].push_back("new");
       },
       "{\n    \"list\": [\n        1.0,\n        {\"k\": 1e0, \"v\": 2},\n        \"new\"\n    ]\n}"},
      {"array element removed from the middle",
       "[\n  1.0,\n  2.0,\n  3.0\n]",
       [](Json& d) { d.erase(1); },
       "[\n  1.0,\n  3.0\n]"},
      {"a key named twice keeps its last value's bytes",
       "{\n  \"a\": 1,\n  \"a\": 2.0,\n  \"b\": 0\n}",
       [](Json& d) { d["b"] = 1; },
       "{\n  \"a\": 2.0,\n  \"b\": 1\n}"},
      {"no final newline stays without one",
       "{\n    \"a\": 1\n}",
       [](Json& d) { d["a"] = 2; },
       "{\n    \"a\": 2\n}"},
      {"an unchanged document keeps every byte",
       "\xEF\xBB\xBF { \"a\" :1 ,\n\n \"b\":[1 ,2] }  \n\n",
       [](Json&) {},
       "\xEF\xBB\xBF { \"a\" :1 ,\n\n \"b\":[1 ,2] }  \n\n"},
  };
}

// The byte comparison checks the layout, and parsing the result again checks that it still means
// the changed document.
TEST(JsonEdit, ChangesOnlyTheMembersTheDocumentChanges) {
  for (const auto& c : edit_cases()) {
    // Parsed afresh for each row, because change modifies it while old_text must stay as the base
    // of the edit.
    Json doc = parsed(c.old_text);
    c.change(doc);
    const std::string edited = jsonio::edit_text(c.old_text, doc);
    EXPECT_EQ(edited, c.expected) << c.name;
    EXPECT_EQ(parsed(edited), doc) << c.name;
  }
}

// A file in our own style (pretty(), with or without a final newline) gets
// exactly what pretty() writes, whatever the edit.
TEST(JsonEdit, AFileInOurOwnStyleGetsWhatPrettyWrites) {
  for (const auto& c : edit_cases()) {
    for (const std::string end : {"", "\n"}) {
      Json doc = parsed(c.old_text);
      // Must be taken before change runs: it is the old file in pretty() form, with the row's own
      // spacing and number spellings gone.
      const std::string ours = jsonio::pretty(doc) + end;
      c.change(doc);
      EXPECT_EQ(jsonio::edit_text(ours, doc), jsonio::pretty(doc) + end) << c.name;
    }
  }
}

// With nothing to keep, the whole text is replaced by pretty() output, and only a final newline is
// carried over from the old text.
TEST(JsonEdit, TextThatIsNotJsonGetsPrettyTextWithItsFinalNewline) {
  const Json doc = {{"a", 1}};
  EXPECT_EQ(jsonio::edit_text("", doc), "{\n  \"a\": 1\n}");
  // Broken off in the middle of a member, yet it ends in a newline, so the result does as well.
  EXPECT_EQ(jsonio::edit_text("{\"a\": \n", doc), "{\n  \"a\": 1\n}\n");
  // A complete value followed by other text counts as unparsable too, so " trailing" disappears
  // instead of being kept behind the object.
  EXPECT_EQ(jsonio::edit_text("{\"a\": 1} trailing", doc), "{\n  \"a\": 1\n}");
}

}  // namespace
