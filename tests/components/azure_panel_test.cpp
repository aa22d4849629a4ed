// The Azure Workflows panel against a scripted `az`, on the virtual clock,
// with fixture projects in temporary folders.
#include "components/azure_panel.h"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "components/azure_panel_sync.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/test_host.h"
#include "services/config.h"
#include "tests/services/az_test_support.h"
#include "tests/support/test_env.h"

namespace components {
namespace {

namespace config = services::config;
namespace fs = std::filesystem;
using nlohmann::json;
using services::azure_cli::AzError;
using services::azure_sync::DiffStatus;
using DiffMap = std::map<std::string, DiffStatus>;
using Strings = std::vector<std::string>;

TEST(FmtAzError, WordsSignInAuthorizationAndOtherFailures) {
  // The third case falls back to general words when the message names no client or site. The
  // fourth pins the cutting: the client runs from the first "client '" to the next one, leaving
  // "a' then ", and the site from the first "/sites/" to a quote, giving "one".
  const std::pair<AzError, std::string> cases[] = {
      {AzError::not_logged_in(),
       "Not signed in to Azure — click 🔐 Re-login to authenticate. Local workflows work without Azure login."},
      {AzError::other("(AuthorizationFailed) The client 'app-deployer' with object id 'x' does not have authorization "
                      "over scope '/subscriptions/s/resourceGroups/rg/providers/Microsoft.Web/sites/orders-app' or"),
       "⛔ app-deployer is not authorized to read workflows on orders-app. Activate your PIM role, then click 🔐 "
       "Re-login."},
      {AzError::other("AuthorizationFailed: no details"),
       "⛔ your account is not authorized to read workflows on the Logic App. Activate your PIM role, then click 🔐 "
       "Re-login."},
      {AzError::other("AuthorizationFailed client 'a' then client 'b' with x /sites/one\"x /sites/two"),
       "⛔ a' then  is not authorized to read workflows on one. Activate your PIM role, then click 🔐 Re-login."},
      {AzError::other("boom"), "Error: boom"},
  };
  for (const auto& [error, want] : cases) EXPECT_EQ(fmt_az_error(error), want) << error.text;
}

// The marker becomes the name of the only action. Two files with different markers thus differ in
// one line, which the panel counts as two, one removed and one added.
std::string wf_json(const std::string& marker) {
  return R"({"definition": {"actions": {")" + marker + R"(": {"type": "Compose"}}}, "kind": "Stateful"})";
}
// Wraps the same content as wf_json in the nesting of the service's answer, so deployed("a") is in
// sync with a local wf_json("a").
json deployed(const std::string& marker) {
  return {{"properties",
           {{"files", {{"workflow.json", {{"definition", {{"actions", {{marker, {{"type", "Compose"}}}}}}}, {"kind", "Stateful"}}}}}}}};
}
// The "re:" prefix makes the fake match the argument as a regular expression, which is why the
// rules below escape the question mark. The path holds the ids that link() stores by default.
const std::string kSiteUrl = "re:.*/subscriptions/sub/resourceGroups/rg/providers/Microsoft.Web/sites/site";

// Names are listed with their site in front, "site/alpha", while the panel's rows show only
// "alpha".
json listing_rule(const Strings& names) {
  json value = json::array();
  for (const auto& n : names) value.push_back({{"name", "site/" + n}, {"properties", {{"health", {{"state", "Healthy"}}}}}});
  return {{"args", {"rest", "--method", "GET", "--url", kSiteUrl + "/workflows\\?api-version=.*"}},
          {"stdout", json{{"value", value}}.dump()}};
}
// With a nonzero exit the answer is ignored: the output is empty and the error text is fixed.
json workflow_rule(const std::string& name, const json& answer, int exit = 0) {
  return {{"args", {"rest", "--method", "GET", "--url", kSiteUrl + "/workflows/" + name + "\\?api-version=.*"}},
          {"stdout", exit == 0 ? answer.dump() : ""},
          {"stderr", exit == 0 ? "" : "ERROR: gone"},
          {"exit", exit}};
}
// The body is sent as it stands, so a test can also serve text that is not JSON.
json file_rule(const std::string& file, const std::string& body) {
  return {{"args", {"rest", "--method", "GET", "--url",
                    kSiteUrl + "/hostruntime/admin/vfs/site/wwwroot/" + file + "\\?api-version=.*"}},
          {"stdout", body}};
}

// The usual order is link(), local copies, scripted answers, mount(), then finish(). The panel
// shares `cache_`, `link_` and `open_` with the test, which can both drive it through these
// signals and read the statuses it found. `pulled_` collects the names it reports after a pull.
class AzurePanelTest : public ::testing::Test {
 protected:
  AzurePanelTest() { config::save(config::AppConfig{}); }

