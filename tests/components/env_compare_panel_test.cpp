// The environment compare panel against a scripted `az` (and `git` where the
// detection must be held), with links in the isolated user configuration.
#include "components/env_compare_panel.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "platform/web/clipboard.h"
#include "services/config.h"
#include "tests/services/az_test_support.h"
#include "tests/support/test_env.h"

namespace components {
namespace {

namespace config = services::config;
using namespace env_compare_panel;
using J = nlohmann::json;
using Strings = std::vector<std::string>;
using Vars = std::map<std::string, std::string>;

// Names both an organization and a project, the form a listing needs. The tests derive a second
// URL from it by appending "2".
const std::string kUrl = "https://dev.azure.com/contoso/shop";

// ---- the table's rules ----

TEST(EnvCompareTable, TruncCountsCharacters) {
  const std::string a38(38, 'a');
  // "é" takes two bytes in UTF-8, so this string holds 38 characters in 76 bytes. A trunc that
  // counted bytes would cut it in half, or even inside a character, and the checks below would
  // fail.
  const std::string e38 = [] {
    std::string s;
    for (int i = 0; i < 38; ++i) s += "é";
    return s;
  }();
  EXPECT_EQ(trunc(a38, 38), a38);
  // The limit covers the kept characters only: 39 characters with a limit of 38 give 38 plus the
  // "…", so a cut result is one character longer than the limit.
  EXPECT_EQ(trunc(a38 + "b", 38), a38 + "…");
  EXPECT_EQ(trunc(e38, 38), e38);
  EXPECT_EQ(trunc(e38 + "é", 38), e38 + "…");
  EXPECT_EQ(trunc(std::string(46, 'x'), 45), std::string(45, 'x') + "…");
  EXPECT_EQ(trunc("", 45), "");
}

// One table row state for the key "K" and its two expected verdicts. An empty app means the
// settings were fetched and lack the key, while nullopt means they were not fetched; the same
// holds for a column's variables. The set shown names the ticked columns, with "local" and "azure"
// as the fixed names.
struct DiffCase {
  const char* what;
  SettingsValues local;
  std::optional<AppSettings> app;
  std::vector<std::pair<std::string, std::optional<Vars>>> columns;
  std::set<std::string> shown;
  // The expected result of passes_diff_filter, which looks at the ticked columns.
  bool passes;
  // The expected result of row_has_diff, which is not given the ticked columns. It can therefore
  // be true while the filter hides the row, as in the case where Azure is not ticked.
  bool marked;
};

// With "local" ticked, the other ticked sources are compared with the local value, and those
// without data are skipped. Without it, the ticked sources are compared with one another, and at
// least two are needed. For example, local "a", app "b" and dev "b" with only azure and dev ticked
// do not pass, yet the row is still marked because both differ from local.
TEST(EnvCompareTable, DifferenceFiltersWithAndWithoutLocal) {
  const DiffCase cases[] = {
      {"local abc, app lacks it", {{"K", "abc"}}, AppSettings{}, {}, {"local", "azure"}, true, true},
      {"local empty, app lacks it", {{"K", ""}}, AppSettings{}, {}, {"local", "azure"}, false, false},
      {"azure not ticked", {{"K", "a"}}, AppSettings{{"K", "b"}}, {}, {"local"}, false, true},
      {"app not fetched takes no part", {{"K", "a"}}, std::nullopt, {{"dev", Vars{{"K", "a"}}}}, {"local", "azure", "dev"}, false, false},
      {"a ticked group differs", {{"K", "a"}}, std::nullopt, {{"dev", Vars{{"K", "b"}}}}, {"local", "dev"}, true, true},
      {"an unticked group differs", {{"K", "a"}}, std::nullopt, {{"dev", Vars{{"K", "b"}}}}, {"local"}, false, true},
      {"a group without variables", {{"K", "a"}}, std::nullopt, {{"gone", std::nullopt}}, {"local", "gone"}, false, false},
      {"without local: one source", {{"K", "a"}}, AppSettings{{"K", "b"}}, {}, {"azure"}, false, true},
      {"without local: two equal", {{"K", "a"}}, AppSettings{{"K", "b"}}, {{"dev", Vars{{"K", "b"}}}}, {"azure", "dev"}, false, true},
      {"without local: two differ", {{"K", "a"}}, AppSettings{{"K", "a"}}, {{"dev", Vars{{"K", "b"}}}}, {"azure", "dev"}, true, true},
      // Unfetched app and unloaded groups count as "" without local.
      {"without local: unfetched app", {{"K", "a"}}, std::nullopt, {{"dev", Vars{{"K", "b"}}}}, {"azure", "dev"}, true, true},
      {"without local: missing counts as empty", {}, std::nullopt, {{"dev", Vars{{"K", ""}}}, {"gone", std::nullopt}}, {"dev", "gone"}, false, false},
      {"empty set hides everything", {{"K", "a"}}, AppSettings{{"K", "b"}}, {}, {}, false, true},
  };
  for (const auto& c : cases) {
    // Sources holds plain pointers into the case, with nullptr for data that is not there. The
    // case must outlive it, so the loops bind by reference; a copy made per iteration of the inner
    // loop would leave dangling pointers.
    Sources sources{&c.local, c.app ? &*c.app : nullptr, {}};
    for (const auto& [name, vars] : c.columns) sources.columns.push_back(Column{name, vars ? &*vars : nullptr});
    EXPECT_EQ(passes_diff_filter(sources, "K", c.shown), c.passes) << c.what;
    EXPECT_EQ(row_has_diff(sources, "K"), c.marked) << c.what;
  }
}

// Upper case sorts before lower case by bytes, so "Zeta" comes before "alpha". A key found in
// several sources is listed once, and a column with a null pointer adds no keys.
TEST(EnvCompareTable, KeysAreSortedByBytesAndFilteredByLowerCase) {
  const SettingsValues local = {{"Zeta", "1"}, {"alpha", "2"}};
  const AppSettings app = {{"Beta", "3"}, {"AzureWebJobsStorageConnection", "x"}};
  const Vars dev = {{"alpha", "2"}, {"Zeta", "1"}, {"only-dev", "d"}};
  Sources sources{&local, &app, {Column{"dev", &dev}, Column{"gone", nullptr}}};
  EXPECT_EQ(key_list(sources, "", false, {}), (Strings{"AzureWebJobsStorageConnection", "Beta", "Zeta", "alpha", "only-dev"}));
  // The filter matches inside a key whatever the case of either: "CONN" finds
  // "…StorageConnection".
  EXPECT_EQ(key_list(sources, "CONN", false, {}), (Strings{"AzureWebJobsStorageConnection"}));
  // The filter text is not trimmed, so the leading space makes it match nothing.
  EXPECT_EQ(key_list(sources, " alpha", false, {}), Strings{});
  // "alpha" and "Zeta" agree between local and dev, but the fetched app lacks them, which counts
  // as a difference, so all five keys stay.
  EXPECT_EQ(key_list(sources, "", true, {"local", "azure", "dev"}),
            (Strings{"AzureWebJobsStorageConnection", "Beta", "Zeta", "alpha", "only-dev"}));
  // Without azure those two keys are equal. The two keys only the app has are absent from both
  // ticked sources, so they count as equal too, and just "only-dev" is left.
  EXPECT_EQ(key_list(sources, "", true, {"local", "dev"}), (Strings{"only-dev"}));
}

// ---- the panel ----

J rest_rule(const std::string& groups_json, const std::string& wait_file = "") {
  // The trailing "**" stands for the remaining arguments, so the rule answers a listing whatever
  // its URL is.
  J rule = {{"args", {"rest", "--method", "GET", "--url", "**"}}};
  if (wait_file.empty()) {
    rule["stdout"] = groups_json;
  } else {
    // The steps run in order: the fake command prints nothing until the file exists. This keeps a
    // request in flight while a test acts on the panel; release() creates the file.
    rule["script"] = J::array({{{"wait_file", wait_file}}, {{"stdout", groups_json}}});
  }
  return rule;
}

// Builds the listing reply in the shape the panel reads. A group "dev" with A=1 becomes {"value":
// [{"name": "dev", "variables": {"A": {"value": "1"}}}]}. The order of the groups is kept, so a
// test can pass them unsorted.
std::string groups_json(const std::vector<std::pair<std::string, Vars>>& groups) {
  J value = J::array();
  for (const auto& [name, vars] : groups) {
    // Starts as an object so that a group without variables gives {} and not null.
    J variables = J::object();
    for (const auto& [k, v] : vars) variables[k] = {{"value", v}};
    value.push_back({{"name", name}, {"variables", variables}});
  }
  return J{{"value", value}}.dump();
}

// Holds the fakes, the local values and the host for one panel. A test scripts az and sets the
// link first, then mounts, types the URL and adds groups, since add_group needs a URL before its
// button can be clicked.
class EnvComparePanelTest : public ::testing::Test {
 protected:
  // Starts each test from a configuration without links, so that only a test that calls link()
  // gets the Azure chip.
  EnvComparePanelTest() { config::save(config::AppConfig{}); }

