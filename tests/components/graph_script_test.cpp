/*
 * Checks the text that build_d3_script makes from two JSON strings, without running it as a
 * script. The first test covers the filling: the data must come through byte for byte and the
 * markers around it must be gone. The second gathers the variable names the script reads and looks
 * each of them up in the stylesheet, so a name missing from one theme fails here.
 */
#include "components/graph_script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "main/app.h"
#include "platform/web/assets.h"

namespace {

using testing::HasSubstr;

TEST(GraphScript, FillsTheArraysUnchangedAndTheD3Url) {
  // Markers inside the data are data: they are not filled.
  const std::string nodes = R"([{ "id": "@@d3_url@@", "trigger": "", "group": "generic" }])";
  const std::string edges = "[]";
  const std::string script = components::build_d3_script(nodes, edges);
  EXPECT_EQ(script.front(), '\n');
  EXPECT_THAT(script, HasSubstr("const nodes = " + nodes + ";"));
  EXPECT_THAT(script, HasSubstr("const links = [];"));
  EXPECT_THAT(script, HasSubstr("script.src = '" + std::string(web::kD3Url) + "';"));
  // The search starts behind the copied nodes because their id holds "@@" itself and would match.
  // The next check covers the text before them.
  EXPECT_EQ(script.find("@@", script.find(nodes) + nodes.size()), std::string::npos);
  EXPECT_EQ(script.substr(0, script.find(nodes)).find("@@"), std::string::npos);
}

// The declarations block of SELECTOR in the stylesheet.
std::string_view css_block(std::string_view css, std::string_view selector) {
  // The first match of the selector counts and the block ends at the first closing brace. The
  // result is a view into css, so it must not outlive that text.
  const size_t open = css.find(std::string(selector) + " {");
  if (open == std::string_view::npos) return {};
  return css.substr(open, css.find('}', open) - open);
}

// The drawing holds no colour of its own: every one is a stylesheet variable
// that both themes define.
TEST(GraphScript, TakesEveryColourFromAVariableOfBothThemes) {
  const std::string script = components::build_d3_script("[]", "[]");
  EXPECT_THAT(script, HasSubstr("getComputedStyle(document.body)"));
  std::vector<std::string> read;
  const std::string call = "colour('";
  for (size_t at = script.find(call); at != std::string::npos; at = script.find(call, at + 1)) {
    const size_t start = at + call.size();
    read.push_back(script.substr(start, script.find('\'', start) - start));
  }
  // Order and repeats count too: a colour added, moved or read twice in the script needs the same
  // change here.
  EXPECT_EQ(read, (std::vector<std::string>{
                      "--graph-text", "--graph-muted", "--graph-accent", "--green", "--graph-yellow",
                      "--graph-purple", "--graph-http-fill", "--graph-queue-fill", "--graph-blob-fill",
                      "--graph-recurrence-fill", "--graph-generic-fill", "--graph-broken-fill", "--graph-broken",
                      "--graph-queue-edge", "--graph-eventgrid-edge", "--graph-invoke-edge",
                      "--graph-function-edge", "--graph-other-edge"}));
  // Colours would be string literals there.
  EXPECT_EQ(script.find("'#"), std::string::npos);
  EXPECT_EQ(script.find("'rgb"), std::string::npos);

  const std::string_view css = shell::stylesheet();
  for (const char* selector : {":root", "body.light"}) {
    const std::string_view block = css_block(css, selector);
    ASSERT_FALSE(block.empty()) << selector;
    // The line break in front and the colon behind make this a match of the whole name, so
    // "--graph-broken-fill" cannot stand in for "--graph-broken".
    for (const auto& name : read) EXPECT_THAT(block, HasSubstr("\n  " + name + ": ")) << selector;
  }
}

}  // namespace
