/*
 * Pins the text format of scenarios from both directions: the reader turns JSON text or a JSON
 * tree into Scenario and Step values, and the writer turns those into one fixed layout. Round
 * trips cover every step kind, first with all its fields and then with only the required ones.
 * Tables of faulty texts fix the exact wording and position of each error. The rest covers the
 * nesting limit, renaming a scenario in place and the step editor's wrappers. Several tables
 * depend on position: entry i must be the step kind with variant index i.
 */
#include "services/scenario/format.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace services::scenario {
namespace {

// One step of every kind with every field away from its default, so the
// writer has something of its own to say for each.
std::vector<Step> every_kind() {
  // The order is that of the alternatives in Step, which the first test checks index by index, so
  // a new kind belongs at its own index and not simply at the end. The inline content mixes a
  // newline, quotes, a tab, a control character and a non-ASCII letter to exercise the escaping,
  // and the env map is given out of key order.
  return {
      CreateContainer{"in"},
      UploadFile{"in", "fixtures/a.csv", "a.csv"},
      UploadInline{"in", "b.txt", "line 1\nline \"2\"\t\x01/é"},
      ClearContainer{"in"},
      CheckBlobExists{"in", "a.csv", false},
      RenameFolder{"in", "old/", "new/"},
      DownloadBlob{"out", "r.json", "/tmp/r.json"},
      CreateQueue{"orders"},
      SendMessage{"orders", "{\"id\":1}", "text/plain"},
      DrainQueue{"orders"},
      CreateSqlDatabase{"shop"},
      DropSqlDatabase{"shop"},
      RunSql{"shop", "SELECT 1", std::string("ONE")},
      TruncateTable{"shop", "dbo", "Orders"},
      DropTable{"shop", "dbo", "Orders"},
      CreateCosmosDatabase{"docs"},
      CreateCosmosContainer{"docs", "items", "/pk"},
      UpsertCosmosDocument{"docs", "items", Json::parse(R"({"z":1,"a":[true,null,"x",-2,1.5],"m":{}})")},
      RunCosmosQuery{"docs", "items", "SELECT * FROM c", std::string("DOCS")},
      RunWorkflow{"intake", "http", "{}", std::string("REPLY"), true},
      RunProcess{"python3", {"-m", "http.server"}, std::string("tools"), {{"B", "2"}, {"A", "1"}}, 8080, 500, false},
      SetSettings{{{"MODE", "test"}, {"API_URL", "{{BASE}}/api"}}},
      RestoreSettings{},
      RestartFunc{1000},
      Sleep{250},
      WaitForMessage{"orders", "$.id", "1", 2, 100},
      WaitForRun{"intake", 100, "Failed"},
      WaitForSql{"shop", "SELECT * FROM Orders", 3, 100},
      Expect{"orders", "$.id", "1", 4},
      ExpectAction{"intake", "Compose", "Skipped", std::string("abc"), 100},
  };
}

TEST(ScenarioFormat, EveryKindReadsBackAsWrittenAndWritesTheSameText) {
  Scenario scenario{"Order intake", "all kinds", {{"Z", "26"}, {"A", "1"}}, every_kind(), {}};
  // A step kind added without an entry in every_kind() stops the test here, before the round trips
  // could pass without it.
  ASSERT_EQ(scenario.steps.size(), kStepKindCount);
  for (size_t i = 0; i < kStepKindCount; ++i) ASSERT_EQ(scenario.steps[i].index(), i);

  const std::string text = write_scenario(scenario);
  auto read = read_scenario(text);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, scenario);
  // Comparing values alone would miss a writer whose output changes from one pass to the next;
  // writing the value just read must give the very same bytes.
  EXPECT_EQ(write_scenario(*read), text);