  std::string folder() const { return dir_.path().string(); }
  // Links the folder as the main screen holds it: in the file and in the cell.
  void link(std::optional<std::string> site = "site", std::string group = "rg") {
    // The cell is set from what the update returned, so file and cell hold the same link. Fields
    // that a test stored earlier for this folder are kept.
    const auto saved = config::update([&](config::AppConfig& cfg) {
      auto& l = cfg.workspace_links[folder()];
      l.subscription_id = "sub";
      l.resource_group = std::move(group);
      l.logic_app_name = std::move(site);
    });
    link_.set(saved.workspace_links.at(folder()));
  }
  void local(const std::string& name, const std::string& marker) {
    dir_.write("logic_apps/" + name + "/workflow.json", wf_json(marker));
  }
  // Returns once the listing is in. Comparisons that are due later still wait for the virtual
  // clock, which only advance() moves.
  void mount(ui::TestHost& host) {
    open_.set(true);
    AzurePanelProps props{folder(), cache_, link_, open_,
                          ui::Callback<std::string>([this](std::string name) { pulled_.push_back(name); })};
    host.mount(ui::component(AzurePanel, props));
    host.wait_blocking();
  }
  void mount() { mount(host_); }
  // Runs the staggered comparisons to their end.
  void finish() {
    // Twelve steps of 250 ms make 3 s, beyond the 2 s at which the thirteenth workflow of the
    // stagger test starts. Waiting within each step lets the calls just started finish before time
    // moves on.
    for (int i = 0; i < 12; ++i) {
      host_.advance(std::chrono::milliseconds(250));
      host_.wait_blocking();
    }
  }
  size_t calls_to(const std::string& fragment) {
    size_t n = 0;
    for (const auto& argv : az_.calls()) {
      // In these calls the URL follows "rest", "--method", "GET" and "--url", so it is argument 4.
      // The size check skips shorter commands.
      if (argv.size() > 4 && argv[4].find(fragment) != std::string::npos) ++n;
    }
    return n;
  }
  Strings texts(std::string_view selector) {
    Strings out;
    for (auto& n : host_.find_all(selector)) out.push_back(n.text());
    return out;
  }
  // Compares the whole text, so "⟳ Pull" finds the parameters.json button and not a workflow's "⟳
  // Re-pull". Without a match the node is empty and tests as false.
  ui::TestNode button(std::string_view text) {
    for (auto& b : host_.find_all("button")) {
      if (b.text() == text) return b;
    }
    return {};
  }
  // Also returns an empty node for a workflow that the in-sync filter hides, so tests that read
  // such a row switch the filter on first.
  ui::TestNode row(const std::string& name) {
    for (auto& r : host_.find_all(".az-wf-row")) {
      if (r.find(".az-wf-name").text() == name) return r;
    }
    return {};
  }

