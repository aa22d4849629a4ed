/*
 * Exercises how external tools are located: first the list of extra folders derived from HOME,
 * then the search through an executable folder, a source-tree bin, extra folders and finally
 * `which`. The Roots fixture builds those folders in a temporary directory and hands them over as
 * ToolRoots, so a test decides which step can hit by choosing the files it adds. The two HOME
 * tests change the environment of the whole process and put it back before they check anything.
 */
#include "services/runtime_manager.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/fake_command.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

TEST(RuntimeManagerTest, ExtraDirsListExistingFoldersInTheirFixedOrder) {
  test_env::TempDir home;
  for (const char* d : {".cargo/bin", ".local/bin", ".nvm/versions/node/v18.19.0/bin",
                        ".nvm/versions/node/v20.11.0/bin", ".nvm/versions/node/v9.11.2/bin",
                        ".nvm/versions/node/v1.0.0"}) {  // a version without bin adds nothing
    fs::create_directories(home.path() / d);
  }
  // A plain file among the version folders has to be passed over; it gives no entry.
  home.write(".nvm/versions/node/not-a-folder", "");
  // The value is copied into a string because setenv may invalidate the pointer that getenv
  // returned. HOME must be set here, since a string cannot be built from null.
  const std::string saved = std::getenv("HOME");
  setenv("HOME", home.path().c_str(), 1);
  auto dirs = services::runtime_manager::unix_extra_dirs();
  setenv("HOME", saved.c_str(), 1);

  std::vector<fs::path> under_home;
  for (const auto& d : dirs) {
    // System folders differ between machines, so only entries under the temporary home are
    // compared, made relative to it.
    if (d.native().starts_with(home.path().native())) under_home.push_back(d.lexically_relative(home.path()));
  }
  // Node versions come in descending text order, not numeric order: "v9" sorts above "v2", which
  // sorts above "v1", so v9.11.2 precedes v20.11.0 and v18.19.0.
  EXPECT_EQ(under_home, (std::vector<fs::path>{".local/bin", ".cargo/bin", ".nvm/versions/node/v9.11.2/bin",
                                               ".nvm/versions/node/v20.11.0/bin",
                                               ".nvm/versions/node/v18.19.0/bin"}));
  // /usr/bin exists on every test machine and precedes the home folders.
  auto usr_bin = std::find(dirs.begin(), dirs.end(), fs::path("/usr/bin"));
  ASSERT_NE(usr_bin, dirs.end());
  EXPECT_LT(usr_bin - dirs.begin(), std::find(dirs.begin(), dirs.end(), home.path() / ".local/bin") - dirs.begin());
}

TEST(RuntimeManagerTest, WithoutHomeOnlySystemFoldersRemain) {
  const std::string saved = std::getenv("HOME");
  unsetenv("HOME");
  auto dirs = services::runtime_manager::unix_extra_dirs();
  setenv("HOME", saved.c_str(), 1);
  // The saved home serves as the forbidden prefix: with HOME unset, no entry may still point below
  // it.
  for (const auto& d : dirs) EXPECT_FALSE(d.native().starts_with(saved)) << d;
}

}  // namespace

