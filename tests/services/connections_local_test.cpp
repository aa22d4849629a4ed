/*
 * Covers the local override file for connections: loading it, merging it into the base document,
 * creating it from a skeleton, and working out or adding overrides. The merge rules tie the tests
 * together: objects merge member by member, null deletes, other values replace, and top-level
 * members starting with "_" are documentation. File tests use temporary directories and compare
 * both the JSON and the .gitignore written beside it.
 */
#include "services/connections_local.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/json/json.h"
#include "tests/support/test_env.h"

namespace services::connections_local {
namespace {

// The result is unwrapped without a check, so this helper is only for text known to be valid JSON.
Json parse(std::string_view text) { return jsonio::parse(text).value(); }

TEST(ConnectionsLocal, LoadTreatsMissingAndBlankFilesAsAbsentAndNamesBadOnes) {
  test_env::TempDir dir;
  // The outer value is the success of the load and the inner one the document, so a missing file
  // is a success without a document.
  EXPECT_FALSE(load_overrides(dir.path()).value().has_value());
  dir.write("connections.local.json", "  \n\t\n");
  EXPECT_FALSE(load_overrides(dir.path()).value().has_value());

  const std::string path = (dir.path() / "connections.local.json").string();
  dir.write("connections.local.json", "[1]");
  EXPECT_EQ(load_overrides(dir.path()).error(), path + ": root must be a JSON object");
  dir.write("connections.local.json", "{\n  \"a\": }");
  // rfind with position 0 is a prefix test; the column and the parser's own wording after it are
  // left open.
  EXPECT_EQ(load_overrides(dir.path()).error().rfind("parse " + path + ": line 2, column", 0), 0u);
  dir.write("connections.local.json", R"({"z": 1, "a": 2})");
  auto loaded = load_overrides(dir.path());
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  // "z" stays ahead of "a", so loading keeps the file's member order instead of sorting.
  EXPECT_EQ(jsonio::compact(**loaded), R"({"z":1,"a":2})");
}

TEST(ConnectionsLocal, MergeOverridesDeletesAndCounts) {
  // A null merged means the base is expected back unchanged.
  struct Case {
    const char* name;
    const char* over;
    const char* merged;
    uint64_t count;
  };
  const char* base = R"({"serviceProviderConnections":{
      "a":{"parameterValues":{"connectionString":"cloud","other":1},"serviceProvider":{"id":"x"}},
      "b":{"parameterValues":{}},
      "c":{"parameterValues":{}}}})";
  // The count is of entries written or deleted, not of leaves. Deleting "a" counts 1 and the
  // unknown "nope" counts 0, while a new connection counts 1 as a whole. Because it is copied
  // whole, its inner null and "_x" are kept instead of being treated as a deletion and a note.
  const Case cases[] = {
      {"one nested field", R"({"serviceProviderConnections":{"a":{"parameterValues":{"connectionString":"local"}}}})",
       R"({"serviceProviderConnections":{"a":{"parameterValues":{"connectionString":"local","other":1},"serviceProvider":{"id":"x"}},"b":{"parameterValues":{}},"c":{"parameterValues":{}}}})",
       1},
      {"null deletes and keeps the order of the rest", R"({"serviceProviderConnections":{"a":null,"nope":null}})",
       R"({"serviceProviderConnections":{"b":{"parameterValues":{}},"c":{"parameterValues":{}}}})", 1},
      {"new connection copied whole", R"({"serviceProviderConnections":{"d":{"_x":1,"p":null,"q":{"r":2}}}})",
       R"({"serviceProviderConnections":{"a":{"parameterValues":{"connectionString":"cloud","other":1},"serviceProvider":{"id":"x"}},"b":{"parameterValues":{}},"c":{"parameterValues":{}},"d":{"_x":1,"p":null,"q":{"r":2}}}})",
       1},
      {"documentation members ignored", R"({"_readme":["x"],"_examples":{"serviceProviderConnections":{"a":null}}})",
       nullptr, 0},
      {"an empty section adds nothing", R"({"managedApiConnections":{},"serviceProviderConnections":{}})", nullptr, 0},
      {"scalar replaces object", R"({"serviceProviderConnections":{"b":"text"}})",
       R"({"serviceProviderConnections":{"a":{"parameterValues":{"connectionString":"cloud","other":1},"serviceProvider":{"id":"x"}},"b":"text","c":{"parameterValues":{}}}})",
       1},
  };
  for (const auto& c : cases) {
    Json merged = parse(base);
    uint64_t count = 0;
    merge_in(merged, parse(c.over), count);
    // Both sides pass through compact, which removes differences in spacing but still shows a
    // difference in member order.
    EXPECT_EQ(jsonio::compact(merged), jsonio::compact(parse(c.merged ? c.merged : base))) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
    uint64_t again = 0;
    Json twice = merged;
    // Merging the same override again leaves the document equal, yet the field is written once
    // more and so counted once more.
    merge_in(twice, parse(c.over), again);
    if (std::string(c.name) == "one nested field") {
      EXPECT_EQ(twice, merged);
      EXPECT_EQ(again, 1u) << "writes count, not changes";
    }
  }
}

