/*
 * Drives the mounted welcome screen through clicks and checks the recent list, folder browsing,
 * linking to Azure and signing in. Fake az and xterm programs and a fake folder dialog answer the
 * screen, and opened_ records the folders it asks to open. The link configuration exists twice, as
 * the cfg_ signal the screen renders from and as the file on disk, and several tests depend on
 * which copy is read or written. An action is started by a click and its result is awaited by
 * running the host's loop, whose own clock gives the exact durations the sign-in tests compare.
 */
#include "screens/welcome_screen.h"

#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "platform/web/fake_dialogs.h"
#include "screens/welcome_link.h"
#include "services/azure_cli.h"
#include "tests/support/fake_command.h"
#include "tests/support/test_env.h"

namespace {

namespace config = services::config;
namespace azure_cli = services::azure_cli;
using nlohmann::json;

// The exact arguments of the session check. The fake rules answer to them and az_calls counts by
// them, so a different query in the screen has to be matched here.
const json kAccountShow = json::array({"account", "show", "--query", "user.name", "-o", "tsv"});

json signed_in(const std::string& user) { return {{"args", kAccountShow}, {"stdout", user + "\n"}}; }
// A positive count limits how often the rule answers, after which the next rule takes over:
// signed_out(3) followed by signed_in fails three checks and the fourth finds the account. Zero
// leaves the key out, and the rule goes on answering.
json signed_out(int times = 0) {
  json rule = {{"args", kAccountShow}, {"stderr", "ERROR: Please run 'az login' to setup account.\n"}, {"exit", 1}};
  if (times > 0) rule["times"] = times;
  return rule;
}
// The sites are dumped to text because the fake prints stdout as az would, and the screen has to
// parse it again.
json sites_answer(const json& sites) {
  return {{"args", {"resource", "list", "**"}}, {"stdout", sites.dump()}};
}
// An empty namespace list lets the detection after linking finish without a failure; the failure
// test puts an error in its place.
const json kNoNamespaces = {{"args", {"servicebus", "namespace", "list", "**"}}, {"stdout", "[]"}};

// Without a name the link holds just the resource group, which is what the recent row then shows.
config::WorkspaceLink link(std::string rg, std::optional<std::string> name = {}) {
  config::WorkspaceLink l;
  l.subscription_id = "11111111-2222-3333-4444-555555555555";
  l.resource_group = std::move(rg);
  l.logic_app_name = std::move(name);
  return l;
}

// Gives each test an empty configuration, a fake terminal and a screen host. The configuration
// file and the az settings live outside the fixture, so SetUp clears the first and TearDown puts
// the second back.
class WelcomeScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    // A link left on disk by an earlier test would make browsing open the folder at once and skip
    // the onboarding panel. The error code keeps a failed removal from throwing.
    std::filesystem::remove_all(config::config_path().parent_path(), ec);
    auto settings = azure_cli::settings();
    // Saved before the change, since TearDown restores from this copy.
    saved_settings_ = settings;
    fakes_.add("xterm", R"([{}])");
    // Sign-in starts this program, so the arguments the fake records begin with "-e" and no real
    // terminal opens.
    settings.terminal_argv = {fakes_.program("xterm").string(), "-e"};
    azure_cli::set_settings(settings);
  }
  void TearDown() override {
    azure_cli::set_settings(saved_settings_);
  }

  // The signal is replaced before it is handed over, so a later cfg_.set reaches the mounted
  // screen. The initial value fills the window's copy and writes nothing to disk.
  void mount(config::AppConfig initial = {}) {
    cfg_ = ui::Signal<config::AppConfig>(std::move(initial));
    host_.mount(ui::component(screens::WelcomeScreen,
                              screens::WelcomeScreenProps{cfg_, [this](std::string f) { opened_.push_back(f); }}));
  }
  // May be called again in the middle of a test; the retry and failure tests count on the new
  // rules answering the calls that follow.
  void az(json rules) { fakes_.add("az", rules); }
  // Compares the whole argument list, so site and namespace queries do not count as session
  // checks.
  std::size_t az_calls(const json& args) {
    std::size_t n = 0;
    for (const auto& call : fakes_.calls("az")) n += json(call.argv) == args;
    return n;
  }
  // Returns false if the loop gives up before the condition holds, which is why callers wrap it in
  // ASSERT_TRUE.
  bool until(const std::function<bool()>& pred) { return host_.loop().run_until(pred, std::chrono::seconds(30)); }
  bool until_shown(std::string_view selector, std::string_view text = {}) {
    return until([&] { return host_.find(selector, text).exists(); });
  }
  // Browse… answered with FOLDER; returns on the onboarding panel (or wherever it leads).
  void browse_to(std::string folder) {
    // The answer is queued before the click that asks for it. The count is also taken first,
    // because a linked folder never shows the panel and can be noticed just by opened_ growing.
    dialogs_.answer_next(std::filesystem::path(folder));
    const std::size_t before = opened_.size();
    host_.find(".btn-pick-folder").click();
    until([&] { return host_.find("#onboarding").exists() || opened_.size() > before; });
  }
  std::string state_text() { return host_.find("#onboarding").text(); }

  peers::FakeCommands fakes_;
  azure_cli::AzSettings saved_settings_;
  ui::TestHost host_;
  ui::Signal<config::AppConfig> cfg_;
  std::vector<std::string> opened_;
  web::FakeDialogs dialogs_;
};

