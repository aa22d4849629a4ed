/*
 * Checks the folder scan and the file reader directly, then the whole panel mounted on a test host
 * without a window. The fixture writes a small function folder and owns the signals given to the
 * panel, so a test can change the Java state or log from outside. Scans and reads run as blocking
 * work on the host's loop, so a test must settle after a mount or click before it looks at the
 * page. Highlighting is a script request that stays open until the test answers it, which lets the
 * test inspect the script and choose the markup that comes back.
 */
#include "components/func_panel.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/ui/component.h"
#include "platform/rt/loop.h"
#include "platform/ui/test_host.h"
#include "platform/web/clipboard.h"
#include "tests/support/fake_command.h"
#include "tests/support/test_env.h"

namespace components {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using services::process::ServiceState;
using Strings = std::vector<std::string>;

// The expected order is by file name in byte order, so capitals come before `b.py` whatever the
// folder. `X.JAVA` shows that the extension match is case-sensitive, `.ts` that a leading dot
// starts a name and not an extension, and `.hidden` that not all dot folders are skipped as `.git`
// is.
TEST(ScanFuncFiles, ListsSourcesByNameSkippingBuildFolders) {
  test_env::TempDir dir;
  for (const char* f : {"sub1/A.ts", "sub2/deep/Main.java", "b.py", ".hidden/h.cs", "target/T.java",
                        "node_modules/m.js", "__pycache__/p.py", ".git/g.js", "X.JAVA", "c.tsx", "plain", ".ts"}) {
    dir.write(f, "x");
  }
  fs::create_symlink(dir.path(), dir.path() / "sub1" / "loop");  // a cycle through a link
  std::vector<FuncFile> files = scan_func_files(dir.path().string());
  Strings names;
  for (const auto& f : files) names.push_back(f.name + " " + f.ext + " " + f.path);
  const std::string root = dir.path().string();
  EXPECT_THAT(names, ::testing::ElementsAre("A.ts ts " + root + "/sub1/A.ts",
                                            "Main.java java " + root + "/sub2/deep/Main.java",
                                            "b.py py " + root + "/b.py", "h.cs cs " + root + "/.hidden/h.cs"));
  // A folder that does not exist gives an empty list, not an exception.
  EXPECT_TRUE(scan_func_files(root + "/missing").empty());
}

TEST(ReadSource, ShowsErrorsAndCutsLargeFiles) {
  test_env::TempDir dir;
  EXPECT_EQ(read_source((dir.path() / "gone.py").string()), "// Error: No such file or directory");
  // Ten bytes over the limit: exactly `kMaxShownBytes` are kept and the marker follows on its own
  // line.
  const std::string big(kMaxShownBytes + 10, 'a');
  dir.write("big.js", big);
  EXPECT_EQ(read_source((dir.path() / "big.js").string()), std::string(kMaxShownBytes, 'a') + "\n// … truncated");
}

class FuncPanelTest : public ::testing::Test {
 protected:
  FuncPanelTest() {
    dir.write("function_apps/src/A.ts", "const a = 1;\n");
    dir.write("function_apps/src/Main.java", "class Main {}\n");
    dir.write("function_apps/b.py", "print('b')\n");
  }

  // The panel works on the fixture's own signals, so a later `state.set` reaches it. A test may
  // mount again to show another folder.
  void mount(const std::string& folder) {
    FuncPanelProps props{folder, state, process, log, java_lines};
    host.mount(ui::component(FuncPanel, props));
    settle();
  }
  void settle() {
    // Waits for the background scan or read to finish first; settling the host before that would
    // render the page without its result.
    ASSERT_TRUE(host.loop().run_until([&] { return host.loop().blocking_in_flight() == 0; }, 30s));
    host.settle();
  }
  // The newest highlight request, answered with MARKUP.
  std::string answer_highlight(const std::string& markup) {
    // Searches from the newest request back, because earlier files may have left older ones.
    // Highlight scripts are known by the `hljs-css` id they contain. The script is returned so
    // that the caller can check what was sent; an empty string means no such request, and the
    // callers' searches then fail.
    for (auto it = host.scripts().rbegin(); it != host.scripts().rend(); ++it) {
      if (it->source.find("hljs-css") == std::string::npos) continue;
      const std::string source = it->source;
      host.reply(it->id, markup);
      host.settle();
      return source;
    }
    return {};
  }
  Strings rows() {
    Strings out;
    for (auto& r : host.find_all(".workflow-item")) out.push_back(r.find(".workflow-name").text());
    return out;
  }
  std::string root() const { return (dir.path() / "function_apps").string(); }

