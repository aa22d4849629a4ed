/*
 * Tests how build_outline turns the JSON text of a definition into a flat list of rows, each with
 * a depth, a parent index and the lines it covers. Fixed texts pin titles, folding, counts and
 * tags, and a seeded generator builds 300 random definitions whose line ranges are checked against
 * the pretty-printed text. Other tests call the parts directly, such as classify_action and
 * emit_actions. Rows refer to each other by index, so a change in row order also changes the
 * expected parent numbers.
 */
#include "services/workflow_outline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/json/json.h"

namespace {

using namespace services::workflow_outline;
using Tag = OutlineKind::Tag;

// A compact summary of a row for table comparisons.
struct Row {
  std::string title;
  std::string detail;
  int depth;
  // An index into the same list. Zero is a real parent, the first row, so "none" needs a value
  // outside the range.
  int parent;  // -1 for none
  bool operator==(const Row&) const = default;
};

// GoogleTest uses this to print rows when a comparison fails; without it the message would show
// raw bytes.
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "{" << r.title << " | " << r.detail << " | " << r.depth << " | " << r.parent << "}";
}

std::vector<Row> summary(const std::vector<OutlineSection>& rows) {
  std::vector<Row> out;
  for (const auto& r : rows) {
    out.push_back({r.title, r.detail, r.depth, r.parent ? static_cast<int>(*r.parent) : -1});
  }
  return out;
}

// A bare member without enclosing braces, to be spliced in after an action's other members. The id
// ending in /sql is what earns the action its Sql tag.
const char* kSql = R"("inputs": {"serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/sql"}})";

TEST(WorkflowOutline, PlainStepsFoldBetweenBadgedActions) {
  std::string text = std::string(R"({"definition": {
  "triggers": {"manual": {"type": "Request", "kind": "Http"}},
  "actions": {
    "a": {"type": "Compose"},
    "b": {"type": "Compose"},
    "c": {"type": "Compose"},
    "Query": {"type": "ServiceProvider", )") + kSql + R"(},
    "lonely": {"type": "Compose"},
    "Call": {"type": "Http"}
  }
}})";
  auto rows = build_outline(text);
  // a, b and c carry no tag and stand side by side, so they fold into one row; Query has a tag and
  // ends the run. "lonely" has no plain neighbour and keeps its own name instead of becoming "1
  // step".
  EXPECT_EQ(summary(rows), (std::vector<Row>{{"manual", "Request · Http", 0, -1},
                                             {"3 steps", "a → b → c", 0, -1},
                                             {"Query", "ServiceProvider", 0, -1},
                                             {"lonely", "lonely", 0, -1},
                                             {"Call", "Http", 0, -1}}));
  EXPECT_EQ(rows[0].kind, OutlineKind::trigger());
  EXPECT_EQ(rows[1].kind, OutlineKind::leaf());
  EXPECT_TRUE(rows[1].tags.empty());
  EXPECT_EQ(rows[2].tags, std::vector<ServiceTag>{ServiceTag::Sql});
  EXPECT_EQ(rows[4].tags, std::vector<ServiceTag>{ServiceTag::Http});
  // The folded run takes the line of its first step.
  EXPECT_EQ(rows[1].line, 4u);
  EXPECT_EQ(rows[1].end_line, 6u);
  EXPECT_EQ(rows[3].line, 8u);
  EXPECT_EQ(rows[4].end_line, 9u);  // the last row ends where its value closes, not at the last line
}

