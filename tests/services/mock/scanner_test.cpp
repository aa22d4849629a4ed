/*
 * Writes small workspaces to disk and checks the contract that a scan builds from them. The scan
 * loads settings and parameters, walks the workflow folders, collects HTTP actions at any nesting
 * shown here, merges equal calls into one endpoint and saves the result below .vek-cache. Trouble
 * inside one workflow's JSON becomes a warning in the contract, whereas missing settings, no
 * workflows or unreadable text end the scan with an error. Two helpers put the workflow JSON
 * together from strings.
 */
#include "services/mock/scanner.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace services::mock {
namespace {

// The arguments are pasted in without escaping, so they must not hold quotes or backslashes.
std::string http(const char* uri, const char* method = "GET", const char* type = "Http") {
  return std::string(R"({"type":")") + type + R"(","inputs":{"method":")" + method + R"(","uri":")" + uri + R"("}})";
}

// The Http trigger with its own address is there on purpose: a scan that took triggers for actions
// would report one endpoint too many.
std::string workflow(const std::string& actions) {
  return R"({"definition":{"triggers":{"t":{"type":"Http","inputs":{"uri":"https://trigger.example.com"}}},"actions":)" +
         actions + "}}";
}

TEST(MockScanner, FindsNestedHttpActionsMergesByIdAndOrdersByTemplate) {
  test_env::TempDir root;
  root.write("local.settings.json",
             R"({"Values":{"Orders_Url":"https://orders.example.com","Unused":"https://u.example.com"}})");
  root.write("parameters.json", R"J({"ordersUrl":{"value":"@appsetting('Orders_Url')"}})J");
  // Calls are hidden in an else branch, in a loop inside it, and in a switch's case and default.
  // The type HTTP in capitals counts, HttpWebhook does not.
  root.write("b/workflow.json",
             workflow(R"({"Get":)" + http("@{parameters('ordersUrl')}/orders", "get") + R"(,
               "Cond":{"type":"If","actions":{},"else":{"actions":{"Each":{"type":"Foreach","actions":{
                 "Deep":)" + http("https://hard.example.com/orders/SUBMIT?x=1", "post", "HTTP") + R"(}}}}},
               "Sw":{"type":"Switch","cases":{"c1":{"actions":{"InCase":)" + http("@{appsetting('Orders_Url')}/queue?x=1") + R"(}}},
                     "default":{"actions":{"Hook":)" + http("https://w.example.com", "GET", "HttpWebhook") + R"(}}}})"));
  // The same call as Get in b, apart from the case of the method, so the two must merge into one
  // endpoint.
  root.write("a/workflow.json", workflow(R"({"Same":)" + http("@{parameters('ordersUrl')}/orders") + "}"));
  // A folder whose name starts with a dot is skipped, so this address must not turn up.
  root.write(".hidden/workflow.json", workflow(R"({"H":)" + http("https://hidden.example.com") + "}"));
  root.write("nodef/readme.txt", "x");
  root.write("plainfile", "x");
  // One workflow that cannot be parsed must not stop the scan of the others.
  root.write("broken/workflow.json", "{ not json");

  auto out = scan_workspace(root.path());
  ASSERT_TRUE(out.ok()) << to_string(out.error());
  const auto& c = out->contract;
  // Sorted by template, not by resolved URL: @{appsetting comes before @{parameters, and @ comes
  // before the h of https.
  ASSERT_EQ(c.endpoints.size(), 3u);
  EXPECT_EQ(c.endpoints[0].url_template, "@{appsetting('Orders_Url')}/queue?x=1");
  EXPECT_EQ(c.endpoints[0].response.status_code, 200);
  EXPECT_EQ(c.endpoints[0].url_resolved, "https://orders.example.com/queue?x=1");
  EXPECT_EQ(c.endpoints[1].url_template, "@{parameters('ordersUrl')}/orders");
  // The id is made from the upper-case method and the unresolved template, so it stays the same
  // when a setting's value changes.
  EXPECT_EQ(c.endpoints[1].id, endpoint_id("GET", "@{parameters('ordersUrl')}/orders"));
  EXPECT_EQ(c.endpoints[1].id.size(), 16u);
  EXPECT_EQ(c.endpoints[1].discovered_in, (std::vector<DiscoveryRef>{{"a", "Same"}, {"b", "Get"}}));
  EXPECT_EQ(c.endpoints[2].method, "POST");
  // The default status is not fixed: this POST to a path ending in SUBMIT gets 202, while the GET
  // on the queue path above gets 200.
  EXPECT_EQ(c.endpoints[2].response.status_code, 202);
  EXPECT_EQ(c.endpoints[2].discovered_in, (std::vector<DiscoveryRef>{{"b", "Deep"}}));

  ASSERT_EQ(c.warnings.size(), 2u);
  EXPECT_EQ(c.warnings[0].workflow, "b");
  EXPECT_EQ(c.warnings[0].action, "Deep");
  EXPECT_EQ(c.warnings[0].message, "Hardcoded URL: https://hard.example.com/orders/SUBMIT?x=1");
  EXPECT_EQ(c.warnings[1].level, WarningLevel::Error);
  EXPECT_EQ(c.warnings[1].workflow, "broken");
  EXPECT_TRUE(c.warnings[1].message.starts_with("Failed to parse workflow.json: line 1, column"));
  // Workflow a uses Orders_Url too, but through a parameter; just the direct reference in b is
  // recorded.
  EXPECT_EQ(c.app_settings.at("Orders_Url").references, std::vector<std::string>{"b"});
  EXPECT_TRUE(c.app_settings.at("Unused").references.empty());
  EXPECT_EQ(out->contract_file, root.path() / ".vek-cache" / "mock-contract.json");
}

TEST(MockScanner, ExtractsAuthHeadersBodySchemaAndTheSiblingParseJsonSchema) {
  test_env::TempDir root;
  root.write("local.settings.json", R"({"Values":{}})");
  // Parse belongs to Call_API because its content names that action, whereas Other names Nope and
  // must be ignored. NoUri has a number for its address and gives no endpoint.
  root.write("w/workflow.json", workflow(R"J({
    "Call_API":{"type":"Http","inputs":{"method":"post","uri":"https://api.example.com/items/{id}",
      "headers":{"n":5,"t":true,"s":"x"},"body":{"b":1,"a":null},
      "authentication":{"type":"ActiveDirectoryOAuth","audience":"aud","tenant":7}}},
    "Other":{"type":"ParseJson","inputs":{"content":"@body('Nope')","schema":{"type":"string"}}},
    "Parse":{"type":"ParseJson","inputs":{"content":"@body('Call_API')","schema":{"type":"object","properties":{"id":{"type":"integer"}}}}},
    "Raw":{"type":"Http","inputs":{"uri":"https://api.example.com/raw","authentication":{"type":"Raw"}}},
    "Odd":{"type":"Http","inputs":{"uri":"https://api.example.com/odd","authentication":{"type":"basic"}}},
    "NoUri":{"type":"Http","inputs":{"uri":5}}})J"));
  auto out = scan_workspace(root.path());
  ASSERT_TRUE(out.ok());
  const auto& eps = out->contract.endpoints;
  ASSERT_EQ(eps.size(), 3u);
  const Endpoint& call = eps[0];
  // The tenant is a number, so it is left empty instead of being turned into text.
  EXPECT_EQ(call.auth, AuthKind(AuthActiveDirectoryOAuth{"aud", ""}));
  // Header values, unlike the tenant, are turned into text: 5 becomes "5" and true becomes "true".
  EXPECT_EQ(call.request.headers, (std::map<std::string, std::string>{{"n", "5"}, {"s", "x"}, {"t", "true"}}));
  EXPECT_EQ(jsonio::compact(*call.request.body_schema),
            R"({"type":"object","properties":{"b":{"type":"number"},"a":{"type":"null"}}})");
  // The example comes from the schema of the sibling Parse action: an object with the integer id
  // gives 0.
  EXPECT_EQ(jsonio::compact(call.response.example), R"({"id":0})");
  // An unrecognised type is kept with its own text. The endpoints are in template order, so odd
  // stands before raw.
  EXPECT_EQ(eps[1].auth, AuthKind(AuthUnknown{"basic"}));
  EXPECT_EQ(eps[2].auth, AuthKind(AuthBearerToken{}));
  EXPECT_FALSE(eps[2].response.schema);
  // With no matching ParseJson action there is no schema, and the stub answers with an empty
  // object.
  EXPECT_EQ(jsonio::compact(eps[2].response.example), "{}");
  EXPECT_FALSE(eps[2].request.body_schema);
}

// The steps build on each other: every call fails one stage later than the one before, until the
// last succeeds.
TEST(MockScanner, FailuresWriteNothing) {
  test_env::TempDir root;
  EXPECT_EQ(scan_workspace(root.path()).error(), ScanError::settings_missing());
  root.write("local.settings.json", R"({"Values":{}})");
  // A hidden folder does not count as a workflow, so the workspace is still empty.
  root.write(".hidden/workflow.json", "{}");
  EXPECT_EQ(scan_workspace(root.path()).error(), ScanError::no_workflows());
  // The byte 0xFF is not valid UTF-8. That is an Io error for the whole scan, unlike malformed
  // JSON, which is a warning.
  root.write("w/workflow.json", "{\"a\":\"\xff\"}");
  EXPECT_EQ(scan_workspace(root.path()).error().kind, ScanErrorKind::Io);
  EXPECT_FALSE(std::filesystem::exists(root.path() / ".vek-cache"));
  // A workflow without a definition is acceptable, and a contract with no endpoints is still
  // written.
  root.write("w/workflow.json", "{}");
  auto out = scan_workspace(root.path());
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->contract.endpoints.empty());
  EXPECT_TRUE(std::filesystem::exists(out->contract_file));
}

}  // namespace
}  // namespace services::mock
