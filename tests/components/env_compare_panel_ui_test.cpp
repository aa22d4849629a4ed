// The environment comparison in the real program under a private Xvfb: the
// project's git remote names the DevOps project, a scripted `az` lists two
// variable groups, the linked Function App's settings and both environments'
// security settings. A value click puts the value on the X clipboard, read
// back with xclip. Screenshots are kept for a look by eye when
// VEK_SCREENSHOT_DIR is set.
#include <cstdlib>
#include <fstream>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/proc/capture.h"
#include "services/config.h"
#include "tests/platform/web/window_driver.h"
#include "tests/support/real_program.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
namespace config = services::config;
using nlohmann::json;
using window_driver::until;

// Drives the comparison panel from an empty temporary folder to a filled table and a security
// view. A git project is built first, the program is opened on it with canned `az` answers, and
// its configuration file is then given a Function App link. From there the test alternates between
// a scripted click and a wait on the page, because each click depends on what the previous answer
// rendered. The expected texts come from the JSON builders below, so a changed value there needs
// its expectation changed too.
const std::string kSub = "11111111-2222-3333-4444-555555555555";

// Returns void because the ASSERT macros need it. A failed assertion therefore ends this helper
// only and marks the test failed, while the calling test runs on. The command's stderr is printed
// when it exits with anything but 0.
void run(const fs::path& cwd, std::vector<std::string> argv, std::map<std::string, std::string> env = {}) {
  auto ran = proc::run_capture(proc::Command{.argv = std::move(argv), .env_set = std::move(env), .cwd = cwd},
                               test_env::kPatience);
  ASSERT_TRUE(ran.ok()) << ran.error();
  ASSERT_EQ(ran->exit_code, 0) << ran->err;
}

// Builds one variable group in the shape of the DevOps answer, where each variable is an object
// with a value. The two groups differ in the resource names, which end in the environment, and in
// the API address. Those account names are what the Cosmos rules below match on: "dev" gives
// cosmos-shop-dev.
json group(const std::string& name, const std::string& env, const std::string& api_url) {
  return {{"name", name},
          {"variables",
           {{"AZURE_SUBSCRIPTION_ID", {{"value", kSub}}},
            {"ResourceGroup", {{"value", "rg-shop-" + env}}},
            {"CosmosAccountName", {{"value", "cosmos-shop-" + env}}},
            {"KeyVaultName", {{"value", "kv-shop-" + env}}},
            {"Orders_Api_Url", {{"value", api_url}}},
            {"Orders_Api_Key", {{"value", "x"}, {"isSecret", true}}},
            {"FUNCTIONS_WORKER_RUNTIME", {{"value", "dotnet"}}}}}};
}

// Rules for the scripted `az`, with a narrow rule placed before the broad one that would also
// match. The dev account gets its own `cosmosdb show` answer and the prod account falls to the
// next rule. In the same way the failing role listing for prod stands before the general `cosmosdb
// sql` rule, which would otherwise answer it with an empty list.
json env_compare_panel_az_rules() {
  const json groups = {{"value", {group("shop-dev", "dev", "https://orders-dev.example/api"),
                                  group("shop-prod", "prod", "https://orders.example/api")}}};
  const json settings = json::array({{{"name", "FUNCTIONS_WORKER_RUNTIME"}, {"value", "dotnet"}},
                                     {{"name", "Orders_Api_Url"}, {"value", "https://orders.example/api"}},
                                     {{"name", "WEBSITE_RUN_FROM_PACKAGE"}, {"value", "1"}}});
  // Only public access and local authentication vary between the two accounts. The other fields
  // are the same on both sides.
  auto cosmos = [](const std::string& access, bool local_auth_off) {
    return json{{"publicNetworkAccess", access},
                {"disableLocalAuth", local_auth_off},
                {"disableKeyBasedMetadataWriteAccess", true},
                {"ipRules", json::array({{{"ipAddressOrRange", "10.1.0.0/16"}}})}}
        .dump();
  };
  const std::string roles = json::array({{{"principalId", "3f2a9c51-7d7e-4b1a-9c2e-1f0b4d6e8a90"},
                                          {"roleDefinitionName", "Contributor"},
                                          {"roleDefinitionId", "/x/b24988ac"}}})
                                .dump();
  const std::string kv = json{{"properties",
                               {{"enableRbacAuthorization", true},
                                {"enablePurgeProtection", true},
                                {"softDeleteRetentionInDays", 90},
                                {"publicNetworkAccess", "Enabled"}}}}
                             .dump();
  return json::array({
      {{"args", {"rest", "**"}}, {"stdout", groups.dump()}},
      {{"args", {"webapp", "config", "appsettings", "list", "**"}}, {"stdout", settings.dump()}},
      {{"args", {"cosmosdb", "show", "--name", "cosmos-shop-dev", "**"}}, {"stdout", cosmos("Enabled", false)}},
      {{"args", {"cosmosdb", "show", "**"}}, {"stdout", cosmos("Disabled", true)}},
      {{"args", {"cosmosdb", "sql", "role", "assignment", "list", "--account-name", "cosmos-shop-prod", "**"}},
       {"stderr", "ERROR: (AuthorizationFailed) The client does not have authorization"},
       {"exit", 1}},
      {{"args", {"cosmosdb", "sql", "**"}}, {"stdout", "[]"}},
      {{"args", {"role", "**"}}, {"stdout", roles}},
      {{"args", {"keyvault", "show", "**"}}, {"stdout", kv}},
  });
}

