// The security compare panel: its row rules, and the panel against a
// scripted `az` whose held calls show which fetches run at the same time.
#include "components/security_compare_panel.h"

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "platform/web/clipboard.h"
#include "tests/services/az_test_support.h"
#include "tests/support/test_env.h"

namespace components {
namespace {

using namespace security_compare_panel;
using services::env_compare::VarGroup;
using services::security_compare::CosmosSecurity;
using services::security_compare::KeyVaultSecurity;
using J = nlohmann::json;
using Strings = std::vector<std::string>;

// Has the form of a GUID because the panel starts no call for a subscription that is not one.
const std::string kSub = "11111111-2222-3333-4444-555555555555";

// ---- rows and texts ----

SecuritySnapshot loaded(std::string env, EnvTarget target) {
  // The readings and their errors stay unset here. A test fills in the ones it needs, and
  // build_rows and error_lines read an unset part as nothing fetched or nothing failed.
  SecuritySnapshot s;
  s.env = std::move(env);
  s.target = std::move(target);
  return s;
}

// A null pointer stands for a column whose data has not arrived, and its cells read "…". A section
// contributes its nine rows as soon as one loaded snapshot's target names that resource, even when
// the fetch of it failed.
TEST(SecurityRows, SectionsFollowTheLoadedSnapshots) {
  EXPECT_TRUE(build_rows({nullptr, nullptr}).empty());

  SecuritySnapshot cosmos_only = loaded("dev", EnvTarget{kSub, "rg", "c1", std::nullopt});
  cosmos_only.cosmos.emplace();
  cosmos_only.cosmos->account = "c1";
  cosmos_only.cosmos->disable_local_auth = false;
  // The fields left unset from here on matter as well: publicNetworkAccess becomes a dash, while
  // the empty list of firewall rules becomes "(none)". Unknown and known to be empty stay
  // distinct.
  cosmos_only.cosmos->key_metadata_write = false;
  auto rows = build_rows({&cosmos_only, nullptr});
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[0], (Row{"Cosmos / account name", {"c1", "…"}}));
  EXPECT_EQ(rows[1], (Row{"Cosmos / disableLocalAuth", {"false", "…"}}));
  EXPECT_EQ(rows[2], (Row{"Cosmos / publicNetworkAccess", {"—", "…"}}));
  EXPECT_EQ(rows[4], (Row{"Cosmos / key metadata write", {"false", "…"}}));
  EXPECT_EQ(rows[5], (Row{"Cosmos / firewall IP rules", {"(none)", "…"}}));
  EXPECT_EQ(rows[8].label, "Cosmos / ARM role assignments");
  EXPECT_EQ(pick_class(rows[1].values[0]), "env-val-differs");

  // A vault named but failed, beside an environment without one.
  SecuritySnapshot kv_failed = loaded("prod", EnvTarget{kSub, "rg", std::nullopt, "kv"});
  kv_failed.keyvault_error = R"(Other("boom"))";
  SecuritySnapshot no_vault = loaded("dev", EnvTarget{kSub, "rg", "c", std::nullopt});
  no_vault.cosmos_error = "NotLoggedIn";
  rows = build_rows({&kv_failed, &no_vault});
  ASSERT_EQ(rows.size(), 18u);
  // The Cosmos section takes rows 0 to 8, so the Key Vault section starts at 9. A vault that
  // failed to load and an environment without a vault both give a dash, and two equal dashes are
  // no difference.
  EXPECT_EQ(rows[9], (Row{"KeyVault / vault name", {"—", "—"}}));
  EXPECT_FALSE(rows[9].has_diff());
  EXPECT_EQ(rows[0].values, (Strings{"—", "—"}));