  // Each step also goes through the two other entrances, as a text of its own and as a JSON tree,
  // and must come back equal from both. The tag in the message tells which kind failed.
  for (const Step& step : scenario.steps) {
    auto alone = read_step(write_step(step));
    ASSERT_TRUE(alone.ok()) << step_tag(step) << ": " << alone.error();
    EXPECT_EQ(*alone, step) << step_tag(step);
    auto from_tree = step_from_tree(step_to_tree(step));
    ASSERT_TRUE(from_tree.ok()) << from_tree.error();
    EXPECT_EQ(*from_tree, step);
  }
}

TEST(ScenarioFormat, MinimalStepsTakeTheirDefaultsAndRoundTrip) {
  // Each entry has only the members its kind requires, in the order of the variant's alternatives.
  // Empty strings, an empty map, a zero and a null document count as given, not as missing.
  const std::vector<std::string> minimal = {
      R"({"action":"create_container","container":"c"})",
      R"({"action":"upload_file","container":"c","file":"f","blob_name":"b"})",
      R"({"action":"upload_inline","container":"c","blob_name":"b","content":""})",
      R"({"action":"clear_container","container":"c"})",
      R"({"action":"check_blob_exists","container":"c","blob_name":"b"})",
      R"({"action":"rename_folder","container":"c","from":"a","to":"b"})",
      R"({"action":"download_blob","container":"c","blob_name":"b","dest":"d"})",
      R"({"action":"create_queue","queue":"q"})",
      R"({"action":"send_message","queue":"q","body":""})",
      R"({"action":"drain_queue","queue":"q"})",
      R"({"action":"create_sql_database","name":"n"})",
      R"({"action":"drop_sql_database","name":"n"})",
      R"({"action":"run_sql","database":"d","sql":"s"})",
      R"({"action":"truncate_table","database":"d","schema":"s","table":"t"})",
      R"({"action":"drop_table","database":"d","schema":"s","table":"t"})",
      R"({"action":"create_cosmos_database","database":"d"})",
      R"({"action":"create_cosmos_container","database":"d","container":"c"})",
      R"({"action":"upsert_cosmos_document","database":"d","container":"c","document":null})",
      R"({"action":"run_cosmos_query","database":"d","container":"c","query":"q"})",
      R"({"action":"run_workflow","workflow":"w"})",
      R"({"action":"run_process","command":"c"})",
      R"({"action":"set_settings","values":{}})",
      R"({"action":"restore_settings"})",
      R"({"action":"restart_func"})",
      R"({"action":"sleep","ms":0})",
      R"({"action":"wait_for_message","queue":"q"})",
      R"({"action":"wait_for_run","workflow":"w"})",
      R"({"action":"wait_for_sql","database":"d","sql":"s"})",
      R"({"action":"expect","queue":"q","expected":"e"})",
      R"({"action":"expect_action","workflow":"w","action_name":"a"})",
  };
  ASSERT_EQ(minimal.size(), kStepKindCount);
  for (size_t i = 0; i < minimal.size(); ++i) {
    auto step = read_step(minimal[i]);
    ASSERT_TRUE(step.ok()) << minimal[i] << ": " << step.error();
    // Ties each action tag to its alternative: entry 4, check_blob_exists, must produce the step
    // with index 4.
    EXPECT_EQ(step->index(), i);
    // The written form spells the defaults out, so this second reading shows that an explicit
    // default means the same as an absent member.
    auto again = read_step(write_step(*step));
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, *step);
  }
  // The numbers below are positions in the table above, for example 8 for send_message and 19 for
  // run_workflow. Inserting an entry shifts them, and std::get then throws on the wrong kind.
  // Dereferencing without a check is fine here, as the loop has already required every entry to
  // read.
  EXPECT_EQ(std::get<CheckBlobExists>(*read_step(minimal[4])).exists, true);
  EXPECT_EQ(std::get<SendMessage>(*read_step(minimal[8])).content_type, "application/json");
  EXPECT_EQ(std::get<CreateCosmosContainer>(*read_step(minimal[16])).partition_key, "/id");
  EXPECT_EQ(std::get<RunWorkflow>(*read_step(minimal[19])), (RunWorkflow{"w", "manual", "", std::nullopt, false}));
  EXPECT_EQ(std::get<RestartFunc>(*read_step(minimal[23])).timeout_ms, 180000u);
  EXPECT_EQ(std::get<WaitForMessage>(*read_step(minimal[25])), (WaitForMessage{"q", "", "", 1, 30000}));
  EXPECT_EQ(std::get<WaitForRun>(*read_step(minimal[26])), (WaitForRun{"w", 30000, "Succeeded"}));
  EXPECT_EQ(std::get<WaitForSql>(*read_step(minimal[27])).min_rows, 1u);
  EXPECT_EQ(std::get<ExpectAction>(*read_step(minimal[29])).status, "Succeeded");
}

