// Map test runs against a scripted `dotnet` on PATH: a shell script that
// answers by mode, copies the run.csx it is given aside and logs its argv.
#include "services/maps_check.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace services::maps_check {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Puts a scripted dotnet first on PATH for the length of a test. The log, the copied script and
// the recorded path live in the fixture's own temporary folder, so a test can see what was run
// after the code under test has deleted its files.
class FakeDotnet : public ::testing::Test {
 protected:
  // PATH is process-wide, so it is saved here and put back in the destructor. /usr/bin and /bin
  // stay on it because the script needs cp and sleep.
  FakeDotnet() {
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    fs::create_directories(bin());
    ::setenv("PATH", (bin().string() + ":/usr/bin:/bin").c_str(), 1);
  }
  ~FakeDotnet() override { ::setenv("PATH", old_path_.c_str(), 1); }

  fs::path bin() const { return dir.path() / "bin"; }
  fs::path log() const { return dir.path() / "calls.log"; }
  fs::path aside() const { return dir.path() / "run.csx.copy"; }

  // MODE: "ok" (prints with trailing white space), "fail", "sleep", "noscript".
  void install(const std::string& mode) {
    // exec makes sleep take the shell's place, so killing the started process ends the sleep as
    // well and no child is left holding the output pipe.
    const std::string script = "#!/bin/sh\n"
                               "echo \"$*\" >> '" + log().string() + "'\n"
                               "mode='" + mode + "'\n"
                               "if [ \"$1\" = --version ]; then echo 8.0.100; exit 0; fi\n"
                               "if [ \"$1\" = tool ]; then echo '  cannot install: offline  ' >&2; exit 1; fi\n"
                               "if [ \"$1\" = script ]; then\n"
                               "  cp \"$2\" '" + aside().string() + "'\n"
                               "  echo \"$2\" > '" + (dir.path() / "script.path").string() + "'\n"
                               "  case $mode in\n"
                               "    ok) printf 'rendered \\n\\n'; exit 0;;\n"
                               "    sleep) exec sleep 30;;\n"
                               "    *) echo 'Could not execute because the specified command was not found.' >&2; exit 1;;\n"
                               "  esac\n"
                               "fi\n"
                               "exit 2\n";
    // The temporary stream closes at the end of this statement; on Linux a script still open for
    // writing could not be executed.
    std::ofstream(bin() / "dotnet") << script;
    fs::permissions(bin() / "dotnet", fs::perms::owner_all);
  }
  std::string calls() const { return test_env::read_file(log()); }

  test_env::TempDir dir;
  std::string old_path_;
};

TEST_F(FakeDotnet, DotLiquidOutputIsReturnedUntrimmedFromAPrivateFolderThatIsRemoved) {
  install("ok");
  auto out = eval_liquid("{{ a }}", R"({"a": 1})");
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->first, "rendered \n\n");
  EXPECT_EQ(out->second, LiquidEngine::DotnetScript);

  std::string script_path = test_env::read_file(dir.path() / "script.path");
  // echo added a newline that is not part of the path.
  script_path.pop_back();
  const fs::path folder = fs::path(script_path).parent_path();
  EXPECT_TRUE(folder.filename().string().starts_with("vek-runner-liquid-")) << folder;
  EXPECT_FALSE(fs::exists(folder));
  // The folder is gone by now, so the copy is compared with a script built again from the same two
  // paths.
  EXPECT_EQ(test_env::read_file(aside()),
            run_script((folder / "template.liquid").string(), (folder / "input.json").string()));
  // Exactly two processes are expected: a version probe, then the script run.
  EXPECT_EQ(calls(), "--version\nscript " + script_path + "\n");
}

TEST_F(FakeDotnet, FailingSlowOrMissingDotnetFallsBackToTheBuiltInEngine) {
  DotnetBounds quick;
  // 300 ms is far below the script's 30 second sleep, so the sleep mode has to end by timeout.
  quick.run = 300ms;
  for (const char* mode : {"noscript", "sleep"}) {
    install(mode);
    auto out = eval_liquid("{{ a }}!", R"({"a": 1})", quick);
    ASSERT_TRUE(out.ok()) << mode << ": " << out.error();
    // The script does not print 1! in either mode, so this text proves that the built-in engine
    // rendered.
    EXPECT_EQ(out->first, "1!") << mode;
    EXPECT_EQ(out->second, LiquidEngine::BuiltIn) << mode;
  }
  fs::remove(bin() / "dotnet");
  EXPECT_FALSE(dotnet_available());
  auto out = eval_liquid("{{ a }}", R"({"a": 2})");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->second, LiquidEngine::BuiltIn);
  auto install_missing = install_dotnet_script();
  ASSERT_FALSE(install_missing.ok());
  EXPECT_TRUE(install_missing.error().starts_with("Failed to run dotnet: ")) << install_missing.error();
}

TEST_F(FakeDotnet, InstallErrorsAreTrimmedAndInvalidInputRunsNothing) {
  install("ok");
  EXPECT_TRUE(dotnet_available());
  EXPECT_TRUE(dotnet_script_available());
  auto installed = install_dotnet_script();
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "cannot install: offline");

  // Earlier checks have logged calls, so the log is removed first; a missing log then reads as
  // empty and shows that bad JSON is rejected before a process starts.
  fs::remove(log());
  auto bad = eval_liquid("{{ a }}", "{ not json");
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("Invalid JSON input: ")) << bad.error();
  EXPECT_EQ(calls(), "");
  EXPECT_FALSE(fs::exists(aside()));
}

}  // namespace
}  // namespace services::maps_check