  SecuritySnapshot vault = loaded("x", EnvTarget{kSub, "rg", std::nullopt, "kv"});
  vault.keyvault.emplace();
  vault.keyvault->vault = "kv";
  vault.keyvault->soft_delete_retention_days = -7;
  // The vault itself is loaded and its role listing failed, so row 7 alone turns to unavailable.
  // The list in row 8 is merely empty and keeps "(none)".
  vault.keyvault->roles_error = "NotLoggedIn";
  rows = build_rows({&vault});
  ASSERT_EQ(rows.size(), 9u);
  EXPECT_EQ(rows[4].values[0], "-7");
  EXPECT_EQ(rows[7].values[0], "⚠ unavailable");
  EXPECT_EQ(rows[8].values[0], "(none)");
}

// has_diff drops "…", "⚠ unavailable" and empty strings, then asks whether the remaining values
// differ. A dash stays in the comparison, so "true" beside a dash differs. For "true", "…",
// "false" the two outer values remain and differ; for "(none)", "⚠ unavailable" one value remains,
// which has nothing to differ from.
TEST(SecurityRows, OnlyValuesOfLoadedEnvironmentsAreCompared) {
  const std::pair<Strings, bool> cases[] = {
      {{"true", "true"}, false},        {{"true", "…"}, false},
      {{"true", "—"}, true},            {{"true", "…", "false"}, true},
      {{"true"}, false},                {{"—", "—"}, false},
      {{"(none)", "⚠ unavailable"}, false}, {{"(none)", "⚠ unavailable", "a"}, true},
      {{"", "x"}, false},               {{}, false},
  };
  for (const auto& [values, want] : cases) EXPECT_EQ((Row{"r", values}.has_diff()), want) << values.size();
}

TEST(SecurityRows, DisplayHelpers) {
  // The match is exact in case: "Disabled" gets the differing style and "disabled" the plain one.
  // The placeholders have styles of their own, with "…" sharing that of "(none)" and the
  // unavailable mark that of the dash.
  const std::pair<const char*, const char*> classes[] = {
      {"Disabled", "env-val-differs"}, {"disabled", "env-val-local"}, {"", "env-val-missing"},
      {"—", "env-val-missing"},       {"(none)", "env-val-empty"},    {"…", "env-val-empty"},
      {"false", "env-val-differs"},   {"true", "env-val-local"},      {"⚠ unavailable", "env-val-missing"}};
  for (const auto& [v, want] : classes) EXPECT_EQ(pick_class(v), want) << v;

  // short_guid keeps what follows the last slash and shortens it from eight bytes up. "ééé" is six
  // bytes and stays whole; "éééé" is eight bytes but four characters, so it keeps all four and
  // gains the ellipsis; ten of them lose two. Cutting by characters keeps a multi-byte letter from
  // being split.
  const std::pair<std::string, std::string> guids[] = {
      {"/a/b/0123456789ab", "01234567…"}, {"abc", "abc"}, {"abcdefgh", "abcdefgh…"}, {"x/", ""},
      // Bytes decide whether to cut, characters where.
      {"ééé", "ééé"}, {"éééé", "éééé…"}, {"éééééééééé", "éééééééé…"}};
  for (const auto& [in, want] : guids) EXPECT_EQ(short_guid(in), want) << in;

  EXPECT_EQ(roles_str({}), "(none)");
  // An entry shows the role name, or the shortened definition id when there is no name, then the
  // shortened principal. Principal type and scope are left out. The entries come out sorted,
  // capitals before small letters, so the order in which they were listed does not create a
  // difference between environments.
  EXPECT_EQ(roles_str({RoleAssignment{"/p/principal-aaaa", std::nullopt, "/r/def-zzzzzzzz", "Reader", ""},
                       RoleAssignment{"pr", "User", "/x/sqlRoleDefinitions/custom-role-id", std::nullopt, "/s"},
                       RoleAssignment{"p2", std::nullopt, "", "Contributor", ""}}),
            "Contributor → p2 · Reader → principa… · custom-r… → pr");
  EXPECT_EQ(policies_str({}), "(none)");
  // Permission kinds without entries are omitted, which leaves "abc []" for a policy that grants
  // nothing. The sorting is the same as for roles: "abc" moves ahead of the object id that was
  // given first.
  EXPECT_EQ(policies_str({AccessPolicy{"object-id-1", {"get", "list"}, {}, {}},
                          AccessPolicy{"abc", {}, {}, {}},
                          AccessPolicy{"zz", {"get"}, {"set"}, {"list"}}}),
            "abc [] · object-i… [keys:get,list] · zz [keys:get secrets:set certs:list]");

  // The description is built from the two resource names. Subscription and resource group play no
  // part, as the next case shows by leaving both empty.
  EXPECT_EQ(describe_target(EnvTarget{kSub, "rg", std::nullopt, "kv1"}), "kv: kv1");
  EXPECT_EQ(describe_target(EnvTarget{"", "", "c1", "kv1"}), "cosmos: c1 · kv: kv1");
  EXPECT_EQ(describe_target(EnvTarget{}), "—");

  const std::string sixty(60, 'a');
  EXPECT_EQ(trunc(sixty, 60), sixty);
  EXPECT_EQ(trunc(sixty + "b", 60), sixty + "…");
  std::string wide;
  // Sixty euro signs take 180 bytes in UTF-8, yet the text is within the limit of 60, because
  // trunc counts characters.
  for (int i = 0; i < 60; ++i) wide += "€";
  EXPECT_EQ(trunc(wide, 60), wide);
}

// One line results for an environment with something to report, in the order of the columns. A
// loaded snapshot without errors, a fetch still running and a null state give no line.
TEST(SecurityRows, ErrorLinesNameEachFailingPart) {
  SecuritySnapshot both = loaded("dev", EnvTarget{});
  both.cosmos_error = "NotLoggedIn";
  both.keyvault_error = "NotLoggedIn";
  SecuritySnapshot roles = loaded("test", EnvTarget{});
  roles.cosmos.emplace();
  // Both listings carry the same text, and the expected line for "test" has it once. These errors
  // sit beside a loaded account, hence the label "cosmos roles" where a failed account reads
  // "cosmos".
  roles.cosmos->sql_roles_error = roles.cosmos->arm_roles_error = "E1";
  roles.keyvault.emplace();
  roles.keyvault->roles_error = "E2";
  SecuritySnapshot clean = loaded("ok", EnvTarget{});
  const FetchState s_both{FetchKind::Loaded, both, {}};
  const FetchState s_roles{FetchKind::Loaded, roles, {}};
  const FetchState s_clean{FetchKind::Loaded, clean, {}};
  // With no snapshot to take part errors from, the line for "bad" is the state's own message.
  const FetchState s_failed{FetchKind::Error, std::nullopt, "task failed"};
  const FetchState s_loading{FetchKind::Loading, std::nullopt, {}};
  const std::vector<EnvEntry> envs = {{"dev", {}}, {"test", {}}, {"ok", {}}, {"bad", {}}, {"wait", {}}, {"new", {}}};
  // States are matched to environments by position, so both lists need the same length and order.
  const auto lines = error_lines(envs, {&s_both, &s_roles, &s_clean, &s_failed, &s_loading, nullptr});
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, std::string>>{
                       {"dev", "cosmos: NotLoggedIn; kv: NotLoggedIn"},
                       {"test", "cosmos roles: E1; kv roles: E2"},
                       {"bad", "task failed"}}));
}

