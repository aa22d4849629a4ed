// The App Configuration panel against a scripted `az` that answers per store
// and label; delays in the fake decide which fetch ends first.
#include "components/app_config_panel.h"

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "platform/ui/component.h"
#include "platform/ui/test_host.h"
#include "tests/services/az_test_support.h"
#include "tests/support/test_env.h"

namespace components {
namespace {

using services::app_config::KeyValues;
using Json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;

// Every expected text and argument list derives from these two, and the store name shown is the
// first part of the host, "orders-dev" for this one.
const std::string kDev = "https://orders-dev.azconfig.io";
const std::string kProd = "https://orders-prod.azconfig.io";

// Builds the whole argument list in order, because it serves both as the fake's matching rule and
// as the expected call. The no-label column passes a backslash followed by a zero as its label,
// not an empty string.
Strings kv_argv(const std::string& endpoint, const std::string& label) {
  return {"appconfig", "kv",  "list", "--endpoint", endpoint, "--auth-mode", "login", "--fields", "key",
          "value",     "label", "-o", "json",       "--all",  "--label",     label};
}

// A rule answering the key-values of ENDPOINT and LABEL as a JSON listing.
Json answer(const std::string& endpoint, const std::string& label, const Json& pairs, int sleep_ms = 0) {
  // Starting from an explicit array makes a store without values answer "[]"; a default Json would
  // print "null".
  Json listing = Json::array();
  // Json is the ordered variant, so the listing keeps the order in which the test wrote the pairs.
  // The row order expected later depends on that.
  for (const auto& [key, value] : pairs.items()) listing.push_back({{"key", key}, {"value", value}, {"label", label}});
  return {{"args", kv_argv(endpoint, label)}, {"stdout", listing.dump()}, {"sleep_ms", sleep_ms}};
}

// A test scripts `az_`, mounts, adds labels, waits, then reads the table back as strings. The
// panel receives the `values_` signal itself, so a test can change the settings after mounting and
// see the store list react.
class AppConfigPanelTest : public ::testing::Test {
 protected:
  void mount(KeyValues values) {
    values_.set(std::move(values));
    host_.mount(ui::component(AppConfigPanel, AppConfigPanelProps{values_}));
  }
  // Yields two stores by the two kinds of reference: one embedded in a setting's value with a key
  // and a label, one a bare endpoint. "Plain" refers to no store.
  void mount_two_stores() {
    mount({{"Plain", "x"},
           {"Cfg", "@Microsoft.AppConfiguration(Endpoint=" + kDev + "/; Key=app:color; Label=dev)"},
           {"AzureAppConfigurationEndpoint", kProd}});
  }
  // Only starts the fetch. A caller needs wait_blocking() before reading values, and two calls in
  // a row leave both fetches running together.
  void add(const std::string& label) {
    host_.find(".appcfg-label-input").input(label);
    host_.find(".appcfg-add-row button", "+ Add label").click();
  }
  Strings texts(std::string_view selector) {
    Strings out;
    for (auto& n : host_.find_all(selector)) out.push_back(n.text());
    return out;
  }
  // The body rows as "key|cell|cell…", each cell's text with "!" for the
  // difference class and "?" for the missing class.
  Strings rows() {
    Strings out;
    for (auto& tr : host_.find_all(".appcfg-table tbody tr")) {
      // This is the whole text of the key cell, including a reveal button, so a masked row starts
      // with "Db:Password👁" and not with the bare key.
      std::string line = tr.find(".appcfg-td-key").text();
      for (auto& td : tr.find_all(".appcfg-td")) {
        line += "|" + td.text();
        if (td.has_class("appcfg-td-diff")) line += "!";
        if (td.has_class("appcfg-td-missing")) line += "?";
      }
      out.push_back(line);
    }
    return out;
  }