  std::string folder() const { return dir_.path().string(); }
  void link(const std::string& app) {
    config::update([&](config::AppConfig& cfg) {
      // The key must be the same folder string that the panel gets as its property, or the link
      // would not be found.
      auto& l = cfg.workspace_links[folder()];
      l.subscription_id = "sub-1";
      l.resource_group = "rg-1";
      l.logic_app_name = app;
    });
  }
  // Sets the values before mounting so that the first render has them, then waits for the work the
  // panel starts on mounting. A test that holds this work back must mount by itself, as the
  // detection test does.
  void mount(SettingsValues values) {
    values_.set(std::move(values));
    host_.mount(ui::component(EnvComparePanel, EnvComparePanelProps{folder(), values_}));
    host_.wait_blocking();
  }
  void type_url(const std::string& url) { host_.find(".env-ado-input").input(url); }
  ui::TestNode browse() { return host_.find(".env-ado-row button"); }
  // The options exist only after the listing has arrived, hence the wait between the two clicks.
  void add_group(const std::string& name) {
    browse().click();
    host_.wait_blocking();
    host_.find(".env-vg-option", name).click();
  }
  Strings texts(std::string_view selector) {
    Strings out;
    for (auto& n : host_.find_all(selector)) out.push_back(n.text());
    return out;
  }
  // Each body row as "key|cell|cell…".
  Strings rows() {
    Strings out;
    for (auto& tr : host_.find_all(".env-compare-table tbody tr")) {
      std::string line = tr.find(".env-col-key span").text();
      // A value equal to local shows as "≡", a different one as "≠ " and the value, and a missing
      // one as "—". So "A|1|≡|≠ 2" is key A with local 1, a first column that agrees and a second
      // that holds 2.
      for (auto& td : tr.find_all(".env-col-val")) line += "|" + td.text();
      out.push_back(line);
    }
    return out;
  }
  // The check box of the I-th header cell.
  ui::TestNode header_check(size_t i) { return host_.find_all(".env-compare-table thead th")[i].find("input"); }
  // The labels of the group chips (the fixed Local and Azure chips left out).
  Strings group_chips() {
    Strings out;
    for (auto& chip : host_.find_all(".env-chip")) {
      if (!chip.has_class("env-chip-fixed")) out.push_back(chip.find(".env-chip-label").text());
    }
    return out;
  }
  // Only names the file; it must not exist before release() or the held command would not wait.
  std::string fetch_file() const { return (dir_.path() / "go").string(); }
  void release(const std::string& file) { std::ofstream(file) << "go"; }

