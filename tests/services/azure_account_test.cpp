/*
 * Checks the calls that list subscriptions, read the active tenant, find a subscription and start
 * a sign-in. Most tests put a fake `az` first on PATH, script its answer, call the service and
 * compare both the result and the recorded arguments. The answer can be replaced between calls
 * while the call log keeps growing, so `calls().at(0)` is the first call of the test. The terminal
 * tests add a second fake that only records its arguments, and then run the recorded shell command
 * themselves.
 */
#include "services/azure_account.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/proc/proc.h"
#include "tests/services/az_test_support.h"
#include "tests/support/test_env.h"

namespace services::azure_cli {
namespace {

namespace fs = std::filesystem;
using az_test::FakeAz;
using Strings = std::vector<std::string>;

// Upper limit for waiting until a started program shows up in the fake's log.
constexpr auto kBound = test_env::kPatience;
// Shaped as a GUID, like kSub, so that it passes the id checks done before a terminal is started.
const std::string kTenant = "0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0";
const std::string kSub = "11111111-2222-3333-4444-555555555555";

// The first line loses the blanks and the carriage return around its name, the second keeps its
// inner tab because only the first tab splits. The blank line and the line with nothing before its
// tab give no entry, while `id3` without a tab becomes an entry with an empty name.
TEST(AzAccount, ListsSubscriptionsSplitAtTheFirstTab) {
  FakeAz az;
  az.reply("id1\t Name One \r\nid2\tName\twith tab\n   \nid3\n\torphan\n");
  auto subs = list_subscriptions();
  ASSERT_TRUE(subs.ok()) << to_string(subs.error());
  EXPECT_EQ(*subs, (std::vector<SubscriptionEntry>{{"id1", "Name One"}, {"id2", "Name\twith tab"}, {"id3", ""}}));
  EXPECT_EQ(az.calls().at(0), (Strings{"account", "list", "--query", "[].{id:id,name:name}", "-o", "tsv"}));

  az.reply("", "ERROR: Please run 'az login' to setup account.", 1);
  EXPECT_EQ(list_subscriptions().error(), AzError::not_logged_in());

  // Signed out, az lists nothing, warns and still exits 0.
  az.reply("", "WARNING: Please run \"az login\" to access your accounts.", 0);
  // With exit code 0 and no output, the warning on stderr is all that tells a signed-out user from
  // an account without subscriptions. The silent answer after it must therefore give an empty
  // list, not an error.
  EXPECT_EQ(list_subscriptions().error(), AzError::not_logged_in());
  az.reply("", "", 0);
  EXPECT_TRUE(list_subscriptions()->empty());
}

TEST(AzAccount, ActiveTenantIsTheTrimmedOutput) {
  FakeAz az;
  az.reply(kTenant + "\n");
  EXPECT_EQ(get_active_tenant().value(), kTenant);
  EXPECT_EQ(az.calls().at(0), (Strings{"account", "show", "--query", "tenantId", "-o", "tsv"}));
}

// The leading slash is part of the match: `/subscriptions/abc-123/...` gives `abc-123`, but
// `subscriptions/abc` is an error that quotes the output. An empty piece between two slashes is
// still a success with an empty id, so callers can't take success to mean a non-empty id.
TEST(AzAccount, SubscriptionOfAGroupIsThePieceAfterSubscriptions) {
  struct Case {
    std::string out;
    AzResult<std::string> expected;
  } cases[] = {
      {"/subscriptions/abc-123/resourceGroups/rg-one\n", std::string("abc-123")},
      {"/subscriptions//resourceGroups/rg", std::string("")},
      {"", AzError::other("Could not parse subscription ID from group metadata: ")},
      {"subscriptions/abc", AzError::other("Could not parse subscription ID from group metadata: subscriptions/abc")},
  };
  FakeAz az;
  for (const auto& c : cases) {
    az.reply(c.out);
    auto result = get_subscription_id_by_group("rg one");
    ASSERT_EQ(result.ok(), c.expected.ok()) << c.out;
    if (result.ok()) {
      EXPECT_EQ(*result, *c.expected);
    } else {
      EXPECT_EQ(result.error(), c.expected.error());
    }
  }
  // A group name with a space stays a single argument.
  EXPECT_EQ(az.calls().at(0), (Strings{"group", "show", "--name", "rg one", "--query", "id", "-o", "tsv"}));
}

// The id in the settings file wins only if it is a non-empty string; an empty one, a number or
// unreadable JSON falls through to the stored link. The link's id is returned as it is, so an
// empty stored id gives an empty string, which differs from the nullopt given when no link exists.
TEST(AzAccount, DetectsTheSubscriptionFromSettingsThenTheStoredLink) {
  struct Case {
    const char* what;
    std::optional<std::string> settings;  // local.settings.json text
    std::optional<std::string> link;      // subscription of the stored link
    std::optional<std::string> expected;
  } cases[] = {
      {"settings win", R"({"Values":{"WORKFLOWS_SUBSCRIPTION_ID":"from-settings"}})", "from-link", "from-settings"},
      {"empty id falls back", R"({"Values":{"WORKFLOWS_SUBSCRIPTION_ID":""}})", "from-link", "from-link"},
      {"not a string", R"({"Values":{"WORKFLOWS_SUBSCRIPTION_ID":7}})", "from-link", "from-link"},
      {"invalid json, empty link id", "{nope", "", ""},
      {"neither", R"({"Values":{}})", std::nullopt, std::nullopt},
      {"no file, no link", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    test_env::TempDir dir;
    if (c.settings) dir.write("local.settings.json", *c.settings);
    std::map<std::string, config::WorkspaceLink> links;
    // A link for another folder is present in every case, so the two cases expecting nullopt also
    // prove that the lookup goes by the project's own path.
    links["/some/other"].subscription_id = "other";
    if (c.link) links[dir.path().string()].subscription_id = *c.link;
    EXPECT_EQ(detect_subscription(dir.path(), links), c.expected) << c.what;
  }
}

// An empty tenant counts as no tenant, so `--tenant` is left out instead of being passed with an
// empty value.
TEST(AzAccount, OpenLoginStartsAzLoginWithTheDefaultScope) {
  FakeAz az;
  az.reply("");
  ASSERT_TRUE(open_login(std::string("")).ok());
  // A successful return doesn't mean that az has already logged its call, so the test waits for
  // the log before it goes on.
  ASSERT_TRUE(az.fakes().wait_for_calls("az", 1, kBound));
  ASSERT_TRUE(open_login(std::string("contoso.onmicrosoft.com")).ok());
  ASSERT_TRUE(az.fakes().wait_for_calls("az", 2, kBound));
  std::vector<Strings> calls = az.calls();
  // Sorting by length puts the three-argument call before the five-argument one, so the checks
  // below don't depend on the log's order.
  std::sort(calls.begin(), calls.end(), [](const Strings& a, const Strings& b) { return a.size() < b.size(); });
  EXPECT_EQ(calls[0], (Strings{"login", "--scope", "https://management.core.windows.net//.default"}));
  EXPECT_EQ(calls[1], (Strings{"login", "--tenant", "contoso.onmicrosoft.com", "--scope",
                               "https://management.core.windows.net//.default"}));
}

TEST(AzAccount, OpenLoginWithoutAzNamesTheRemedy) {
  az_test::ScopedSettings restore;
  test_env::TempDir empty;
  // PATH holds just an empty folder, so no az can be found. Declared after the folder, it is
  // destroyed first, which restores PATH before the folder goes away.
  az_test::ScopedPath path(empty.path().string());
  auto result = open_login(std::nullopt);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Azure CLI not found. Install it from " + settings().cli_install_url +
                                " then restart the app.");
}

TEST(AzLogin, ChecksTenantAndSubscriptionIds) {
  EXPECT_TRUE(detail::is_guid(kSub));
  EXPECT_TRUE(detail::is_guid("ABCDEF01-2345-6789-abcd-ef0123456789"));
  // In order: empty, a first group of seven digits, a digit that isn't hexadecimal, a last group
  // of thirteen digits, and an underscore in place of a dash.
  for (const char* bad : {"", "1111111-2222-3333-4444-555555555555", "11111111-2222-3333-4444-55555555555g",
                          "11111111-2222-3333-4444-5555555555555", "11111111_2222-3333-4444-555555555555"}) {
    EXPECT_FALSE(detail::is_guid(bad)) << bad;
  }
  for (const char* good : {"contoso.onmicrosoft.com", "contoso-dev.com", kTenant.c_str()}) {
    EXPECT_TRUE(detail::is_valid_tenant_id(good)) << good;
  }
  // Besides shell characters, blanks and quotes, a leading dash is refused, since az could read it
  // as an option, and so is a leading dot.
  for (const char* bad : {"x;touch F", "$(touch F)", "`id`", "-x", ".contoso", "a b", "ten\"ant", "t'x"}) {
    EXPECT_FALSE(detail::is_valid_tenant_id(bad)) << bad;
  }
}

// The ids never become part of the script text; it refers to them as `$1` and `$2`. The `sh` after
// the script fills `$0`, which is what makes T `$1` and S `$2`. The `&&` selects the subscription
// only after a successful login, while the `;` shows the note and keeps the window open either
// way.
TEST(AzLogin, BuildsTheCommandTemplateFromFixedTextOnly) {
  const std::string note = "echo ''; echo '✅ Done — close this window and retry in the runner.'";
  const std::string keep_open = "; exec \"${SHELL:-/bin/sh}\"";
  EXPECT_EQ(detail::login_shell_argv("", ""), (Strings{"sh", "-c", "az login; " + note + keep_open, "sh", "", ""}));
  EXPECT_EQ(detail::login_shell_argv("T", "S"),
            (Strings{"sh", "-c",
                     "az login --tenant \"$1\" && az account set --subscription \"$2\"; " + note + keep_open, "sh",
                     "T", "S"}));
}

// Points the terminal setting at a fake program, so a launch is recorded without opening a window.
// The members are built before SetUp runs, so `restore_` has already saved the settings that SetUp
// changes.
class AzLoginInTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.answer(nlohmann::json::array({{{"exit", 0}}}));
    fake_.fakes().add("vek-test-term", nlohmann::json::array({{{"exit", 0}}}));
    AzSettings s = settings();
    s.terminal_argv = {fake_.fakes().program("vek-test-term").string(), "-e"};
    set_settings(s);
  }
  // Runs what the terminal was given (after its "-e") through sh.
  void run_through_sh(Strings argv) {
    proc::Command command;
    command.argv = std::move(argv);
    command.cwd = dir_.path();
    // The script ends by exec'ing `$SHELL`; `/bin/true` exits at once, where an interactive shell
    // could keep the run waiting.
    command.env_set["SHELL"] = "/bin/true";
    auto ran = proc::run_capture(command, test_env::kPatience);
    ASSERT_TRUE(ran.ok()) << ran.error();
  }
  std::vector<peers::FakeCall> terminal_calls() { return fake_.fakes().calls("vek-test-term"); }