// Starts with an empty configuration to see the list absent, then sets the signal to see it appear
// without mounting again.
TEST_F(WelcomeScreenTest, RecentRowsShowTheirLinkAndAlwaysOpen) {
  mount();
  EXPECT_EQ(host_.find("#welcome .welcome-header h1").text(), "VEK Workbench");
  EXPECT_FALSE(host_.find(".recent-list"));
  EXPECT_FALSE(host_.find_text("Recent Projects"));

  config::AppConfig cfg;
  cfg.recent_dirs = {"/p/named", "/p/group-only", "/p/unlinked"};
  cfg.workspace_links["/p/named"] = link("rg-named", "la-orders");
  cfg.workspace_links["/p/group-only"] = link("rg-only");
  cfg.workspace_links["/p/unlinked/"] = link("rg-other-text");  // a different path text
  cfg_.set(cfg);
  host_.settle();
  ASSERT_TRUE(host_.find(".recent-list h3", "Recent Projects"));
  auto rows = host_.find_all(".recent-item");
  ASSERT_EQ(rows.size(), 3u);
  // The app name is preferred, then the resource group. The third link is stored with a trailing
  // slash, so its path text differs and the row counts as not linked.
  const std::pair<const char*, const char*> expected[] = {
      {"/p/named", "la-orders"}, {"/p/group-only", "rg-only"}, {"/p/unlinked", "Not linked"}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].find(".recent-path").text(), expected[i].first);
    EXPECT_EQ(rows[i].find(".recent-path").attr("title"), expected[i].first);
    EXPECT_EQ(rows[i].find(".recent-rg").text(), expected[i].second);
    EXPECT_EQ(rows[i].find(".recent-arrow").text(), "›");
  }
  // The arrow lies inside the row, and the exact list below shows that clicking it opens the
  // project once, not once for the arrow and again for the row.
  rows[2].find(".recent-arrow").click();
  rows[0].click();
  EXPECT_EQ(opened_, (std::vector<std::string>{"/p/unlinked", "/p/named"}));
}

