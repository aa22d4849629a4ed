// The Maps tab with a scripted, slow dotnet, headless.
#include "components/db_panel/maps_tab.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "platform/web/fake_dialogs.h"
#include "tests/support/fake_command.h"
#include "tests/support/test_env.h"

namespace components::db_panel {
namespace {

// Gives each test a project with a Liquid map, an XSL map in a subfolder and a workflow that uses
// the first. A test adds its dotnet rules, and any change to a map, before it mounts the tab,
// because mounting starts both the listing and the question to dotnet.
class MapsTabPeer : public ::testing::Test {
 protected:
  MapsTabPeer() {
    dir_.write("Artifacts/Maps/order.liquid", "{{ content.order.id }}");
    dir_.write("Artifacts/Maps/sub/legacy.xsl", "<xsl:stylesheet/>");
    dir_.write("wf/workflow.json",
               R"({"definition": {"actions": {"t": {"type": "Liquid", "kind": "JsonToJson",
                   "inputs": {"map": {"name": "order"}}}}}})");
  }
  // Waits at least once and then until no job is in flight, for at most 20 rounds, since one job
  // can start another.
  void settle() {
    for (int i = 0; i < 20; ++i) {
      host_.wait_blocking();
      if (host_.loop().blocking_in_flight() == 0) break;
    }
  }
  test_env::TempDir dir_;
  peers::FakeCommands fakes_;
  ui::TestHost host_;
};

TEST_F(MapsTabPeer, ListsMapsAndShowsTheBuiltInEngineUntilDotnetAnswers) {
  // Dotnet itself answers after 400 ms, but dotnet-script is missing. The rows are checked before
  // settle, and the engine line after it.
  fakes_.add("dotnet", R"([{"args": ["--version"], "sleep_ms": 400, "stdout": "8.0.100\n"},
                            {"args": ["script", "--version"], "exit": 1}])");
  host_.mount(ui::component(MapsTab, MapsTabProps{dir_.path().string()}));
  host_.wait_blocking();
  auto rows = host_.find_all(".maps-row");
  ASSERT_EQ(rows.size(), 2u);
  // The file on disk ends in .xsl, yet the row shows .xslt. Rows are in name order, so legacy
  // comes before order.
  EXPECT_EQ(rows[0].find(".sftp-name").text(), "legacy.xslt");
  EXPECT_EQ(rows[0].find(".maps-folder").text(), "Artifacts/Maps/sub");
  // The tester handles Liquid maps, so an XSLT row has no Test button.
  EXPECT_FALSE(rows[0].find(".maps-test"));
  EXPECT_EQ(rows[1].find(".sftp-name").text(), "order.liquid");
  // The workflow names the map "order" without an extension, and the match is still found.
  EXPECT_EQ(rows[1].find(".wf-chip").text(), "wf");
  settle();
  // With dotnet present and dotnet-script missing, the line offers a button to install the script
  // tool. The expected text is the engine's name followed directly by the button's label.
  EXPECT_EQ(host_.find(".maps-engine").text(), std::string(kBuiltInEngine) + "Install dotnet-script");
  EXPECT_TRUE(host_.find(".maps-install"));
}