TEST(ScenarioFormat, WritesTheCanonicalLayout) {
  // The members come in the opposite order and two are left out: order does not matter to the
  // reader, and description and vars default to empty.
  auto read = read_scenario(R"({"steps": [], "name": "Only name"})");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, (Scenario{"Only name", "", {}, {}, {}}));
  // Members with default values are written out too, empty containers stay on one line, and a
  // scenario's text ends with a newline.
  EXPECT_EQ(write_scenario(*read),
            "{\n  \"name\": \"Only name\",\n  \"description\": \"\",\n  \"vars\": {},\n  \"steps\": []\n}\n");

  auto process = read_step(R"({"action": "run_process", "command": "sh"})");
  ASSERT_TRUE(process.ok()) << process.error();
  // Optional fields that are unset appear as null instead of being dropped, so the text shows
  // every field the step has. A step alone has no final newline, unlike a scenario.
  EXPECT_EQ(write_step(*process),
            "{\n  \"action\": \"run_process\",\n  \"command\": \"sh\",\n  \"args\": [],\n  \"workdir\": null,\n"
            "  \"env\": {},\n  \"wait_for_port\": null,\n  \"wait_timeout_ms\": 15000,\n  \"stop_at_end\": true\n}");

  // "action" first whatever the order read; unknown members and the extra
  // members of restore_settings are gone; maps by key bytes; a document keeps
  // its own member order.
  auto scenario = read_scenario(
      "{\"x-note\": 1, \"name\": \"s\", \"vars\": {\"b\": \"2\", \"B\": \"1\", \"a\": \"0\"}, \"steps\": [\n"
      "  {\"ms\": 500, \"comment\": \"pause\", \"action\": \"sleep\"},\n"
      "  {\"action\": \"restore_settings\", \"values\": {\"A\": 1}},\n"
      "  {\"action\": \"upsert_cosmos_document\", \"database\": \"d\", \"container\": \"c\",\n"
      "   \"document\": {\"z\": \"\\u0007\", \"a\": {\"y\": 1, \"b\": [1, {}]}}}\n"
      "]}\n\n");
  ASSERT_TRUE(scenario.ok()) << scenario.error();
  EXPECT_EQ(write_scenario(*scenario),
            R"({
  "name": "s",
  "description": "",
  "vars": {
    "B": "1",
    "a": "0",
    "b": "2"
  },
  "steps": [
    {
      "action": "sleep",
      "ms": 500
    },
    {
      "action": "restore_settings"
    },
    {
      "action": "upsert_cosmos_document",
      "database": "d",
      "container": "c",
      "document": {
        "z": "\u0007",
        "a": {
          "y": 1,
          "b": [
            1,
            {}
          ]
        }
      }
    }
  ]
}
)");
}