TEST(WorkflowOutline, SwitchAndIfGetBranchRowsAndLineRanges) {
  // Pretty-printed the way the run detail view shows a definition.
  std::string text = R"({
  "definition": {
    "actions": {
      "Route": {
        "type": "Switch",
        "cases": {
          "A": {
            "actions": {
              "inA": {
                "type": "Compose"
              }
            }
          },
          "B": {
            "actions": {
              "inB": {
                "type": "Compose"
              }
            }
          }
        },
        "default": {
          "actions": {
            "inDefault": {
              "type": "Compose"
            }
          }
        }
      },
      "Check": {
        "type": "If",
        "actions": {
          "yes1": {
            "type": "Compose"
          },
          "yes2": {
            "type": "Http"
          }
        },
        "else": {
          "actions": {
            "no": {
              "type": "Compose"
            }
          }
        }
      }
    }
  }
}
)";
  auto rows = build_outline(text);
  // A Switch counts the steps of its branches, default included: 1 + 1 + 1 = 3. An If counts only
  // its direct actions, here 2, and the step under else is counted on the else row. Those direct
  // actions hang from the If at depth 1, while "no" has the else row in between and lands at depth
  // 2 with parent 10.
  EXPECT_EQ(summary(rows), (std::vector<Row>{{"Route", "Switch · 3 steps", 0, -1},
                                             {"A", "case · 1 step", 1, 0},
                                             {"inA", "inA", 2, 1},
                                             {"B", "case · 1 step", 1, 0},
                                             {"inB", "inB", 2, 3},
                                             {"default", "default · 1 step", 1, 0},
                                             {"inDefault", "inDefault", 2, 5},
                                             {"Check", "If · 2 steps", 0, -1},
                                             {"yes1", "yes1", 1, 7},
                                             {"yes2", "Http", 1, 7},
                                             {"else", "else · 1 step", 1, 7},
                                             {"no", "no", 2, 10}}));
  EXPECT_EQ(rows[0].kind, OutlineKind::container_of("Switch"));
  EXPECT_EQ(rows[1].kind, OutlineKind::container_of("Case"));
  EXPECT_EQ(kind_icon(rows[0].kind), "◇");
  EXPECT_EQ(kind_icon(rows[1].kind), "▸");
  EXPECT_EQ(kind_icon(rows[7].kind), "◆");
  // The tag comes from yes2, the Http step inside the If.
  EXPECT_EQ(rows[7].tags, std::vector<ServiceTag>{ServiceTag::Http});

  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  // Since lines count from 1, a row without a line turns into 0 and cannot match an expected
  // range.
  for (const auto& r : rows) ranges.emplace_back(r.line.value_or(0), r.end_line.value_or(0));
  EXPECT_EQ(ranges, (std::vector<std::pair<std::size_t, std::size_t>>{
                        {4, 29}, {7, 13}, {9, 11}, {14, 20}, {16, 18}, {22, 28}, {24, 26},
                        {30, 47}, {33, 35}, {36, 38}, {40, 46}, {42, 44}}));
}

TEST(WorkflowOutline, ContainerDetailsCountTheirSteps) {
  struct Case {
    const char* action;
    const char* detail;
  };
  // An "actions" member with a step makes a container even of a Compose step or one without a
  // type, whose detail then starts with a space. With no steps the detail is the type alone, not
  // "0 steps".
  Case cases[] = {
      {R"({"type": "Scope", "actions": {"x": {}, "y": {}}})", "Scope · 2 steps"},
      {R"({"type": "Scope", "actions": {"x": {}}})", "Scope · 1 step"},
      {R"({"type": "Scope"})", "Scope"},
      {R"({"type": "Foreach", "actions": {}})", "Foreach"},
      {R"({"type": "Compose", "actions": {"x": {}}})", "Compose · 1 step"},
      {R"({"actions": {"x": {}}})", " · 1 step"},
  };
  for (const auto& c : cases) {
    // The actions stand at the top level here, without a "definition" around them. There is no
    // trigger, so S is row 0.
    auto rows = build_outline(std::string(R"({"actions": {"S": )") + c.action + "}}");
    ASSERT_FALSE(rows.empty()) << c.action;
    EXPECT_EQ(rows[0].detail, c.detail) << c.action;
    EXPECT_EQ(rows[0].kind.tag, Tag::Container);
  }
}

TEST(WorkflowOutline, TriggerRowAndFallbacks) {
  // Only the first trigger gets a row. t has no type and falls back to "Trigger"; a row for t2
  // would have said "Http".
  auto rows = build_outline(R"({"definition": {"triggers": {"t": {"inputs": {}}, "t2": {"type": "Http"}}}})");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].detail, "Trigger");
  EXPECT_TRUE(build_outline("not json").empty());
  EXPECT_TRUE(build_outline(std::string(300, '[') + std::string(300, ']')).empty());
}