  // Members are destroyed in reverse order, so the host goes first, while the signal, the fakes
  // and the folder its component uses are still alive. Keep the host last.
  test_env::TempDir dir_;
  az_test::FakeAz az_;
  web::FakeClipboard clipboard_;
  ui::Signal<SettingsValues> values_;
  ui::TestHost host_;
};

TEST_F(EnvComparePanelTest, WithoutLinkOrGroupsTheHintsShowAndNothingRuns) {
  mount({});
  EXPECT_FALSE(host_.find(".env-chip-fixed .btn-fetch")) << "no Azure chip without a link";
  EXPECT_EQ(host_.find(".env-compare-empty").text(), "Browse a variable group and click ↓ on Azure to start comparing.");
  EXPECT_EQ(host_.find(".env-col-chips span").text(), "No environment selected — click ⊕ Browse Groups to add one.");
  // Without a URL there is nothing to list, so the button stays disabled.
  EXPECT_TRUE(browse().disabled());
  EXPECT_EQ(host_.find(".env-ado-input").value(), "") << "no repository: nothing detected";
  EXPECT_EQ(texts(".settings-tabs button"), (Strings{"⚙ Application Settings", "🗂 App Configuration", "🔐 Security"}));
  EXPECT_TRUE(az_.calls().empty());
}

TEST_F(EnvComparePanelTest, BrowseThenAddColumnsAndRemoveOne) {
  // "prod" comes before "dev" here on purpose of the later check: the browser shows the names
  // sorted.
  az_.answer(J::array({rest_rule(groups_json({{"prod", {{"A", "2"}, {"B", "b"}}}, {"dev", {{"A", "1"}}}}))}));
  mount({{"A", "1"}});
  type_url(kUrl);
  add_group("dev");
  EXPECT_FALSE(host_.find(".env-vg-dropdown")) << "adding closes the browser";
  EXPECT_EQ(group_chips(), (Strings{"dev"}));
  // B exists only in "prod", which is listed but not added, so it has no row yet.
  EXPECT_EQ(rows(), (Strings{"A|1|≡"}));
  EXPECT_TRUE(header_check(2).checked()) << "a new group is ticked";

  browse().click();
  host_.wait_blocking();
  EXPECT_EQ(texts(".env-vg-option .env-vg-name"), (Strings{"dev", "prod"}));
  EXPECT_TRUE(host_.find(".env-vg-option", "dev").has_class("env-vg-added"));
  host_.find(".env-vg-option", "dev").click();
  EXPECT_TRUE(host_.find(".env-vg-dropdown")) << "an added group's row changes nothing";
  host_.find(".env-vg-option", "prod").click();
  EXPECT_EQ(group_chips(), (Strings{"dev", "prod"}));
  // B is missing both locally and in "dev", and gets its row from "prod" alone.
  EXPECT_EQ(rows(), (Strings{"A|1|≡|≠ 2", "B|—|—|≠ b"}));
  // One differing column is enough for the mark: "dev" agrees on A, but "prod" does not.
  EXPECT_EQ(host_.find_all(".env-compare-table tbody tr")[0].attr("class"), "env-compare-row has-diff");

  // Removing "dev" moves "prod" into its place, and the header shrinks to Key, Local and prod.
  host_.find(".env-chip", "dev").find("button").click();
  EXPECT_EQ(rows(), (Strings{"A|1|≠ 2", "B|—|≠ b"}));
  EXPECT_EQ(host_.find_all(".env-compare-table thead th").size(), 3u);
}

TEST_F(EnvComparePanelTest, AListingForAnEditedUrlIsDroppedAndColumnsOfGoneGroupsStayAligned) {
  az_.answer(J::array({rest_rule(groups_json({{"dev", {{"A", "1"}}}}))}));
  mount({{"A", "1"}, {"Z", "z"}});
  type_url(kUrl);
  add_group("dev");

  // The second listing is held, so the URL can change between the request and its reply.
  az_.answer(J::array({rest_rule(groups_json({{"other", {}}}), fetch_file())}));
  browse().click();
  EXPECT_EQ(browse().text(), "…");
  type_url(kUrl + "2");
  // Must come before wait_blocking(), which would otherwise wait on the held command.
  release(fetch_file());
  host_.wait_blocking();
  EXPECT_EQ(browse().text(), "⊕ Browse Groups") << "the listing still ends";
  EXPECT_FALSE(host_.find(".env-vg-dropdown"));
  EXPECT_FALSE(host_.find(".env-source-err"));
  // The typing emptied the groups: the chosen column has no data, no header
  // cell and no row cells.
  EXPECT_EQ(group_chips(), (Strings{"dev"}));
  EXPECT_EQ(host_.find(".env-chip", "dev").text(), "dev×") << "no count without its group";
  EXPECT_EQ(rows(), (Strings{"A|1", "Z|z"}));
  EXPECT_EQ(host_.find_all(".env-compare-table thead th").size(), 2u);
}

TEST_F(EnvComparePanelTest, AFailedListingShowsItsMessage) {
  mount({});
  // This URL has an organization but no project, so it is refused as invalid.
  type_url("https://dev.azure.com/contoso");
  browse().click();
  host_.wait_blocking();
  EXPECT_EQ(host_.find(".env-source-err").text(), "⚠ Invalid URL — expected https://dev.azure.com/org/project");
  // The arguments are the standard output, the error output and the exit code. The hint about 'az
  // login' in the error text is turned into the panel's own session message.
  az_.reply("", "ERROR: Please run 'az login' to setup account.", 1);
  type_url(kUrl);
  browse().click();
  // Checked before waiting, so the old message is gone while the new listing is still under way.
  EXPECT_FALSE(host_.find(".env-source-err")) << "the next click clears the message";
  host_.wait_blocking();
  EXPECT_EQ(host_.find(".env-source-err").attr("title"), "Session expired — click 🔐 Re-login");
}

TEST_F(EnvComparePanelTest, SecretsAndKeyMaterialStayMaskedUntilRevealed) {
  // "ApiSecret" has the same value on both sides and "Plain" is not masked; the other two are
  // masked and differ.
  az_.answer(J::array({rest_rule(groups_json({{"dev",
                                               {{"DbPassword", "dev-pw"},
                                                {"AzureWebJobsStorage", "AccountName=a;AccountKey=REMOTEKEY=="},
                                                {"ApiSecret", "same"},
                                                {"Plain", "p2"}}}}))}));
  mount({{"DbPassword", "local-pw"},
         {"AzureWebJobsStorage", "DefaultEndpointsProtocol=https;AccountName=a;AccountKey=LOCALKEY=="},
         {"ApiSecret", "same"},
         {"Plain", "p"}});
  type_url(kUrl);
  add_group("dev");
  // The comparison uses the real values behind the mask: equal secrets show "≡", different ones "≠
  // •••".
  EXPECT_EQ(rows(), (Strings{"ApiSecret|•••|≡", "AzureWebJobsStorage|•••|≠ •••", "DbPassword|•••|≠ •••", "Plain|p|≠ p2"}));
  // Searches the whole markup, so a value left in a title or another attribute fails as well as
  // one in a cell.
  for (const char* secret : {"local-pw", "dev-pw", "LOCALKEY", "REMOTEKEY"}) {
    EXPECT_EQ(host_.html().find(secret), std::string::npos) << secret;
  }
  // There is one button for each masked row, not for each cell; "Plain" has none.
  EXPECT_EQ(host_.find_all(".env-secret-tog").size(), 3u);

  // A masked cell copies nothing.
  auto storage = host_.find_all(".env-compare-table tbody tr")[1];
  storage.find_all(".env-col-val")[1].click();
  storage.find_all(".env-col-val")[0].click();
  EXPECT_TRUE(clipboard_.texts().empty());
  EXPECT_FALSE(host_.find(".env-detail-overlay"));
  EXPECT_EQ(storage.find_all(".env-col-val")[0].attr("title"), "Reveal to copy");

  storage.find(".env-secret-tog").click();
  EXPECT_EQ(storage.find(".env-secret-tog").text(), "🙈");
  // Only the start is compared, so the check does not depend on where a long value is cut.
  EXPECT_TRUE(storage.find_all(".env-col-val")[0].text().starts_with("DefaultEndpointsProtocol=https;AccountName="));
  // Revealed, the values show but never become titles.
  for (const char* secret : {"LOCALKEY", "REMOTEKEY"}) {
    EXPECT_EQ(storage.find_all(".env-col-val")[0].html().find(std::string("title=\"") + secret), std::string::npos);
  }
  for (auto& span : host_.find_all(".env-compare-table span[title]")) {
    // Both storage values end in "KEY==", so this one search covers the local and the remote key.
    EXPECT_EQ(span.attr("title")->find("KEY=="), std::string::npos) << *span.attr("title");
  }
  storage.find_all(".env-col-val")[1].click();
  // The copy is the bare value, without the "≠ " shown in the cell.
  EXPECT_EQ(clipboard_.texts(), (Strings{"AccountName=a;AccountKey=REMOTEKEY=="}));
}

TEST_F(EnvComparePanelTest, ACopyIsRecordedAndItsMarkClearsAfterItsOwnDelay) {
  az_.answer(J::array({rest_rule(groups_json({{"dev", {{"A", "remote-a"}, {"B", "remote-b"}}}}))}));
  mount({{"A", "local-a"}, {"B", ""}});
  type_url(kUrl);
  add_group("dev");
  // Looks the cell up again at each call, so a check reads the table as it is then. Column 0 is
  // local and column 1 is "dev".
  auto cell = [&](size_t row, size_t col) { return host_.find_all(".env-compare-table tbody tr")[row].find_all(".env-col-val")[col]; };

  cell(1, 0).click();  // an empty local value: nothing happens
  EXPECT_EQ(cell(1, 0).attr("class"), "env-col-val env-cell-copyable");
  EXPECT_TRUE(clipboard_.texts().empty());

  cell(0, 1).click();
  EXPECT_EQ(clipboard_.texts(), (Strings{"remote-a"}));
  EXPECT_EQ(cell(0, 1).attr("class"), "env-col-val env-cell-copied");
  EXPECT_EQ(host_.find(".env-detail-key").text(), "A");
  EXPECT_EQ(host_.find(".env-detail-col").text(), "dev");
  EXPECT_EQ(host_.find(".env-detail-value").text(), "remote-a");
  EXPECT_EQ(host_.find(".env-detail-hint").text(), "📋 Copied to clipboard");
  EXPECT_NE(host_.scripts().back().source.find("#env-detail-overlay"), std::string::npos) << "the overlay takes the focus";

  // The first copy is at 0 ms and the second at 600 ms. The mark lasts 1200 ms, so the first timer
  // is due at 1200 ms and the second at 1800 ms.
  host_.advance(std::chrono::milliseconds(600));
  cell(1, 1).click();
  EXPECT_EQ(cell(0, 1).attr("class"), "env-col-val env-cell-copyable") << "the later copy takes the mark";
  EXPECT_EQ(cell(1, 1).attr("class"), "env-col-val env-cell-copied");
  // Now at 1200 ms, when the first timer fires. If it cleared whatever mark is present, the second
  // copy would lose its mark after half its time.
  host_.advance(std::chrono::milliseconds(600));
  EXPECT_EQ(cell(1, 1).attr("class"), "env-col-val env-cell-copied") << "the first timer leaves it alone";
  // This reaches 1799 ms, the last moment with the mark; the next step of 1 ms reaches 1800 ms and
  // clears it.
  host_.advance(std::chrono::milliseconds(599));
  EXPECT_EQ(cell(1, 1).attr("class"), "env-col-val env-cell-copied");
  host_.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(cell(1, 1).attr("class"), "env-col-val env-cell-copyable");
  EXPECT_EQ(clipboard_.texts(), (Strings{"remote-a", "remote-b"}));

  host_.find(".env-detail-box").click();
  EXPECT_TRUE(host_.find(".env-detail-overlay")) << "a click inside the box stays there";
  // Only Escape is meant to close the overlay, so another key is tried first.
  host_.find(".env-detail-overlay").keydown("a");
  EXPECT_TRUE(host_.find(".env-detail-overlay"));
  host_.find(".env-detail-overlay").keydown("Escape");
  EXPECT_FALSE(host_.find(".env-detail-overlay"));
}

TEST_F(EnvComparePanelTest, AppSettingsColumnAndTheDifferenceToggle) {
  link("shop-app");
  az_.answer(J::array({{{"args", {"webapp", "config", "appsettings", "list", "**"}},
                        {"stdout", R"([{"name": "A", "value": "1"}, {"name": "C", "value": "3"}])"}}}));
  // A is equal on both sides, B is only local and C is only in the app, which covers the three
  // kinds of cell.
  mount({{"A", "1"}, {"B", "2"}});
  auto fetch = [&] { return host_.find(".env-chip-fixed .btn-fetch"); };
  EXPECT_EQ(fetch().text(), "↓");
  EXPECT_EQ(host_.find_all(".env-chip-fixed .env-chip-label").back().text(), "☁ shop-app");
  fetch().click();
  host_.wait_blocking();
  EXPECT_EQ(fetch().text(), "⟳");
  EXPECT_EQ(rows(), (Strings{"A|1|≡", "B|2|—", "C|—|≠ 3"}));
  EXPECT_EQ(texts(".env-compare-table thead th"), (Strings{"Key", "Local", "☁ shop-app"}));
  EXPECT_TRUE(header_check(2).checked());
  // The subscription, name and resource group come from the saved link, and the whole argument
  // list is compared in order.
  EXPECT_EQ(az_.calls()[0], (Strings{"webapp", "config", "appsettings", "list", "--subscription", "sub-1", "--name",
                                     "shop-app", "--resource-group", "rg-1", "--query", "[].{name:name,value:value}",
                                     "-o", "json"}));

  host_.find(".env-diff-toggle input").change("on");
  // B shows a plain "—" without "≠", but a value the app lacks still counts as a difference, so
  // the row stays.
  EXPECT_EQ(rows(), (Strings{"B|2|—", "C|—|≠ 3"}));
  // "local" unticked and only "azure": one source, every key hidden.
  header_check(1).change("");
  // A single ticked source has nothing to be compared with, so no key passes and the table gives
  // way to the hint.
  EXPECT_EQ(host_.find(".env-compare-empty").text(), "No differences found — all values match local settings.");
  host_.find(".env-diff-toggle input").change("");
  EXPECT_EQ(rows().size(), 3u) << "the header check boxes hide no row";

  // A refetch hides the column until it ends; a failure shows only "⚠".
  az_.answer(J::array({{{"args", {"webapp", "**"}},
                        {"script", J::array({{{"wait_file", fetch_file()}}, {{"stderr", "ERROR: gone\nfor good"}}})},
                        {"exit", 1}}}));
  fetch().click();
  EXPECT_EQ(fetch().text(), "…");
  // Disabled while the fetch runs, so a second click cannot start another one.
  EXPECT_TRUE(fetch().disabled());
  EXPECT_EQ(texts(".env-compare-table thead th"), (Strings{"Key", "Local"}));
  release(fetch_file());
  host_.wait_blocking();
  // The button is back to "↓" and not "⟳": after a failed refetch the panel no longer holds the
  // settings it had before.
  EXPECT_EQ(fetch().text(), "↓");
  // The title shows the error in an escaped form. In this raw string, \n is a backslash and an
  // "n", not a line break.
  EXPECT_EQ(host_.find(".env-chip-fixed .env-source-err").attr("title"), R"(Other("ERROR: gone\nfor good"))");
  EXPECT_EQ(texts(".env-compare-table thead th"), (Strings{"Key", "Local"}));
}

TEST_F(EnvComparePanelTest, AppSettingsThatAreNoArrayAreAnError) {
  link("shop-app");
  // This output is not JSON, so the failure comes from parsing it.
  az_.reply("WARNING: the command is deprecated");
  mount({{"A", "1"}});
  host_.find(".env-chip-fixed .btn-fetch").click();
  host_.wait_blocking();
  // Only the prefix is checked; the parser's own wording after it is left open.
  EXPECT_TRUE(host_.find(".env-chip-fixed .env-source-err").attr("title")->starts_with(R"(Other("parse error: )"));
}

TEST_F(EnvComparePanelTest, DetectionRunsOncePerMountAndNeverOverwritesTyping) {
  // A held git: the user types before the detection ends.
  const std::string held = (dir_.path() / "git-go").string();
  az_.fakes().add("git", J::array({{{"args", {"remote", "get-url", "origin"}},
                                    {"script", J::array({{{"wait_file", held}},
                                                         {{"stdout", "git@ssh.dev.azure.com:v3/contoso/shop/repo\n"}}})}}}));
  // Does not use mount(), whose wait would block on the held git.
  values_.set({});
  host_.mount(ui::component(EnvComparePanel, EnvComparePanelProps{folder(), values_}));
  // Lets the panel render without waiting for git, so the typing below happens while the detection
  // is still running.
  host_.settle();
  type_url("https://dev.azure.com/mine/typed");
  release(held);
  host_.wait_blocking();
  EXPECT_EQ(host_.find(".env-ado-input").value(), "https://dev.azure.com/mine/typed");
  ASSERT_EQ(az_.fakes().calls("git").size(), 1u);
  // git must run in the panel's folder, as the remote is read from the repository there.
  EXPECT_EQ(az_.fakes().calls("git")[0].cwd, folder());

  // Leaving the tab drops everything; coming back detects again.
  host_.find(".settings-tab", "🔐 Security").click();
  host_.unmount();
  host_.mount(ui::component(EnvComparePanel, EnvComparePanelProps{folder(), values_}));
  // The file that held git still exists, so the second detection ends without another release.
  host_.wait_blocking();
  // The SSH remote "…:v3/contoso/shop/repo" becomes the web URL of its organization and project;
  // the repository name is dropped.
  EXPECT_EQ(host_.find(".env-ado-input").value(), "https://dev.azure.com/contoso/shop");
  EXPECT_TRUE(host_.find(".settings-tab.active", "⚙ Application Settings"));
  EXPECT_EQ(az_.fakes().calls("git").size(), 2u);
}

TEST_F(EnvComparePanelTest, SubTabsMountTheirPanelsOnlyWhileChosen) {
  az_.answer(J::array({rest_rule(groups_json({{"dev", {{"A", "1"}}}}))}));
  mount({{"A", "1"}});
  type_url(kUrl);
  add_group("dev");
  host_.find(".settings-tab", "🔐 Security").click();
  EXPECT_TRUE(host_.find("#security-compare-panel"));
  EXPECT_TRUE(host_.find(".env-col-chips .env-chip-label", "dev")) << "the chip row stays above the sub-tabs";
  // The filter box belongs to the application settings tab and goes away with it.
  EXPECT_FALSE(host_.find(".env-filter-input"));
  host_.find(".settings-tab", "🗂 App Configuration").click();
  EXPECT_FALSE(host_.find("#security-compare-panel"));
  host_.find(".settings-tab", "⚙ Application Settings").click();
  // The added group and its data outlive the sub-tab switch, so the column is back without
  // browsing again.
  EXPECT_EQ(rows(), (Strings{"A|1|≡"}));
}

}  // namespace
}  // namespace components
