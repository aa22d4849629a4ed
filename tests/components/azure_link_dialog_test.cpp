// The link dialog against a scripted `az`, with the user configuration in
// the isolated configuration folder.
#include "components/azure_link_dialog.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "services/config.h"
#include "tests/services/az_test_support.h"
#include "tests/support/test_env.h"

namespace components {
namespace {

namespace config = services::config;
namespace fs = std::filesystem;
using nlohmann::json;
using Strings = std::vector<std::string>;

struct HostProps {
  AzureLinkDialogProps dialog;
  bool operator==(const HostProps&) const = default;
};

// The dialog as the main screen mounts it: only while `open` holds.
ui::Element Host(const HostProps& props) {
  // The dialog closes itself only by clearing `open`, and this condition then removes it. Looking
  // for .az-link-modal therefore tests the whole way from the signal to the screen.
  return ui::div()(ui::when(props.dialog.open.get(), [&] { return ui::component(AzureLinkDialog, props.dialog); }));
}

// "**" stands for the remaining arguments, so the rule holds whatever query and output options
// follow.
json sites_rule(const json& sites, int sleep_ms = 0) {
  return {{"args", {"resource", "list", "--resource-type", "Microsoft.Web/sites", "**"}},
          {"stdout", sites.dump()},
          {"sleep_ms", sleep_ms}};
}
// The id matters as much as the name: the linked subscription, "sub-1", is taken from its path.
json site(const std::string& name, const std::string& rg) {
  return {{"name", name}, {"rg", rg}, {"id", "/subscriptions/sub-1/resourceGroups/" + rg + "/x/" + name}};
}
// The tenant arrives as plain text rather than JSON. Blank output means that no tenant is stored.
json tenant_rule(const std::string& out, int sleep_ms = 0) {
  return {{"args", {"account", "show", "**"}}, {"stdout", out}, {"sleep_ms", sleep_ms}};
}

// Each test starts from an empty saved configuration, since the constructor overwrites the file a
// previous test may have left. `linked_` records each message the dialog reports after linking, so
// its size tells how often that happened.
class AzureLinkDialogTest : public ::testing::Test {
 protected:
  AzureLinkDialogTest() { config::save(config::AppConfig{}); }

  std::string folder() const { return dir_.path().string(); }
  // Sets `open_` first, because Host renders nothing without it. Taking the host as a parameter
  // lets one test mount several dialogs in turn.
  void mount(ui::TestHost& host) {
    open_.set(true);
    host.mount(ui::component(
        Host, HostProps{{folder(), open_, ui::Callback<std::string>([this](std::string m) { linked_.push_back(m); })}}));
  }
  void mount() { mount(host_); }
  // Reads the file again on each call, so it shows what was really saved and not what the dialog
  // holds in memory.
  std::optional<config::WorkspaceLink> stored() {
    auto cfg = config::load();
    auto it = cfg.workspace_links.find(folder());
    if (it == cfg.workspace_links.end()) return std::nullopt;
    return it->second;
  }