  // Members are destroyed in reverse order, so the host goes first, while the fake and the signal
  // its component uses still exist.
  az_test::FakeAz az_;
  ui::Signal<KeyValues> values_;
  ui::TestHost host_;
};

TEST_F(AppConfigPanelTest, WithoutReferencesShowsTheEmptyStateOnly) {
  // The second value starts with a blank, and the test expects it not to count as a store
  // reference.
  mount({{"AzureWebJobsStorage", "UseDevelopmentStorage=true"}, {"AppConfigEndpoint", " https://a.azconfig.io"}});
  ASSERT_TRUE(host_.find(".appcfg-empty"));
  EXPECT_EQ(host_.find(".appcfg-empty h3").text(), "No App Configuration store referenced");
  EXPECT_EQ(texts(".appcfg-empty p code"),
            (Strings{"local.settings.json", "@Microsoft.AppConfiguration(Endpoint=…)", "AzureAppConfigurationEndpoint",
                     "local.settings.json"}));
  EXPECT_EQ(host_.find(".appcfg-hint").text(),
            "Application Settings (the per-site key/value pairs) are compared on the Application Settings tab.");
  EXPECT_EQ(host_.find(".appcfg-hint strong").text(), "Application Settings");
  EXPECT_FALSE(host_.find(".appcfg-panel"));
  EXPECT_FALSE(host_.find("button"));
}

TEST_F(AppConfigPanelTest, ListsStoresSelectsTheFirstAndASwitchClearsTheColumns) {
  // Both stores answer the same label with different keys, so a row tells which store it was read
  // from.
  az_.answer(Json::array({answer(kDev, "dev", {{"a", "1"}}), answer(kProd, "dev", {{"b", "2"}})}));
  mount_two_stores();
  auto stores = host_.find_all(".appcfg-store");
  ASSERT_EQ(stores.size(), 2u);
  EXPECT_TRUE(stores[0].has_class("active"));
  EXPECT_FALSE(stores[1].has_class("active"));
  EXPECT_EQ(stores[0].find(".appcfg-store-name").text(), "🗂 orders-dev");
  EXPECT_EQ(stores[0].find(".appcfg-store-endpoint").text(), kDev);
  EXPECT_EQ(texts(".appcfg-ref"), (Strings{"↳ Cfg / Key=app:color / Label=dev", "↳ AzureAppConfigurationEndpoint"}));
  EXPECT_EQ(host_.find(".appcfg-section-title-spaced").text(), "Compare labels — " + kDev);

  add("dev");
  host_.wait_blocking();
  EXPECT_EQ(rows(), (Strings{"a|1"}));
  // A store that appears later is not selected by itself.
  values_.update([](KeyValues& v) { v["AAppConfigEndpoint"] = "https://zzz.azconfig.io"; });
  host_.settle();
  EXPECT_EQ(host_.find(".appcfg-endpoint-inline").text(), kDev);

  // The nodes are looked up again because the list has gained a store since `stores` was read;
  // index 1 is still orders-prod.
  host_.find_all(".appcfg-store")[1].click();
  EXPECT_TRUE(host_.find_all(".appcfg-store")[1].has_class("active"));
  EXPECT_EQ(host_.find(".appcfg-endpoint-inline").text(), kProd);
  // The chips go together with the columns: labels chosen for one store are not carried over and
  // fetched from the next.
  EXPECT_TRUE(texts(".appcfg-label-chip").empty());
  EXPECT_FALSE(host_.find(".appcfg-table"));
}

TEST_F(AppConfigPanelTest, LabelsAreTrimmedUniqueAndABlankOneReadsTheNoLabelValues) {
  az_.answer(Json::array({answer(kDev, "dev", {{"a", "1"}}), answer(kDev, "\\0", {{"a", "0"}})}));
  mount_two_stores();
  add("dev");
  // Read before any wait, so the column is still loading.
  EXPECT_EQ(texts(".appcfg-label-status"), (Strings{"⟳"}));
  add("  dev ");
  // The input is cleared even though the trimmed text repeats an existing label and adds no
  // column.
  EXPECT_EQ(host_.find(".appcfg-label-input").value(), "");
  add("  ");
  host_.wait_blocking();
  EXPECT_EQ(texts(".appcfg-label-name"), (Strings{"dev", "(none)"}));
  EXPECT_EQ(texts(".appcfg-label-status"), (Strings{"•", "•"}));
  EXPECT_EQ(texts(".appcfg-table thead th"), (Strings{"Key", "dev", "(none)"}));
  // The first column is the baseline and is never marked here; "0" differs from its "1", so the
  // second cell gets the mark.
  EXPECT_EQ(rows(), (Strings{"a|1|0!"}));
  auto calls = az_.calls();  // the fetches run at the same time
  // The lists are equal up to the label, and a backslash sorts before "d", which puts the no-label
  // call first.
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<Strings>{kv_argv(kDev, "\\0"), kv_argv(kDev, "dev")}));