// A workflow counts as a user when its reference equals the map's name, with or without the
// extension and in any case. Another extension (.json) or a mere prefix ("Customer") does not
// count.
TEST(MapsTab, UsedByMatchesReferencesWithOrWithoutTheExtensionInAnyCase) {
  test_env::TempDir dir;
  dir.write("Artifacts/Maps/CustomerToClient.liquid", "{{ content }}");
  dir.write("Artifacts/Maps/Legacy.xslt", "<xsl:stylesheet/>");
  dir.write("Artifacts/Maps/other.liquid", "{{ content }}");
  struct Use {
    const char* workflow;
    const char* action;  // as workflows write it: XSLT maps are Xslt actions' maps
    const char* reference;
  } uses[] = {
      {"wf-ext", "Liquid", "CustomerToClient.liquid"}, {"wf-case", "Liquid", "customertoclient.LIQUID"},
      {"wf-bare", "Liquid", "CustomerToClient"},       {"wf-xsl", "Xslt", "legacy.XSLT"},
      {"wf-wrong", "Liquid", "CustomerToClient.json"}, {"wf-prefix", "Liquid", "Customer"},
  };
  for (const auto& use : uses) {
    // The second raw string needs its own delimiter j, because the text holds a closing bracket
    // followed by a quote in "@triggerBody()", which would end a plain raw string too early.
    dir.write(std::string(use.workflow) + "/workflow.json",
              std::string(R"({"definition": {"actions": {"t": {"type": ")") + use.action +
                  R"j(", "inputs": {"content": "@triggerBody()", "map": {"name": ")j" + use.reference + R"("}}}}}})");
  }
  peers::FakeCommands fakes;
  fakes.add("dotnet", R"([{"exit": 1}])");
  ui::TestHost host;
  host.mount(ui::component(MapsTab, MapsTabProps{dir.path().string()}));
  host.wait_blocking();
  // Collects the workflow chips of the row with exactly this name, in the order shown.
  auto chips = [&](const std::string& name) {
    std::vector<std::string> out;
    for (auto& row : host.find_all(".maps-row")) {
      if (row.find(".sftp-name").text() != name) continue;
      for (auto& chip : row.find_all(".wf-chip")) out.push_back(chip.text());
    }
    return out;
  };
  // Three of the five Liquid references match. The chips come sorted by workflow name and not in
  // the order in which the files were written.
  EXPECT_EQ(chips("CustomerToClient.liquid"), (std::vector<std::string>{"wf-bare", "wf-case", "wf-ext"}));
  EXPECT_EQ(chips("Legacy.xslt"), (std::vector<std::string>{"wf-xsl"}));
  EXPECT_TRUE(chips("other.liquid").empty());
}

TEST_F(MapsTabPeer, TesterRendersOnThePool) {
  fakes_.add("dotnet", R"([{"exit": 1}])");
  host_.mount(ui::component(MapsTab, MapsTabProps{dir_.path().string()}));
  settle();
  // Here dotnet itself fails, so the line asks for .NET and not for the script tool.
  EXPECT_EQ(host_.find(".maps-engine").text(), std::string(kBuiltInEngine) + " — install .NET for DotLiquid");
  host_.find(".maps-test").click();
  settle();
  auto input = host_.find(".maps-tester-input");
  ASSERT_TRUE(input);
  // The sample input is derived from the template: {{ content.order.id }} leads to an object with
  // an "order" key.
  EXPECT_NE(input.value().find("\"order\""), std::string::npos) << input.value();
  input.input(R"({"content": {"order": {"id": "A-7"}}})");
  host_.find(".maps-run").click();
  // Checked before settle, while the render is still under way on the pool and its result has not
  // come back.
  EXPECT_EQ(host_.find(".maps-run").text(), "Running…");
  settle();
  EXPECT_EQ(host_.find(".maps-tester-output").text(), "A-7");
  EXPECT_NE(host_.find(".maps-tester").text().find("✓ " + std::string(kBuiltInEngine) + " + DotLiquid filters"),
            std::string::npos);
  // Input that is not JSON is reported in the same output element, with the error class added.
  input.input("{not json");
  host_.find(".maps-run").click();
  settle();
  EXPECT_TRUE(host_.find(".maps-tester-err"));
  EXPECT_TRUE(host_.find(".maps-tester-output").text().starts_with("Invalid JSON input: "));
  // A second press of the same Test button closes the tester.
  host_.find(".maps-test").click();
  EXPECT_FALSE(host_.find(".maps-tester"));
}

// A map that cannot be read when Run is pressed gives an error line and no
// render (its error text is never rendered as a template).
TEST_F(MapsTabPeer, AMapThatCannotBeReadIsAnErrorNotAnOutput) {
  fakes_.add("dotnet", R"([{"exit": 1}])");
  host_.mount(ui::component(MapsTab, MapsTabProps{dir_.path().string()}));
  settle();
  host_.find(".maps-test").click();
  settle();
  // The map was readable when the tester opened. Removing it now makes the read at Run fail.
  std::filesystem::remove(dir_.path() / "Artifacts/Maps/order.liquid");
  host_.find(".maps-run").click();
  settle();
  EXPECT_TRUE(host_.find(".maps-tester-err"));
  EXPECT_EQ(host_.find(".maps-tester-output").text(),
            "Could not read " + (dir_.path() / "Artifacts/Maps/order.liquid").string() + ": No such file or directory");
  EXPECT_EQ(host_.find(".maps-tester").text().find("✓ "), std::string::npos);
}