TEST(ConnectionsLocal, ScaffoldWritesTheSkeletonAndTheIgnoreLines) {
  test_env::TempDir dir;
  // Only the service provider connections "sql" and "blob" show up in the examples; the managed
  // connection "m" does not.
  dir.write("connections.json", R"({"serviceProviderConnections":{"sql":{},"blob":{}},"managedApiConnections":{"m":{}}})");
  auto path = scaffold_override_file(dir.path());
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, dir.path() / "connections.local.json");
  const std::string text = test_env::read_file(*path);
  EXPECT_EQ(text.back(), '\n');
  Json doc = parse(text);
  // Printing the parsed document again must give the same text, which fixes the pretty layout and
  // a single final newline.
  EXPECT_EQ(jsonio::pretty(doc) + "\n", text);
  EXPECT_EQ(doc["_readme"].size(), 4u);
  EXPECT_EQ(doc["_readme"][2], "null means \"delete this entry from the merged result\".");
  EXPECT_EQ(doc["serviceProviderConnections"], Json::object());
  EXPECT_EQ(jsonio::compact(doc["_examples"]),
            R"({"serviceProviderConnections":{"sql":{"parameterValues":{"// override fields here, e.g.":"set connectionString or endpoint for local"}},"blob":{"parameterValues":{"// override fields here, e.g.":"set connectionString or endpoint for local"}}}})");
  EXPECT_EQ(test_env::read_file(dir.path() / ".gitignore"),
            "# vek-runner: developer-local connection overrides\nconnections.local.json\n");

  dir.write("connections.local.json", "{\"mine\": 1}");
  // This .gitignore has no final newline. One has to be added before the new lines, or the comment
  // would be glued to "node_modules".
  dir.write(".gitignore", "node_modules");
  ASSERT_TRUE(scaffold_override_file(dir.path()).ok());
  EXPECT_EQ(test_env::read_file(*path), "{\"mine\": 1}") << "an existing file is never rewritten";
  EXPECT_EQ(test_env::read_file(dir.path() / ".gitignore"),
            "node_modules\n# vek-runner: developer-local connection overrides\nconnections.local.json\n");
}

TEST(ConnectionsLocal, ScaffoldIgnoreEntryAndExampleVariants) {
  test_env::TempDir dir;
  // With connections.json unreadable there are no names to take, so the example falls back to a
  // placeholder connection and scaffolding still succeeds.
  dir.write("connections.json", "not json");
  // The entry is recognised despite the spaces and the carriage return around it, so the file
  // stays unchanged to the byte.
  dir.write(".gitignore", "a\r\n  connections.local.json  \r\n");
  ASSERT_TRUE(scaffold_override_file(dir.path()).ok());
  EXPECT_EQ(test_env::read_file(dir.path() / ".gitignore"), "a\r\n  connections.local.json  \r\n");
  Json doc = parse(test_env::read_file(dir.path() / "connections.local.json"));
  EXPECT_EQ(jsonio::compact(doc["_examples"]),
            R"({"serviceProviderConnections":{"your_connection_name":{"parameterValues":{"connectionString":"local override here"}}}})");

  test_env::TempDir other;
  // The form with a leading slash is not taken as the same entry, so the plain line is still
  // added.
  other.write(".gitignore", "/connections.local.json\n");
  ASSERT_TRUE(scaffold_override_file(other.path()).ok());
  EXPECT_EQ(test_env::read_file(other.path() / ".gitignore"),
            "/connections.local.json\n# vek-runner: developer-local connection overrides\nconnections.local.json\n");
}

