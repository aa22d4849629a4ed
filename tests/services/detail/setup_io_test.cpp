// The program's own folders inside a project and the copies kept in them.
#include "services/detail/setup_io.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/proc/capture.h"
#include "services/connections_snapshot.h"
#include "services/scenario/settings_restore.h"
#include "tests/support/test_env.h"

namespace services::detail {
namespace {

namespace fs = std::filesystem;

// Gives 0 when the path cannot be read, so a missing folder fails the comparison with 0700.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A failed run comes back as text and does not end the test; the caller's comparison then shows
// the message.
std::string git(const fs::path& repo, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-C", repo.string()});
  auto ran = proc::run_capture(proc::Command{.argv = args}, test_env::kPatience);
  return ran.ok() ? ran->out : "git failed: " + ran.error();
}

// Every step that keeps a copy inside a project kept in git: the copies,
// settings with their secrets among them, never show in git status.
TEST(ProgramFolder, CopiesKeptInAProjectNeverReachGit) {
  test_env::TempDir project;
  project.write("local.settings.json", R"({"Values": {"Sql_Password": "secret"}})" "\n");
  project.write("connections.json", R"({"managedApiConnections": {}})" "\n");
  project.write("host.json", "{}\n");
  git(project.path(), {"init", "-q"});
  git(project.path(), {"add", "-A"});
  // The identity is passed on the command line so that the commit does not depend on the machine's
  // git settings. After it the tree is clean, and the last check sees only what the steps below
  // change.
  git(project.path(), {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-qm", "committed"});
  // An older version left the folder open to everyone.
  fs::create_directory(project.path() / ".vek-cache");
  // This is mode 0755; the steps below must tighten a folder that already exists, not just create
  // new ones with 0700.
  fs::permissions(project.path() / ".vek-cache", fs::perms::owner_all | fs::perms::group_read |
                                                      fs::perms::group_exec | fs::perms::others_read |
                                                      fs::perms::others_exec);

  // Three separate routes that each keep a copy: the connections snapshot, the settings change and
  // the plain copy of an original.
  ASSERT_TRUE(connections_snapshot::begin(project.path(), "{}\n", "{\"patched\": true}\n").ok());
  ASSERT_TRUE(scenario::set_settings_sync(project.path(), {{"Sql_Password", "other"}}, {}).ok());
  ASSERT_TRUE(keep_original_copy(project.path() / "connections.json").ok());

  EXPECT_EQ(mode_of(project.path() / ".vek-cache"), 0700u);
  // The pattern * also covers .gitignore itself, so the folder leaves no untracked entry.
  EXPECT_EQ(test_env::read_file(project.path() / ".vek-cache" / ".gitignore"), "*\n");
  EXPECT_EQ(git(project.path(), {"status", "--porcelain", "--untracked-files=all"}), " M local.settings.json\n")
      << "only the scenario's own change to the settings shows";
}

TEST(ProgramFolder, IsMadeOnceAndNamesWhatFails) {
  test_env::TempDir project;
  auto made = program_folder(project.path(), kCacheFolder);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(*made, project.path() / ".vek-cache");
  ASSERT_TRUE(program_folder(project.path(), kRunnerFolder).ok());
  EXPECT_EQ(mode_of(project.path() / ".vek-runner"), 0700u);
  EXPECT_FALSE(fs::exists(project.path() / ".vek-runner" / ".gitignore")) << "scenarios there may be committed";

  // A regular file in the parent's place makes the creation fail whatever rights the test runs
  // with.
  project.write("blocked", "a file where the folder would go");
  auto refused = program_folder(project.path() / "blocked", kCacheFolder);
  ASSERT_FALSE(refused.ok());
  // rfind with position 0 tests for a prefix: the message must begin with the full path of the
  // folder.
  EXPECT_EQ(refused.error().rfind("Could not create " + (project.path() / "blocked" / ".vek-cache").string(), 0), 0u)
      << refused.error();
}

}  // namespace
}  // namespace services::detail
