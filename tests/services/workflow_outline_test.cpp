#include "services/workflow_outline.h"

#include <gtest/gtest.h>

#include "platform/json/json.h"

namespace {

using namespace services::workflow_outline;
using Tag = OutlineKind::Tag;

// A compact summary of a row for table comparisons.
struct Row {
  std::string title;
  std::string detail;
  int depth;
  int parent;  // -1 for none
  bool operator==(const Row&) const = default;
};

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
  EXPECT_EQ(rows[4].end_line, 11u);  // the last row ends on the last line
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
  EXPECT_EQ(rows[7].tags, std::vector<ServiceTag>{ServiceTag::Http});

  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const auto& r : rows) ranges.emplace_back(r.line.value_or(0), r.end_line.value_or(0));
  EXPECT_EQ(ranges, (std::vector<std::pair<std::size_t, std::size_t>>{
                        {4, 6}, {7, 8}, {9, 13}, {14, 15}, {16, 21}, {22, 23}, {24, 29},
                        {30, 32}, {33, 35}, {36, 39}, {40, 41}, {42, 50}}));
}

TEST(WorkflowOutline, ContainerDetailsCountTheirSteps) {
  struct Case {
    const char* action;
    const char* detail;
  };
  Case cases[] = {
      {R"({"type": "Scope", "actions": {"x": {}, "y": {}}})", "Scope · 2 steps"},
      {R"({"type": "Scope", "actions": {"x": {}}})", "Scope · 1 step"},
      {R"({"type": "Scope"})", "Scope"},
      {R"({"type": "Foreach", "actions": {}})", "Foreach"},
      {R"({"type": "Compose", "actions": {"x": {}}})", "Compose · 1 step"},
      {R"({"actions": {"x": {}}})", " · 1 step"},
  };
  for (const auto& c : cases) {
    auto rows = build_outline(std::string(R"({"actions": {"S": )") + c.action + "}}");
    ASSERT_FALSE(rows.empty()) << c.action;
    EXPECT_EQ(rows[0].detail, c.detail) << c.action;
    EXPECT_EQ(rows[0].kind.tag, Tag::Container);
  }
}

TEST(WorkflowOutline, TriggerRowAndFallbacks) {
  auto rows = build_outline(R"({"definition": {"triggers": {"t": {"inputs": {}}, "t2": {"type": "Http"}}}})");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].detail, "Trigger");
  EXPECT_TRUE(build_outline("not json").empty());
  EXPECT_TRUE(build_outline(std::string(300, '[') + std::string(300, ']')).empty());
}

TEST(WorkflowOutline, RowsTakeTheFirstLineWithTheirKey) {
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
  }
})";
  auto rows = build_outline(text);
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[1].title, "inputs");
  EXPECT_EQ(rows[1].line, 5u);  // the action called inputs takes the earlier key's line
  EXPECT_EQ(rows[0].end_line, 4u);
  EXPECT_EQ(rows[3].title, "Inner");
  EXPECT_EQ(rows[3].line, std::nullopt);  // its key does not start a line
  EXPECT_EQ(rows[3].end_line, 8u);
  EXPECT_EQ(rows[4].title, "else");
  EXPECT_EQ(rows[6].title, "else");
  EXPECT_EQ(rows[4].line, 9u);
  EXPECT_EQ(rows[6].line, 9u);  // the second "else" row takes the first "else" key's line
}

TEST(WorkflowOutline, ClassifiesActionsByTypeProviderAndConnection) {
  struct Case {
    const char* action;
    std::optional<ServiceTag> tag;
  };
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
  emit_actions(*actions, 254, std::nullopt, rows);
  std::vector<int> depths;
  for (const auto& r : rows) depths.push_back(r.depth);
  EXPECT_EQ(depths, (std::vector<int>{254, 255, 254, 255, 255}));
  EXPECT_EQ(rows[4].parent, 3u);
}

}  // namespace
