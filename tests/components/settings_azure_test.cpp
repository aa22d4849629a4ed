// The settings editor's Azure context block against a scripted `az`.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "components/settings_editor.h"
#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "services/config.h"
#include "tests/services/az_test_support.h"
#include "tests/support/test_env.h"

namespace components::settings_editor {
namespace {

namespace config = services::config;
using json = nlohmann::json;
using Strings = std::vector<std::string>;

// Text on stderr that the editor must recognise as a missing sign-in and turn into its own status
// and login button.
constexpr const char* kLoginNeeded = "ERROR: Please run 'az login' to setup account.";

// Gives each test its own folder, a scripted az and a UI host. Members are destroyed in reverse
// order, so the host goes first, while the fake and the folder still exist.
class SettingsEditorAzureTest : public ::testing::Test {
 protected:
  // The saved config is keyed by folder and outlasts a single mount, so each test begins by
  // overwriting it with an empty one.
  SettingsEditorAzureTest() { config::save(config::AppConfig{}); }

  std::string folder() const { return dir_.path().string(); }
  // Stores a link straight in the config, without the UI. Call it before mount() when the panel
  // should start out linked. The subscription is "sub-linked" in every case, so a test can tell a
  // detected id from the original.
  void link(const std::string& resource_group, std::optional<std::string> sb_namespace = std::nullopt) {
    config::update([&](config::AppConfig& cfg) {
      auto& l = cfg.workspace_links[folder()];
      l.subscription_id = "sub-linked";
      l.resource_group = resource_group;
      l.sb_namespace = std::move(sb_namespace);
    });
  }
  // Loads the config anew on each call, so checks see what was really stored and not what the
  // panel displays. An empty result means the folder has no entry, which differs from an entry
  // with empty fields.
  std::optional<config::WorkspaceLink> stored_link() {
    const auto cfg = config::load();
    auto it = cfg.workspace_links.find(folder());
    if (it == cfg.workspace_links.end()) return std::nullopt;
    return it->second;
  }
  // Waits for the blocking work that mounting sets off, so that a test starts from a settled
  // panel.
  void mount() {
    host_.mount(ui::component(SettingsEditor, SettingsEditorProps{folder()}));
    host_.wait_blocking();
  }
  // Fields are found by position alone: tenant 0, subscription 1, namespace 2. Reordering the
  // inputs in the Azure block breaks the three helpers below.
  ui::TestNode field(size_t index) { return host_.find_all(".settings-azure-cfg .settings-cfg-val").at(index); }
  ui::TestNode tenant() { return field(0); }
  ui::TestNode subscription() { return field(1); }
  ui::TestNode sb_namespace() { return field(2); }
  // Gives back an empty node when no button has this title. Tests rely on that to check that a
  // button is absent.
  ui::TestNode button(std::string_view title) {
    for (auto& b : host_.find_all(".settings-azure-cfg button")) {
      if (b.attr("title") == title) return b;
    }
    return {};
  }
  std::string status() { return host_.find(".settings-status").text(); }
  // Collects options from whichever dropdowns are open, so an empty list also means that none is
  // showing choices.
  Strings options() {
    Strings out;
    for (auto& o : host_.find_all(".ns-dropdown .ns-option")) out.push_back(o.text());
    return out;
  }