TEST(WorkflowOutline, RowsTakeTheLineOfTheirOwnKey) {
  std::string text = R"({
  "actions": {
    "Call": {
      "type": "Http",
      "inputs": {"uri": "x"}
    },
    "inputs": {"type": "Http"},
    "Outer": {"type": "If",
      "else": {"actions": {"n1": {"type": "Http"}}},
      "actions": {"Inner": {"type": "If",
        "else": {"actions": {"n2": {"type": "Http"}}}}}}
  },
  "triggers": {
    "Call": {"type": "Request"}
  }
})";
  auto rows = build_outline(text);
  std::vector<std::string> ranges;
  for (const auto& r : rows)
    ranges.push_back(r.title + " " + std::to_string(r.line.value_or(0)) + "-" + std::to_string(r.end_line.value_or(0)));
  // The trigger stands after the actions; a key met earlier elsewhere (an
  // action named like a member of another, the second "else") lends no line.
  EXPECT_EQ(ranges, (std::vector<std::string>{"Call 14-14", "Call 3-6", "inputs 7-7", "Outer 8-11", "Inner 10-11",
                                              "else 11-11", "n2 11-11", "else 9-9", "n1 9-9"}));
}

// Definitions of random shape: nested containers and branches, badged and
// plain steps, runAfter keys naming actions that stand elsewhere (the same
// names again and again), members in shuffled order, and the triggers before
// or after the actions.
class DefinitionGenerator {
 public:
  // A seed repeats its definition with the same standard library, but distributions and
  // std::shuffle may draw differently in another one.
  explicit DefinitionGenerator(unsigned seed) : rng_(seed) {}

  std::string text() {
    Json triggers = Json::object();
    for (int i = 0, n = pick(1, 2); i < n; ++i)
      triggers[i == 0 ? "manual" : "Every_hour"] = i == 0 ? Json{{"type", "Request"}, {"kind", "Http"}}
                                                          : Json{{"type", "Recurrence"}};
    Json definition = in_shuffled_order({{"$schema", "https://example.test/schema#"},
                                         {"actions", actions(0)},
                                         {"triggers", triggers},
                                         {"contentVersion", "1.0.0.0"},
                                         {"outputs", Json::object()}});
    // Half of the definitions stand bare and half are wrapped beside "kind", as build_outline has
    // to read both forms.
    if (pick(0, 1) == 0) return jsonio::pretty(definition);
    return jsonio::pretty(in_shuffled_order({{"definition", definition}, {"kind", "Stateful"}}));
  }

 private:
  // Both ends are included, so pick(0, 3) has four outcomes.
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  Json in_shuffled_order(std::vector<std::pair<std::string, Json>> members) {
    std::shuffle(members.begin(), members.end(), rng_);
    Json out = Json::object();
    for (auto& [key, value] : members) out[key] = std::move(value);
    return out;
  }

  Json actions(int depth) {
    static const char* kNames[] = {"Compose", "Parse", "Init", "Send", "Check", "Loop", "Route", "Call"};
    Json out = Json::object();
    // The top level tries for at least one action, while a nested level may stay empty. n counts
    // tries, not results: a name drawn again is skipped, because assigning it would replace the
    // action already there.
    for (int i = 0, n = pick(depth == 0 ? 1 : 0, 5); i < n; ++i) {
      std::string name = kNames[pick(0, 7)];
      if (pick(0, 1)) name += "_" + std::to_string(pick(1, 3));
      if (!out.contains(name)) out[name] = action(depth);
    }
    return out;
  }

  Json run_after() {
    static const char* kNames[] = {"Compose", "Parse", "Init", "Send", "Check_1", "Loop_2"};
    Json out = Json::object();
    // These keys look like action names, but their values are arrays and the names need not exist
    // as actions. A row that took its line from one would fail the key check in the test, which
    // expects an opening brace.
    for (int i = 0, n = pick(0, 3); i < n; ++i) out[kNames[pick(0, 5)]] = Json::array({"Succeeded"});
    return out;
  }

