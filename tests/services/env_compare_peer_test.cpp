// The environment comparison's sources against the real git and the real
// Azure command line, signed out.
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/proc/proc.h"
#include "services/env_compare.h"
#include "services/security_compare.h"
#include "tests/services/az_test_support.h"
#include "tests/support/test_env.h"

namespace services::env_compare {
namespace {

namespace fs = std::filesystem;
using azure_cli::AzErrorKind;
using security_compare::EnvTarget;

// Takes the arguments without the program name and puts "git" in front. The ASSERT macros leave
// only this helper, so after a failure the calling test carries on with its next statement. A git
// that could not be run and a git that exited nonzero are reported apart, and ran-> is read only
// once ok() holds.
void git(const fs::path& cwd, std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  auto ran = proc::run_capture(proc::Command{.argv = args, .cwd = cwd}, test_env::kPatience);
  ASSERT_TRUE(ran.ok()) << ran.error();
  ASSERT_EQ(ran->exit_code, 0) << ran->err;
}

// Each case builds its own repository, so an origin added for one remote cannot leak into the
// next. Both Azure remote forms must give the same project URL, with %20 decoded to a space.
TEST(DetectAdoUrl, ReadsTheOriginRemoteOfTheRepositoryAroundTheFolder) {
  const struct {
    const char* remote;  // nullptr: no origin
    std::optional<std::string> want;
  } cases[] = {
      {"git@ssh.dev.azure.com:v3/contoso/Web%20Shop/shop", "https://dev.azure.com/contoso/Web Shop"},
      {"https://contoso@dev.azure.com/contoso/Web%20Shop/_git/shop", "https://dev.azure.com/contoso/Web Shop"},
      {"https://github.com/contoso/shop.git", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    test_env::TempDir repo;
    git(repo.path(), {"init", "-q"});
    // With a null remote the repository exists but has no origin, which is a different path from
    // the folder without a repository checked after the loop.
    if (c.remote) git(repo.path(), {"remote", "add", "origin", c.remote});
    EXPECT_EQ(detect_ado_url(repo.path()), c.want) << (c.remote ? c.remote : "no origin");
    // A project folder inside the repository finds the same remote.
    fs::create_directories(repo.path() / "src" / "logic");
    EXPECT_EQ(detect_ado_url(repo.path() / "src" / "logic"), c.want) << "sub-folder";
  }
  // This holds only while the temporary folder lies outside a git repository, because git also
  // searches the parent folders.
  test_env::TempDir plain;
  EXPECT_EQ(detect_ado_url(plain.path()), std::nullopt) << "no repository";
  EXPECT_EQ(detect_ado_url(plain.path() / "missing"), std::nullopt) << "no folder";
}

using az_test::SignedOutAz;

// The variable group listing reports its failure as display text, while the app settings carry a
// kind and a text, so the two are checked differently.
TEST_F(SignedOutAz, EveryCallAsksForTheSignIn) {
  EXPECT_EQ(list_ado_variable_groups("https://dev.azure.com/contoso/Web Shop").error(),
            "Session expired — click 🔐 Re-login");
  const std::string sub = "00000000-0000-0000-0000-000000000000";
  auto settings = fetch_azure_app_settings(sub, "rg-shop", "shop-app");
  ASSERT_FALSE(settings.ok());
  EXPECT_EQ(settings.error().kind, AzErrorKind::NotLoggedIn) << settings.error().text;

  // The snapshot's first call of each reading fails; that proves the argv
  // was accepted (an unknown argument exits 2 with a usage text instead).
  const auto snapshot =
      security_compare::fetch_security_snapshot("prod", EnvTarget{sub, "rg-shop", "cosmos-shop", "kv-shop"});
  // Cosmos and Key Vault keep separate errors, so a failure of the first reading does not stop or
  // hide the second.
  EXPECT_EQ(snapshot.cosmos_error, "NotLoggedIn");
  EXPECT_EQ(snapshot.keyvault_error, "NotLoggedIn");
  // These two argument lists go straight to run_az_json, so the real command line judges each by
  // itself. As above, NotLoggedIn shows that the arguments were accepted.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"cosmosdb", "sql", "role", "assignment", "list", "--account-name", "cosmos-shop", "--resource-group",
            "rg-shop", "--subscription", sub, "-o", "json"},
           {"role", "assignment", "list", "--scope",
            "/subscriptions/" + sub + "/resourceGroups/rg-shop/providers/Microsoft.KeyVault/vaults/kv-shop",
            "--subscription", sub, "-o", "json"}}) {
    auto listed = security_compare::run_az_json(args);
    ASSERT_FALSE(listed.ok()) << args[0];
    EXPECT_EQ(listed.error().kind, AzErrorKind::NotLoggedIn) << listed.error().text;
  }
}

// PATH is narrowed to an empty folder for the length of the test, so starting az must fail. Only
// the start of each message is compared.
TEST(MissingAz, APathWithoutAzNamesTheProgram) {
  test_env::TempDir empty;
  az_test::ScopedPath path(empty.path().string());
  EXPECT_TRUE(list_ado_variable_groups("https://dev.azure.com/org/project").error().starts_with("az not found: "));
  EXPECT_TRUE(fetch_azure_app_settings("s", "r", "a").error().text.starts_with("az not found: "));
  // The target names no Cosmos account, so only the Key Vault error is looked at.
  const auto snapshot = security_compare::fetch_security_snapshot(
      "dev", EnvTarget{"00000000-0000-0000-0000-000000000000", "rg", std::nullopt, "kv"});
  // The snapshot stores the error in a wrapped form, so the expected prefix has Other(" before the
  // message that the calls above return bare.
  EXPECT_TRUE(snapshot.keyvault_error->starts_with(R"(Other("az not found: )")) << *snapshot.keyvault_error;
}

}  // namespace
}  // namespace services::env_compare