  test_env::TempDir dir_;
  az_test::FakeAz az_;
  ui::TestHost host_;
};

TEST_F(SettingsEditorAzureTest, AnUnlinkedFolderBrowsesSubscriptionsAndAPickLinksIt) {
  // Tab-separated output, one subscription per line with the id before the name, matching the
  // order in the --query argument checked below.
  az_.answer(json::array({{{"args", {"account", "list", "**"}}, {"stdout", "id-1\tFirst\nid-2\tSecond\n"}}}));
  mount();
  EXPECT_EQ(subscription().value(), "");
  EXPECT_FALSE(subscription().disabled());
  EXPECT_FALSE(host_.find(".settings-link-badge"));
  EXPECT_FALSE(host_.find(".btn-magic"));
  auto browse = button("List subscriptions");
  ASSERT_TRUE(browse);
  EXPECT_EQ(browse.text(), "⊕ Browse");

  browse.click();
  host_.wait_blocking();
  // The option shows the name before the id, the reverse of az's output. The two texts are joined
  // without a separator, hence "Firstid-1".
  EXPECT_EQ(options(), (Strings{"Firstid-1", "Secondid-2"}));
  EXPECT_EQ(az_.calls().at(0), (Strings{"account", "list", "--query", "[].{id:id,name:name}", "-o", "tsv"}));
  // Index 1 is the second subscription, so the pick must store "id-2". The choice is saved at
  // once, with no Save click.
  host_.find_all(".ns-option")[1].click();
  EXPECT_TRUE(options().empty());
  EXPECT_EQ(subscription().value(), "id-2");
  ASSERT_TRUE(stored_link());
  EXPECT_EQ(stored_link()->subscription_id, "id-2");
  EXPECT_EQ(stored_link()->resource_group, "");
  EXPECT_EQ(stored_link()->tenant_id, std::nullopt);

  // A link without a resource group keeps the field editable.
  EXPECT_FALSE(subscription().disabled());
  EXPECT_TRUE(button("List subscriptions"));
  // The badge is left with its icon because this link has neither a namespace nor a resource group
  // to name.
  EXPECT_EQ(host_.find(".settings-link-badge").text(), "🔗 ");
  // Opening the list again must mark the stored subscription as selected.
  button("List subscriptions").click();
  host_.wait_blocking();
  EXPECT_TRUE(host_.find(".ns-option.selected", "id-2"));
}

TEST_F(SettingsEditorAzureTest, TypingStoresEachFieldAndClearingRemovesTheOptionalOnes) {
  mount();
  // Every input is stored as it is typed. The first one also creates the link, since the folder
  // starts without an entry.
  tenant().input("tenant-1");
  sb_namespace().input("bus-1");
  subscription().input("sub-1");
  auto l = stored_link();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->tenant_id, "tenant-1");
  EXPECT_EQ(l->sb_namespace, "bus-1");
  EXPECT_EQ(l->subscription_id, "sub-1");
  EXPECT_EQ(host_.find(".settings-link-badge").text(), "🔗 bus-1");

  // Clearing removes the tenant and the namespace, but leaves the subscription as an empty string.
  // The link entry itself stays.
  tenant().input("");
  sb_namespace().input("");
  subscription().input("");
  l = stored_link();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->tenant_id, std::nullopt);
  EXPECT_EQ(l->sb_namespace, std::nullopt);
  EXPECT_EQ(l->subscription_id, "");
  EXPECT_TRUE(az_.calls().empty());
}

TEST_F(SettingsEditorAzureTest, EscapeClosesBothDropdowns) {
  az_.answer(json::array({{{"args", {"account", "list", "**"}}, {"stdout", "id-1\tFirst"}},
                          {{"args", {"servicebus", "namespace", "list", "**"}}, {"stdout", "bus-a\nbus-b"}}}));
  mount();
  button("List subscriptions").click();
  button("List namespaces in subscription").click();
  host_.wait_blocking();
  EXPECT_EQ(host_.find_all(".ns-dropdown").size(), 2u);
  // No subscription has been entered, so an empty argument follows --subscription. Both lists were
  // requested before waiting, so either call may be recorded first; the listing is searched for
  // instead of read by index.
  const Strings listing = {"servicebus", "namespace", "list", "--subscription", "", "--query", "[].name", "-o", "tsv"};
  const auto calls = az_.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), listing), calls.end());
  // A key other than Escape must leave both lists open.
  host_.find(".settings-azure-cfg").keydown("a");
  EXPECT_EQ(host_.find_all(".ns-dropdown").size(), 2u);
  // The key goes to the namespace field, yet the subscription list must close as well.
  sb_namespace().keydown("Escape");
  EXPECT_FALSE(host_.find(".ns-dropdown"));
}