TEST(ConnectionsLocal, ScaffoldFailsWithAMessageWhereNothingCanBeWritten) {
  test_env::TempDir dir;
  // A regular file stands where the folder should be, so no path below it can be opened, whatever
  // rights the test runs with.
  dir.write("blocker", "a file where the folder should be");
  auto path = scaffold_override_file(dir.path() / "blocker");
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error().rfind("write " + (dir.path() / "blocker" / "connections.local.json").string() + ": ", 0), 0u)
      << path.error();
}

TEST(ConnectionsLocal, OverridesBetweenTwoDocumentsMergeOneIntoTheOther) {
  const char* from = R"({"s":{"a":{"set":"MSI","p":{"ns":"x"},"id":"sb","_note":1},"gone":{"id":"y"}},"m":[1,2]})";
  const char* to = R"j({"s":{"a":{"added":null,"set":"cs","p":{"ns":"x","cs":"@appsetting('a')"},"id":"sb","_note":2}},"m":[1,3]})j";
  // "set" changed, so its new value is kept; "p" keeps only the added "cs", and the equal "id"
  // drops out. "gone" is absent from the target and becomes null. The array "m" differs in one
  // element but is taken whole.
  const Json over = overrides_between(parse(from), parse(to));
  EXPECT_EQ(jsonio::compact(over), R"j({"s":{"a":{"set":"cs","p":{"cs":"@appsetting('a')"}},"gone":null},"m":[1,3]})j")
      << "only what changes; \"_\" members and an added null cannot be overridden";
  Json merged = parse(from);
  std::uint64_t count = 0;
  merge_in(merged, over, count);
  Json expected = parse(to);
  // Merging cannot reproduce two differences, so the target is adjusted before comparing: an added
  // null would read as a deletion, and "_note" keeps its old value of 1.
  expected["s"]["a"].erase("added");
  expected["s"]["a"]["_note"] = 1;
  EXPECT_EQ(merged, expected);
  EXPECT_TRUE(overrides_between(parse(to), parse(to)).empty());
}

TEST(ConnectionsLocal, AddMissingKeepsWhatTheFileAlreadySets) {
  test_env::TempDir dir;
  dir.write("connections.json", R"({"serviceProviderConnections":{"a":{}}})");
  const Json wanted = parse(R"({"serviceProviderConnections":{"a":{"set":"cs","p":{"cs":"ref","x":1}},"b":{"set":"cs"}}})");

  // The value tells whether the file was written, apart from whether the call succeeded.
  ASSERT_TRUE(add_missing(dir.path(), wanted).value()) << "a missing file is made from the skeleton";
  Json made = parse(test_env::read_file(dir.path() / kOverrideFile));
  EXPECT_TRUE(made.contains("_readme"));
  EXPECT_EQ(made["serviceProviderConnections"], wanted["serviceProviderConnections"]);
  EXPECT_NE(test_env::read_file(dir.path() / ".gitignore").find("connections.local.json\n"), std::string::npos);

  // The file already sets "cs" and deletes "b" with null. Both are choices to respect, so only "x"
  // and "set" may be added.
  const std::string mine = "{\"serviceProviderConnections\": {\"a\": {\"p\": {\"cs\": \"mine\"}}, \"b\": null}, \"z\": 1}";
  dir.write(kOverrideFile, mine);
  ASSERT_TRUE(add_missing(dir.path(), wanted).value());
  EXPECT_EQ(jsonio::compact(parse(test_env::read_file(dir.path() / kOverrideFile))),
            R"({"serviceProviderConnections":{"a":{"p":{"cs":"mine","x":1},"set":"cs"},"b":null},"z":1})");
  const std::string kept = test_env::read_file(dir.path() / kOverrideFile);
  // The null for "b" counts as present; otherwise every call would find something to add and write
  // the file again.
  EXPECT_FALSE(add_missing(dir.path(), wanted).value()) << "nothing missing, nothing written";
  EXPECT_EQ(test_env::read_file(dir.path() / kOverrideFile), kept);
}

}  // namespace
}  // namespace services::connections_local