// ---- the panel ----

VarGroup group(std::string name, std::optional<std::string> cosmos, std::optional<std::string> kv,
               std::string sub = kSub) {
  // A nullopt leaves the variable out of the group altogether. That is a different case from a
  // blank string such as " ", which is present but makes the target invalid.
  VarGroup g{std::move(name), {{"subscriptionId", std::move(sub)}, {"resourceGroup", "rg"}}};
  if (cosmos) g.variables["cosmosAccountName"] = *cosmos;
  if (kv) g.variables["keyVaultName"] = *kv;
  return g;
}

// The argument pattern is added to the reply, so one JSON object holds both. A closing "**" covers
// whatever arguments follow.
J rule(Strings args, J answer) {
  answer["args"] = std::move(args);
  return answer;
}

J out(const std::string& text) { return {{"stdout", text}}; }

J held(const std::string& file, const std::string& text) {
  // The script runs in order: the call blocks until the file exists and then prints its text. A
  // test can thus keep one fetch open for as long as it needs and look at the others meanwhile.
  return {{"script", J::array({{{"wait_file", file}}, {{"stdout", text}}})}};
}

// disableLocalAuth is the same in every reply, so between two environments the network access is
// the one property here that can differ.
J cosmos_show(const std::string& access) { return J{{"publicNetworkAccess", access}, {"disableLocalAuth", true}}; }