using window_driver::keep_screenshot;

// The first element matching SELECTOR whose text contains TEXT, as a JS expression.
std::string element(const std::string& selector, const std::string& text = "") {
  // Dumping the arguments as JSON turns them into quoted JavaScript literals, so quotes inside a
  // selector or text cannot end the string early. An empty TEXT matches the first element of the
  // selector. With no match the expression is undefined, which is falsy in a wait but throws when
  // clicked.
  return "[...document.querySelectorAll(" + json(selector).dump() + ")].find((e) => e.textContent.includes(" +
         json(text).dump() + "))";
}

TEST(EnvCompareWindow, GroupsAzureColumnCopyAndSecurityInTheProgram) {
  window_driver::Xvfb xvfb;
  // A machine without a working Xvfb reports the test as skipped, not failed.
  if (xvfb.display().empty()) GTEST_SKIP() << "Xvfb could not start";
  test_env::TempDir temp;
  const fs::path project = temp.path() / "shop";
  // These values fill the Local column. Orders_Api_Url differs from every remote value, which lets
  // the copy check below tell a Local cell from an Azure one.
  temp.write("shop/local.settings.json",
             R"({"IsEncrypted":false,"Values":{"FUNCTIONS_WORKER_RUNTIME":"dotnet",)"
             R"("Orders_Api_Url":"http://localhost:7071/api","Orders_Api_Key":"local-key",)"
             R"("AzureWebJobsStorage":"UseDevelopmentStorage=true"}})");
  temp.write("shop/wf/workflow.json", R"({"definition": {"triggers": {}, "actions": {}}})");
  // The project folder exists by now because the files above were written into it; git is started
  // with it as working directory.
  run(project, {"git", "init", "-q"});
  run(project, {"git", "remote", "add", "origin", "https://contoso@dev.azure.com/contoso/Web%20Shop/_git/shop"});

  peers::RealProgramWindow program(xvfb, temp.path(), project, {{"az", env_compare_panel_az_rules()}});
  ASSERT_TRUE(program.opened());
  window_driver::Control& control = program.control();
  const std::uint64_t window = program.window();

  // Link the folder to its Function App; the panel reads the link at each render.
  const fs::path config_file = temp.path() / "home/.config/vek-runner/config.json";
  // The file is parsed and written back with the link added, so the program keeps working from its
  // own configuration and not from a bare one.
  auto stored = config::parse(test_env::read_file(config_file));
  ASSERT_TRUE(stored.ok()) << stored.error();
  auto& link = stored->workspace_links[project.string()];
  link.subscription_id = kSub;
  link.resource_group = "rg-shop-prod";
  link.logic_app_name = "shop-func-prod";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the first click makes the panel read it.
  std::ofstream(config_file) << config::serialise(*stored);

  // Script clicks find their way; the copy below is a real click.
  const auto press = [&](const std::string& expr) { control.eval(window, "(" + expr + ").click();"); };
  control.eval(window, until("document.querySelector('.view-btn[title^=\"Settings\"]')"));
  press("document.querySelector('.view-btn[title^=\"Settings\"]')");
  control.eval(window, until(element(".settings-tab", "Compare Environments")));
  press(element(".settings-tab", "Compare Environments"));
  // The existence check comes first, since reading the value of an input not yet rendered would
  // throw.
  control.eval(window, until("document.querySelector('.env-ado-input') &&"
                             " document.querySelector('.env-ado-input').value === 'https://dev.azure.com/contoso/Web Shop'"));
  // Counts the groups picked so far. Each round waits until the dropdown is gone and the chip
  // count equals this number, 1 and then 2, so the next round does not click into a list that is
  // still closing. The Function App's fixed chip is left out of the count.
  int chosen = 0;
  for (const char* name : {"shop-dev", "shop-prod"}) {
    press("document.querySelector('.env-ado-row .btn-fetch')");
    control.eval(window, until("document.querySelectorAll('.env-vg-option').length === 2"));
    press(element(".env-vg-option", name));
    control.eval(window, until("!document.querySelector('.env-vg-dropdown') &&"
                               " document.querySelectorAll('.env-chip:not(.env-chip-fixed)').length === " +
                               std::to_string(++chosen)));
  }
  press(element(".env-chip-fixed", "shop-func-prod") + ".querySelector('.btn-fetch')");
  // Five headings are the key column, Local, the Function App and the two groups; the fifth
  // appears only once the app's settings have arrived.
  control.eval(window, until("document.querySelectorAll('.env-compare-table thead th').length === 5"));
  EXPECT_EQ(control.eval(window, "return [...document.querySelectorAll('.env-compare-table thead th')].map((t) => t.textContent);"),
            json({"Key", "Local", "☁ shop-func-prod", "shop-dev", "shop-prod"}));
  // The first value cell of a row is the Local one, so this shows that the plain "local-key" from
  // local.settings.json is masked as well, not just the variables flagged as secret.
  EXPECT_EQ(control.eval(window, "return " + element(".env-compare-row", "Orders_Api_Key") +
                                     ".querySelector('.env-col-val').textContent;"),
            "•••");
  keep_screenshot(control, window, temp.path(), "env-compare-table.png");

  // A real click on the Azure value of Orders_Api_Url copies it.
  const std::string url_row = element(".env-compare-row", "Orders_Api_Url");
  // Index 0 is the Local cell and index 1 the Azure cell, in the order of the headings checked
  // above.
  program.click(url_row + ".querySelectorAll('.env-col-val')[1]");
  control.eval(window, until("document.querySelector('#env-detail-overlay')"));
  EXPECT_EQ(control.eval(window, "return document.querySelector('#env-detail-overlay .env-detail-value').textContent;"),
            "https://orders.example/api");
  keep_screenshot(control, window, temp.path(), "env-compare-copied.png");
  // An X selection is served by the client that owns it, so the clipboard is read while the
  // program is still running.
  EXPECT_EQ(window_driver::read_clipboard(xvfb.display()), "https://orders.example/api");
  // The key event is sent to the overlay itself and bubbles. The wait makes sure the overlay is
  // gone before the next tab is pressed.
  control.eval(window, "document.querySelector('#env-detail-overlay').dispatchEvent("
                       "new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));" +
                           until("!document.querySelector('#env-detail-overlay')"));

  press(element(".settings-tab", "Security"));
  // Both conditions are needed for a settled table: all the rows are there, and no column heading
  // still says it is loading.
  control.eval(window, until("document.querySelectorAll('#security-compare-panel tbody .env-compare-row').length === 18 &&"
                             " ![...document.querySelectorAll('#security-compare-panel th span')]"
                             "    .some((s) => s.textContent.includes('loading'))"));
  // textContent joins the cells without a separator: the key, then "Enabled" for dev and
  // "Disabled" for prod.
  EXPECT_EQ(control.eval(window, "return " + element("#security-compare-panel .env-compare-row", "Cosmos / publicNetworkAccess") +
                                     ".textContent;"),
            "Cosmos / publicNetworkAccessEnabledDisabled");
  // One denied listing is reported with its group and its lookup, and the comparison beside it
  // still has its rows.
  EXPECT_EQ(control.eval(window, "return document.querySelector('.env-fetch-errors div').textContent;"),
            R"(shop-prod: cosmos roles: Other("ERROR: (AuthorizationFailed) The client does not have authorization"))");
  keep_screenshot(control, window, temp.path(), "env-security.png");
}

}  // namespace