  test_env::TempDir dir_;
  az_test::FakeAz az_;
  ui::TestHost host_;
  // Kept outside the panel, so the statuses outlive closing it. Workflows and the two
  // configuration files share the map, keyed by name.
  ui::Signal<DiffMap> cache_{DiffMap()};
  ui::Signal<bool> open_{false};
  ui::Signal<std::optional<config::WorkspaceLink>> link_{std::optional<config::WorkspaceLink>()};
  Strings pulled_;
};

TEST_F(AzurePanelTest, WithoutALinkNothingLoads) {
  mount();
  EXPECT_EQ(host_.find("h3").text(), "☁  Azure Workflows");
  EXPECT_FALSE(host_.find(".settings-link-badge"));
  EXPECT_FALSE(host_.find(".az-panel-status"));
  EXPECT_EQ(host_.find(".az-panel-body").text(), "");
  // Refreshing must also stay quiet without a link, since there is no site to ask.
  button("⟳ Refresh").click();
  host_.wait_blocking();
  EXPECT_TRUE(az_.calls().empty());
  button("×").click();
  EXPECT_FALSE(open_.peek());
}

TEST_F(AzurePanelTest, ReLoginWithoutATerminalSaysWhichCommandToRun) {
  az_test::ScopedSettings restore;
  auto settings = services::azure_cli::settings();
  // Both ways to a terminal are closed: no configured command, and a search path holding only the
  // fake programs.
  settings.terminal_argv.clear();
  services::azure_cli::set_settings(settings);
  az_test::ScopedPath path(az_.fakes().bin_dir().string());  // no terminal program on it
  mount();
  button("🔐 Re-login").click();
  EXPECT_EQ(host_.find(".az-panel-status").text(),
            "⚠ No terminal program was found to sign in from — run `az login` in a terminal yourself, then try "
            "again.");
  const auto saved = config::update(
      [&](config::AppConfig& cfg) { cfg.workspace_links[folder()].tenant_id = "contoso.onmicrosoft.com"; });
  // The tenant is known only through the link, so the same button now has to name it in the
  // suggested command.
  link_.set(saved.workspace_links.at(folder()));
  host_.settle();
  button("🔐 Re-login").click();
  EXPECT_NE(host_.find(".az-panel-status").text().find("run `az login --tenant contoso.onmicrosoft.com`"),
            std::string::npos);
}

TEST_F(AzurePanelTest, ALinkMadeWhileOpenLoadsAndALinkToAnotherSiteStartsAfresh) {
  local("alpha", "a");
  // Only the old site's listing has a workflow. The last rule answers the other site with an empty
  // list, so an "alpha" seen after the switch could only be left over.
  az_.answer(json::array({
      listing_rule({"alpha"}), workflow_rule("alpha", deployed("changed")), file_rule("parameters.json", "{}"),
      file_rule("connections.json", "{}"),
      {{"args", {"rest", "--method", "GET", "--url", "re:.*/sites/other/workflows\\?api-version=.*"}},
       {"stdout", R"({"value": []})"}},
  }));
  mount();
  EXPECT_TRUE(az_.calls().empty());
  link();
  host_.wait_blocking();
  finish();
  EXPECT_EQ(host_.find(".settings-link-badge").text(), "🔗 site");
  // "a" became "changed", which is one line removed and one added.
  EXPECT_EQ(row("alpha").find(".az-wf-sync").text(), "≠ 2 lines");
  EXPECT_FALSE(cache_.peek().empty());

  // Another field of the link loads nothing again.
  const size_t before = az_.calls().size();
  // Changes a copy of the current link in one field that does not choose the site, so the call
  // count has to stay the same.
  auto with_bus = link_.peek();
  with_bus->sb_namespace = "orders-bus";
  link_.set(with_bus);
  host_.wait_blocking();
  EXPECT_EQ(az_.calls().size(), before);

  link("other");
  host_.wait_blocking();
  finish();
  EXPECT_EQ(host_.find(".settings-link-badge").text(), "🔗 other");
  EXPECT_EQ(host_.find(".az-panel-body").text(), "No workflows found.");
  EXPECT_FALSE(row("alpha"));
  EXPECT_FALSE(cache_.peek().contains("alpha")) << "statuses of the old site are not the new site's";
}

TEST_F(AzurePanelTest, AFailedListingShowsItsStatusOverNoWorkflows) {
  link();
  // The sign-in text belongs to the listing: it says "to load workflows" where fmt_az_error says
  // "to authenticate". Other failures go through the general wording, which puts "Error: " before
  // the command's own "ERROR:".
  const std::pair<json, std::string> cases[] = {
      {json::array({{{"stderr", "ERROR: Please run 'az login' to setup account."}, {"exit", 1}}}),
       "Not signed in to Azure — click 🔐 Re-login to load workflows. Local workflows work without Azure login."},
      {json::array({{{"stderr", "ERROR: boom"}, {"exit", 1}}}), "Error: ERROR: boom"},
  };
  for (const auto& [rules, status] : cases) {
    az_.answer(rules);
    // Each case gets its own panel on the shared loop, so no status from the case before can show.
    ui::TestHost host(host_.loop());
    mount(host);
    EXPECT_EQ(host.find(".az-panel-status").text(), status);
    EXPECT_EQ(host.find(".az-panel-body").text(), "No workflows found.");
    EXPECT_EQ(host.find(".settings-link-badge").text(), "🔗 site");
  }
}

TEST_F(AzurePanelTest, InSyncWorkflowsAndFilesAreCountedAndFiltered) {
  link();
  local("alpha", "a");
  local("beta", "b");
  local("gamma", "c");
  dir_.write("logic_apps/parameters.json", R"({"p": {"value": 1}})");
  az_.answer(json::array({listing_rule({"alpha", "beta", "gamma"}), workflow_rule("alpha", deployed("a")),
                          workflow_rule("beta", deployed("b")), workflow_rule("gamma", deployed("c")),
                          file_rule("parameters.json", R"({"p": {"value": 1}})"),
                          file_rule("connections.json", "{}")}));
  mount();
  // Five comparisons are due, three workflows and two files. The clock has not moved yet and two
  // of them still wait for it, so Refresh stays disabled.
  EXPECT_EQ(host_.find(".az-panel-computing").text(), "⟳ Computing diffs… (2 remaining)");
  EXPECT_TRUE(button("⟳ Refresh").disabled());
  finish();
  // The four in sync are the three workflows and parameters.json; the total counts workflows only,
  // so the numbers do not add up to it.
  EXPECT_EQ(texts(".az-stat"), (Strings{"✅ 4 in sync", "⚠ 1 error", "· 3 total"}))
      << "connections.json has no local copy";
  // connections.json has a note where the other row has its button: it is compared but cannot be
  // pulled.
  EXPECT_EQ(texts(".az-config-row"), (Strings{"parameters.json≡ in sync⟳ Pull", "connections.json⚠ errorauth excluded"}));
  EXPECT_EQ(host_.find(".az-config-note").attr("title"),
            "Auth method differs locally (connectionString vs MSI) — only connection names are compared");
  EXPECT_EQ(host_.find(".az-filter-label").text(), " Show synchronized (4)");
  // Rows in sync are hidden by default. With none left, a message replaces the table, and ticking
  // the box brings the rows back.
  EXPECT_FALSE(host_.find(".az-wf-table"));
  EXPECT_EQ(host_.find(".az-panel-body .az-panel-loading").text(), "✅ All 3 workflows are in sync.");
  host_.find(".az-filter-label input").set_checked(true);
  EXPECT_EQ(texts(".az-wf-sync"), (Strings{"≡ in sync", "≡ in sync", "≡ in sync"}));
  EXPECT_EQ(texts(".az-wf-health"), (Strings{"✅", "✅", "✅"}));
  // Three workflows and two files, the failed one included: an error is stored as a status too.
  EXPECT_EQ(cache_.peek().size(), 5u);
  EXPECT_FALSE(button("⟳ Refresh").disabled());
}

TEST_F(AzurePanelTest, ComparisonsAreStaggeredCachedAndRefreshed) {
  link();
  Strings listed;
  // The zero padding makes alphabetical order equal to numeric order, so wf12 is the thirteenth in
  // either.
  for (int i = 0; i < 13; ++i) listed.push_back("wf" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  // Only the first and the last workflow get a local copy, because one without a copy is not
  // compared and makes no call to time.
  local("wf00", "x");
  local("wf12", "y");
  json rules = json::array({listing_rule(listed), workflow_rule("wf00", deployed("x")),
                            workflow_rule("wf12", deployed("other")), file_rule("parameters.json", "{}"),
                            file_rule("connections.json", "{}")});
  az_.answer(rules);
  mount();
  host_.wait_blocking();
  EXPECT_EQ(calls_to("/workflows/wf00"), 1u);
  EXPECT_EQ(calls_to("/workflows/wf12"), 0u);
  // Together with the 1 ms step below this pins wf12's start at exactly 2000 ms: not one call
  // before, one call after.
  host_.advance(std::chrono::milliseconds(1999));
  host_.wait_blocking();
  EXPECT_EQ(calls_to("/workflows/wf12"), 0u);
  host_.advance(std::chrono::milliseconds(1));
  host_.wait_blocking();
  EXPECT_EQ(calls_to("/workflows/wf12"), 1u);
  finish();
  EXPECT_EQ(row("wf12").find(".az-wf-sync").text(), "≠ 2 lines");
  // No local copy means there is no status to show, and the button offers a first pull instead of
  // a repeated one.
  EXPECT_EQ(row("wf01").find(".az-wf-sync").text(), "—");
  EXPECT_EQ(row("wf01").find(".az-pull-btn").text(), "⬇ Pull");

  // Reopening lists again and compares nothing.
  const size_t before = az_.calls().size();
  open_.set(false);
  open_.set(true);
  host_.wait_blocking();
  finish();
  // The one extra call is the listing. The statuses come from `cache_`, which closing the panel
  // leaves alone.
  EXPECT_EQ(az_.calls().size(), before + 1);
  EXPECT_EQ(row("wf12").find(".az-wf-sync").text(), "≠ 2 lines");

  // A refresh compares everything again; a failing comparison is an error
  // and the counters still reach 0.
  rules[2] = workflow_rule("wf12", json(), 1);
  az_.answer(rules);
  button("⟳ Refresh").click();
  host_.wait_blocking();
  finish();
  // One comparison from the first load and one from the refresh; reopening added none.
  EXPECT_EQ(calls_to("/workflows/wf00"), 2u);
  EXPECT_EQ(calls_to("/workflows/wf12"), 2u);
  EXPECT_EQ(row("wf12").find(".az-wf-sync").text(), "⚠ error");
  EXPECT_FALSE(host_.find(".az-panel-computing"));
  // wf00 alone still matches.
  EXPECT_EQ(texts(".az-stat").front(), "✅ 1 in sync");
}

TEST_F(AzurePanelTest, ALinkWithoutASiteNameShowsTheFirstSiteOfItsGroup) {
  link(std::nullopt);
  // Taken before mounting, to show at the end that the site found for display is not written into
  // the stored link.
  const std::string saved = test_env::read_file(config::config_path());
  // The group listing is matched first; the rule without "args" then answers the remaining calls
  // with an empty list. Alpha is listed second, so showing it proves that "first" means first by
  // name.
  az_.answer(json::array({
      {{"args", {"resource", "list", "--subscription", "sub", "--resource-group", "rg", "**"}},
       {"stdout", R"([{"name": "zeta", "rg": "rg", "id": "/subscriptions/sub/x"},
                      {"name": "Alpha", "rg": "rg", "id": "/subscriptions/sub/y"}])"}},
      {{"stdout", R"({"value": []})"}},
  }));
  mount();
  EXPECT_EQ(host_.find(".settings-link-badge").text(), "🔗 Alpha");
  EXPECT_EQ(host_.find(".az-panel-body").text(), "No workflows found.");
  EXPECT_EQ(test_env::read_file(config::config_path()), saved);
}

// The overwrite question answers the keys of any dialog: Escape is Cancel,
// Ctrl+Enter the pull.
TEST_F(AzurePanelTest, TheOverwriteQuestionAnswersEscapeAndCtrlEnter) {
  link();
  // The local copy differs from the deployed one, which is what makes the pull ask at all.
  local("mine", "local-edit");
  az_.answer(json::array({listing_rule({"mine"}), workflow_rule("mine", deployed("remote")),
                          file_rule("connections.json", "{}")}));
  mount();
  finish();
  row("mine").find(".az-pull-btn").click();
  ASSERT_TRUE(host_.find(".az-confirm-modal"));
  EXPECT_NE(host_.scripts().back().source.find("data-modal"), std::string::npos) << "the question takes the focus";
  host_.find(".az-confirm-modal").keydown("Escape");
  EXPECT_FALSE(host_.find(".az-confirm-modal"));
  host_.wait_blocking();
  // Read after waiting, so a pull wrongly started by Escape would have had time to write.
  EXPECT_EQ(test_env::read_file(dir_.path() / "logic_apps/mine/workflow.json"), wf_json("local-edit"));
  row("mine").find(".az-pull-btn").click();
  host_.find(".az-confirm-modal").keydown("Enter", {.ctrl = true});
  EXPECT_FALSE(host_.find(".az-confirm-modal"));
  host_.wait_blocking();
  // A pulled workflow is written in the layout of jsonio::pretty, not as the bytes received.
  EXPECT_EQ(test_env::read_file(dir_.path() / "logic_apps/mine/workflow.json"),
            jsonio::pretty(Json::parse(wf_json("remote"))));
}

TEST_F(AzurePanelTest, PullsWriteSafeFoldersOnlyAndAskBeforeOverwriting) {
  link();
  local("mine", "local-edit");
  local("pending", "p");
  dir_.write("logic_apps/parameters.json", R"({"keep": {"value": 1}})");
  // Each name plays a part: "mine" differs, "new-flow" has no local copy, "pending" has a copy but
  // no answer, so its comparison fails, and "../x" would leave the workflow folder.
  json rules = json::array({listing_rule({"mine", "new-flow", "pending", "../x"}),
                            workflow_rule("mine", deployed("remote")), workflow_rule("new-flow", deployed("n")),
                            file_rule("parameters.json", "<html>not json</html>"), file_rule("connections.json", "{}")});
  az_.answer(rules);
  mount();
  finish();
  // Rows in sync stay shown, so a pulled row can be read.
  host_.find(".az-filter-label input").set_checked(true);
  ASSERT_TRUE(row("new-flow"));
  row("new-flow").find(".az-pull-btn").click();
  // The click only starts the download, so the row shows its progress until the wait below.
  EXPECT_EQ(row("new-flow").find(".az-wf-action").text(), "pulling…");
  host_.wait_blocking();
  EXPECT_EQ(test_env::read_file(dir_.path() / "logic_apps/new-flow/workflow.json"),
            jsonio::pretty(Json::parse(wf_json("n"))));
  // A pull updates the row and the cached status itself; no refresh is needed to see the result.
  EXPECT_EQ(row("new-flow").find(".az-wf-sync").text(), "≡ in sync");
  EXPECT_EQ(row("new-flow").find(".az-pull-btn").text(), "⟳ Re-pull");
  EXPECT_EQ(cache_.peek().at("new-flow").kind, services::azure_sync::DiffStatusKind::InSync);
  EXPECT_EQ(host_.find(".az-panel-status").text(), "✅ new-flow pulled");
  EXPECT_EQ(pulled_, (Strings{"new-flow"}));

  // A listed name that is not one folder writes nothing.
  row("../x").find(".az-pull-btn").click();
  host_.wait_blocking();
  EXPECT_EQ(host_.find(".az-panel-status").text(), "❌ ../x: not a safe folder name — nothing written");
  EXPECT_FALSE(fs::exists(dir_.path() / "x"));
  EXPECT_FALSE(fs::exists(dir_.path() / "logic_apps/x"));
  // The escaped name would appear in the URL of a download, so zero calls show that the name is
  // refused before anything is fetched.
  EXPECT_EQ(calls_to("/workflows/..%2Fx"), 0u);

  // A deployed parameters.json that is not JSON leaves the local one.
  button("⟳ Pull").click();
  host_.wait_blocking();
  // The local file is not known to match, so the question comes first. The unusable download is
  // reported only after the overwrite is confirmed.
  button("⬇ Overwrite & Pull").click();
  host_.wait_blocking();
  EXPECT_EQ(host_.find(".az-panel-status").text(),
            "❌ parameters.json: the deployed file is not valid JSON — local copy kept");
  EXPECT_EQ(test_env::read_file(dir_.path() / "logic_apps/parameters.json"), R"({"keep": {"value": 1}})");

  // A differing local copy and one whose comparison failed ask first.
  EXPECT_EQ(row("mine").find(".az-wf-sync").text(), "≠ 2 lines");
  // Dismisses each question twice, once by the button and once by clicking the backdrop; neither
  // may write.
  for (const char* name : {"mine", "pending"}) {
    row(name).find(".az-pull-btn").click();
    ASSERT_TRUE(host_.find(".az-confirm-modal")) << name;
    EXPECT_EQ(host_.find(".az-confirm-body strong").text(), name);
    button("Cancel").click();
    EXPECT_FALSE(host_.find(".az-confirm-modal"));
    row(name).find(".az-pull-btn").click();
    host_.find(".az-confirm-backdrop").click();
    EXPECT_FALSE(host_.find(".az-confirm-modal"));
  }
  host_.wait_blocking();
  EXPECT_EQ(test_env::read_file(dir_.path() / "logic_apps/mine/workflow.json"), wf_json("local-edit"));
  row("mine").find(".az-pull-btn").click();
  EXPECT_EQ(host_.find(".az-confirm-title").text(), "⚠ Overwrite local changes?");
  button("⬇ Overwrite & Pull").click();
  host_.wait_blocking();
  EXPECT_EQ(test_env::read_file(dir_.path() / "logic_apps/mine/workflow.json"),
            jsonio::pretty(Json::parse(wf_json("remote"))));
  EXPECT_EQ(row("mine").find(".az-wf-sync").text(), "≡ in sync");
  // new-flow and mine. The refused name and the failed parameters.json are not reported.
  EXPECT_EQ(pulled_.size(), 2u);
}

// parameters.json asks as workflow rows do: a local copy not known to match
// the deployed one may hold the developer's edits.
TEST_F(AzurePanelTest, ParametersPullAsksBeforeReplacingALocalCopy) {
  link();
  // Differs from the deployed file in value as well as in layout, so both an overwrite and an
  // unwanted reformatting would show when the bytes are compared.
  const std::string edited = "{\n    \"p\": {\"value\": 2}\n}\n";
  const std::string remote = R"({"p": {"value": 1}})";
  dir_.write("logic_apps/parameters.json", edited);
  // The config rows show beside a listing; this workflow has no local copy.
  az_.answer(json::array({listing_rule({"alpha"}), workflow_rule("alpha", deployed("a")),
                          file_rule("parameters.json", remote), file_rule("connections.json", "{}")}));
  mount();
  finish();
  // Looks the button up at each click, since the row may have been rendered again. It is the first
  // configuration row's, as connections.json has none.
  const auto pull = [&] { return host_.find(".az-config-row .az-pull-btn"); };
  ASSERT_EQ(texts(".az-config-row").at(0), "parameters.json≠ 1 missing⟳ Pull");
  // Counts the comparison's own download, so the check after Cancel measures only what the click
  // added.
  const size_t compared = calls_to("parameters.json");

  pull().click();
  host_.wait_blocking();
  ASSERT_TRUE(host_.find(".az-confirm-modal"));
  EXPECT_EQ(host_.find(".az-confirm-body").text(),
            "The file parameters.json has local changes. Pulling will overwrite your local copy.");
  button("Cancel").click();
  host_.wait_blocking();
  EXPECT_FALSE(host_.find(".az-confirm-modal"));
  EXPECT_EQ(test_env::read_file(dir_.path() / "logic_apps/parameters.json"), edited);
  EXPECT_EQ(calls_to("parameters.json"), compared) << "Cancel downloads nothing";

  pull().click();
  host_.wait_blocking();
  button("⬇ Overwrite & Pull").click();
  host_.wait_blocking();
  // Unlike a workflow, this file is written exactly as downloaded, without a new layout.
  EXPECT_EQ(test_env::read_file(dir_.path() / "logic_apps/parameters.json"), remote);
  EXPECT_EQ(host_.find(".az-panel-status").text(), "✅ parameters.json pulled");
  EXPECT_EQ(texts(".az-config-row").at(0), "parameters.json≡ in sync⟳ Pull");

  // In sync, or with no local copy, the pull writes at once.
  for (const bool present : {true, false}) {
    if (!present) {
      fs::remove(dir_.path() / "logic_apps/parameters.json");
      button("⟳ Refresh").click();
      host_.wait_blocking();
      finish();
      // Makes sure that the deletion was noticed; otherwise the second round would only repeat the
      // first.
      ASSERT_NE(texts(".az-config-row").at(0), "parameters.json≡ in sync⟳ Pull");
    }
    pull().click();
    host_.wait_blocking();
    EXPECT_FALSE(host_.find(".az-confirm-modal")) << present;
    EXPECT_EQ(test_env::read_file(dir_.path() / "logic_apps/parameters.json"), remote) << present;
  }
}

// "In sync" is what a comparison found in bytes read earlier: a pull asks
// unless the file holds what it would write, whatever the shown status.
TEST_F(AzurePanelTest, APullOverACopyEditedSinceItWasFoundInSyncAsksFirst) {
  link();
  // Stored in the very layout a pull writes. The compact text of wf_json would count as in sync
  // too, but its bytes would differ from what the pull writes.
  const std::string workflow = jsonio::pretty(Json::parse(wf_json("a")));
  const std::string parameters = R"({"p": {"value": 1}})";
  dir_.write("logic_apps/alpha/workflow.json", workflow);
  dir_.write("logic_apps/parameters.json", parameters);
  az_.answer(json::array({listing_rule({"alpha"}), workflow_rule("alpha", deployed("a")),
                          file_rule("parameters.json", parameters), file_rule("connections.json", "{}")}));
  mount();
  finish();
  host_.find(".az-filter-label input").set_checked(true);
  ASSERT_EQ(row("alpha").find(".az-wf-sync").text(), "≡ in sync");
  ASSERT_EQ(texts(".az-config-row").at(0), "parameters.json≡ in sync⟳ Pull");

  // Unedited, the copy holds what the pull writes: nothing to ask.
  row("alpha").find(".az-pull-btn").click();
  host_.wait_blocking();
  EXPECT_FALSE(host_.find(".az-confirm-modal"));
  // A pull that leaves the same bytes is still carried out and reported.
  EXPECT_EQ(pulled_, (Strings{"alpha"}));

  // Runs one sequence for both kinds of file. `pull` is a function so that the button is found at
  // each click and not once for the whole case.
  const struct {
    std::string file;
    std::string edited;
    std::string deployed;
    std::function<ui::TestNode()> pull;
    std::string question;
  } cases[] = {
      {"logic_apps/alpha/workflow.json", wf_json("mine"), workflow, [&] { return row("alpha").find(".az-pull-btn"); },
       "The workflow alpha has local changes. Pulling will overwrite your local copy."},
      {"logic_apps/parameters.json", R"({"p": {"value": 2}})", parameters,
       [&] { return host_.find(".az-config-row .az-pull-btn"); },
       "The file parameters.json has local changes. Pulling will overwrite your local copy."},
  };
  for (const auto& k : cases) {
    const fs::path path = dir_.path() / k.file;
    // Written behind the panel's back and without a refresh, so its last comparison still says in
    // sync when the pull starts.
    dir_.write(k.file, k.edited);
    k.pull().click();
    host_.wait_blocking();
    ASSERT_TRUE(host_.find(".az-confirm-modal")) << k.file;
    EXPECT_EQ(host_.find(".az-confirm-body").text(), k.question);
    // While the question is open the edited copy has to be untouched, even though the deployed
    // text may already be downloaded.
    EXPECT_EQ(test_env::read_file(path), k.edited);
    button("Cancel").click();
    host_.wait_blocking();
    EXPECT_EQ(test_env::read_file(path), k.edited) << k.file;

    k.pull().click();
    host_.wait_blocking();
    button("⬇ Overwrite & Pull").click();
    host_.wait_blocking();
    EXPECT_FALSE(host_.find(".az-confirm-modal"));
    EXPECT_EQ(test_env::read_file(path), k.deployed) << k.file;
  }
  // One from the unedited pull and one from the confirmed overwrite. Pulling parameters.json adds
  // no name.
  EXPECT_EQ(pulled_, (Strings{"alpha", "alpha"}));
}

// Whether a workflow has a local copy is read from the disk, so a stopped
// Functions host (which lists no workflows) or a definition it refused to
// register never lets a pull replace the developer's file unasked.
TEST_F(AzurePanelTest, LocalCopiesOnDiskAreComparedAndNeverReplacedUnasked) {
  link();
  const std::string edited = "{\n    \"definition\": {\"actions\": {\"mine\": {}}},\n    \"kind\": \"Stateful\"\n}\n";
  // Three kinds of local state: a readable edit, a file cut off in the middle of its JSON, and a
  // folder that merely bears the file's name.
  dir_.write("logic_apps/edited/workflow.json", edited);
  dir_.write("logic_apps/broken/workflow.json", "{\"definition\": ");
  dir_.write("logic_apps/folder-only/workflow.json/keep", "x");
  az_.answer(json::array({listing_rule({"broken", "edited", "folder-only", "late"}),
                          workflow_rule("edited", deployed("remote")), workflow_rule("broken", deployed("b")),
                          workflow_rule("folder-only", deployed("f")), workflow_rule("late", deployed("l")),
                          file_rule("parameters.json", "{}"), file_rule("connections.json", "{}")}));
  mount();
  finish();
  // The empty "mine" action takes one line, while "remote" with its type takes three: one removed
  // and three added make 4.
  EXPECT_EQ(row("edited").find(".az-wf-sync").text(), "≠ 4 lines");
  // The broken file cannot be compared, but it exists, so it must be protected like any other
  // copy.
  EXPECT_EQ(row("broken").find(".az-wf-sync").text(), "⚠ error");
  EXPECT_EQ(row("folder-only").find(".az-wf-sync").text(), "—") << "workflow.json is not a file";
  // The one call is the comparison's; the count serves below to show that a cancelled pull fetches
  // nothing.
  EXPECT_EQ(calls_to("/workflows/edited"), 1u);

  for (const char* name : {"edited", "broken"}) {
    EXPECT_EQ(row(name).find(".az-pull-btn").text(), "⟳ Re-pull") << name;
    row(name).find(".az-pull-btn").click();
    ASSERT_TRUE(host_.find(".az-confirm-modal")) << name;
    button("Cancel").click();
  }
  host_.wait_blocking();
  EXPECT_EQ(test_env::read_file(dir_.path() / "logic_apps/edited/workflow.json"), edited);
  EXPECT_EQ(test_env::read_file(dir_.path() / "logic_apps/broken/workflow.json"), "{\"definition\": ");
  EXPECT_EQ(calls_to("/workflows/edited"), 1u) << "Cancel downloads nothing";

  // A copy written after the listing is found when the download is in: the
  // pull asks instead of writing.
  dir_.write("logic_apps/late/workflow.json", "{}");
  // The row still counts as having no copy, so the pull goes ahead without asking and meets the
  // new file only when it is about to write.
  row("late").find(".az-pull-btn").click();
  host_.wait_blocking();
  ASSERT_TRUE(host_.find(".az-confirm-modal"));
  EXPECT_EQ(host_.find(".az-confirm-body strong").text(), "late");
  EXPECT_EQ(test_env::read_file(dir_.path() / "logic_apps/late/workflow.json"), "{}");
  // Nothing is reported while the question is open; the name follows only after the confirmed
  // write.
  EXPECT_TRUE(pulled_.empty());
  button("⬇ Overwrite & Pull").click();
  host_.wait_blocking();
  EXPECT_EQ(test_env::read_file(dir_.path() / "logic_apps/late/workflow.json"),
            jsonio::pretty(Json::parse(wf_json("l"))));
  // The pulled row is now in sync and would be hidden, so the filter has to be opened before
  // reading it.
  host_.find(".az-filter-label input").set_checked(true);
  EXPECT_EQ(row("late").find(".az-wf-sync").text(), "≡ in sync");
  EXPECT_EQ(pulled_, (Strings{"late"}));
}

}  // namespace
}  // namespace components