namespace {

using services::runtime_manager::ToolRoots;

// A fixture with an executable folder, a source-tree bin and two extra tool
// folders, none of them on PATH.
struct Roots {
  test_env::TempDir dir;
  ToolRoots roots;
  Roots() {
    // This names the folder of the program itself; the search looks in its bin subfolder, so a
    // sidecar is added as "exe/bin/name". dev_bin, in contrast, is searched directly.
    roots.exe_dir = dir.path() / "exe";
    roots.dev_bin = dir.path() / "dev";
    roots.extra_dirs = std::vector<fs::path>{dir.path() / "extra1", dir.path() / "extra2"};
    for (const char* d : {"exe/bin", "dev", "extra1", "extra2"}) fs::create_directories(dir.path() / d);
  }
  // Returns the full path as text, ready to be compared with the resolved program.
  std::string add(const std::string& rel) { return dir.write(rel, "#!/bin/sh\n").string(); }
};

// Resolution ends in a real `which`, so this has to stay a name that no folder on PATH contains.
constexpr const char* kAbsent = "vek-tool-that-is-nowhere";

TEST(ToolResolutionTest, FirstStepThatFindsTheToolDecides) {
  // The second row turns exe/bin/func into a folder. The direct check wants a file, so it misses,
  // and the nested exe/bin/func/func is found before the dev copy is looked at.
  struct Case {
    const char* name;
    std::vector<const char*> files;
    const char* expected;  // relative to the fixture
  } cases[] = {
      {"func", {"exe/bin/func", "dev/func", "extra1/func"}, "exe/bin/func"},
      {"func", {"exe/bin/func/func", "dev/func"}, "exe/bin/func/func"},
      {"func", {"dev/func", "extra2/func"}, "dev/func"},
      {"func", {"extra2/func"}, "extra2/func"},
      {"func", {"extra1/func", "extra2/func"}, "extra1/func"},
      // The machine's azurite is preferred to the copy beside the program.
      {"azurite", {"exe/bin/azurite", "extra2/azurite"}, "extra2/azurite"},
      {"docker", {"exe/bin/docker"}, "exe/bin/docker"},
  };
  for (const auto& c : cases) {
    // Each row gets fresh folders, so a file left from one row cannot satisfy the next.
    Roots r;
    for (const char* f : c.files) r.add(f);
    EXPECT_EQ(services::runtime_manager::resolve_tool(c.name, r.roots), (r.dir.path() / c.expected).string())
        << c.files.front();
  }
}

TEST(ToolResolutionTest, TraceTellsEachStepUpToTheDecidingOne) {
  Roots r;
  // This file makes exe/bin/func a folder: the direct sidecar step reports a miss, the nested step
  // a hit, and the trace ends there after three lines.
  r.add("exe/bin/func/func");
  auto nested = services::runtime_manager::resolve_tool_traced("func", r.roots);
  const std::string exe = (r.dir.path() / "exe/bin").string();
  EXPECT_EQ(nested.program, exe + "/func/func");
  EXPECT_EQ(nested.trace, (std::vector<std::string>{"Resolving tool: func",
                                                     "  sidecar bin/  → " + exe + "/func (miss)",
                                                     "  sidecar nested → " + exe + "/func/func (FOUND)"}));

  Roots e;
  const std::string hit = e.add("extra2/func");
  auto extra = services::runtime_manager::resolve_tool_traced("func", e.roots);
  EXPECT_EQ(extra.program, hit);
  // Six lines are the heading, two sidecar misses, the dev miss, the probing line and the hit.
  // extra1 is probed before extra2, but its miss leaves no line.
  ASSERT_EQ(extra.trace.size(), 6u);
  EXPECT_EQ(extra.trace[3], "  dev bin/ → " + (e.dir.path() / "dev/func").string() + " (miss)");
  EXPECT_EQ(extra.trace[4], "  probing 2 dir(s) × 1 candidate name(s)…");
  EXPECT_EQ(extra.trace[5], "    " + hit + " → FOUND");

  // The traced form has no azurite preference: the copy beside the program wins.
  Roots a;
  const std::string sidecar = a.add("exe/bin/azurite");
  a.add("extra1/azurite");
  EXPECT_EQ(services::runtime_manager::resolve_tool_traced("azurite", a.roots).program, sidecar);
}

TEST(ToolResolutionTest, NothingFoundFallsBackToTheBareNameAfterWhich) {
  Roots r;
  r.roots.exe_dir.reset();  // no executable folder: no sidecar lines
  EXPECT_EQ(services::runtime_manager::resolve_tool(kAbsent, r.roots), kAbsent);
  auto traced = services::runtime_manager::resolve_tool_traced(kAbsent, r.roots);
  EXPECT_EQ(traced.program, kAbsent);
  // Without sidecar lines the six are the heading, the dev miss, the probing line, the missing
  // known-dir hit, the `which` result and the fallback.
  ASSERT_EQ(traced.trace.size(), 6u);
  EXPECT_EQ(traced.trace[1], "  dev bin/ → " + (r.dir.path() / "dev" / kAbsent).string() + " (miss)");
  EXPECT_EQ(traced.trace[3], "  no known-dir hit");
  // What `which` prints on stderr differs between systems, so only the text up to that point is
  // compared.
  EXPECT_TRUE(traced.trace[4].starts_with(std::string("  `which ") + kAbsent + "` exit=1 stderr=")) << traced.trace[4];
  EXPECT_EQ(traced.trace[5], std::string("  → falling back to bare name `") + kAbsent + "`");
  // A failed search gives nullopt here, where resolve_tool gives the bare name.
  EXPECT_EQ(services::runtime_manager::find_on_path(kAbsent, r.roots), std::nullopt);
}

TEST(ToolResolutionTest, WhichAnswersForToolsOnlyOnPath) {
  peers::FakeCommands fakes;
  fakes.add("vek-fake-tool", R"([{"exit": 0}])");
  // None of these folders holds the fake tool, so every step before `which` has to miss.
  Roots r;
  const std::string expected = fakes.program("vek-fake-tool").string();
  EXPECT_EQ(services::runtime_manager::find_on_path("vek-fake-tool", r.roots), expected);
  auto traced = services::runtime_manager::resolve_tool_traced("vek-fake-tool", r.roots);
  EXPECT_EQ(traced.program, expected);
  EXPECT_EQ(traced.trace.back(), "  `which vek-fake-tool` → " + expected);
}

TEST(ToolResolutionTest, FindOnPathTakesAnyEntryInAnExtraFolder) {
  Roots r;
  // In the sidecar step a folder with the tool's name is a miss; find_on_path only asks whether
  // the entry exists.
  fs::create_directories(r.dir.path() / "extra2/tool");  // a folder counts here
  EXPECT_EQ(services::runtime_manager::find_on_path("tool", r.roots), (r.dir.path() / "extra2/tool").string());
}

TEST(ToolResolutionTest, DockerCommandCarriesTheArgumentsInOrder) {
  EXPECT_EQ(services::runtime_manager::docker_cmd({}).argv.size(), 1u);
  auto cmd = services::runtime_manager::docker_cmd({"rm", "-f", "vek-sql-dev"});
  ASSERT_EQ(cmd.argv.size(), 4u);
  // The first argument depends on whether this machine has docker, so it is compared with a fresh
  // resolution and not with a fixed path.
  EXPECT_EQ(cmd.argv[0], services::runtime_manager::resolve_tool("docker"));
  EXPECT_EQ(std::vector<std::string>(cmd.argv.begin() + 1, cmd.argv.end()),
            (std::vector<std::string>{"rm", "-f", "vek-sql-dev"}));
}

}  // namespace