  az_test::ScopedSettings restore_;
  FakeAz fake_;
  test_env::TempDir dir_;
};

TEST_F(AzLoginInTerminal, RunsAzLoginWithTheIdsAsPositionalParameters) {
  // The launch takes the subscription first, whereas `login_shell_argv` takes the tenant first;
  // swapping two GUIDs would pass the id checks unnoticed.
  ASSERT_TRUE(launch_az_login(kSub, kTenant).ok());
  ASSERT_TRUE(fake_.fakes().wait_for_calls("vek-test-term", 1, kBound));
  const Strings argv = terminal_calls().at(0).argv;
  // Seven is `-e` plus the six entries of the shell command: `sh`, `-c`, the script, `sh`, tenant
  // and subscription.
  ASSERT_EQ(argv.size(), 7u);
  EXPECT_EQ(argv[0], "-e");
  EXPECT_EQ(Strings(argv.begin() + 1, argv.end()), detail::login_shell_argv(kTenant, kSub));

  run_through_sh(Strings(argv.begin() + 1, argv.end()));
  EXPECT_EQ(fake_.calls(), (std::vector<Strings>{{"login", "--tenant", kTenant},
                                                 {"account", "set", "--subscription", kSub}}));
}

TEST_F(AzLoginInTerminal, RefusesHostileIdsAndRunsNothing) {
  const std::string marker = (dir_.path() / "F").string();
  const std::string hostile[] = {"x;touch " + marker, "$(touch " + marker + ")", "`touch " + marker + "`",
                                 "x\" && touch " + marker + " && \""};
  // Each text is tried in both positions, because either id alone must stop the launch, and the
  // error must name the id at fault.
  for (const auto& id : hostile) {
    auto as_tenant = launch_az_login(std::nullopt, id);
    ASSERT_FALSE(as_tenant.ok()) << id;
    EXPECT_NE(as_tenant.error().find("tenant id"), std::string::npos);
    auto as_subscription = launch_az_login(id, std::nullopt);
    ASSERT_FALSE(as_subscription.ok()) << id;
    EXPECT_NE(as_subscription.error().find("subscription id"), std::string::npos);
  }
  EXPECT_TRUE(terminal_calls().empty());
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(AzLoginInTerminal, HostileIdsThatReachTheShellStayData) {
  // Past the id check the shell still treats ids as data: run the terminal's
  // command with hostile ids directly.
  const std::string marker = (dir_.path() / "F").string();
  const std::string tenant = "x;touch " + marker;
  const std::string subscription = "$(touch " + marker + ")";
  // The shell doesn't parse the value of a quoted `"$1"` again, so `;` and `$(...)` reach az as
  // plain text. The fake az exits with 0, which lets the `&&` go on to the second call and so
  // tests both ids.
  run_through_sh(detail::login_shell_argv(tenant, subscription));
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(fake_.calls(), (std::vector<Strings>{{"login", "--tenant", tenant},
                                                 {"account", "set", "--subscription", subscription}}));
}

}  // namespace
}  // namespace services::azure_cli