  Json action(int depth) {
    // 0 to 5 are plain or Http steps and 6 to 9 are containers. At depth 4 only the steps can be
    // drawn, which ends the recursion.
    const int kind = depth < 4 ? pick(0, 9) : pick(0, 5);
    std::vector<std::pair<std::string, Json>> members{{"runAfter", run_after()}};
    if (kind <= 3) {
      members.push_back({"type", "Compose"});
      members.push_back({"inputs", Json{{"value", "x"}}});
    } else if (kind <= 5) {
      members.push_back({"type", "Http"});
      members.push_back({"inputs", Json{{"method", "GET"}, {"uri", "http://localhost/"}}});
    } else if (kind <= 7) {
      members.push_back({"type", kind == 6 ? "If" : "Foreach"});
      members.push_back({"actions", actions(depth + 1)});
      if (kind == 6 && pick(0, 1)) members.push_back({"else", Json{{"actions", actions(depth + 1)}}});
    } else if (kind == 8) {
      members.push_back({"type", "Scope"});
      members.push_back({"actions", actions(depth + 1)});
    } else {
      Json cases = Json::object();
      for (int i = 0, n = pick(0, 3); i < n; ++i)
        cases["Case_" + std::to_string(i)] = in_shuffled_order({{"case", i}, {"actions", actions(depth + 1)}});
      members.push_back({"type", "Switch"});
      members.push_back({"cases", cases});
      if (pick(0, 1)) members.push_back({"default", Json{{"actions", actions(depth + 1)}}});
    }
    // The shuffle can put "type" after "actions" or "runAfter" between them, so the outline cannot
    // count on where a member stands.
    return in_shuffled_order(std::move(members));
  }

  // Every draw advances this one engine, so adding or moving a pick changes the definitions that
  // the seeds produce.
  std::mt19937 rng_;
};

// Line n of the text is element n - 1. A newline at the end adds no empty line, so "a\nb\n" gives
// two, but empty lines in between are kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Gives npos for a line that is empty or all spaces, and substr would throw on that, so it is
// meant for lines with a key or a brace.
std::size_t indent_of(const std::string& line) { return line.find_first_not_of(' '); }

// The key a row stands at: its title, or for a folded run its first step.
std::string key_of(const OutlineSection& row) {
  // The title of a folded run is a count such as "3 steps", which stands nowhere in the text. From
  // "a → b → c" this takes "a"; a single step has no arrow and keeps its title.
  auto arrow = row.detail.find(" → ");
  if (row.kind.tag == Tag::Leaf && arrow != std::string::npos) return row.detail.substr(0, arrow);
  return row.title;
}

TEST(WorkflowOutline, EveryRowRunsFromItsKeyToWhereItsValueCloses) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string text = DefinitionGenerator(seed).text();
    const auto lines = lines_of(text);
    const auto rows = build_outline(text);
    ASSERT_FALSE(rows.empty());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& row = rows[i];
      SCOPED_TRACE("row " + std::to_string(i) + " " + row.title);
      ASSERT_TRUE(row.line && row.end_line);
      const std::size_t start = *row.line, end = *row.end_line;
      ASSERT_LE(start, end);
      ASSERT_LE(end, lines.size());
      const std::string& key_line = lines[start - 1];
      // The objects that rows stand for have at least one member here, so pretty printing leaves
      // the brace open at the end of the key line and the whole line can be compared.
      EXPECT_EQ(key_line.substr(indent_of(key_line)), "\"" + key_of(row) + "\": {");
      if (end > start) {  // pretty text closes an object at the key's indent
        // For a folded run this is the brace of its last step, a sibling of the first, so the
        // indent is still the same.
        const std::string& close = lines[end - 1];
        EXPECT_EQ(indent_of(close), indent_of(key_line));
        EXPECT_EQ(close[indent_of(close)], '}');
      }
      if (row.parent) {
        const auto& parent = rows[*row.parent];
        EXPECT_LT(*parent.line, start);
        EXPECT_LE(end, *parent.end_line);
      }
      for (std::size_t j = 0; j < i; ++j) {
        if (rows[j].parent != row.parent) continue;
        // Siblings may be listed in another order than in the text, so either one may come first,
        // but they may not share a line. Rows without a parent, the trigger included, count as
        // siblings too.
        EXPECT_TRUE(*rows[j].end_line < start || end < *rows[j].line) << "overlaps row " << j;
      }
    }
  }
}

