// The real program's loading screen under a private Xvfb, opened from the
// welcome screen's recent list: a folder that is not a workflow project, a
// project the program cannot write to, and a workflow.json that does not
// parse. Each folder is compared byte for byte with what it held before.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/platform/web/window_driver.h"
#include "tests/support/real_program.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_driver::until;

// Every entry under ROOT: a folder as "/", a file as its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keys are relative paths in sorted order, so two snapshots compare equal whatever order the
  // file system lists entries in. An added, removed or changed entry makes them differ;
  // permissions and times are not recorded.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().lexically_relative(root).string();
    out[name] = entry.is_directory() ? "/" : test_env::read_file(entry.path());
  }
  return out;
}

// The log's messages without their time stamps, each with its level.
json log_lines(window_driver::Control& control, std::uint64_t window) {
  // Returns pairs of level and message: the class "log-line log-error" becomes "error", and the
  // text is cut by the actual length of the .log-time element instead of a fixed number.
  return control.eval(window, R"js(
    return [...document.querySelectorAll('#loading-log .log-line')].map((l) =>
      [l.className.replace('log-line log-', ''), l.textContent.slice(l.querySelector('.log-time').textContent.length)]);)js");
}

// Opens FOLDER from the welcome screen's recent list; its window once the checks are done.
std::uint64_t open_from_recent(peers::RealProgram& program, const fs::path& folder) {
  // Clicks the first entry of the list, so the caller has to start the program with this folder
  // first. The folder name shown by the loading screen is compared below to confirm it.
  program.control().eval(program.welcome(), "document.querySelector('.recent-item').click();");
  const auto list = program.wait_windows(2);
  // The fatal assertion macros cannot be used in a function that returns a value, so the failure
  // is recorded by hand and 0 stands for "no window". Callers stop on 0.
  if (list.size() != 2) {
    ADD_FAILURE() << "the project window did not open";
    return 0;
  }
  // The footer appears once the checks are done; reading the log before that could miss lines.
  program.control().eval(list[1], until("document.querySelector('.loading-footer')"));
  EXPECT_EQ(program.control().eval(list[1], "return document.querySelector('.loading-folder').textContent;"),
            folder.string());
  return list[1];
}