  host_.find(".appcfg-label-remove").click();
  EXPECT_EQ(texts(".appcfg-label-name"), (Strings{"(none)"}));
  EXPECT_EQ(host_.find(".appcfg-label-remove").attr("title"), "Remove this label column");
}

TEST_F(AppConfigPanelTest, DifferencesOnlyAndTheFilter) {
  az_.answer(Json::array({answer(kDev, "dev", {{"Color", "red"}, {"size", "1"}, {"BgColor", "x"}}),
                          answer(kDev, "prod", {{"size", "1"}, {"Color", "blue"}, {"extra", "e"}})}));
  mount_two_stores();
  add("dev");
  host_.wait_blocking();
  host_.find(".appcfg-only-diff input").set_checked(true);
  // One column has nothing to differ from, so the rows vanish while the header stays.
  EXPECT_EQ(texts(".appcfg-table thead th"), (Strings{"Key", "dev"}));
  EXPECT_TRUE(rows().empty());

  add("prod");
  host_.wait_blocking();
  // "size" is 1 in both columns and drops out. Rows keep the order of first appearance: dev's keys
  // as listed, then "extra", which only prod has. A value facing a missing baseline counts as a
  // difference.
  EXPECT_EQ(rows(), (Strings{"Color|red|blue!", "BgColor|x|—?", "extra|—?|e!"}));
  host_.find(".appcfg-only-diff input").set_checked(false);
  EXPECT_EQ(rows(), (Strings{"Color|red|blue!", "size|1|1", "BgColor|x|—?", "extra|—?|e!"}));
  // The filter ignores case and matches inside a key, so "color" finds both Color and BgColor.
  host_.find(".appcfg-filter").input("color");
  EXPECT_EQ(rows(), (Strings{"Color|red|blue!", "BgColor|x|—?"}));
}

TEST_F(AppConfigPanelTest, AFailedColumnShowsItsErrorWhileTheOthersShowValues) {
  // The sign-in code in the error output must be recognised as NotLoggedIn, while the unknown
  // message is kept as text.
  az_.answer(Json::array({answer(kDev, "dev", {{"a", "1"}}),
                          {{"args", kv_argv(kDev, "prod")}, {"stderr", "AADSTS700082: expired"}, {"exit", 1}},
                          {{"args", kv_argv(kDev, "qa")}, {"stderr", "ERROR: \"qa\" not found\n"}, {"exit", 1}}}));
  mount_two_stores();
  add("dev");
  add("prod");
  add("qa");
  host_.wait_blocking();
  EXPECT_EQ(texts(".appcfg-label-status"), (Strings{"•", "✕", "✕"}));
  auto badges = host_.find_all(".appcfg-label-err");
  ASSERT_EQ(badges.size(), 2u);
  EXPECT_EQ(badges[0].text(), "error");
  EXPECT_EQ(badges[0].attr("title"), "NotLoggedIn");
  // The tooltip is the error in its quoted form: the inner quotes are escaped and the trailing
  // newline is gone.
  EXPECT_EQ(badges[1].attr("title"), R"(Other("ERROR: \"qa\" not found"))");
  // A failed column contributes missing cells, not differences, so an error can't be mistaken for
  // a changed value.
  EXPECT_EQ(rows(), (Strings{"a|1|—?|—?"}));
}