// Every call of every environment answered; FIRST rules win.
J answers(J first = J::array()) {
  // The caller's rules go in front because the first match wins. For the same reason the c-dev
  // rule precedes the general "cosmosdb show" one: dev reads Enabled, other accounts read
  // Disabled.
  J rules = std::move(first);
  for (const J& r : {rule({"cosmosdb", "show", "--name", "c-dev", "**"}, out(cosmos_show("Enabled").dump())),
                     rule({"cosmosdb", "show", "**"}, out(cosmos_show("Disabled").dump())),
                     rule({"cosmosdb", "sql", "**"}, out("[]")),
                     rule({"role", "**"}, out("[]")),
                     rule({"keyvault", "show", "**"}, out(R"({"properties": {"enableRbacAuthorization": true}})"))}) {
    rules.push_back(r);
  }
  return rules;
}

// Drives the mounted panel through its two input signals and reads back the rendered page and the
// recorded az calls. Members are destroyed in reverse order, so host_ stays last: it goes away
// before the signals, the clipboard, the fake az and the directory that the panel or its calls may
// still use.
class SecurityComparePanelTest : public ::testing::Test {
 protected:
  void mount(std::vector<VarGroup> groups, Strings columns) {
    // Both signals are filled before mounting, so the very first frame already has its groups and
    // columns.
    groups_.set(std::move(groups));
    columns_.set(std::move(columns));
    host_.mount(ui::component(SecurityComparePanel, SecurityComparePanelProps{groups_, columns_}));
  }
  Strings texts(std::string_view selector) {
    Strings out;
    for (auto& n : host_.find_all(selector)) out.push_back(n.text());
    return out;
  }
  // Each body row as "label|value|value…".
  Strings rows() {
    Strings out;
    for (auto& tr : host_.find_all(".env-compare-table tbody tr")) {
      std::string line = tr.find(".env-col-key").text();
      for (auto& td : tr.find_all(".env-col-val")) line += "|" + td.text();
      out.push_back(line);
    }
    return out;
  }
  Strings row(std::string_view label) {
    for (const auto& r : rows()) {
      // The bar after the label prevents a match on a longer label that begins the same way. A
      // missing row gives an empty list, which fails a comparison with a readable message.
      if (r.starts_with(std::string(label) + "|")) return {r};
    }
    return {};
  }
  // The az calls whose argv holds NAME.
  std::vector<Strings> calls_naming(const std::string& name) {
    std::vector<Strings> out;
    for (const auto& argv : az_.calls()) {
      const bool names = std::any_of(argv.begin(), argv.end(), [&](const std::string& a) {
        // The name may be an argument by itself or the last segment of a resource path, as in a
        // role listing's scope. Counting both forms gives three calls for a Cosmos account (show,
        // SQL roles, ARM roles) and two for a vault (show, roles).
        return a == name || a.ends_with("/" + name);
      });
      if (names) out.push_back(argv);
    }
    return out;
  }
  std::string file(const std::string& name) const { return (dir_.path() / name).string(); }
  // The file's existence is what ends the wait. The temporary stream closes at the end of the
  // statement, so the file is in place when this returns.
  void release(const std::string& path) { std::ofstream(path) << "go"; }
  std::string status() { return host_.find(".env-compare-table tbody td div").text(); }

  test_env::TempDir dir_;
  az_test::FakeAz az_;
  web::FakeClipboard clipboard_;
  ui::Signal<std::vector<VarGroup>> groups_;
  ui::Signal<Strings> columns_;
  ui::TestHost host_;
};

TEST_F(SecurityComparePanelTest, WithoutALoadedChosenGroupOnlyTheHintShows) {
  // The chosen column "prod" has no group, and the group that exists is not chosen, so there is
  // nothing to compare.
  mount({group("dev", "c", std::nullopt)}, {"prod"});
  host_.wait_blocking();
  EXPECT_EQ(host_.find(".env-compare-empty").text(),
            "Add at least one environment from the chip row above, then come back here to compare its security posture.");
  EXPECT_FALSE(host_.find(".env-compare-table"));
  EXPECT_TRUE(az_.calls().empty());
}