  test_env::TempDir dir;
  ui::TestHost host;
  ui::Signal<ServiceState> state;
  // No test here starts this process; the Java state is set through the `state` signal instead.
  services::process::SharedProcess process = std::make_shared<services::process::ManagedProcess>();
  ui::Signal<std::vector<services::LogLine>> log;
  ui::Signal<services::LineList> java_lines;
  // Not handed to the panel, so it takes effect by being alive while a test runs, and it keeps the
  // texts that were copied.
  web::FakeClipboard clipboard;
};

TEST_F(FuncPanelTest, ListsFullPathsSelectsTheFirstAndShowsItHighlighted) {
  mount(root());
  EXPECT_EQ(rows(), (Strings{root() + "/src/A.ts", root() + "/src/Main.java", root() + "/b.py"}));
  EXPECT_EQ(host.find("#wf-title-row h2").text(), "Functions (3)");
  EXPECT_TRUE(host.find_all(".workflow-item")[0].has_class("selected"));
  EXPECT_EQ(host.find(".func-viewer-title").text(), "⚡ A.ts");
  const std::string script = answer_highlight("<span class=\"hljs-keyword\">const</span> a = 1;");
  // The request must carry the source itself, the language derived from the `ts` extension and the
  // address of the dark stylesheet.
  EXPECT_NE(script.find("const a = 1;"), std::string::npos);
  EXPECT_NE(script.find("typescript"), std::string::npos);
  EXPECT_NE(script.find("vek://app/vendor/styles/github-dark.css"), std::string::npos);
  // The reply is inserted as markup, not as text: the span arrives as an element.
  EXPECT_EQ(host.find("#func-source-pre").html(),
            "<pre id=\"func-source-pre\"><span class=\"hljs-keyword\">const</span> a = 1;</pre>");

  // A file deleted after the scan shows why it cannot be read.
  fs::remove(dir.path() / "function_apps" / "b.py");
  // The row is still there because the list comes from the scan at mount, while the file is read
  // when it is selected. The error text then goes through the same highlight request as a source
  // would.
  host.find_all(".workflow-item")[2].click();
  settle();
  EXPECT_TRUE(host.find_all(".workflow-item")[2].has_class("selected"));
  EXPECT_EQ(host.find(".func-viewer-title").text(), "🐍 b.py");
  EXPECT_NE(answer_highlight("x").find("// Error: No such file or directory"), std::string::npos);
}

TEST_F(FuncPanelTest, AnEmptyFolderSaysSoAndOffersNoFileButtons) {
  mount((dir.path() / "nothing").string());
  EXPECT_EQ(host.find(".empty-state").text(), "No source files found.");
  EXPECT_EQ(host.find(".func-viewer-title").text(), "No file selected");
  EXPECT_EQ(host.find(".detail-empty p").text(), "Select a file to view its source");
  EXPECT_FALSE(host.find("button", "📋 Copy"));
  EXPECT_FALSE(host.find("button", "✎ Edit"));
}

// An empty view says where it looked, and offers no run of nothing.
TEST_F(FuncPanelTest, AnEmptyFolderSaysWhereItLookedAndHasNothingToRun) {
  const std::string nothing = (dir.path() / "nothing").string();
  mount(nothing);
  EXPECT_EQ(host.find(".empty-state-where").text(),
            "Looked in " + nothing + " — the function_apps folder beside the project.");
  // With nothing to run the button stays in the header but is disabled, and its title gives the
  // reason.
  auto run = host.find(".func-viewer-header button", "▶ Run");
  ASSERT_TRUE(run);
  EXPECT_TRUE(run.disabled());
  EXPECT_EQ(run.attr("title").value_or(""), "Nothing to run — no pom.xml or Java source in " + nothing);
}

// Run builds the Maven project: its project file alone (sources may sit in
// the skipped build folder) or a Java source gives something to run.
TEST_F(FuncPanelTest, RunIsOfferedForAProjectFileOrAJavaSource) {
  struct Case {
    const char* file;
    bool runnable;
  };
  // `target/Gen.java` lies in a folder that the scan skips, so it does not count, while `pom.xml`
  // counts although it is not a listed source.
  const Case cases[] = {{"pom.xml", true}, {"target/Gen.java", false}, {"src/App.java", true}, {"app.py", false}};
  for (const auto& c : cases) {
    dir.write(std::string("case/") + c.file, "x\n");
    mount((dir.path() / "case").string());
    auto run = host.find(".func-viewer-header button", "▶ Run");
    ASSERT_TRUE(run) << c.file;
    EXPECT_EQ(run.disabled(), !c.runnable) << c.file;
    // Each case needs a clean folder. If `pom.xml` stayed behind, the later `app.py` case would be
    // runnable too.
    fs::remove_all(dir.path() / "case");
  }
}

// The clicks come at 0 s and 1 s and the check at 2 s, when the first click's two seconds are over
// but the second's are not. The button is looked up by its changed label for the second click.
TEST_F(FuncPanelTest, EachCopyClearsItsFlagTwoSecondsLater) {
  mount(root());
  host.find("button", "📋 Copy").click();
  EXPECT_EQ(clipboard.texts(), (Strings{"const a = 1;\n"}));
  EXPECT_TRUE(host.find("button", "✅ Copied"));
  host.advance(1s);
  host.find("button", "✅ Copied").click();
  host.advance(1s);
  EXPECT_TRUE(host.find("button", "📋 Copy")) << "the first click's timer cleared the flag";
  EXPECT_EQ(clipboard.texts().size(), 2u);
}

TEST_F(FuncPanelTest, EditOpensTheFileInTheEditor) {
  // The fake `code` must be in place before the click, which starts it as a separate process;
  // hence the wait for its call before the arguments are read.
  peers::FakeCommands fakes;
  fakes.add("code", R"([{"exit": 0}])");
  mount(root());
  host.find("button", "✎ Edit").click();
  settle();
  ASSERT_TRUE(fakes.wait_for_calls("code", 1, test_env::kPatience));
  EXPECT_EQ(fakes.calls("code")[0].argv, (Strings{root() + "/src/A.ts"}));
}

TEST_F(FuncPanelTest, TheJavaControlsFollowTheState) {
  mount(root());
  struct Case {
    ServiceState state;
    const char* dot;
    const char* label;
    const char* button;
  };
  // While starting, the button repeats the status text and is disabled, so neither a second start
  // nor a stop can be clicked; in the other two states it is enabled.
  const Case cases[] = {
      {ServiceState::Stopped, "dot stopped", "Not running", "▶ Run"},
      {ServiceState::Starting, "dot starting", "Starting…", "Starting…"},
      {ServiceState::Running, "dot running", "mvn azure-functions:run · :7072", "⏹ Stop"},
  };
  for (const auto& c : cases) {
    state.set(c.state);
    host.settle();
    EXPECT_EQ(host.find("#wf-title-row .dot").attr("class"), c.dot);
    EXPECT_EQ(host.find(".func-java-label").text(), c.label);
    auto button = host.find(".func-viewer-header button", c.button);
    ASSERT_TRUE(button) << c.button;
    EXPECT_EQ(button.disabled(), c.state == ServiceState::Starting);
  }
}

}  // namespace
}  // namespace components
