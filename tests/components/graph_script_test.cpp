#include "components/graph_script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/web/assets.h"

namespace {

using components::GraphPalette;
using testing::HasSubstr;

TEST(GraphScript, FillsArraysUnchangedAndColoursInSingleQuotes) {
  // Markers inside the data are data: they are not filled.
  const std::string nodes = R"([{ "id": "@@text@@", "trigger": "", "group": "generic" }])";
  const std::string edges = "[]";
  const std::string script = components::build_d3_script(nodes, edges, components::kLightGraphPalette);
  EXPECT_EQ(script.front(), '\n');
  EXPECT_THAT(script, HasSubstr("const nodes = " + nodes + ";"));
  EXPECT_THAT(script, HasSubstr("const links = [];"));
  EXPECT_THAT(script, HasSubstr("queue_edge: '#b08800'"));
  EXPECT_THAT(script, HasSubstr("text: '#1f2328'"));
  EXPECT_THAT(script, HasSubstr("script.src = '" + std::string(web::kD3Url) + "';"));
  EXPECT_EQ(script.find("@@", script.find(nodes) + nodes.size()), std::string::npos);
  EXPECT_EQ(script.substr(0, script.find(nodes)).find("@@"), std::string::npos);
}

TEST(GraphScript, PalettesHoldEveryRoleInBothThemes) {
  const auto roles = [](const GraphPalette& p) {
    return std::vector<std::string_view>{p.background, p.surface, p.border, p.text, p.muted, p.accent, p.green,
                                         p.yellow, p.purple, p.http_fill, p.queue_fill, p.blob_fill,
                                         p.recurrence_fill, p.generic_fill, p.queue_edge, p.eventgrid_edge,
                                         p.invoke_edge, p.function_edge, p.other_edge, p.on_accent};
  };
  const auto dark = roles(components::graph_palette(false));
  const auto light = roles(components::graph_palette(true));
  EXPECT_EQ(dark, (std::vector<std::string_view>{"#0d1117", "#161b22", "#30363d", "#c9d1d9", "#8b949e", "#58a6ff",
                                                 "#3fb950", "#d29922", "#bc8cff", "#1a3a2a", "#1a2a3a", "#2a2a1a",
                                                 "#2a1a2a", "#1a1a2a", "#f0c040", "#c060e0", "#4080d0", "#40c080",
                                                 "#888", "#0d1117"}));
  EXPECT_EQ(light, (std::vector<std::string_view>{"#ffffff", "#f6f8fa", "#d0d7de", "#1f2328", "#656d76", "#0969da",
                                                  "#1a7f37", "#9a6700", "#8250df", "#dafbe1", "#ddf4ff", "#fff8c5",
                                                  "#fbefff", "#eaeef2", "#b08800", "#8250df", "#0969da", "#1a7f37",
                                                  "#8c959f", "#fff"}));
}

}  // namespace