TEST_F(SecurityComparePanelTest, IncompleteAndInvalidTargetsStartNoCall) {
  // Three ways to miss a target: no subscription at all, a subscription in the wrong form, and a
  // blank Cosmos account behind an otherwise valid start.
  mount({VarGroup{"dev", {{"Other", "x"}}}, group("prod", "c-prod", std::nullopt, "not-a-guid"),
         group("test", " ", std::nullopt)},
        {"dev", "prod", "test"});
  host_.wait_blocking();
  EXPECT_TRUE(az_.calls().empty());
  auto cell = host_.find(".env-compare-table tbody td");
  // The message cell spans the label column and the three environments.
  EXPECT_EQ(cell.attr("colspan"), "4");
  EXPECT_EQ(status(),
            "No environment has a complete Azure target. Click ⚙ Configure in a column header to set subscription / "
            "resource group / Cosmos / Key Vault for that env.");
  EXPECT_EQ(texts(".env-compare-table tbody .btn-fetch"), (Strings{"⚙ Configure dev", "⚙ Configure prod", "⚙ Configure test"}));
  auto headers = host_.find_all(".env-th-val span");
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[0].text(), "⚠ couldn't infer target ");
  // The title gives the first problem found. "dev" lacks everything, yet the subscription alone is
  // named; "test" passes that check and gets as far as its Cosmos account.
  EXPECT_EQ(headers[0].attr("title"), "Subscription ID is not set");
  EXPECT_EQ(headers[1].attr("title"), "Subscription ID is not a GUID");
  EXPECT_TRUE(headers[2].attr("title")->starts_with("Cosmos account")) << *headers[2].attr("title");
  EXPECT_EQ(texts(".env-th-val button"), (Strings{"⚙ Configure", "⚙ Configure", "⚙ Configure"}));
}

TEST_F(SecurityComparePanelTest, EnvironmentsFetchTogetherAndEachOnesCallsInSequence) {
  const std::string go = file("dev-go");
  // Holding dev's very first call is what makes the order visible: calls that depend on it cannot
  // start, and calls of other environments can.
  az_.answer(answers(J::array({rule({"cosmosdb", "show", "--name", "c-dev", "**"}, held(go, cosmos_show("Enabled").dump()))})));
  mount({group("dev", "c-dev", "k-dev"), group("prod", "c-prod", "k-prod"), group("x", std::nullopt, std::nullopt)},
        {"dev", "prod", "x"});
  // The first frame already reads as loading.
  EXPECT_EQ(texts(".env-th-val span")[0], "cosmos: c-dev · kv: k-dev · loading… ");
  EXPECT_EQ(status(), "Fetching security posture…");

  // prod's five calls all run while dev's first is held: the two overlap,
  // and dev's second call waits for its first.
  ASSERT_TRUE(az_.fakes().wait_for_calls("az", 6, test_env::kPatience));
  host_.settle();
  EXPECT_EQ(calls_naming("c-prod").size(), 3u);
  EXPECT_EQ(calls_naming("k-prod").size(), 2u);
  EXPECT_EQ(calls_naming("c-dev").size(), 1u);
  EXPECT_TRUE(calls_naming("k-dev").empty());

  release(go);
  host_.wait_blocking();
  EXPECT_EQ(calls_naming("c-dev").size(), 3u);
  EXPECT_EQ(calls_naming("k-dev").size(), 2u);
  // Five calls for dev and five for prod. A rerender that started a fetch anew would push the
  // total higher.
  EXPECT_EQ(az_.calls().size(), 10u) << "each environment once";
  EXPECT_EQ(row("Cosmos / publicNetworkAccess"), (Strings{"Cosmos / publicNetworkAccess|Enabled|Disabled|…"}));
  EXPECT_EQ(rows().size(), 18u);
  auto marked = host_.find_all(".env-compare-row.has-diff");
  // The column of "x" shows "…" in these rows and is left out of the comparison, so the marks come
  // from dev and prod alone.
  ASSERT_EQ(marked.size(), 3u) << "account name, network access, vault name";
  EXPECT_EQ(texts(".env-th-val span")[0], "cosmos: c-dev · kv: k-dev ");
  EXPECT_FALSE(host_.find(".env-fetch-errors"));

  // The toggle hides the rows without a difference, which leaves the three marked ones of the 18.
  host_.find(".env-diff-toggle input").change("on");
  EXPECT_EQ(rows().size(), 3u);
}