TEST(ScenarioFormat, ReadsPortsNullsAndMapRepeatsByTheirRules) {
  // Repeating a key inside a map is allowed and the last value wins, so K ends as "2". Repeating a
  // member of the step itself is an error, as the "duplicate field" cases further down show.
  auto port = read_step(R"({"action":"run_process","command":"c","wait_for_port":8080,"env":{"K":"1","K":"2"}})");
  ASSERT_TRUE(port.ok()) << port.error();
  EXPECT_EQ(std::get<RunProcess>(*port).wait_for_port, 8080);
  EXPECT_EQ(std::get<RunProcess>(*port).env, (TextMap{{"K", "2"}}));
  // A port that is set is written as a bare number, not as a string.
  EXPECT_NE(write_step(*port).find("\"wait_for_port\": 8080,"), std::string::npos);

  // Null means unset for an optional field such as capture. A plain string field such as trigger
  // refuses it, with "invalid type: null, expected a string".
  auto capture = read_step(R"({"action":"run_workflow","workflow":"w","capture":null})");
  ASSERT_TRUE(capture.ok()) << capture.error();
  EXPECT_EQ(std::get<RunWorkflow>(*capture).capture, std::nullopt);
}

// A scenario whose only step is STEP; a problem inside it is reported where
// the step ends.
std::string with_step(const std::string& step) { return R"({"name":"n","steps":[)" + step + "]}"; }
// The 21 is the length of {"name":"n","steps":[ in with_step, so the step's last character stands
// at column 21 plus its length. {"action":"sleep"} has 18 characters, which gives column 39. The
// two functions have to change together, and the sum holds only for steps on one line in plain
// ASCII.
std::string at_step_end(const std::string& step) {
  return " at line 1 column " + std::to_string(21 + step.size());
}

TEST(ScenarioFormat, ProblemsInsideAStepAreReportedAtItsEnd) {
  // The list of tags in the "unknown variant" message is built from kStepTags, so a new step kind
  // needs no change to the expected texts.
  std::string all_tags;
  for (const char* tag : kStepTags) all_tags += std::string(all_tags.empty() ? "" : ", ") + "`" + tag + "`";
  struct Case {
    std::string step;
    std::string message;
    // Whether the same step as a JSON tree shows the problem (a tree holds no
    // repeated keys and no negative zero).
    bool as_tree = true;
  };
  // "Invalid type" means the wrong kind of value, "invalid value" an integer outside the field's
  // range: -1 for a u64 or 70000 for a u16. Any number with a fraction or an exponent is floating
  // point, even 5.0 and 5e0. 18446744073709551616 is one more than a u64 can hold, so it is read
  // as floating point as well and shown rounded. Tags are compared exactly, with no trimming and
  // no folding of case.
  const Case cases[] = {
      {R"({"action":"sleep"})", "missing field `ms`"},
      {R"({"action":"sleep","ms":"500"})", R"(invalid type: string "500", expected u64)"},
      {R"({"action":"sleep","ms":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"action":"sleep","ms":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"action":"sleep","ms":5.0})", "invalid type: floating point `5.0`, expected u64"},
      {R"({"action":"sleep","ms":5e0})", "invalid type: floating point `5.0`, expected u64"},
      {R"({"action":"sleep","ms":-0})", "invalid type: floating point `-0.0`, expected u64", false},
      {R"({"action":"sleep","ms":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"action":"sleep","ms":true})", "invalid type: boolean `true`, expected u64"},
      {R"({"action":"Sleep","ms":1})", "unknown variant `Sleep`, expected one of " + all_tags},
      {R"({"action":" sleep","ms":1})", "unknown variant ` sleep`, expected one of " + all_tags},
      {R"({"ms":1})", "missing field `action`"},
      {R"("x\"y")", R"(invalid type: string "x\"y", expected internally tagged enum Step)"},
      {R"(["sleep",1])", "invalid type: sequence, expected internally tagged enum Step"},
      {R"({"action":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"action":"sleep","action":"sleep","ms":1})", "duplicate field `action`", false},
      {R"({"action":"sleep","ms":1,"ms":2})", "duplicate field `ms`", false},
      {R"({"action":"run_process","command":"c","wait_for_port":70000})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"action":"run_process","command":"c","wait_for_port":-5})", "invalid value: integer `-5`, expected u16"},
      {R"({"action":"run_process","command":"c","wait_for_port":"80"})", R"(invalid type: string "80", expected u16)"},
      {R"({"action":"run_process","command":"c","args":"a"})", R"(invalid type: string "a", expected a sequence)"},
      {R"({"action":"run_process","command":"c","args":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"action":"run_process","command":"c","env":[]})", "invalid type: sequence, expected a map"},
      {R"({"action":"run_process","command":"c","stop_at_end":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"action":"run_workflow","workflow":"w","trigger":null})", "invalid type: null, expected a string"},
      {R"({"action":"set_settings","values":{"A":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"action":"set_settings"})", "missing field `values`"},
      {R"({"action":"expect","queue":"q"})", "missing field `expected`"},
      {R"({"action":"wait_for_sql","database":"d","sql":"s","min_rows":-1})",
       "invalid value: integer `-1`, expected usize"},
  };
  // Each faulty step goes through up to three readers that must agree on the wording and differ
  // only in the position: inside a scenario, on its own, and as a tree.
  for (const Case& c : cases) {
    auto read = read_scenario(with_step(c.step));
    ASSERT_FALSE(read.ok()) << c.step;
    EXPECT_EQ(read.error(), c.message + at_step_end(c.step)) << c.step;
    // A step alone, and a tree, by the same rules.
    auto alone = read_step(c.step);
    ASSERT_FALSE(alone.ok());
    // On its own the step starts at column 1, so its end is simply its length.
    EXPECT_EQ(alone.error(), c.message + " at line 1 column " + std::to_string(c.step.size()));
    if (c.as_tree) {
      // The step has to be valid JSON for this part, as the problem must come from turning the
      // tree into a step and not from parsing it.
      auto tree = jsonio::parse(c.step);
      ASSERT_TRUE(tree.ok()) << tree.error();
      auto from_tree = step_from_tree(*tree);
      ASSERT_FALSE(from_tree.ok()) << c.step;
      // A tree no longer knows where its values stood in the text, so its message carries no
      // position.
      EXPECT_EQ(from_tree.error(), c.message);
    }
  }
}