// The link is looked up in the file when a folder is picked, since the window's copy was mounted
// without it.
TEST_F(WelcomeScreenTest, BrowsingOpensOnlyAFolderLinkedUnderExactlyThatPath) {
  config::AppConfig stored;
  stored.workspace_links["/p/linked"] = link("rg");
  mount();  // the window's copy has no link; the file has
  config::save(stored);

  host_.find(".btn-pick-folder").click();
  ASSERT_EQ(dialogs_.pending(), 1u);
  EXPECT_EQ(dialogs_.requests().at(0).kind, web::DialogKind::Folder);
  EXPECT_EQ(dialogs_.requests().at(0).title, "Select VEK Platform folder");
  EXPECT_EQ(dialogs_.requests().at(0).folder, std::nullopt);
  dialogs_.answer(std::nullopt);  // cancelled: nothing changes
  host_.loop().run_until_idle();
  EXPECT_TRUE(opened_.empty());
  EXPECT_FALSE(host_.find("#onboarding"));

  browse_to("/p/linked");
  EXPECT_EQ(opened_, std::vector<std::string>{"/p/linked"});
  EXPECT_FALSE(host_.find("#onboarding"));

  // The same folder with a trailing slash is another key, so it leads to the panel, and opened_
  // keeps its single entry from the step before.
  browse_to("/p/linked/");
  ASSERT_TRUE(host_.find("#onboarding"));
  EXPECT_EQ(host_.find(".onboarding-path").text(), "/p/linked/");
  EXPECT_TRUE(host_.find("#onboarding h3", "Open project"));
  EXPECT_EQ(opened_.size(), 1u);

  host_.find(".btn-run", "▶ Open locally").click();
  EXPECT_EQ(opened_.back(), "/p/linked/");
  EXPECT_TRUE(host_.find("#onboarding h3", "Open project"));  // the welcome window stays as it was
  host_.find(".btn-back").click();
  EXPECT_FALSE(host_.find("#onboarding"));
  EXPECT_TRUE(host_.find(".btn-pick-folder", "📁  Browse…"));
}

// Follows one link from the session check through the site list to the saved file and the
// detection report. Choosing a site saves the link at once, while the project opens later, when
// detection is done.
TEST_F(WelcomeScreenTest, LinkingChecksTheSessionFetchesSitesAndSavesTheLink) {
  // The sites arrive with zeta-app first and are expected with Alpha-app first, so the screen must
  // sort them. The subscription has no field of its own and comes from the id:
  // "/subscriptions/sub-a/..." gives "sub-a".
  az({signed_in("dev@contoso.com"),
      sites_answer(json::array(
          {{{"name", "zeta-app"}, {"rg", "rg-z"}, {"id", "/subscriptions/sub-z/resourceGroups/rg-z/x"}, {"kind", "workflowapp"}},
           {{"name", "Alpha-app"}, {"rg", "rg-a"}, {"id", "/subscriptions/sub-a/resourceGroups/rg-a/x"}, {"kind", "workflowapp"}}})),
      kNoNamespaces});
  test_env::TempDir project;
  // Detection writes its findings into this file, so the project needs a real folder here, unlike
  // the made-up paths of other tests.
  project.write("local.settings.json", R"({"IsEncrypted": false, "Values": {}})");
  mount();
  browse_to(project.path().string());

  host_.find(".btn-small", "🔗 Link to Azure…").click();
  EXPECT_TRUE(host_.find("#onboarding h3", "🔗 Link to Azure Logic App"));
  // Read before the loop runs again, so the loading text has to appear within the click itself.
  EXPECT_EQ(host_.find(".onboarding-loading").text(), "Checking Azure session…");
  ASSERT_TRUE(until_shown(".onboarding-hint b", "dev@contoso.com"));
  EXPECT_NE(host_.find(".onboarding-hint").text().find("Fetch all Logic App sites accessible to this account."),
            std::string::npos);
  EXPECT_EQ(az_calls(kAccountShow), 1u);

  host_.find(".btn-run", "↻ Fetch Logic Apps").click();
  EXPECT_EQ(host_.find(".onboarding-loading").text(), "Fetching Logic App sites…");
  ASSERT_TRUE(until_shown(".onboarding-item"));
  auto items = host_.find_all(".onboarding-item");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].find(".onboarding-item-name").text(), "Alpha-app");
  EXPECT_EQ(items[0].find(".onboarding-item-rg").text(), "rg-a");

  // Another window saves a link meanwhile; it must survive this one's save.
  config::update([](config::AppConfig& c) { c.workspace_links["/elsewhere"] = link("rg-elsewhere"); });
  items[0].click();
  // Loaded straight after the click with no loop run between, so the save must be complete when
  // the click returns. It also has to merge into the file: writing out the window's copy would
  // lose "/elsewhere".
  const auto saved = config::load();
  ASSERT_TRUE(saved.workspace_links.contains(project.path().string()));
  const auto& stored = saved.workspace_links.at(project.path().string());
  EXPECT_EQ(stored.subscription_id, "sub-a");
  EXPECT_EQ(stored.resource_group, "rg-a");
  EXPECT_EQ(stored.logic_app_name, "Alpha-app");
  EXPECT_EQ(stored.tenant_id, std::nullopt);
  EXPECT_EQ(stored.sb_namespace, std::nullopt);
  EXPECT_TRUE(saved.workspace_links.contains("/elsewhere"));
  EXPECT_TRUE(cfg_.peek().workspace_links.contains(project.path().string()));
  EXPECT_TRUE(opened_.empty());  // only once detection has finished

  ASSERT_TRUE(until([&] { return !opened_.empty(); }));
  EXPECT_EQ(opened_, std::vector<std::string>{project.path().string()});
  auto report = host_.find(".onboarding-report");
  ASSERT_TRUE(report);
  EXPECT_TRUE(report.find(".onboarding-report-line", "✅ Set subscription: sub-a"));
  EXPECT_TRUE(report.find(".onboarding-report-line", "✅ Set site name (WEBSITE_SITE_NAME): Alpha-app"));
  EXPECT_FALSE(report.has_class("failed"));
  EXPECT_NE(test_env::read_file(project.path() / "local.settings.json").find("\"WORKFLOWS_RESOURCE_GROUP_NAME\": \"rg-a\""),
            std::string::npos);
}

