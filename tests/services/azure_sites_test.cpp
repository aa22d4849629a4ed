/*
 * Runs the site, workflow and file calls against a FakeAz that hands back scripted output and
 * records each argument list. A test queues a reply, makes the call, then compares both the parsed
 * result and the exact arguments. A queued reply keeps answering until another replaces it, and
 * calls() grows for the whole test, so indices and totals carry on from earlier steps. Failures
 * are scripted with stderr text and a non-zero exit, which is what the error classification works
 * from.
 */
#include "services/azure_sites.h"

#include <gtest/gtest.h>

#include "tests/services/az_test_support.h"

namespace services::azure_sync {
namespace {

using az_test::FakeAz;
using azure_cli::AzErrorKind;
using Strings = std::vector<std::string>;
using Json = nlohmann::ordered_json;

const std::string kArm = "https://management.azure.com";
// The projection renames resourceGroup to rg, which is why the scripted rows below use the short
// key. The workflowapp filter is left to az: a row without a kind, such as Beta, is still accepted
// by the parser.
const std::string kSiteProjection =
    "[?contains(kind, 'workflowapp')].{name:name,rg:resourceGroup,id:id,kind:kind}";

TEST(LogicAppSites, KeepsWellFormedSitesInCaseInsensitiveOrder) {
  // A row needs a non-empty string name, a string rg (empty is allowed) and an id whose third part
  // is filled. Splitting "/subscriptions/s1/resourceGroups" on slashes gives "", "subscriptions",
  // "s1", so the subscription is s1; "/subscriptions" has no third part and "/subscriptions//x"
  // has an empty one, so both rows are dropped without failing the list.
  FakeAz az;
  az.reply(R"([
    {"name": "zeta", "rg": "rg1", "id": "/subscriptions/s1/resourceGroups/rg1/providers/x/zeta", "kind": "workflowapp"},
    {"name": "Beta", "rg": "", "id": "/subscriptions/s2/resourceGroups/rg2"},
    {"name": "alpha", "rg": "rg3", "id": "/subscriptions/s3"},
    {"name": "Alpha", "rg": "rg4", "id": "/subscriptions/s4/x"},
    {"name": "", "rg": "rg", "id": "/subscriptions/s/x"},
    {"name": "no-rg", "id": "/subscriptions/s/x"},
    {"name": "rg-number", "rg": 3, "id": "/subscriptions/s/x"},
    {"name": "short-id", "rg": "rg", "id": "/subscriptions"},
    {"name": "empty-third", "rg": "rg", "id": "/subscriptions//x"},
    {"name": "id-not-string", "rg": "rg", "id": 12},
    "not an object"
  ])");
  auto sites = list_logic_app_sites(std::nullopt);
  ASSERT_TRUE(sites.ok()) << to_string(sites.error());
  // alpha and Alpha compare equal without case and keep their reply order; a plain byte sort would
  // put Alpha and Beta first.
  EXPECT_EQ(*sites, (std::vector<LogicAppSite>{
                        {"alpha", "rg3", "s3"}, {"Alpha", "rg4", "s4"}, {"Beta", "", "s2"}, {"zeta", "rg1", "s1"}}));
  EXPECT_EQ(az.calls().at(0), (Strings{"resource", "list", "--resource-type", "Microsoft.Web/sites", "--query",
                                       kSiteProjection, "-o", "json"}));