TEST(ScenarioFormat, ReportsTheFirstProblemWithItsPosition) {
  const std::string s = "\"";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"({"name":"n"})", "missing field `steps` at line 1 column 12"},
      {R"({"steps":[]})", "missing field `name` at line 1 column 12"},
      {"{\n  \"name\": \"n\"\n}", "missing field `steps` at line 3 column 1"},
      {R"({"name":"n","steps":{}})", "invalid type: map, expected a sequence at line 1 column 21"},
      {R"({"name":"é","steps":{}})", "invalid type: map, expected a sequence at line 1 column 21"},
      {R"({"name":5,"steps":[]})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"n","description":null,"steps":[]})", "invalid type: null, expected a string at line 1 column 30"},
      {R"({"name":"n","vars":{"a":1},"steps":[]})", "invalid type: integer `1`, expected a string at line 1 column 25"},
      {R"(["n","",{},[]])", "invalid type: sequence, expected struct Scenario at line 1 column 1"},
      {R"("n")", R"(invalid type: string "n", expected struct Scenario at line 1 column 3)"},
      {R"({"name":"a","name":"b","steps":[]})", "duplicate field `name` at line 1 column 19"},
      {R"({"name":"n","steps":[]} x)", "trailing characters at line 1 column 25"},
      {R"({"name":"n","steps":[]}{})", "trailing characters at line 1 column 24"},
      {"\xEF\xBB\xBF{\"name\":\"n\",\"steps\":[]}", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"name":"n","steps":[)", "EOF while parsing a list at line 1 column 21"},
      {R"({"name":"n","steps":[{"action":"sleep","ms":1},)", "EOF while parsing a value at line 1 column 47"},
      {R"({"name":"n")", "EOF while parsing an object at line 1 column 11"},
      {R"({"name":"n)", "EOF while parsing a string at line 1 column 10"},
      {R"({"name":)", "EOF while parsing a value at line 1 column 8"},
      {R"({"name" "n"})", "expected `:` at line 1 column 9"},
      {R"({"name":"n" "steps":[]})", "expected `,` or `}` at line 1 column 13"},
      {R"({"name":"n","vars":{},"x":[1 2]})", "expected `,` or `]` at line 1 column 30"},
      {R"({"name":"n",})", "trailing comma at line 1 column 13"},
      {R"({"name":"n","steps":[{"action":"sleep","ms":1},]})", "trailing comma at line 1 column 48"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"name":tru})", "expected ident at line 1 column 12"},
      {R"({"name":x})", "expected value at line 1 column 9"},
      {R"({"name":"\q"})", "invalid escape at line 1 column 11"},
      {R"({"name":"\u12"})", "invalid escape at line 1 column 14"},
      {R"({"name":"\ud800"})", "unexpected end of hex escape at line 1 column 16"},
      {R"({"name":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 15"},
      {R"({"name":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 21"},
      {R"({"name":"\ud83d\ude00","steps":[]})", ""},
      {R"({"name":01})", "invalid number at line 1 column 10"},
      {R"({"name":-})", "invalid number at line 1 column 10"},
      {R"({"name":1.})", "invalid number at line 1 column 11"},
      {R"({"x":1e999})", "number out of range at line 1 column 10"},
      {"{\"name\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {"{\"name\":\"a\xff\"}", "invalid unicode code point at line 1 column 11"},
      // A semantic problem found first wins over a later syntax error.
      {R"({"name":5,"steps":[)", "invalid type: integer `5`, expected a string at line 1 column 9"},
      // Each token problem stops at the byte where reading stopped (a bad
      // UTF-8 sequence at the start of its run of non-ASCII bytes); "-0" is a
      // floating point number.
      {"{\"name\":\"\xC3\xA9\xC3\xA9\xFF\"}", "invalid unicode code point at line 1 column 10"},
      {"{\"name\":\"x\xC3\xA9\xC3\"}", "invalid unicode code point at line 1 column 11"},
      {"{\"name\":\"\\ud800", "EOF while parsing a string at line 1 column 15"},
      {"{\"name\":\"\\ud800\\", "EOF while parsing a string at line 1 column 16"},
      {"{\"name\":\"\\ud800\\x\"}", "unexpected end of hex escape at line 1 column 17"},
      {"{\"name\":\"\\ud800\\u12", "EOF while parsing a string at line 1 column 19"},
      {"{\"name\":\"\\ud800\\u12x4\"}", "invalid escape at line 1 column 20"},
      {"{\"name\":\"\\u12", "EOF while parsing a string at line 1 column 13"},
      {"{\"name\":\"\\u1x\"}", "invalid escape at line 1 column 13"},
      {"{\"name\":\"\\", "EOF while parsing a string at line 1 column 10"},
      {"{\"name\":\"a\\x\"}", "invalid escape at line 1 column 12"},
      {"{\"name\":1.", "EOF while parsing a value at line 1 column 10"},
      {"{\"name\":1.x}", "invalid number at line 1 column 11"},
      {"{\"name\":1e", "invalid number at line 1 column 10"},
      {"{\"name\":1e+}", "invalid number at line 1 column 12"},
      {"{\"name\":-", "invalid number at line 1 column 9"},
      {"{\"name\":00}", "invalid number at line 1 column 10"},
      {"{\"name\":-1e999}", "number out of range at line 1 column 14"},
      {"{\"x\":1e-400,\"name\":1}", "invalid type: integer `1`, expected a string at line 1 column 20"},
      {"{\"x\":-0,\"name\":2}", "invalid type: integer `2`, expected a string at line 1 column 16"},
      {"{\"name\":nul", "EOF while parsing a value at line 1 column 11"},
      {"{\"name\":falsy}", "expected ident at line 1 column 13"},
      {"{\"name\":\"n\",\"steps\":[{\"action\":\"sleep\",\"ms\":-0}]}", "invalid type: floating point `-0.0`, expected u64 at line 1 column 47"},
      {"{\"name\":\"n\",\"steps\":[{\"action\":\"sleep\",\"ms\":18446744073709551615}]}", ""},
      {"{\"name\":\"n\",\"steps\":[{\"action\":\"sleep\",\"ms\":-9223372036854775808}]}", "invalid value: integer `-9223372036854775808`, expected u64 at line 1 column 65"},
      {"{\"name\":\"n\",\"steps\":[{\"action\":\"sleep\",\"ms\":-9223372036854775809}]}", "invalid type: floating point `-9223372036854776000.0`, expected u64 at line 1 column 65"},
      {"{\"name\":\"n\",\"steps\":[{\"action\":\"sleep\",\"ms\":1e-310}]}", "invalid type: floating point `0." + std::string(309, '0') + "1`, expected u64 at line 1 column 51"},
      {"{\"name\":\"n\",\"steps\":[{\"action\":\"sleep\",\"ms\":\"\\ud83d\\ude00\\u00e9\\n\"}]}", "invalid type: string \"😀é\\n\", expected u64 at line 1 column 67"},
      {"{\"name\":\"n\",\"steps\":[{\"action\":\"sleep\",\"ms\":\"a\\tb\"}]}", "invalid type: string \"a\\tb\", expected u64 at line 1 column 51"},
      {"{\"name\":\"n\",\"steps\":[{\"action\":\"sleep\",\"ms\":\"a\tb\"}]}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 47"},
      {"{\"name\":\"n\",\"steps\":[{\"action\":\"sleep\",\"ms\":\"a\x7f\"}]}", "invalid type: string \"a\\u{7f}\", expected u64 at line 1 column 49"},
      {"{\"name\":\"n\",\"steps\":[{\"action\":\"sleep\",\"ms\":\"\xED\xA0\x80\"}]}", "invalid unicode code point at line 1 column 46"},
      {"{\"name\":\"n\",\"steps\":[{\"action\":\"sleep\",\"ms\":\"\xF4\x90\x80\x80\"}]}", "invalid unicode code point at line 1 column 46"},
      {"{\"name\":\"n\",\"steps\":[{\"action\":\"sleep\",\"ms\":\"\xC0\xAF\"}]}", "invalid unicode code point at line 1 column 46"},
      {"{\"name\":\"n\",\"steps\":[{\"action\":\"sleep\",\"ms\":1E2}]}", "invalid type: floating point `100.0`, expected u64 at line 1 column 48"},
      {"{\"name\":\"n\",\"steps\":[{\"action\":\"sleep\",\"ms\":-12.5e-1}]}", "invalid type: floating point `-1.25`, expected u64 at line 1 column 53"},
      {"{\"name\":\"n\",\"steps\":[{\"action\":\"sleep\",\"ms\":[tru]}]}", "expected ident at line 1 column 49"},
  };
  for (const Case& c : cases) {
    auto read = read_scenario(c.text);
    // Texts that must read are mixed in with the faulty ones; the loop goes on after them because
    // there is no error to compare.
    if (c.message.empty()) {
      EXPECT_TRUE(read.ok()) << c.text << ": " << read.error();
      continue;
    }
    ASSERT_FALSE(read.ok()) << c.text;
    // The whole message is compared, so a change in wording or a shift of one column counts as a
    // failure.
    EXPECT_EQ(read.error(), c.message) << c.text;
  }
}