TEST_F(AppConfigPanelTest, SecretsAndKeyMaterialAreMaskedUntilRevealed) {
  // Two reasons for masking are covered: "Db:Password" by its key, and "Storage", whose key is
  // harmless, by the AccountKey inside its value.
  az_.answer(Json::array({answer(kDev, "dev",
                                 {{"Db:Password", "hunter2"},
                                  {"Storage", "DefaultEndpointsProtocol=https;AccountName=a;AccountKey=abc=="},
                                  {"Plain", "v"}}),
                          answer(kDev, "prod", {{"Db:Password", "hunter3"}})}));
  mount_two_stores();
  add("dev");
  add("prod");
  host_.wait_blocking();
  // The comparison uses the real values: both cells show the same dots, yet hunter2 and hunter3
  // are marked as different.
  EXPECT_EQ(rows(), (Strings{"Db:Password👁|••••••|••••••!", "Storage👁|••••••|—?", "Plain|v|—?"}));
  // Searching the whole markup also catches a secret left in an attribute, which cell texts would
  // not reveal.
  EXPECT_EQ(host_.html().find("hunter"), std::string::npos);
  EXPECT_EQ(host_.html().find("abc=="), std::string::npos);

  auto eye = host_.find(".appcfg-td-key .appcfg-reveal");
  EXPECT_EQ(eye.attr("title"), "Show");
  eye.click();
  // One button reveals the key in every column.
  EXPECT_EQ(rows().at(0), "Db:Password🙈|hunter2|hunter3!");
  EXPECT_EQ(host_.find(".appcfg-td-key .appcfg-reveal").attr("title"), "Hide");
  // Checked while the row is revealed: the values may appear as cell text but not in a tooltip.
  for (auto& n : host_.find_all("[title]")) EXPECT_EQ(n.attr("title")->find("hunter"), std::string::npos);
  host_.find(".appcfg-td-key .appcfg-reveal").click();
  EXPECT_EQ(rows().at(0), "Db:Password👁|••••••|••••••!");
}

TEST_F(AppConfigPanelTest, AResultArrivingAfterItsColumnWasRemovedWritesNothing) {
  Json slow = answer(kDev, "dev", {{"a", "stale"}}, 400);
  // The slow rule answers once, so the second identical call falls through to the "fresh" rule.
  slow["times"] = 1;
  az_.answer(Json::array({slow, answer(kDev, "dev", {{"a", "fresh"}})}));
  mount_two_stores();
  add("dev");
  // The first call must have reached the fake before its column is removed; otherwise the second
  // fetch could take the slow "stale" answer.
  ASSERT_TRUE(az_.fakes().wait_for_calls("az", 1, test_env::kPatience));
  host_.find(".appcfg-label-remove").click();
  add("dev");
  host_.wait_blocking();
  // Two calls prove that adding the label again fetched anew and did not reuse the abandoned
  // request.
  EXPECT_EQ(az_.calls().size(), 2u);
  EXPECT_EQ(rows(), (Strings{"a|fresh"}));
}

TEST_F(AppConfigPanelTest, AResultArrivingAfterAStoreSwitchWritesNothing) {
  // The label is the same in both stores, so the label alone cannot tell the late dev result from
  // prod's; key "a" would expose a mix-up.
  az_.answer(Json::array({answer(kDev, "dev", {{"a", "dev-store"}}, 400), answer(kProd, "dev", {{"b", "prod-store"}})}));
  mount_two_stores();
  add("dev");
  ASSERT_TRUE(az_.fakes().wait_for_calls("az", 1, test_env::kPatience));
  host_.find_all(".appcfg-store")[1].click();
  add("dev");
  host_.wait_blocking();
  EXPECT_EQ(rows(), (Strings{"b|prod-store"}));
  // Going back is a fresh start, not the late result.
  host_.find_all(".appcfg-store")[0].click();
  EXPECT_TRUE(rows().empty());
  EXPECT_FALSE(host_.find(".appcfg-label-chip"));
}

}  // namespace
}  // namespace components