// A map written with another engine's filter names still runs: names match
// in any case, and filters the engine lacks pass through with one warning.
TEST_F(MapsTabPeer, UnknownFiltersPassThroughWithOneWarningLine) {
  fakes_.add("dotnet", R"([{"exit": 1}])");
  // Replaces the fixture's map before the mount. UpCase turns a-7 into A-7 and ToTitle passes it
  // on. Date with '%Y' turns May 17, 2024 into 2024 and Nope passes that on, which gives A-7-2024.
  dir_.write("Artifacts/Maps/order.liquid", "{{ content.order.id | UpCase | ToTitle }}-{{ content.when | Date: '%Y' | Nope }}");
  host_.mount(ui::component(MapsTab, MapsTabProps{dir_.path().string()}));
  settle();
  host_.find(".maps-test").click();
  settle();
  host_.find(".maps-tester-input").input(R"({"content": {"order": {"id": "a-7"}, "when": "May 17, 2024"}})");
  host_.find(".maps-run").click();
  settle();
  EXPECT_FALSE(host_.find(".maps-tester-err"));
  EXPECT_EQ(host_.find(".maps-tester-output").text(), "A-7-2024");
  EXPECT_EQ(host_.find(".maps-tester-warning").text(), "⚠ Unknown filters 'ToTitle', 'Nope' — input passed through unchanged");
}

// Maps written for DotLiquid format dates the .NET way; a format neither
// .NET nor strftime reads leaves the date as it was, with a warning line.
// A map of more unknown filters than a line can name counts the rest, and
// one past the parse budget is refused, naming the budget.
TEST_F(MapsTabPeer, DotnetDateFormatsAndWhatTheEngineCannotRead) {
  fakes_.add("dotnet", R"([{"exit": 1}])");
  std::string many = "{{ content.when | Date: 'yyyy-MM-dd HH:mm' }}|{{ content.when | date: 'Q' }}|";
  // Twelve unknown filters, f0 to f11, each pass their 1 through, giving twelve ones in the
  // output. The warning names the first ten and counts the other 2.
  for (int i = 0; i < 12; ++i) many += "{{ 1 | f" + std::to_string(i) + " }}";
  dir_.write("Artifacts/Maps/order.liquid", many);
  std::string raw;
  // Two million tags of nine characters make a template of 18 million characters, enough to go
  // past the parse budget of 16000000 steps.
  for (int i = 0; i < 2'000'000; ++i) raw += "{% raw %}";
  dir_.write("Artifacts/Maps/raw.liquid", raw);
  host_.mount(ui::component(MapsTab, MapsTabProps{dir_.path().string()}));
  settle();
  // Opens the tester from the row with the given name, fills in the date and runs. The second call
  // moves the open tester from one map to the other.
  auto run = [&](const std::string& map) {
    for (auto& row : host_.find_all(".maps-row")) {
      if (row.find(".sftp-name").text() == map) row.find(".maps-test").click();
    }
    settle();
    host_.find(".maps-tester-input").input(R"({"content": {"when": "2024-05-17T09:41:27Z"}})");
    host_.find(".maps-run").click();
    settle();
  };
  run("order.liquid");
  EXPECT_FALSE(host_.find(".maps-tester-err"));
  // The three parts are the date in the .NET format, the untouched date whose format 'Q' was not
  // understood, and the twelve ones.
  EXPECT_EQ(host_.find(".maps-tester-output").text(), "2024-05-17 09:41|2024-05-17T09:41:27Z|111111111111");
  EXPECT_EQ(host_.find(".maps-tester-warning").text(),
            "⚠ Unknown filters 'f0', 'f1', 'f2', 'f3', 'f4', 'f5', 'f6', 'f7', 'f8', 'f9' and 2 more — input passed "
            "through unchanged\n⚠ date format 'Q' is neither strftime nor .NET; the date was passed through unchanged");
  run("raw.liquid");
  EXPECT_TRUE(host_.find(".maps-tester-err"));
  EXPECT_EQ(host_.find(".maps-tester-output").text(),
            "Template parse: the template takes more than 16000000 steps of work to parse (the parse budget); "
            "shorten it or split it");
}