TEST_F(SettingsEditorAzureTest, AutoDetectRetriesAnRgNameAsLogicOnlyWhenItStartsWithRg) {
  // The second pattern matches the logic name too, so the specific answer is listed ahead of it.
  // The first attempt therefore fails and the retry succeeds.
  az_.answer(json::array({
      {{"args", {"group", "show", "--name", "logic-a-logic-b", "**"}},
       {"stdout", "/subscriptions/sub-found/resourceGroups/logic-a-logic-b"}},
      {{"args", {"group", "show", "**"}},
       {"stderr", "ERROR: Resource group could not be found."},
       {"exit", 3},
       {"sleep_ms", 200}},
  }));
  // Both "rg-" parts are replaced in the retry, not just the leading one: "rg-a-rg-b" becomes
  // "logic-a-logic-b". A link with a resource group also locks the subscription field and offers
  // detection in place of browsing.
  link("rg-a-rg-b");
  mount();
  EXPECT_TRUE(subscription().disabled());
  EXPECT_EQ(subscription().value(), "sub-linked");
  EXPECT_EQ(host_.find(".settings-link-badge").text(), "🔗 rg-a-rg-b");
  auto detect = host_.find(".btn-magic");
  EXPECT_EQ(detect.text(), "✨ Auto-detect");
  EXPECT_FALSE(button("List subscriptions"));
  detect.click();
  // Read before waiting, since the result replaces this progress text.
  EXPECT_EQ(status(), "Detecting subscription...");
  host_.wait_blocking();
  const auto calls = az_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (Strings{"group", "show", "--name", "rg-a-rg-b", "--query", "id", "-o", "tsv"}));
  EXPECT_EQ(calls[1], (Strings{"group", "show", "--name", "logic-a-logic-b", "--query", "id", "-o", "tsv"}));
  EXPECT_EQ(status(), "✅ Found subscription");
  // The id is cut out of the resource path: "/subscriptions/sub-found/resourceGroups/..." gives
  // "sub-found".
  EXPECT_EQ(subscription().value(), "sub-found");
  EXPECT_EQ(stored_link()->subscription_id, "sub-found");
  host_.unmount();

  config::save(config::AppConfig{});
  // This name contains "rg-" but does not start with it, so there is no second attempt. The call
  // count goes from 2 to 3, and the error of the single attempt is shown.
  link("x-rg-y");
  mount();
  host_.find(".btn-magic").click();
  host_.wait_blocking();
  EXPECT_EQ(az_.calls().size(), 3u) << "one attempt";
  EXPECT_EQ(status(), "Error: Other(\"ERROR: Resource group could not be found.\")");
  EXPECT_TRUE(host_.find(".settings-status.error"));
  // A failed detection must keep the subscription already linked.
  EXPECT_EQ(stored_link()->subscription_id, "sub-linked");
}

TEST_F(SettingsEditorAzureTest, FetchFillsTheRowInPlaceMaskedAndLeavesTheFileAlone) {
  // The empty key sits between two others, so the check further down can tell that filling it did
  // not move the row.
  const std::string file = R"({"Values": {"serviceBus_a": "1", "serviceBus_connectionString": "", "serviceBus_z": "2"}})";
  dir_.write("local.settings.json", file);
  const std::string secret =
      "Endpoint=sb://bus.servicebus.windows.net/;SharedAccessKeyName=RootManageSharedAccessKey;SharedAccessKey=abc=";
  az_.answer(json::array({
      {{"args", {"servicebus", "namespace", "show", "**"}}, {"stdout", "rg-bus\n"}},
      {{"args", {"servicebus", "namespace", "authorization-rule", "**"}}, {"stdout", secret + "\n"}},
  }));
  mount();
  auto fetch = host_.find(".settings-row .btn-fetch");
  EXPECT_EQ(fetch.text(), "↓ Azure");
  EXPECT_EQ(fetch.attr("title"), "Fetch from Azure");

  fetch.click();  // no namespace yet
  host_.wait_blocking();
  EXPECT_EQ(status(), "Service Bus namespace is not set — fill in the Namespace field above");
  EXPECT_TRUE(host_.find(".settings-status.error"));
  // The missing namespace is caught before any az command runs.
  EXPECT_TRUE(az_.calls().empty());

  subscription().input("sub-9");
  // A full host name is accepted here; az receives its first label, "bus".
  sb_namespace().input("bus.servicebus.windows.net");
  host_.find(".settings-row .btn-fetch").click();
  host_.wait_blocking();
  const auto calls = az_.calls();
  ASSERT_EQ(calls.size(), 2u);
  // Fetching takes two calls. The first finds the namespace's resource group, and its output
  // "rg-bus\n" loses the newline before it becomes an argument of the second.
  EXPECT_EQ(calls[0], (Strings{"servicebus", "namespace", "show", "--subscription", "sub-9", "--name", "bus",
                               "--query", "resourceGroup", "-o", "tsv"}));
  EXPECT_EQ(calls[1], (Strings{"servicebus", "namespace", "authorization-rule", "keys", "list", "--subscription",
                               "sub-9", "--resource-group", "rg-bus", "--namespace-name", "bus", "--name",
                               "RootManageSharedAccessKey", "--query", "primaryConnectionString", "-o", "tsv"}));
  EXPECT_EQ(status(), "serviceBus_connectionString fetched — click Save");
  EXPECT_EQ(host_.find(".settings-row .btn-fetch").text(), "↓ Azure");
  auto keys = host_.find_all(".settings-key");
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[1].text(), "serviceBus_connectionString");
  auto value = host_.find_all(".settings-val")[1];
  EXPECT_EQ(value.value(), secret);
  EXPECT_EQ(value.attr("type"), "password");
  // The fetched value lives in the working copy until Save, so the file still holds the empty
  // string.
  EXPECT_EQ(test_env::read_file(dir_.path() / "local.settings.json"), file);
}

