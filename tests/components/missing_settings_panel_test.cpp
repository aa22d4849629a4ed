/*
 * Runs the missing-settings panel and the add-key row in an in-process TestHost and checks what
 * they render and hand back. For the panel, the fixture writes workflows and connections.json to a
 * temporary directory, and each test decides whether local.settings.json exists before mounting.
 * Scanning and stubbing finish in the background, so a test calls wait_blocking before it reads
 * their results. The add-key row needs no files and edits a signal that the test owns.
 */
#include "components/missing_settings_panel.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "tests/support/test_env.h"

namespace components::settings_editor {
namespace {

using Strings = std::vector<std::string>;

constexpr const char* kOkLine = "✓ All @appsetting references resolve in local.settings.json.";

// Builds a workflow with one Compose action per key, named after the key and reading it through
// @appsetting. The comma goes in only when something precedes it, so one key or several both give
// valid JSON.
std::string workflow_using(std::initializer_list<const char*> keys) {
  std::string actions;
  for (const char* key : keys) {
    if (!actions.empty()) actions += ",";
    actions += std::string("\"") + key + "\": {\"type\": \"Compose\", \"inputs\": \"@appsetting('" + key + "')\"}";
  }
  return R"({"definition": {"triggers": {}, "actions": {)" + actions + "}}}";
}

class MissingSettingsPanelTest : public ::testing::Test {
 protected:
  MissingSettingsPanelTest() {
    // Shared_Key is used in three places, Only_B and Defined in one each. Workflow b is written
    // first although the expected text lists a first, so the result cannot merely follow the order
    // of writing.
    dir_.write("b/workflow.json", workflow_using({"Shared_Key", "Only_B"}));
    dir_.write("a/workflow.json", workflow_using({"Shared_Key", "Defined"}));
    dir_.write("connections.json", R"j({"managedApiConnections": {"x": {"key": "@appsetting('Shared_Key')"}}})j");
  }
  void mount_panel() {
    // Keeps what each stub hands back, so tests can check both the number of calls and the keys in
    // them.
    MissingSettingsPanelProps props{dir_.path().string(), ui::Callback<SettingsValues>([this](SettingsValues v) {
                                      stubbed_.push_back(std::move(v));
                                    })};
    host_.mount(ui::component(MissingSettingsPanel, props));
  }
  Strings rows() {
    Strings out;
    for (auto& n : host_.find_all(".missing-settings-row")) {
      out.push_back(n.find(".missing-settings-key").text() + " | " + n.find(".missing-settings-by").text());
    }
    return out;
  }
  // Searches the patches sent to the page rather than the current tree, which finds text that was
  // shown and has since been removed.
  bool patches_mention(std::string_view text) {
    const auto& all = host_.patch_texts();
    return std::any_of(all.begin(), all.end(), [&](const std::string& p) { return p.find(text) != std::string::npos; });
  }