// Listing the namespaces fails after the link is made. The failure marks the report but must not
// keep the project from opening.
TEST_F(WelcomeScreenTest, ADetectionFailureIsReportedAndTheProjectStillOpens) {
  az({signed_in("dev@contoso.com"),
      sites_answer(json::array({{{"name", "app"}, {"rg", "rg"}, {"id", "/subscriptions/s/resourceGroups/rg/x"}}})),
      {{"args", {"servicebus", "namespace", "list", "**"}}, {"stderr", "ERROR: quota exceeded"}, {"exit", 1}}});
  mount();
  browse_to("/p/no-settings");
  host_.find(".btn-small", "🔗 Link to Azure…").click();
  ASSERT_TRUE(until_shown(".btn-run", "↻ Fetch Logic Apps"));
  host_.find(".btn-run", "↻ Fetch Logic Apps").click();
  ASSERT_TRUE(until_shown(".onboarding-item"));
  host_.find(".onboarding-item").click();
  ASSERT_TRUE(until([&] { return !opened_.empty(); }));
  auto report = host_.find(".onboarding-report.failed");
  ASSERT_TRUE(report);
  EXPECT_TRUE(report.find(".onboarding-report-line", "❌ Failed to list SB namespaces: Other(\"ERROR: quota exceeded\")"));
}

