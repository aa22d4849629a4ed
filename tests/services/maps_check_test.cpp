/*
 * Tests the map helpers without a scripted dotnet: finding map files and the workflows that use
 * them, suggesting sample input for a Liquid template, rendering with the built-in engine and
 * generating the C# script. The scans run on temporary trees with links, hidden folders and broken
 * files, while the rest works on strings. A suggestion is read from a template's output tags, and
 * rendering takes a template with JSON input and returns the text together with the engine that
 * made it.
 */
#include "services/maps_check.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace services::maps_check {
namespace {

namespace fs = std::filesystem;

// Turns files into their paths for failure messages, where bare names would not tell which file
// was extra.
std::vector<std::string> rel_paths(const std::vector<MapFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.rel_path);
  return out;
}

TEST(MapsScan, FindsMapsSixLevelsDownSkippingHiddenAndPackageFolders) {
  test_env::TempDir root;
  root.write("a.xsl", "");
  root.write("maps/a.xslt", "");
  root.write("maps/A.XSLT", "");
  root.write("maps/Order.Invoice.liquid", "");
  root.write("maps/a.liquid.bak", "");
  root.write("maps/.hidden.liquid", "");
  root.write(".git/x.liquid", "");
  root.write("node_modules/y.liquid", "");
  root.write("1/2/3/4/5/6/deep6.liquid", "");
  root.write("1/2/3/4/5/6/7/deep7.liquid", "");
  root.write("other/Order.liquid", "");
  fs::create_directory_symlink(root.path() / "other", root.path() / "linked");
  fs::create_symlink(root.path() / "nowhere", root.path() / "broken.liquid");

  auto files = scan_maps(root.path());
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.name);
  // The six are a.xsl, a.xslt, A.XSLT, Order.Invoice.liquid, deep6.liquid and Order.liquid.
  // maps/a.xslt and maps/A.XSLT are two files, so the count needs a case-sensitive file system.
  EXPECT_EQ(names.size(), 6u) << testing::PrintToString(rel_paths(files));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::count(names.begin(), names.end(), "a"), 2);  // a.xsl, a.xslt
  EXPECT_EQ(std::count(names.begin(), names.end(), "A"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Order"), 1);  // other/ and linked/ are one folder
  EXPECT_NE(std::find(names.begin(), names.end(), "deep6"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "deep7"), names.end());
  for (const auto& f : files) {
    // Just the last extension goes, so the inner dot stays in the name.
    if (f.name == "Order.Invoice") {
      EXPECT_EQ(f.rel_path, "maps/Order.Invoice.liquid");
      EXPECT_EQ(f.full_path, (root.path() / "maps/Order.Invoice.liquid").string());
      EXPECT_EQ(f.kind, MapKind::Liquid);
    }
    if (f.name == "A") EXPECT_EQ(f.kind, MapKind::Xslt);
  }
  EXPECT_TRUE(scan_maps(root.path() / "missing").empty());
}

// Links back up the tree, or many links to one folder, would walk the same
// folders again and again; each folder is read once however it is reached.
TEST(MapsScan, FolderLinksAreFollowedOncePerFolder) {
  test_env::TempDir root;
  root.write("maps/Order.liquid", "");
  root.write("maps/deep/Invoice.xslt", "");
  // A relative target is resolved from the link's own folder: the self links point at the root,
  // and the up links at maps.
  for (int i = 0; i < 20; ++i) {
    fs::create_directory_symlink(".", root.path() / ("self" + std::to_string(i)));
    fs::create_directory_symlink("..", root.path() / "maps/deep" / ("up" + std::to_string(i)));
  }
  // Twenty links from each folder to the next: without a memory, 20^5 walks.
  for (int level = 0; level < 5; ++level) {
    const fs::path folder = root.path() / ("fan" + std::to_string(level));
    fs::create_directories(folder);
    for (int i = 0; i < 20; ++i) {
      // The target folder does not exist yet at this point, which a symbolic link permits; the
      // last one, fan5, appears with the file written below.
      fs::create_directory_symlink(root.path() / ("fan" + std::to_string(level + 1)), folder / ("to" + std::to_string(i)));
    }
  }
  root.write("fan5/Fan.liquid", "");
  auto files = scan_maps(root.path());
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Fan", "Invoice", "Order"})) << testing::PrintToString(rel_paths(files));
}

TEST(MapsScan, UsagesListEachWorkflowOncePerMap) {
  test_env::TempDir root;
  const char* uses_order =
      R"({"definition":{"actions":{"A":{"type":"Liquid","inputs":{"map":{"name":"Order"}}},"B":{"type":"liquid","inputs":{"map":{"name":"Order"}}}}}})";
  root.write("wf1/workflow.json", uses_order);
  // Unlike in the map scan, a folder with a leading dot counts here.
  root.write(".wf2/workflow.json", uses_order);
  root.write("broken/workflow.json", "{");
  root.write("empty/readme.txt", "");
  auto usages = scan_workflow_map_usages(root.path());
  ASSERT_EQ(usages.size(), 1u);
  auto users = usages.at("Order");
  // Folder iteration has no fixed order, so the users are sorted before the comparison.
  std::sort(users.begin(), users.end());
  EXPECT_EQ(users, (std::vector<std::string>{".wf2", "wf1"}));
  EXPECT_TRUE(scan_workflow_map_usages(root.path() / "missing").empty());
}

// Deep or numerous paths would make a suggestion that grows with the square
// of the path; past the caps there is none.
TEST(MapsSample, HostileMapsGetNoSuggestionInsteadOfAHugeOne) {
  std::string deep = "{{ a";
  for (int i = 0; i < 30000; ++i) deep += ".a";
  EXPECT_EQ(suggest_liquid_input(deep + " }}"), "{}");
  // The loop adds 31 parts to the first, and 32 still give a suggestion; one more makes 33 and
  // gives {}.
  std::string limit = "{{ a";
  for (int i = 1; i < 32; ++i) limit += ".a";
  EXPECT_NE(suggest_liquid_input(limit + " }}"), "{}");
  EXPECT_EQ(suggest_liquid_input(limit + ".a }}"), "{}");
  std::string many;
  for (int i = 0; i < 2001; ++i) many += "{{ f" + std::to_string(i) + " }}";
  EXPECT_EQ(suggest_liquid_input(many), "{}");
}

TEST(MapsSample, SuggestsNestedInputWithFakeValues) {
  EXPECT_EQ(suggest_liquid_input("{{ order.customer.name }} {{ order.id }} {{ order.items }}"),
            "{\n  \"order\": {\n    \"customer\": {\n      \"name\": \"Sample Name\"\n    },\n"
            "    \"id\": \"00000000-0000-0000-0000-000000000001\",\n    \"items\": \"\"\n  }\n}");
  EXPECT_EQ(suggest_liquid_input("{{ name | upcase }}{{- name -}}"), "{\n  \"name\": \"Sample Name\"\n}");
  EXPECT_EQ(suggest_liquid_input("{{ 'literal' }}{{ \"x\" | json }}{{ f(x) }}{% if a %}{% endif %}"), "{}");
  // The first use of a name settles its shape: a string is not turned into an object later, nor an
  // object into a string.
  EXPECT_EQ(suggest_liquid_input("{{ a }}{{ a.b }}"), "{\n  \"a\": \"\"\n}");
  EXPECT_EQ(suggest_liquid_input("{{ a.b }}{{ a }}"), "{\n  \"a\": {\n    \"b\": \"\"\n  }\n}");
  // Empty parts between dots are dropped, and an index stays in the key as text.
  EXPECT_EQ(suggest_liquid_input("{{ a..b }}{{ items[0].sku }}"),
            "{\n  \"a\": {\n    \"b\": \"\"\n  },\n  \"items[0]\": {\n    \"sku\": \"\"\n  }\n}");
  EXPECT_EQ(suggest_liquid_input("{{ a\nb }}"), "{}");

  struct Case {
    const char* name;
    Json value;
  } cases[] = {
      {"isActive", true},  {"hasItems", true}, {"canEdit", true}, {"valid", true}, {"isbn", true},
      {"userId", "00000000-0000-0000-0000-000000000001"},        {"traceId", "3fa85f64-5717-4562-b3fc-2c963f66afa6"},
      {"timeout", "2026-01-15T10:00:00Z"},                        {"Count", 0},
      {"callbackUrl", "https://api.example.com/api"},             {"env", "DEV"},
      {"type", "Event"},   {"customerName", "Sample CustomerName"}, {"errorMessage", "Sample errorMessage value"},
      {"other", ""},
  };
  // Loose matches are part of the expected result: isbn gets true just as isActive does, and
  // timeout gets a date and time. customerName is capitalised inside its value, while errorMessage
  // is not.
  for (const auto& c : cases) EXPECT_EQ(fake_value(c.name), c.value) << c.name;
  // The capital of ß is two letters, so the result has more letters than the input; the later ß
  // stays.
  EXPECT_EQ(capitalise("ßtraße"), "SStraße");
  EXPECT_EQ(capitalise(""), "");
}

// The json filter turns a numeric string into a number, so 007 comes out as 7 while abc stays a
// quoted string. 18446744073709551615 is above the signed 64-bit range and is printed as a double.
// Base64 that cannot be decoded gives empty text.
TEST(MapsLiquid, BuiltInEngineWithTheCompatFiltersAndConversions) {
  struct Case {
    const char* tpl;
    const char* input;
    const char* out;
  } cases[] = {
      {"{{ content | json }}", "[1, 2]", "[1,2]"},
      {"a{{ }}b{{- -}}c", "{}", "abc"},
      {"{{ s | Base64Decode }}|{{ t | Base64Encode }}|{{ bad | Base64Decode }}", R"({"s":"aGk=","t":"hi","bad":"a==="})", "hi|aGk=|"},
      {"{{ n | json }} {{ s | json }}", R"({"n":"007","s":"abc"})", "7 \"abc\""},
      {"{{ x | json: 2 }}", R"({"x":{"é":[true,null,1.5]}})", R"({"é":[true,null,1.5]})"},
      {"{{ big | json }} {{ f | json }}", R"({"big":18446744073709551615,"f":1e2})", "1.8446744073709552e+19 100.0"},
  };
  for (const auto& c : cases) {
    auto out = eval_liquid(c.tpl, c.input);
    ASSERT_TRUE(out.ok()) << c.tpl << ": " << out.error();
    EXPECT_EQ(out->first, c.out) << c.tpl;
    // This holds where no dotnet script can run, as eval_liquid prefers that engine.
    EXPECT_EQ(out->second, LiquidEngine::BuiltIn);
  }
  // The prefix of the error tells which stage failed: reading the input, parsing the template, or
  // rendering, where the division by zero shows up.
  auto bad = eval_liquid("{{ x }}", "{nope");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("Invalid JSON input: line 1, column 2")) << bad.error();
  auto parse = eval_liquid("{% if %}", "{}");
  ASSERT_FALSE(parse.ok());
  EXPECT_TRUE(parse.error().starts_with("Template parse: ")) << parse.error();
  auto render = eval_liquid("{{ 1 | divided_by: 0 }}", "{}");
  ASSERT_FALSE(render.ok());
  EXPECT_TRUE(render.error().starts_with("Render: ")) << render.error();

  EXPECT_EQ(JsonFilterParser().reflection().name, "json");
  EXPECT_EQ(Base64EncodeParser().reflection().description, "Base64-encode a string (DotLiquid compat)");
  auto eval = Base64DecodeParser().parse({});
  ASSERT_TRUE(eval.ok());
  EXPECT_EQ((*eval)->display(), "Base64Decode");
  EXPECT_EQ((*eval)->debug(), "Base64DecodeEval");
}

TEST(MapsLiquid, RunScriptEscapesItsPaths) {
  // The paths go into C# string literals, so a quote and a backslash both need a backslash before
  // them; unescaped, the quote would end the literal.
  EXPECT_EQ(run_script("/t/a\"b\\c.liquid", "/t/input.json"),
            "\n#r \"nuget: DotLiquid, 2.1.0\"\nusing DotLiquid;\nusing System.IO;\n\n"
            "var template = Template.Parse(File.ReadAllText(\"/t/a\\\"b\\\\c.liquid\"));\n"
            "var input    = File.ReadAllText(\"/t/input.json\");\n"
            "var hash     = Hash.FromJson(input);\n"
            "Console.Write(template.Render(hash));\n");
}

}  // namespace
}  // namespace services::maps_check