  test_env::TempDir dir_;
  ui::TestHost host_;
  std::vector<SettingsValues> stubbed_;
};

TEST_F(MissingSettingsPanelTest, ListsEachMissingKeyOnceWithEveryPlaceThatUsesIt) {
  dir_.write("local.settings.json", R"({"Values": {"Defined": "1"}})");
  mount_panel();
  host_.wait_blocking();
  // Defined has a value in the settings file, so two of the three referenced keys remain.
  EXPECT_EQ(rows(), (Strings{"Only_B | referenced by: b", "Shared_Key | referenced by: a, b, connections.json"}));
  EXPECT_EQ(host_.find_all(".missing-settings-by")[1].attr("title"), "a, b, connections.json");
  EXPECT_EQ(host_.find(".missing-settings-toggle").text(),
            "▾⚠ 2 app setting(s) referenced but missing from local.settings.json");
  auto stub = host_.find(".missing-settings-actions .btn", "Auto-stub all");
  EXPECT_EQ(stub.attr("title"),
            "Add an empty entry to local.settings.json for every missing key — value left blank for you to fill in.");

  host_.find(".missing-settings-toggle").click();
  EXPECT_EQ(host_.find(".missing-settings-chevron").text(), "▸");
  EXPECT_FALSE(host_.find(".missing-settings-list"));
  EXPECT_NE(host_.find(".missing-settings-toggle").text().find("⚠ 2 app setting(s)"), std::string::npos);
  host_.find(".missing-settings-toggle").click();
  EXPECT_EQ(host_.find_all(".missing-settings-row").size(), 2u);
}

TEST_F(MissingSettingsPanelTest, AutoStubReportsTheCountThenShowsTheResolvedLine) {
  dir_.write("local.settings.json", R"({"Values": {"Defined": "1"}})");
  mount_panel();
  host_.wait_blocking();
  host_.find(".missing-settings-actions .btn", "Auto-stub all").click();
  host_.wait_blocking();
  EXPECT_TRUE(patches_mention("✓ Stubbed 2 key(s) — fill in the values then save."));
  EXPECT_EQ(host_.find(".missing-settings-ok").text(), kOkLine);
  EXPECT_FALSE(host_.find(".missing-settings-status")) << "the stub message goes with the list";
  ASSERT_EQ(stubbed_.size(), 1u);
  // The callback receives just the two new keys; Defined, already in the file, is not among them.
  EXPECT_EQ(stubbed_[0].size(), 2u);
  EXPECT_TRUE(stubbed_[0].count("Only_B") && stubbed_[0].count("Shared_Key"));
}

TEST_F(MissingSettingsPanelTest, AFailedStubKeepsTheListAndRefreshClearsTheMessage) {
  mount_panel();  // no local.settings.json
  host_.wait_blocking();
  EXPECT_EQ(rows().size(), 3u) << "every reference counts as missing";
  host_.find(".missing-settings-actions .btn", "Auto-stub all").click();
  host_.wait_blocking();
  ASSERT_TRUE(host_.find(".missing-settings-status"));
  EXPECT_TRUE(host_.find(".missing-settings-status").text().starts_with("⚠ ")) << host_.find(".missing-settings-status").text();
  EXPECT_EQ(rows().size(), 3u);
  EXPECT_TRUE(stubbed_.empty());

  // An empty value still counts as present, so this file resolves all three references.
  dir_.write("local.settings.json", R"({"Values": {"Defined": "", "Only_B": "", "Shared_Key": ""}})");
  host_.find(".missing-settings-actions .btn", "↻ Refresh").click();
  // Checked before waiting: the click itself clears the message, not the end of the new scan.
  EXPECT_FALSE(host_.find(".missing-settings-status"));
  host_.wait_blocking();
  EXPECT_EQ(host_.find(".missing-settings-ok").text(), kOkLine);
  EXPECT_FALSE(host_.find(".missing-settings-actions"));
}

TEST(AddKeyRowTest, AddsTrimmedPairsInPlaceAndIgnoresABlankKey) {
  ui::TestHost host;
  SettingsValues start;
  start["a"] = "1";
  start["b"] = "2";
  // The signal lives outside the component, so the test can read the edits directly with peek.
  ui::Signal<SettingsValues> values(start);
  host.mount(ui::component(AddKeyRow, AddKeyRowProps{values}));
  auto key = host.find(".settings-add-key");
  auto val = host.find(".settings-add-val");
  auto add = host.find(".settings-add-row .btn-start");
  EXPECT_EQ(key.attr("placeholder"), "New key…");
  EXPECT_EQ(val.attr("placeholder"), "Value…");
  EXPECT_EQ(add.text(), "+ Add");
  EXPECT_TRUE(add.disabled());

  key.input("  new  ");
  val.input("  v  ");
  add.click();
  // The key already exists, so its value is replaced and the number of entries does not grow.
  key.input("a");
  val.input("changed");
  add.click();
  SettingsValues expected;
  expected["a"] = "changed";
  expected["b"] = "2";
  expected["new"] = "v";
  EXPECT_EQ(values.peek(), expected);
  EXPECT_EQ(key.value(), "");
  EXPECT_EQ(val.value(), "");

  // Spaces are enough to enable the button, but the key is blank once trimmed. The click then
  // changes no values and leaves both inputs as typed.
  key.input("   ");
  val.input("kept");
  EXPECT_FALSE(add.disabled());
  add.click();
  EXPECT_EQ(values.peek(), expected);
  EXPECT_EQ(key.value(), "   ");
  EXPECT_EQ(val.value(), "kept");
}

}  // namespace
}  // namespace components::settings_editor