// The tester's sample input of a map with a very long path is "{}", not a
// suggestion that grows with the square of the path.
TEST_F(MapsTabPeer, AHostileMapGetsAnEmptySampleInput) {
  fakes_.add("dotnet", R"([{"exit": 1}])");
  std::string deep = "{{ content";
  // Thirty thousand segments of two characters make a single path of about 60,000 characters.
  for (int i = 0; i < 30000; ++i) deep += ".x";
  dir_.write("Artifacts/Maps/order.liquid", deep + " }}");
  host_.mount(ui::component(MapsTab, MapsTabProps{dir_.path().string()}));
  settle();
  host_.find(".maps-test").click();
  settle();
  EXPECT_EQ(host_.find(".maps-tester-input").value(), "{}");
}

// An output of megabytes shows its head with the whole size, and is saved
// whole; a small one shows whole with nothing to save.
TEST_F(MapsTabPeer, ALargeOutputShowsItsHeadAndSavesWhole) {
  fakes_.add("dotnet", R"([{"exit": 1}])");
  // Each line is 66 bytes: 62 letters and digits, the hyphen, two bytes for "é" and the line
  // break. 40000 of them make 2,640,000 bytes, shown as 2.5 MB.
  const std::string line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-é\n";
  dir_.write("Artifacts/Maps/order.liquid", "{% for i in (1..40000) %}" + line + "{% endfor %}");
  web::FakeDialogs dialogs;
  host_.mount(ui::component(MapsTab, MapsTabProps{dir_.path().string()}));
  settle();
  host_.find(".maps-test").click();
  settle();
  host_.find(".maps-run").click();
  settle();
  const std::string shown = host_.find(".maps-tester-output").text();
  // The head stops short of the "é" it would cut in two.
  EXPECT_EQ(shown.size(), 64u * 1024u - 1u);
  EXPECT_EQ(host_.find(".maps-output-cut").text(), "Showing the first 64.0 KB of 2.5 MB 💾 Save whole output");
  const auto out = dir_.path() / "whole.txt";
  // The answer is queued before the click, so that it is ready when the save dialog is asked for.
  dialogs.answer_next(out);
  host_.find(".maps-save").click();
  settle();
  ASSERT_EQ(dialogs.requests().size(), 1u);
  // The suggested name comes from the map's name without its extension.
  EXPECT_EQ(dialogs.requests()[0].suggested_name, "order-output.txt");
  std::string whole;
  for (int i = 0; i < 40000; ++i) whole += line;
  // The head must be an exact beginning of the full output, and the saved file must hold all of
  // it, not just the part on screen.
  EXPECT_TRUE(whole.starts_with(shown));
  EXPECT_EQ(test_env::read_file(out), whole);
  EXPECT_EQ(host_.find(".maps-save-note").text(), " ✓ Saved to " + out.string());
  // The map is rewritten while its tester stays open. Run reads the file again, so the new text
  // takes effect without another mount, and the short output removes the notice about the cut.
  dir_.write("Artifacts/Maps/order.liquid", "{{ content.order.id }}");
  host_.find(".maps-tester-input").input(R"({"content": {"order": {"id": "A-7"}}})");
  host_.find(".maps-run").click();
  settle();
  EXPECT_EQ(host_.find(".maps-tester-output").text(), "A-7");
  EXPECT_FALSE(host_.find(".maps-output-cut"));
}

// An empty folder gives a message in place of the list. One wait is enough, as only the listing
// has to finish.
TEST(MapsTab, NoMaps) {
  test_env::TempDir dir;
  ui::TestHost host;
  host.mount(ui::component(MapsTab, MapsTabProps{dir.path().string()}));
  host.wait_blocking();
  EXPECT_EQ(host.find(".empty-state").text(), "No .liquid / .xslt files found under this directory.");
}

}  // namespace
}  // namespace components::db_panel