  test_env::TempDir dir_;
  az_test::FakeAz az_;
  ui::TestHost host_;
  ui::Signal<bool> open_{false};
  Strings linked_;
};

TEST_F(AzureLinkDialogTest, OneSiteIsLinkedAtOnceAndTheDialogCloses) {
  // The folder already has a link. Choosing a new site must drop what belonged to the old one,
  // such as its bus namespace, but keep the DevOps organisation and project.
  config::update([&](config::AppConfig& cfg) {
    auto& old = cfg.workspace_links[folder()];
    old.subscription_id = "old";
    old.sb_namespace = "old-bus";
    old.devops_org = "org";
    old.devops_project = "proj";
  });
  // A single site leaves nothing to pick, so linking follows the listing directly. The tenant
  // output is a lone newline, which must trim to no tenant.
  az_.answer(json::array({sites_rule(json::array({site("orders-app", "rg-orders")})), tenant_rule("\n")}));
  mount();
  EXPECT_EQ(host_.find(".az-link-title").text(), "🔗 Link this workspace to Azure");
  EXPECT_EQ(host_.find(".onboarding-loading").text(), "Looking for Logic Apps in your subscription…");
  host_.wait_blocking();
  EXPECT_FALSE(open_.peek());
  EXPECT_FALSE(host_.find(".az-link-modal"));
  ASSERT_EQ(linked_.size(), 1u);
  EXPECT_FALSE(linked_[0].empty());
  // The query argument is copied from the actual call, so its text is not checked here; its
  // position and all other arguments are.
  EXPECT_EQ(az_.calls().at(0), (Strings{"resource", "list", "--resource-type", "Microsoft.Web/sites", "--query",
                                        az_.calls().at(0).at(5), "-o", "json"}));
  auto link = stored();
  ASSERT_TRUE(link);
  EXPECT_EQ(link->subscription_id, "sub-1");
  EXPECT_EQ(link->resource_group, "rg-orders");
  EXPECT_EQ(link->logic_app_name, "orders-app");
  EXPECT_EQ(link->tenant_id, std::nullopt);
  EXPECT_EQ(link->sb_namespace, std::nullopt);
  EXPECT_EQ(link->devops_org, "org");
  EXPECT_EQ(link->devops_project, "proj");
  const std::string file = test_env::read_file(config::config_path());
  // The two empty fields are stored differently: a cleared namespace is written as null, an
  // unknown tenant is left out.
  EXPECT_NE(file.find("\"sb_namespace\": null"), std::string::npos) << file;
  EXPECT_EQ(file.find("tenant_id"), std::string::npos) << file;
}

TEST_F(AzureLinkDialogTest, SeveralSitesAreListedInOrderAndAPickKeepsOtherWindowsLinks) {
  az_.answer(json::array({sites_rule(json::array({site("beta", "rg-b"), site("Alpha", "rg-a")})),
                          tenant_rule("11111111-2222-3333-4444-555555555555")}));
  mount();
  host_.wait_blocking();
  EXPECT_EQ(host_.find(".az-link-hint").text(),
            "Pick the Logic App this project deploys to. Its subscription, resource group and site name go straight "
            "into local.settings.json.");
  Strings rows;
  for (auto& r : host_.find_all(".onboarding-item")) rows.push_back(r.text());
  // The fake lists beta first, so this order shows that the dialog sorts by name. Each row's text
  // is the name directly followed by its resource group.
  EXPECT_EQ(rows, (Strings{"Alpharg-a", "betarg-b"}));

  // Another window links its own folder meanwhile.
  config::update([](config::AppConfig& cfg) { cfg.workspace_links["/elsewhere"].subscription_id = "x"; });
  // Index 1 is beta in the sorted list, not Alpha, which came second in the answer.
  host_.find_all(".onboarding-item")[1].click();
  EXPECT_EQ(host_.find(".onboarding-loading").text(), "Linking and filling in settings…");
  host_.wait_blocking();
  EXPECT_EQ(linked_.size(), 1u);
  EXPECT_EQ(stored()->logic_app_name, "beta");
  EXPECT_EQ(stored()->tenant_id, "11111111-2222-3333-4444-555555555555");
  // This link was saved after the dialog had listed its sites, so it survives only if the pick
  // updates the stored configuration instead of writing back an earlier copy.
  EXPECT_TRUE(config::load().workspace_links.contains("/elsewhere"));
}

TEST_F(AzureLinkDialogTest, ListingFailuresReplaceTheBody) {
  // A rule without "args" answers any command. The third case is a successful listing with no
  // sites, which must also end in a message and not in an empty list.
  const std::pair<json, std::string> cases[] = {
      {json::array({{{"stderr", "ERROR: Please run 'az login' to setup account."}, {"exit", 1}}}),
       "Not signed in to Azure — sign in from the toolbar (or run `az login`), then click 🔗 Link to Azure again."},
      {json::array({{{"stderr", "ERROR: \"bad\"\n"}, {"exit", 1}}}),
       "❌ The Logic Apps could not be listed: ERROR: \"bad\" — check `az account show` and your access to the "
       "subscription, then try again."},
      {json::array({sites_rule(json::array())}),
       "No Logic Apps Standard sites found in your active subscription. Switch subscription with `az account set` "
       "and try again."},
  };
  for (const auto& [rules, shown] : cases) {
    az_.answer(rules);
    // A new host per case, on the fixture's loop, makes each dialog do its own listing. mount()
    // also sets `open_` again, which the previous round's button click cleared.
    ui::TestHost host(host_.loop());
    mount(host);
    host.wait_blocking();
    EXPECT_EQ(host.find(".onboarding-error").text(), shown);
    EXPECT_FALSE(host.find(".onboarding-list"));
    host.find(".az-link-actions button").click();
    EXPECT_FALSE(open_.peek());
  }
}

TEST_F(AzureLinkDialogTest, ALinkThatCannotBeSavedKeepsTheDialogOpen) {
  // A file where the configuration folder should be.
  const fs::path cfg_dir = config::config_path().parent_path();
  // With a plain file in its place the folder cannot be created, so saving fails whatever the
  // user's permissions are.
  fs::remove_all(cfg_dir);
  { std::ofstream(cfg_dir.string()) << "in the way"; }
  az_.answer(json::array({sites_rule(json::array({site("orders-app", "rg")})), tenant_rule("")}));
  mount();
  host_.wait_blocking();
  EXPECT_TRUE(open_.peek());
  const std::string error = host_.find(".onboarding-error").text();
  // rfind from position 0 tests for a prefix; the reason after it comes from the system and may
  // vary.
  EXPECT_EQ(error.rfind("Link could not be saved: ", 0), 0u) << error;
  EXPECT_TRUE(linked_.empty());
  // The two calls are the site listing and the tenant lookup, so nothing more ran once the save
  // had failed.
  EXPECT_EQ(az_.calls().size(), 2u) << "nothing is auto-detected";
  // The next test's constructor saves a configuration and needs this path free for the folder.
  fs::remove(cfg_dir);
}

TEST_F(AzureLinkDialogTest, ClosingWhileLinkingStoresTheLinkWithoutReportingIt) {
  // Two sites make the dialog wait for a pick, and the slow tenant lookup keeps the linking job
  // running while the backdrop is clicked.
  az_.answer(json::array({sites_rule(json::array({site("a-app", "rg"), site("b-app", "rg")})), tenant_rule("", 1500)}));
  mount();
  host_.wait_blocking();
  host_.find_all(".onboarding-item")[0].click();
  host_.find(".az-link-backdrop").click();
  EXPECT_FALSE(open_.peek());
  EXPECT_FALSE(host_.find(".az-link-modal"));
  // The abandoned job still stores the link.
  EXPECT_TRUE(host_.loop().run_until([&] { return host_.loop().blocking_in_flight() == 0; }));
  host_.settle();
  EXPECT_TRUE(linked_.empty());
  ASSERT_TRUE(stored());
  EXPECT_EQ(stored()->logic_app_name, "a-app");
}

}  // namespace
}  // namespace components