TEST_F(SecurityComparePanelTest, AddingAColumnMidFetchCancelsNothing) {
  const std::string go = file("dev-go");
  az_.answer(answers(J::array({rule({"cosmosdb", "show", "--name", "c-dev", "**"}, held(go, cosmos_show("Enabled").dump()))})));
  mount({group("dev", "c-dev", std::nullopt), group("prod", "c-prod", std::nullopt)}, {"dev"});
  // The column must be added after dev's call has started, or the test would not cover a fetch in
  // progress.
  ASSERT_TRUE(az_.fakes().wait_for_calls("az", 1, test_env::kPatience));
  columns_.update([](Strings& c) { c.push_back("prod"); });
  host_.settle();
  // One held call of dev and the three of prod, which therefore do not wait for dev.
  ASSERT_TRUE(az_.fakes().wait_for_calls("az", 4, test_env::kPatience));
  release(go);
  host_.wait_blocking();
  EXPECT_EQ(row("Cosmos / publicNetworkAccess"), (Strings{"Cosmos / publicNetworkAccess|Enabled|Disabled"}));
  EXPECT_EQ(texts(".env-th-val span"), (Strings{"cosmos: c-dev ", "cosmos: c-prod "}));
  // Three calls for each account. Had the new column restarted dev's fetch, its first call would
  // be counted twice.
  EXPECT_EQ(az_.calls().size(), 6u);
}

TEST_F(SecurityComparePanelTest, AFailingRoleListingShowsUnavailableAndNamesItInTheBanner) {
  // Placed ahead of the standard answers, this rule makes the SQL role listing fail for both
  // environments while their other calls succeed.
  az_.answer(answers(J::array({rule({"cosmosdb", "sql", "**"}, {{"stderr", "ERROR: (Forbidden) no rights"}, {"exit", 1}})})));
  mount({group("dev", "c-dev", std::nullopt), group("prod", "c-prod", std::nullopt)}, {"dev", "prod"});
  host_.wait_blocking();
  EXPECT_EQ(row("Cosmos / SQL role assignments"), (Strings{"Cosmos / SQL role assignments|⚠ unavailable|⚠ unavailable"}));
  EXPECT_EQ(row("Cosmos / ARM role assignments"), (Strings{"Cosmos / ARM role assignments|(none)|(none)"}));
  auto unavailable = host_.find(".env-col-val", "⚠ unavailable");
  // Without the copyable class the cell ignores the click: the clipboard stays empty and no
  // overlay opens.
  EXPECT_EQ(unavailable.attr("class"), "env-col-val");
  unavailable.click();
  EXPECT_TRUE(clipboard_.texts().empty());
  EXPECT_FALSE(host_.find("#sec-detail-overlay"));
  EXPECT_EQ(host_.find(".env-fetch-errors strong").text(), "⚠ Fetch errors ");
  EXPECT_EQ(texts(".env-fetch-errors div"), (Strings{R"(dev: cosmos roles: Other("ERROR: (Forbidden) no rights"))",
                                                     R"(prod: cosmos roles: Other("ERROR: (Forbidden) no rights"))"}));
}

TEST_F(SecurityComparePanelTest, AValueCopiesAndTheOverlayClosesOnEscape) {
  az_.answer(answers());
  mount({group("dev", "c-dev", std::nullopt)}, {"dev"});
  host_.wait_blocking();
  host_.find(".env-col-val", "—").click();
  EXPECT_FALSE(host_.find("#sec-detail-overlay")) << "a \"—\" cell copies nothing";
  auto none = host_.find(".env-col-val", "(none)");
  // "(none)" is a real reading, an empty list, and so it can be copied, unlike a dash.
  EXPECT_EQ(none.attr("class"), "env-col-val env-cell-copyable");
  none.click();
  EXPECT_EQ(clipboard_.texts(), (Strings{"(none)"}));
  EXPECT_EQ(host_.find("#sec-detail-overlay .env-detail-col").text(), "dev");
  EXPECT_EQ(host_.find("#sec-detail-overlay .env-detail-hint").text(), "📋 Copied to clipboard");
  // Escape is handled by the overlay itself, so it needs the focus to receive the key.
  EXPECT_NE(host_.scripts().back().source.find("#sec-detail-overlay"), std::string::npos) << "the overlay takes the focus";
  host_.find("#sec-detail-overlay .env-detail-box").click();
  EXPECT_TRUE(host_.find("#sec-detail-overlay"));
  host_.find("#sec-detail-overlay").keydown("Escape");
  EXPECT_FALSE(host_.find("#sec-detail-overlay"));
}