// Checks that a folder which is no project is refused before anything is created in it, and that
// the user is told why and can go back.
TEST(LoadingScreenWindow, AFolderThatIsNotAWorkflowProjectIsNotWrittenTo) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
  };
  // The last two cases come close to a project: a definition two folders down, and a workflow.json
  // directly in the folder. Neither is a sub-folder holding workflow.json, so both are refused
  // like the plain source folder.
  const std::vector<Case> cases = {
      {"a source folder", {{"README.txt", "notes\n"}, {"src/main.c", "int main(void) { return 0; }\n"}}},
      {"a definition too deep for a workflow folder", {{"flows/orders/workflow.json", "{}"}}},
      {"a file named like a workflow folder", {{"workflow.json", "{}"}, {"connections.json", "{}"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_env::TempDir temp;
    // The project lies one level below temp.path(), which the program is given as well, so the
    // snapshot covers the project alone.
    const fs::path folder = temp.path() / "notes";
    for (const auto& [name, text] : c.files) temp.write("notes/" + name, text);
    const auto before = snapshot(folder);

    peers::RealProgram program(xvfb, temp.path(), {folder.string()});
    ASSERT_TRUE(program.connected());
    auto& control = program.control();
    const std::uint64_t window = open_from_recent(program, folder);
    ASSERT_NE(window, 0u);

    // The whole log is compared, so the refusal must be its last line and no later check may have
    // run. The arrays are spelled out with json::array because a braced list of pairs that start
    // with strings would turn into a JSON object.
    EXPECT_EQ(log_lines(control, window),
              json::array({json::array({"info", "Starting initialization..."}),
                           json::array({"error", "✗ " + folder.string() +
                                                     " is not a workflow project: it has no host.json and no workflow "
                                                     "folder (a sub-folder holding workflow.json). Nothing was "
                                                     "written to it."})}));
    EXPECT_EQ(control.eval(window, "return document.querySelector('.loading-footer-error').textContent;"),
              "✗ This folder is not a workflow project — press ← Back and choose the folder that holds host.json and "
              "the workflow folders.");
    // The button is missing from the page, not disabled: there is no project that could be opened
    // once a problem is fixed.
    EXPECT_EQ(control.eval(window, "return document.getElementById('loading-open');"), nullptr);
    control.eval(window, "document.getElementById('loading-back').click();");
    control.eval(window, until("document.getElementById('welcome')"));
    // Taken after the return to the welcome screen, so a write made while leaving would show up
    // too.
    EXPECT_EQ(snapshot(folder), before);
  }
}

// A refused folder does not stay first in the recent list its opening put it
// in: both windows' lists start with the project opened before.
TEST(LoadingScreenWindow, AFolderRefusedAsNoProjectLeavesTheRecentList) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  test_env::TempDir temp;
  const fs::path notes = temp.path() / "notes";
  const fs::path shop = temp.path() / "shop";
  temp.write("notes/README.txt", "notes\n");
  temp.write("shop/host.json", "{}");
  // The folder to be refused goes first because open_from_recent clicks the first entry; shop is
  // the one that has to remain.
  peers::RealProgram program(xvfb, temp.path(), {notes.string(), shop.string()});
  ASSERT_TRUE(program.connected());
  auto& control = program.control();
  const std::uint64_t window = open_from_recent(program, notes);
  ASSERT_NE(window, 0u);
  control.eval(window, "document.getElementById('loading-back').click();");
  control.eval(window, until("document.getElementById('welcome')"));
  // Despite its name, the script returns the paths of all entries, so comparing with a one-element
  // array also proves that nothing else is listed.
  const std::string first = "return [...document.querySelectorAll('.recent-item .recent-path')].map((p) => p.textContent);";
  const json only_shop = json::array({shop.string()});
  // The list may change a moment after the welcome screen appears, so each window is waited on
  // until it shows one entry. Reading at once could still find both.
  control.eval(window, until("document.querySelectorAll('.recent-item').length === 1"));
  EXPECT_EQ(control.eval(window, first), only_shop);
  // The welcome window was open all along and showed both folders, so it has to pick up the change
  // without being reopened.
  control.eval(program.welcome(), until("document.querySelectorAll('.recent-item').length === 1"));
  EXPECT_EQ(control.eval(program.welcome(), first), only_shop);
}

TEST(LoadingScreenWindow, AProjectThatCannotBeWrittenToSaysWhatTheUserCanDo) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  test_env::TempDir temp;
  const fs::path project = temp.path() / "shop";
  temp.write("shop/host.json", "{}");
  temp.write("shop/orders/workflow.json", R"({"definition": {"triggers": {}, "actions": {}}})");
  temp.write("shop/local.settings.json",
             R"({"IsEncrypted": false, "Values": {"AzureWebJobsStorage": "UseDevelopmentStorage=true"}})");
  // Takes write permission from the entries below the project while leaving read permission, so
  // the program can still load the files.
  for (const auto& entry : fs::recursive_directory_iterator(project)) {
    fs::permissions(entry.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  // The recursive iterator does not yield the folder it starts from. Left writable, it would still
  // accept new files, so it is handled by itself.
  fs::permissions(project, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const auto before = snapshot(project);
  // Root writes anywhere; without its file-permission override it does not.
  peers::Opening opening;
  if (::geteuid() == 0) {
    // Dropping both capabilities from the bounding set keeps the started program from regaining
    // them when it is executed, so file permissions apply to it even as root. The "--" ends
    // setpriv's own options.
    opening.launcher = {"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"};
  }

  {
    // The program lives in an inner block, so it is gone before the folder is compared again and a
    // late write cannot slip past the comparison.
    peers::RealProgram program(xvfb, temp.path(), {project.string()}, {}, opening);
    ASSERT_TRUE(program.connected());
    auto& control = program.control();
    const std::uint64_t window = open_from_recent(program, project);
    ASSERT_NE(window, 0u);

    const json lines = log_lines(control, window);
    // A braced pair of strings becomes a JSON array, the same shape log_lines gives to a line.
    // Only the presence of the fix line is checked, not its position.
    EXPECT_TRUE(std::find(lines.begin(), lines.end(),
                          json({"error", "     fix: Make " + project.string() +
                                             " writable, then press ← Back and open the project again."})) !=
                lines.end())
        << lines.dump(1);
    // Nothing green stands between the problem and the button it blocks.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], json({"info", "Initialization complete!"}));
    EXPECT_EQ(lines.back(), json({"error", "✗ Not ready — the blocking problem(s) above keep the project from opening"}));
    const std::string footer =
        control.eval(window, "return document.querySelector('.loading-footer-error').textContent;").get<std::string>();
    // Several files cannot be written, yet they count as one problem with one fix.
    EXPECT_TRUE(footer.ends_with("Fix the 1 problem(s) listed above, then press ← Back and open the project again."))
        << footer;
    EXPECT_EQ(control.eval(window, "return document.getElementById('loading-open').disabled;"), true);
  }
  EXPECT_EQ(snapshot(project), before);
  // Removing a file needs write permission on the folder that holds it, so the permission is given
  // back for the temporary tree to be deletable. Only the owner's bit is restored.
  for (const auto& entry : fs::recursive_directory_iterator(project)) {
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
  }
  fs::permissions(project, fs::perms::owner_write, fs::perm_options::add);
}

// One broken workflow beside a good one: the broken file has to be named with the place of the
// error, while the project stays open to use.
TEST(LoadingScreenWindow, AWorkflowJsonThatDoesNotParseIsNamedOnTheLoadingScreen) {
  window_driver::Xvfb xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  test_env::TempDir temp;
  const fs::path project = temp.path() / "shop";
  temp.write("shop/host.json", "{}");
  temp.write("shop/connections.local.json", "{}");
  temp.write("shop/local.settings.json",
             R"({"IsEncrypted": false, "Values": {"AzureWebJobsStorage": "UseDevelopmentStorage=true"}})");
  temp.write("shop/orders/workflow.json", R"({"definition": {"triggers": {}, "actions": {}}})");
  temp.write("shop/billing/workflow.json", "{\n  \"definition\": {\n    \"triggers\": ,\n  }\n}");
  // The third line of billing/workflow.json has four spaces, the ten characters of "triggers" with
  // its quotes, a colon at 15, a space at 16 and the stray comma at 17. What follows the position
  // is left open, so the parser's wording may change.
  const std::string error = "JSON error at line 3, column 17: ";

  peers::RealProgram program(xvfb, temp.path(), {project.string()});
  ASSERT_TRUE(program.connected());
  auto& control = program.control();
  const std::uint64_t window = open_from_recent(program, project);
  ASSERT_NE(window, 0u);
  // Stays empty when no line names the file, and the checks below then fail. The level is put in
  // front so that one comparison covers both level and text.
  std::string named;
  for (const auto& line : log_lines(control, window)) {
    if (line[1].get<std::string>().starts_with("✗ billing/workflow.json")) named = line[0].get<std::string>() + " " + line[1].get<std::string>();
  }
  EXPECT_TRUE(named.starts_with("error ✗ billing/workflow.json — " + error)) << named;
  EXPECT_TRUE(named.ends_with(" — the Functions host cannot load this workflow; fix that file, then start func."))
      << named;

  // The project still opens: the other workflows can run.
  EXPECT_EQ(control.eval(window, "return document.getElementById('loading-open').disabled;"), false);
}

}  // namespace