// A scenario whose unknown member "x" nests DEPTH - 1 arrays inside the
// scenario object.
std::string nested(int depth) {
  // The scenario object is the first level, which leaves DEPTH - 1 levels for the arrays. The
  // reader ignores the member "x", yet its nesting counts towards the limit.
  return R"({"name":"n","steps":[],"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(ScenarioFormat, ReadsNestingOf127AndRefuses128) {
  EXPECT_TRUE(read_scenario(nested(127)).ok()) << read_scenario(nested(127)).error();
  auto deep = read_scenario(nested(128));
  ASSERT_FALSE(deep.ok());
  // The text before the arrays is 27 characters long, and a depth of 128 needs 127 arrays. The
  // bracket that goes one level too deep is the last one opened, at column 27 + 127 = 154.
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 154");

  // Steps count too: scenario, steps, step and a document of 124 arrays.
  auto document = [](int arrays) {
    // Three levels are used up before the document begins, so 124 arrays reach exactly 127 and one
    // more makes 128.
    return with_step(R"({"action":"upsert_cosmos_document","database":"d","container":"c","document":)" +
                     std::string(arrays, '[') + std::string(arrays, ']') + "}");
  };
  EXPECT_TRUE(read_scenario(document(124)).ok());
  auto too_deep = read_scenario(document(125));
  ASSERT_FALSE(too_deep.ok());
  // Checks only how the message starts, leaving the column open; rfind with position 0 can match
  // nowhere but at the beginning.
  EXPECT_EQ(too_deep.error().rfind("recursion limit exceeded at line 1 column ", 0), 0u) << too_deep.error();
}

TEST(ScenarioFormat, ANewNameChangesOnlyTheNamesBytes) {
  struct Case {
    std::string text;
    std::string expected;  // with the name "B \"x\""
  };
  // The first text is laid out oddly on purpose: a tab after the colon, 1.10 with its trailing
  // zero, a CRLF at the end. Parsing and writing it again would lose these, so an equal result
  // shows that only the name's string was replaced. The new name contains quotes, which must be
  // escaped when they are put in.
  const Case cases[] = {
      // Members before the name, escapes in it, and names inside other members stay.
      {"{\"steps\":[{\"action\":\"sleep\",\"ms\":1}],\"x\":{\"name\":1.10},\"vars\":{\"name\":\"v\"},\n"
       "  \"name\" :\t\"Ol\\u0064\" }\r\n",
       "{\"steps\":[{\"action\":\"sleep\",\"ms\":1}],\"x\":{\"name\":1.10},\"vars\":{\"name\":\"v\"},\n"
       "  \"name\" :\t\"B \\\"x\\\"\" }\r\n"},
      {"{\n    \"name\": \"A\",\n    \"steps\": []\n}", "{\n    \"name\": \"B \\\"x\\\"\",\n    \"steps\": []\n}"},
  };
  for (const Case& c : cases) {
    // The starting text has to be a readable scenario; otherwise a failure below would say nothing
    // about the renaming.
    ASSERT_TRUE(read_scenario(c.text)) << c.text;
    auto renamed = with_name(c.text, "B \"x\"");
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(*renamed, c.expected);
    // Reading the result back gives the name without the escapes, so what was put in is valid JSON
    // and not just the expected bytes.
    EXPECT_EQ(read_scenario(*renamed)->name, "B \"x\"");
  }
  // A text with no name of its own at the top level is refused; with_name replaces a name and does
  // not add one. Text that is not an object is refused as well.
  EXPECT_FALSE(with_name("{\"steps\": []}", "B"));
  EXPECT_FALSE(with_name("[]", "B"));
}

TEST(ScenarioFormat, StepEditorWrapsTheReadersText) {
  auto bad = parse_step(R"({"action":"sleep"})");
  ASSERT_FALSE(bad.ok());
  // The editor puts its own lead before the reader's text and keeps the position, here column 18,
  // the closing brace of the step.
  EXPECT_EQ(bad.error(), "Not a valid step: missing field `ms` at line 1 column 18");
  // What step_to_json shows for editing must be accepted by parse_step and give the same step, or
  // saving without a change would alter it.
  auto good = parse_step(step_to_json(Sleep{5}));
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, Step(Sleep{5}));
  EXPECT_EQ(step_to_json(Sleep{5}), "{\n  \"action\": \"sleep\",\n  \"ms\": 5\n}");
}

}  // namespace
}  // namespace services::scenario