  // An empty subscription is still passed as an argument, while nullopt leaves the flag out. The
  // reply queued above answers this call and the next.
  ASSERT_TRUE(list_logic_app_sites(std::string("")).ok());
  EXPECT_EQ(az.calls().at(1), (Strings{"resource", "list", "--resource-type", "Microsoft.Web/sites", "--query",
                                       kSiteProjection, "-o", "json", "--subscription", ""}));
  // The space in the group name must survive inside one argument, since the list is compared
  // element by element.
  ASSERT_TRUE(list_logic_app_sites_in_rg("s1", "rg 1").ok());
  EXPECT_EQ(az.calls().at(2), (Strings{"resource", "list", "--subscription", "s1", "--resource-group", "rg 1",
                                       "--resource-type", "Microsoft.Web/sites", "--query", kSiteProjection, "-o",
                                       "json"}));
}

TEST(LogicAppSites, NonJsonGivesAnEmptyListAndFailuresKeepTheirError) {
  FakeAz az;
  // With exit code zero, unreadable output counts as no sites. The workflow listing is stricter
  // and reports a parse error for the same situation.
  az.reply("WARNING: something odd");
  auto sites = list_logic_app_sites(std::nullopt);
  ASSERT_TRUE(sites.ok());
  EXPECT_TRUE(sites->empty());

  // The site lists test stderr alone for the sign-in words.
  az.reply("run az login", "ERROR: forbidden", 1);
  // "az login" stands in stdout here, so it must not turn a plain refusal into a sign-in error.
  EXPECT_EQ(list_logic_app_sites(std::nullopt).error(), AzError::other("ERROR: forbidden"));
  az.reply("", "AADSTS50076: MFA required", 1);
  EXPECT_EQ(list_logic_app_sites_in_rg("s", "rg").error(), AzError::not_logged_in());
}

TEST(DeployedWorkflows, ListsNamesWithoutTheSitePrefixAndTheirHealth) {
  FakeAz az;
  // The name is cut after its first slash, so "site/a/b" becomes "a/b" and "Whole" stays as it is.
  // Health needs the exact spelling "Healthy"; lower case or a missing state gives false. Rows
  // with an empty or absent name are dropped, and the rest sort without regard to case.
  az.reply(R"({"value": [
    {"name": "site/zed", "properties": {"health": {"state": "Healthy"}}},
    {"name": "Whole", "properties": {"health": {"state": "healthy"}}},
    {"name": "site/a/b"},
    {"name": ""},
    {"properties": {}}
  ]})");
  auto workflows = list_azure_workflows("sub", "rg", "site");
  ASSERT_TRUE(workflows.ok()) << to_string(workflows.error());
  EXPECT_EQ(*workflows, (std::vector<AzureWorkflow>{{"a/b", false}, {"Whole", false}, {"zed", true}}));
  EXPECT_EQ(az.calls().at(0),
            (Strings{"rest", "--method", "GET", "--url",
                     kArm + "/subscriptions/sub/resourceGroups/rg/providers/Microsoft.Web/sites/site/workflows"
                            "?api-version=2022-03-01"}));

  // Valid JSON whose value is not an array yields an empty list, whereas text that is not JSON is
  // an error.
  az.reply(R"({"value": {}})");
  EXPECT_TRUE(list_azure_workflows("sub", "rg", "site")->empty());
  az.reply("<html>");
  auto bad = list_azure_workflows("sub", "rg", "site");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text.rfind("parse error: ", 0), 0u) << bad.error().text;
}

TEST(DeployedWorkflows, NamesInTheAddressArePercentEncoded) {
  FakeAz az;
  az.reply(R"({"value": []})");
  // Each name has to stay within one path segment, so slash, question mark and hash are escaped.
  // The braces are escaped too, because az rest replaces a literal {subscriptionId} with the
  // current subscription.
  ASSERT_TRUE(list_azure_workflows("{subscriptionId}", "rg/../other", "site?x=1#frag").ok());
  EXPECT_EQ(az.calls().at(0).at(4),
            kArm + "/subscriptions/%7BsubscriptionId%7D/resourceGroups/rg%2F..%2Fother/providers/"
                   "Microsoft.Web/sites/site%3Fx%3D1%23frag/workflows?api-version=2022-03-01");
  // Escaping leaves dots unchanged, so a name of one or two dots would still act as a path step;
  // it is refused instead.
  for (const char* dots : {".", ".."}) {
    auto refused = list_azure_workflows("sub", dots, "site");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, AzErrorKind::Other);
  }
  auto refused = download_la_file("sub", "rg", "site", "../host.json");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(az.calls().size(), 1u) << "refused names never reach az";
}