// The first check comes from opening the link panel. Pressing sign in starts a loop that waits 2 s
// before each check, so checks two and three fail at 2 s and 4 s and the fourth finds the account
// at 6 s: four calls, 6000 ms.
TEST_F(WelcomeScreenTest, SigningInWaitsWithOneLoopUntilAnAccountAppears) {
  az({signed_out(3), signed_in("new@contoso.com")});
  mount();
  browse_to("/p/x");
  host_.find(".btn-small", "🔗 Link to Azure…").click();
  ASSERT_TRUE(until_shown(".btn-run", "🔐 Sign in to Azure"));
  EXPECT_NE(host_.find(".onboarding-hint").text().find("You are not signed in to Azure CLI."), std::string::npos);

  const auto started = host_.loop().elapsed();
  host_.find(".btn-run", "🔐 Sign in to Azure").click();
  EXPECT_EQ(host_.find(".onboarding-loading").text(), "Checking Azure session…");
  EXPECT_FALSE(host_.find(".btn-run", "🔐 Sign in to Azure"));  // the waiting form while busy
  ASSERT_TRUE(until_shown(".onboarding-hint b", "new@contoso.com"));
  EXPECT_EQ(az_calls(kAccountShow), 4u);
  EXPECT_EQ(host_.loop().elapsed() - started, std::chrono::milliseconds(6000));

  // The terminal is a separate process and the loop's clock does not tell when it has recorded its
  // call, so this wait is its own.
  ASSERT_TRUE(fakes_.wait_for_calls("xterm", 1, test_env::kPatience));
  const auto terminal = fakes_.calls("xterm").at(0).argv;
  ASSERT_GE(terminal.size(), 4u);
  EXPECT_EQ(terminal[0], "-e");
  EXPECT_EQ(terminal[1], "sh");
  EXPECT_EQ(terminal[2], "-c");
  EXPECT_NE(terminal[3].find("az login"), std::string::npos);

  // Ten seconds would be room for five more checks, so an unchanged count shows that the loop has
  // stopped.
  host_.advance(std::chrono::seconds(10));  // the loop ended with the account
  host_.wait_blocking();
  EXPECT_EQ(az_calls(kAccountShow), 4u);
}

// Leaves the panel while a wait loop is running and signs in again. The new press must replace the
// old loop, not add a second one beside it.
TEST_F(WelcomeScreenTest, PressingSignInAgainRestartsTheOneWaitLoop) {
  az({signed_out(4), signed_in("again@contoso.com")});
  mount();
  browse_to("/p/x");
  host_.find(".btn-small", "🔗 Link to Azure…").click();
  ASSERT_TRUE(until_shown(".btn-run", "🔐 Sign in to Azure"));
  host_.find(".btn-run", "🔐 Sign in to Azure").click();
  // Switch account is not offered while signed out; reach the button again
  // the way a user does: back out of the panel and link again.
  host_.find(".btn-back").click();
  host_.find(".btn-small", "🔗 Link to Azure…").click();
  ASSERT_TRUE(until_shown(".btn-run", "🔐 Sign in to Azure"));
  // Taken after the second panel's own check has answered, so the difference below holds just the
  // checks made since the press.
  const std::size_t before = az_calls(kAccountShow);
  const auto pressed = host_.loop().elapsed();
  host_.find(".btn-run", "🔐 Sign in to Azure").click();
  ASSERT_TRUE(until_shown(".onboarding-hint b", "again@contoso.com"));
  // One loop: one check every 2 s. Two loops would have found the account sooner.
  const std::size_t checks = az_calls(kAccountShow) - before;
  // If two checks had been made before the press, signed_out(4) leaves two failures and the third
  // check succeeds, at 6000 ms. Two loops side by side would make more checks than the elapsed
  // time allows.
  EXPECT_EQ(host_.loop().elapsed() - pressed, std::chrono::milliseconds(2000) * checks);
}

// No account ever appears here, so finding one cannot be what ends the loop; unmounting has to.
TEST_F(WelcomeScreenTest, TheWaitLoopEndsWithTheScreen) {
  az({signed_out()});
  mount();
  browse_to("/p/x");
  host_.find(".btn-small", "🔗 Link to Azure…").click();
  ASSERT_TRUE(until_shown(".btn-run", "🔐 Sign in to Azure"));
  host_.find(".btn-run", "🔐 Sign in to Azure").click();
  // One check from opening the panel and two from the loop.
  ASSERT_TRUE(until([&] { return az_calls(kAccountShow) == 3; }));
  host_.unmount();
  // Twenty seconds would fit ten more checks. Blocking work is waited for as well, so that a late
  // call would still show in the count.
  host_.advance(std::chrono::seconds(20));
  host_.wait_blocking();
  EXPECT_EQ(az_calls(kAccountShow), 3u);
}