TEST_F(SettingsEditorAzureTest, NotSignedInOffersAzLoginWithTheTenant) {
  az_.answer(json::array({{{"args", {"login", "**"}}, {"stdout", ""}},
                          {{"args", {"account", "list", "**"}}, {"stderr", kLoginNeeded}, {"exit", 1}}}));
  mount();
  // The login button must not show before a call has failed for lack of a sign-in.
  EXPECT_FALSE(host_.find(".btn-warn"));
  tenant().input("T");
  button("List subscriptions").click();
  host_.wait_blocking();
  EXPECT_EQ(status(), "Session expired — click 'az login'");
  EXPECT_TRUE(host_.find(".settings-status.error"));
  auto login = host_.find(".settings-header .btn-warn");
  ASSERT_TRUE(login);
  EXPECT_EQ(login.text(), "⚠ az login");
  login.click();
  // Clicking hides the button and changes the status at once, without waiting for the login to
  // finish.
  EXPECT_FALSE(host_.find(".btn-warn"));
  EXPECT_EQ(status(), "az login opened — complete the browser flow then click 🔄 Fetch.");
  // The login is awaited through the fake's record of calls. Two are expected because the failed
  // listing was the first.
  ASSERT_TRUE(az_.fakes().wait_for_calls("az", 2, test_env::kPatience));
  // The typed tenant is passed on. The double slash in the scope arises because the resource
  // address itself ends in a slash before "/.default" is added.
  EXPECT_EQ(az_.calls().at(1),
            (Strings{"login", "--tenant", "T", "--scope", "https://management.core.windows.net//.default"}));
}

TEST_F(SettingsEditorAzureTest, UnmountingDuringASlowCallWritesNothing) {
  dir_.write("local.settings.json", R"({"Values": {"serviceBus_connectionString": ""}})");
  // The delays keep both answers outstanding while the panel is unmounted.
  az_.answer(json::array({{{"args", {"account", "show", "**"}}, {"stdout", "tenant-late"}, {"sleep_ms", 300}},
                          {{"args", {"servicebus", "**"}}, {"stdout", "late"}, {"sleep_ms", 300}}}));
  // Fetch needs a namespace; without one it would stop at a status message and never reach az.
  config::update([&](config::AppConfig& cfg) { cfg.workspace_links[folder()].sb_namespace = "bus"; });
  mount();
  button("Detect tenant from active az login").click();
  EXPECT_EQ(button("Detect tenant from active az login").text(), "…");
  host_.find(".settings-row .btn-fetch").click();
  EXPECT_EQ(host_.find(".settings-row .btn-fetch").text(), "…");
  host_.unmount();
  ASSERT_TRUE(az_.fakes().wait_for_calls("az", 2, test_env::kPatience));
  // Keeps the loop running until the late answers have come in. Checking right after the unmount
  // would pass even if they were written later.
  host_.loop().run_until([&] { return host_.loop().blocking_in_flight() == 0; }, std::chrono::seconds(30));
  EXPECT_EQ(host_.loop().blocking_in_flight(), 0u);
  // A result handled after the unmount would have stored "tenant-late" here.
  EXPECT_EQ(stored_link()->tenant_id, std::nullopt);
  EXPECT_TRUE(host_.errors().empty());
}

}  // namespace
}  // namespace components::settings_editor