TEST(DeployedWorkflows, DownloadsTheDefinitionAsAWorkflowFile) {
  FakeAz az;
  // The keys b and a are deliberately out of alphabetical order: the written file must keep the
  // order of the reply, with two-space indentation and no final newline.
  az.reply(R"({"properties": {"files": {"workflow.json": {
    "definition": {"triggers": {}, "actions": {"b": 1, "a": 2}}, "kind": "Stateless"}}}})");
  auto text = download_workflow("sub", "rg", "site", "flow one");
  ASSERT_TRUE(text.ok()) << to_string(text.error());
  EXPECT_EQ(*text, "{\n  \"definition\": {\n    \"triggers\": {},\n    \"actions\": {\n      \"b\": 1,\n"
                   "      \"a\": 2\n    }\n  },\n  \"kind\": \"Stateless\"\n}");
  EXPECT_EQ(az.calls().at(0).at(4), kArm + "/subscriptions/sub/resourceGroups/rg/providers/Microsoft.Web/sites/"
                                           "site/workflows/flow%20one?api-version=2022-03-01");

  // The definition may be any JSON value but null, so [1] passes. A kind that is not a string
  // falls back to Stateful, and a null definition and a missing workflow.json give the same error.
  struct Case {
    std::string reply;
    AzResult<std::string> expected;
  } cases[] = {
      {R"({"properties": {"files": {"workflow.json": {"definition": [1], "kind": 5}}}})",
       std::string("{\n  \"definition\": [\n    1\n  ],\n  \"kind\": \"Stateful\"\n}")},
      {R"({"properties": {"files": {"workflow.json": {"definition": null}}}})",
       AzError::other("No definition in Azure response")},
      {R"({"properties": {"files": {}}})", AzError::other("No definition in Azure response")},
  };
  for (const auto& c : cases) {
    az.reply(c.reply);
    auto result = download_workflow("sub", "rg", "site", "w");
    // This must stop the test on a mismatch, because the branches below read the value or the
    // error of both sides.
    ASSERT_EQ(result.ok(), c.expected.ok()) << c.reply;
    if (result.ok()) {
      EXPECT_EQ(*result, *c.expected);
    } else {
      EXPECT_EQ(result.error(), c.expected.error());
    }
  }
  az.reply("not json");
  EXPECT_EQ(download_workflow("sub", "rg", "site", "w").error().text.rfind("parse error: ", 0), 0u);
}

TEST(DeployedWorkflows, RetriesThrottledAnswersWithGrowingWaits) {
  const Json ok = {{"stdout", R"({"properties": {"files": {"workflow.json": {"definition": {}}}}})"}};
  // The first answer also carries an AADSTS code, which would otherwise mean a sign-in problem, so
  // throttling has to be checked first. The second lacks the number 429 and is recognised by its
  // words.
  FakeAz az(Json::array({{{"stderr", "ERROR: (429) Too Many Requests; AADSTS90000"}, {"exit", 1}, {"times", 1}},
                         {{"stderr", "Too Many Requests"}, {"exit", 1}, {"times", 1}},
                         ok}));
  std::vector<std::chrono::seconds> waits;
  // The callback takes the place of sleeping, so the test sees the requested waits without
  // spending them.
  auto record = [&waits](std::chrono::seconds s) { waits.push_back(s); };
  auto text = download_workflow("sub", "rg", "site", "w", record);
  ASSERT_TRUE(text.ok()) << to_string(text.error());
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{std::chrono::seconds(10), std::chrono::seconds(20)}));
  EXPECT_EQ(az.calls().size(), 3u);

  waits.clear();
  az.reply("", "ERROR: 429", 1);
  EXPECT_EQ(download_workflow("sub", "rg", "site", "w", record).error(),
            AzError::other("Still throttled after retries — try again in a minute"));
  // Waits of 10, 20, 30, 40 and 50 seconds separate six attempts; the sixth failure ends the call
  // without another wait. Together with the three calls above that makes nine.
  EXPECT_EQ(waits.size(), 5u);
  EXPECT_EQ(waits.back(), std::chrono::seconds(50));
  EXPECT_EQ(az.calls().size(), 3u + 6u);

  // Other failures are classified from stderr alone and not retried.
  waits.clear();
  // The words "refresh token" in stderr are enough for a sign-in error. In the next case they
  // appear in neither stream, and the message comes back with its outer whitespace trimmed.
  az.reply("", "  ERROR: refresh token expired\n", 1);
  EXPECT_EQ(download_workflow("sub", "rg", "site", "w", record).error(), AzError::not_logged_in());
  az.reply("az login", " ERROR: not found \n", 1);
  EXPECT_EQ(download_workflow("sub", "rg", "site", "w", record).error(), AzError::other("ERROR: not found"));
  EXPECT_TRUE(waits.empty());
}

TEST(DeployedFiles, ReturnsTheFileUntrimmed) {
  FakeAz az;
  // Leading spaces and trailing newlines belong to the file's contents, so they must come back
  // byte for byte.
  az.reply("  {\"a\": 1}\n\n");
  EXPECT_EQ(download_la_file("sub", "rg", "site", "parameters.json").value(), "  {\"a\": 1}\n\n");
  EXPECT_EQ(az.calls().at(0),
            (Strings{"rest", "--method", "GET", "--url",
                     kArm + "/subscriptions/sub/resourceGroups/rg/providers/Microsoft.Web/sites/site/hostruntime/"
                            "admin/vfs/site/wwwroot/parameters.json?api-version=2022-03-01"}));
}

}  // namespace
}  // namespace services::azure_sync