// An expired token is reduced to NotLoggedIn, while other errors are shown as a quoted string with
// quotes and tabs escaped. Both cases run on one mounted screen, so each has to end on the plain
// panel for the next to start from.
TEST_F(WelcomeScreenTest, FetchFailuresShowTheirDiagnosticAndAzLoginClearsIt) {
  struct Case {
    std::string err;
    std::string shown;
  } cases[] = {
      {"ERROR: AADSTS700082: The refresh token has expired", "NotLoggedIn"},
      {"ERROR: \"quoted\"\tthing", "Other(\"ERROR: \\\"quoted\\\"\\tthing\")"},
  };
  mount();
  browse_to("/p/x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    az({signed_in("dev@contoso.com"), {{"args", {"resource", "list", "**"}}, {"stderr", c.err}, {"exit", 1}}});
    host_.find(".btn-small", "🔗 Link to Azure…").click();
    ASSERT_TRUE(until_shown(".btn-run", "↻ Fetch Logic Apps"));
    host_.find(".btn-run", "↻ Fetch Logic Apps").click();
    ASSERT_TRUE(until_shown(".onboarding-error"));
    EXPECT_EQ(host_.find(".onboarding-error-text").text(), c.shown);
    // The terminal's record grows from case to case, so the wait asks for one call more than there
    // were before the click.
    const std::size_t terminals = fakes_.calls("xterm").size();
    host_.find(".onboarding-error .btn-small", "🔐 az login").click();
    EXPECT_FALSE(host_.find(".onboarding-error"));
    EXPECT_TRUE(host_.find(".btn-run", "↻ Fetch Logic Apps"));  // back to the signed-in form
    EXPECT_TRUE(fakes_.wait_for_calls("xterm", terminals + 1, test_env::kPatience));
    host_.find(".btn-back").click();  // link panel off: error and sites cleared
    EXPECT_TRUE(host_.find("#onboarding h3", "Open project"));
  }
}

// No sites is a successful answer, yet it is shown in the error box with a way to try again.
TEST_F(WelcomeScreenTest, AnEmptyFetchSaysSoAndOffersARetry) {
  az({signed_in("dev@contoso.com"), sites_answer(json::array())});
  mount();
  browse_to("/p/x");
  host_.find(".btn-small", "🔗 Link to Azure…").click();
  ASSERT_TRUE(until_shown(".btn-run", "↻ Fetch Logic Apps"));
  host_.find(".btn-run", "↻ Fetch Logic Apps").click();
  ASSERT_TRUE(until_shown(".onboarding-error"));
  EXPECT_NE(host_.find(".onboarding-error").text().find("No Logic App sites found in your Azure subscriptions."),
            std::string::npos);

  az({signed_in("dev@contoso.com"),
      sites_answer(json::array({{{"name", "late-app"}, {"rg", "rg"}, {"id", "/subscriptions/s/resourceGroups/rg/x"}}}))});
  // Retry fetches directly, with no second press of the fetch button, and meets the rules
  // installed just above.
  host_.find(".btn-small", "↻ Retry").click();
  ASSERT_TRUE(until_shown(".onboarding-item-name", "late-app"));

  host_.find(".btn-back").click();
  host_.find(".btn-small", "🔗 Link to Azure…").click();  // starts from an empty state again
  EXPECT_EQ(host_.find(".onboarding-loading").text(), "Checking Azure session…");
  ASSERT_TRUE(until_shown(".btn-run", "↻ Fetch Logic Apps"));
  // late-app from the earlier fetch must not come back before a new fetch is made.
  EXPECT_FALSE(host_.find(".onboarding-item"));
}

}  // namespace