TEST(WorkflowOutline, ClassifiesActionsByTypeProviderAndConnection) {
  struct Case {
    const char* action;
    std::optional<ServiceTag> tag;
  };
  // The type is matched by case, so "http" gets no tag, and of two services in one id ServiceBus
  // wins over Sql here. For ApiConnection the path decides when the apiId names no known service.
  // Compose stays without a tag even with an apiId that would match elsewhere.
  Case cases[] = {
      {R"({"type": "Http"})", ServiceTag::Http},
      {R"({"type": "http"})", std::nullopt},
      {R"({"type": "Workflow"})", ServiceTag::Function},
      {R"({"type": "CSharpScriptCode"})", ServiceTag::Code},
      {R"({"type": "ServiceProvider", "inputs": {"serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/AzureBlob"}}})",
       ServiceTag::Blob},
      {R"({"type": "ServiceProvider", "inputs": {"serviceProviderConfiguration": {"serviceProviderId": "/x/serviceBus/sql"}}})",
       ServiceTag::ServiceBus},
      {R"({"type": "ApiConnection", "inputs": {"host": {"apiId": "/providers/x/managedApis/office365"}}})",
       ServiceTag::Mail},
      {R"({"type": "ApiConnection", "inputs": {"host": {"apiId": "/x/other"}, "path": "/v2/teams/x"}})",
       ServiceTag::Teams},
      {R"({"type": "ApiConnectionWebhook", "inputs": {"host": {"connection": {"referenceName": "keyvault"}}}})",
       ServiceTag::KeyVault},
      {R"({"type": "Compose", "inputs": {"host": {"apiId": "office365"}}})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto action = jsonio::parse(c.action);
    ASSERT_TRUE(action.ok());
    EXPECT_EQ(classify_action(*action), c.tag) << c.action;
  }
  // Part of a path segment is enough: "sqlserver" counts as Sql.
  EXPECT_EQ(match_service_slug("/sqlserver"), ServiceTag::Sql);
  EXPECT_EQ(match_service_slug("/x/azurefile"), ServiceTag::File);
  EXPECT_EQ(match_service_slug("/x/ftp"), std::nullopt);
}

TEST(WorkflowOutline, VisitForTagsCollectsNestedBadgesOnce) {
  auto scope = jsonio::parse(R"({"type": "Scope", "actions": {
      "a": {"type": "Http"}, "b": {"type": "Http"}, "s": "skip",
      "c": {"type": "If", "else": {"actions": {"d": {"type": "Workflow"}}}},
      "e": {"type": "Switch", "cases": {"x": {"actions": {"f": {"type": "JavaScriptCode"}}}},
            "default": {"actions": {"g": {"type": "Http"}}}}}})");
  ASSERT_TRUE(scope.ok());
  // Starting with Code shows that tags already in the list stay in front and are not added again:
  // f brings nothing new. The string "s" is passed over, and a, b and g together add Http once.
  std::vector<ServiceTag> tags{ServiceTag::Code};
  visit_for_tags(*scope, tags);
  EXPECT_EQ(tags, (std::vector<ServiceTag>{ServiceTag::Code, ServiceTag::Http, ServiceTag::Function}));
}

TEST(WorkflowOutline, CollapsedAncestorsHideRows) {
  auto rows = build_outline(R"({"actions": {"S": {"type": "Scope", "actions": {"I": {"type": "Scope",
      "actions": {"x": {}}}}}}})");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_TRUE(is_under_collapsed(rows, 1, {0}));
  EXPECT_TRUE(is_under_collapsed(rows, 2, {0}));
  EXPECT_FALSE(is_under_collapsed(rows, 1, {1}));
  EXPECT_FALSE(is_under_collapsed(rows, 0, {0}));
  EXPECT_FALSE(is_under_collapsed(rows, 7, {0}));
}

TEST(WorkflowOutline, DepthSaturatesAt255) {
  auto actions = jsonio::parse(R"({
      "S": {"type": "Scope", "actions": {"x": {"type": "Http"}}},
      "W": {"type": "Switch", "cases": {"A": {"actions": {"y": {}}}}}})");
  ASSERT_TRUE(actions.ok());
  std::vector<OutlineSection> rows;
  // Starting at 254, y would reach 256 but stays at 255, the same depth as its parent A. Depth no
  // longer tells the two apart, so the parent index has to.
  emit_actions(*actions, 254, std::nullopt, rows);
  std::vector<int> depths;
  for (const auto& r : rows) depths.push_back(r.depth);
  EXPECT_EQ(depths, (std::vector<int>{254, 255, 254, 255, 255}));
  EXPECT_EQ(rows[4].parent, 3u);
}

}  // namespace