// The steps build on one another: overrides saved early are still in force later, and the call
// counts add up over the whole test. A step moved or removed changes the numbers expected after
// it.
TEST_F(SecurityComparePanelTest, DialogRulesAndARefetchOnAChangedTarget) {
  az_.answer(answers());
  mount({group("dev", "c-dev", std::nullopt), VarGroup{"new", {{"Zeta", "z"}, {"Alpha", "a"}}}}, {"dev", "new"});
  host_.wait_blocking();
  ASSERT_EQ(calls_naming("c-dev").size(), 3u);

  // The dialog of an incomplete environment: its keys, prefilled inputs.
  host_.find_all(".env-th-val button")[1].click();
  auto dialog = host_.find("#sec-target-dialog");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog.find(".env-detail-col").text(), "new");
  // The keys are listed alphabetically, although the group was given Zeta first.
  EXPECT_EQ(texts("#sec-target-dialog .env-detail-keys-list span"), (Strings{"Alpha", "Zeta"}));
  EXPECT_NE(host_.scripts().back().source.find("#sec-target-dialog input"), std::string::npos);
  dialog.keydown("Escape");
  EXPECT_TRUE(host_.find("#sec-target-dialog")) << "Escape does not close the dialog";
  // Looked up anew at each use, because the dialog closes and reopens between the steps. The order
  // is subscription, resource group, Cosmos account, vault.
  auto inputs = [&] { return host_.find_all("#sec-target-dialog input"); };
  inputs()[0].input(kSub);
  inputs()[1].input("rg");
  // The blank is stored as typed, which the reopened dialog shows below, but the target stays
  // incomplete and starts no call.
  inputs()[2].input(" ");
  host_.find("#sec-target-dialog button", "Save").click();
  EXPECT_FALSE(host_.find("#sec-target-dialog"));
  host_.wait_blocking();
  EXPECT_TRUE(calls_naming(" ").empty()) << "a one-space account is no target";
  EXPECT_EQ(host_.find_all(".env-th-val span")[1].text(), "⚠ couldn't infer target ");

  // Reopened, the dialog shows the stored override; an emptied input is absent.
  host_.find_all(".env-th-val button")[1].click();
  EXPECT_EQ(inputs()[2].value(), " ");
  // Emptying the input removes the account from the target, unlike the blank before it. A vault
  // alone then makes the target complete, and its two calls run.
  inputs()[2].input("");
  inputs()[3].input("k-new");
  host_.find("#sec-target-dialog .env-detail-box").click();
  EXPECT_TRUE(host_.find("#sec-target-dialog")) << "a click in the box stays there";
  host_.find("#sec-target-dialog button", "Save").click();
  host_.wait_blocking();
  EXPECT_EQ(calls_naming("k-new").size(), 2u);
  EXPECT_EQ(texts(".env-th-val span")[1], "kv: k-new ");

  // Changing the loaded dev's target fetches it again.
  host_.find_all(".env-th-val button")[0].click();
  EXPECT_EQ(inputs()[2].value(), "c-dev");
  // Typed but not saved: the edit lives in the dialog until Save, so Cancel drops it and the next
  // opening starts from the target in force.
  inputs()[2].input("c-other");
  host_.find("#sec-target-dialog button", "Cancel").click();
  EXPECT_EQ(texts(".env-th-val span")[0], "cosmos: c-dev ") << "Cancel stores nothing";
  host_.find_all(".env-th-val button")[0].click();
  EXPECT_EQ(inputs()[2].value(), "c-dev") << "reopened, the dialog shows the target again";
  inputs()[2].input("c-other");
  host_.find("#sec-target-dialog button", "Save").click();
  host_.wait_blocking();
  EXPECT_EQ(calls_naming("c-other").size(), 3u);
  // The second column has loaded by now, and its target names no Cosmos account, so it shows a
  // dash where it would show "…" before loading.
  EXPECT_EQ(row("Cosmos / account name"), (Strings{"Cosmos / account name|c-other|—"}));

  // Clearing the override falls back to the inferred target, fetched again.
  host_.find_all(".env-th-val button")[0].click();
  host_.find("#sec-target-dialog button", "Clear override").click();
  host_.wait_blocking();
  // Three calls from the first load and three more now: going back to the earlier target does not
  // reuse its old result.
  EXPECT_EQ(calls_naming("c-dev").size(), 6u);
  EXPECT_EQ(row("Cosmos / account name"), (Strings{"Cosmos / account name|c-dev|—"}));
}

}  // namespace
}  // namespace components
