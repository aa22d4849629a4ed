/*
 * Reads the access settings of a Cosmos account and a key vault through the az command line and
 * gathers them in one snapshot per environment. infer_env_from_group builds an EnvTarget from a
 * variable group, and target_problem must find nothing wrong with it before a call is started.
 * Each resource is then read with a show call followed by its role listings. Failures are kept as
 * text beside the results, so one resource can fail while the other is still reported. FakeAz
 * stands in for az, with answers chosen by the argument list, and records the calls in order.
 */
#include "services/security_compare.h"

#include <gtest/gtest.h>

#include "tests/services/az_test_support.h"

namespace services::security_compare {
namespace {

using az_test::FakeAz;
using azure_cli::AzErrorKind;
using J = nlohmann::json;
using Strings = std::vector<std::string>;

// Has the form of a GUID, which target_problem demands, so a target built with it can fail only on
// its other fields.
const std::string kSub = "11111111-2222-3333-4444-555555555555";

// std::map keeps the names in byte order, the order in which competing aliases are tried.
VarGroup group(std::map<std::string, std::string> variables) { return VarGroup{"dev", std::move(variables)}; }

// For the last two fields an empty optional means not configured, while an empty string means
// configured with an invalid name. The two lead to different results below.
EnvTarget target(std::string sub, std::string rg, std::optional<std::string> cosmos, std::optional<std::string> kv) {
  return EnvTarget{std::move(sub), std::move(rg), std::move(cosmos), std::move(kv)};
}

TEST(SecurityTargets, NormKeepsAsciiLettersAndDigitsLowerCased) {
  // Non-ASCII letters are dropped, not transliterated: "Ünïcode9" loses Ü and ï and leaves
  // "ncode9".
  const std::pair<const char*, const char*> cases[] = {
      {"Azure_Subscription-ID", "azuresubscriptionid"}, {"RG", "rg"}, {"Key Vault (prod)", "keyvaultprod"},
      {"Cosmos_DB-Account Name", "cosmosdbaccountname"}, {"Ünïcode9", "ncode9"}, {"", ""}};
  for (const auto& [in, want] : cases) EXPECT_EQ(norm(in), want) << in;
}

TEST(SecurityTargets, TheFirstNonEmptyAliasInByteOrderWins) {
  // Both names mean the subscription. Capital A sorts before small s, so S1 wins; on the next line
  // the empty value is skipped and S2 is taken.
  EXPECT_EQ(infer_env_from_group(group({{"AZURE_SUBSCRIPTION_ID", "S1"}, {"subscriptionId", "S2"}})).subscription, "S1");
  EXPECT_EQ(infer_env_from_group(group({{"AZURE_SUBSCRIPTION_ID", ""}, {"subscriptionId", "S2"}})).subscription, "S2");
  EXPECT_EQ(infer_env_from_group(group({{"rg_name", "rg-1"}})).resource_group, "rg-1");
  // The normalized name "resourcegroupid" is no alias, as the match is on the whole name and not
  // on its beginning.
  EXPECT_EQ(infer_env_from_group(group({{"resource-group-id", "x"}})).resource_group, "");

  const EnvTarget kv_only = infer_env_from_group(group({{"KeyVaultName", "kv1"}, {"Other", "o"}}));
  EXPECT_EQ(kv_only, target("", "", std::nullopt, "kv1"));
  const EnvTarget full = infer_env_from_group(group({{"ARM_SUBSCRIPTION_ID", " s "},
                                                     {"ResourceGroupName", "rg"},
                                                     {"cosmos.db.account", "c1"},
                                                     {"CosmosAccountName", "c0"},
                                                     {"kv_name", "v"},
                                                     {"secret", ""}}));
  // Values are taken as they are; "CosmosAccountName" sorts before "cosmos.db.account".
  EXPECT_EQ(full, target(" s ", "rg", "c0", "v"));
}

TEST(SecurityTargets, AnInvalidTargetIsIncompleteAndNamesTheField) {
  // Rows expecting a name error give just the field as the prefix, since more text follows it. A
  // leading dash is refused because az could take a value such as "-o" or "--query" for an option.
  // Parentheses, dots and non-ASCII letters are fine in a resource group, whereas the dot in "c.d"
  // is refused for a Cosmos account.
  const struct {
    EnvTarget t;
    std::string problem;  // empty: complete
  } cases[] = {
      {target(kSub, "rg-a_(1).x", "cosmos-1", std::nullopt), ""},
      {target(kSub, "rg", std::nullopt, "kv-1"), ""},
      {target(kSub, "Grüne-rg", "c", "k"), ""},
      {target("", "rg", "c", std::nullopt), "Subscription ID is not set"},
      {target(kSub, "", "c", std::nullopt), "Resource group is not set"},
      {target(kSub, "rg", std::nullopt, std::nullopt), "Neither a Cosmos account nor a Key vault is set"},
      {target("sub-1", "rg", "c", std::nullopt), "Subscription ID is not a GUID"},
      {target("-" + kSub.substr(1), "rg", "c", std::nullopt), "Subscription ID is not a GUID"},
      {target(kSub, "-rg", "c", std::nullopt), "Resource group"},
      {target(kSub, "rg a", "c", std::nullopt), "Resource group"},
      {target(kSub, "rg;x", "c", std::nullopt), "Resource group"},
      {target(kSub, "rg", " ", std::nullopt), "Cosmos account"},
      {target(kSub, "rg", "", std::nullopt), "Cosmos account"},
      {target(kSub, "rg", "-o", std::nullopt), "Cosmos account"},
      {target(kSub, "rg", "c.d", std::nullopt), "Cosmos account"},
      {target(kSub, "rg", "c", "--query"), "Key vault"},
      {target(kSub, "rg", "c", "kv/x"), "Key vault"},
  };
  for (const auto& c : cases) {
    const auto problem = target_problem(c.t);
    if (c.problem.empty()) {
      EXPECT_FALSE(problem) << *problem;
      // is_complete has to agree with target_problem in both directions: complete exactly when no
      // problem is named.
      EXPECT_TRUE(is_complete(c.t));
    } else {
      ASSERT_TRUE(problem) << c.problem;
      EXPECT_TRUE(problem->starts_with(c.problem)) << *problem;
      EXPECT_FALSE(is_complete(c.t));
    }
  }
}

TEST(SecurityFetch, RunAzJsonReadsEmptyOutputAsNull) {
  FakeAz az;
  // Output of white space alone counts as no output and reads as null, while other text that is
  // not JSON is a parse error even though the exit code is 0.
  az.reply("  \n");
  EXPECT_TRUE(run_az_json({"x"}).value().is_null());
  az.reply("nope");
  EXPECT_TRUE(run_az_json({"x"}).error().text.starts_with("parse error: "));
  // The login failure is recognized from the error text, even with a warning line before it.
  az.reply("", "WARNING: x\nERROR: refresh token expired", 1);
  EXPECT_EQ(run_az_json({"x"}).error().kind, AzErrorKind::NotLoggedIn);
}

// These helpers spell out the expected argument lists. They serve both to select the fake answer
// and to compare the recorded calls, so a change in the order or the flags of a real call shows up
// in either place.
Strings cosmos_show(const std::string& rg = "rg") {
  return {"cosmosdb", "show", "--name", "acc", "--resource-group", rg, "--subscription", kSub, "-o", "json"};
}
Strings cosmos_sql_roles() {
  return {"cosmosdb", "sql", "role", "assignment", "list", "--account-name", "acc", "--resource-group", "rg",
          "--subscription", kSub, "-o", "json"};
}
// The provider part completes the scope. For "Microsoft.KeyVault/vaults/kv" it ends in
// /resourceGroups/rg/providers/Microsoft.KeyVault/vaults/kv, which ties the listing to that one
// resource.
Strings role_list(const std::string& provider) {
  return {"role", "assignment", "list", "--scope", "/subscriptions/" + kSub + "/resourceGroups/rg/providers/" + provider,
          "--subscription", kSub, "-o", "json"};
}
Strings kv_show() { return {"keyvault", "show", "--name", "kv", "--resource-group", "rg", "--subscription", kSub, "-o", "json"}; }

// One scripted answer: when az is called with args, it prints out and err and ends with the exit
// code.
J rule(const Strings& args, const std::string& out, const std::string& err = "", int exit = 0) {
  return {{"args", args}, {"stdout", out}, {"stderr", err}, {"exit", exit}};
}

// The second IP rule has no address and must be skipped without losing the one after it.
const char* kCosmosShow = R"({"disableLocalAuth": false, "publicNetworkAccess": "Enabled",
    "networkAclBypass": "AzureServices", "disableKeyBasedMetadataWriteAccess": true,
    "ipRules": [{"ipAddressOrRange": "1.2.3.4"}, {"other": 1}, {"ipAddressOrRange": "10.0.0.0/8"}],
    "virtualNetworkRules": [{"id": "/vnet/a"}]})";
// Mixes in values of the wrong kind: a null flag, a number among the key permissions, a number in
// place of the network rules, and a policy with neither object nor permissions.
const char* kKvShow = R"({"properties": {"enableRbacAuthorization": true, "enablePurgeProtection": null,
    "softDeleteRetentionInDays": 90, "networkAcls": {"ipRules": [{"value": "5.6.7.8/32"}], "virtualNetworkRules": 3},
    "accessPolicies": [{"objectId": "obj-1", "permissions": {"keys": ["get", 3, "list"], "secrets": ["get"]}},
                       {"tenantId": "t"}]}})";

TEST(SecurityFetch, TheFiveCallsRunInSequenceAndFillTheSnapshot) {
  FakeAz az(J::array({
      rule(cosmos_show(), kCosmosShow),
      rule(cosmos_sql_roles(), R"([{"roleDefinitionId": "/x/sqlRoleDefinitions/00000000-0000-0000-0000-000000000002",
                                    "principalId": "p-1", "scope": "/"}, {"roleDefinitionId": "/x/custom-role"}])"),
      rule(role_list("Microsoft.DocumentDB/databaseAccounts/acc"),
           R"([{"principalId": "p-2", "principalType": "User", "roleDefinitionId": "/r/1",
                "roleDefinitionName": "Reader", "scope": "/s"}, {"principalType": 5}])"),
      rule(kv_show(), kKvShow),
      rule(role_list("Microsoft.KeyVault/vaults/kv"), ""),
  }));
  const SecuritySnapshot s = fetch_security_snapshot("prod", target(kSub, "rg", "acc", "kv"));
  // Checks the order as well as the arguments: the show of a resource comes before its role
  // listings, and Cosmos comes before the key vault.
  EXPECT_EQ(az.calls(), (std::vector<Strings>{cosmos_show(), cosmos_sql_roles(),
                                               role_list("Microsoft.DocumentDB/databaseAccounts/acc"), kv_show(),
                                               role_list("Microsoft.KeyVault/vaults/kv")}));
  EXPECT_EQ(s.env, "prod");
  EXPECT_FALSE(s.cosmos_error);
  EXPECT_FALSE(s.keyvault_error);
  ASSERT_TRUE(s.cosmos);
  const CosmosSecurity& c = *s.cosmos;
  EXPECT_EQ(c.account, "acc");
  EXPECT_EQ(c.disable_local_auth, false);
  EXPECT_EQ(c.public_network_access, "Enabled");
  EXPECT_EQ(c.network_acl_bypass, "AzureServices");
  // The sense is reversed on the way in: az reports disableKeyBasedMetadataWriteAccess as true, so
  // writing metadata by key is not allowed.
  EXPECT_EQ(c.key_metadata_write, false);
  EXPECT_EQ(c.ip_rules, (Strings{"1.2.3.4", "10.0.0.0/8"}));
  EXPECT_EQ(c.vnet_rules, (Strings{"/vnet/a"}));
  ASSERT_EQ(c.sql_role_assignments.size(), 2u);
  // This listing carries no role names. The name is derived from the last part of the built-in
  // definition's id; the custom role on the second entry has no such match and stays without one.
  EXPECT_EQ(c.sql_role_assignments[0].role_definition_name, "Cosmos DB Built-in Data Contributor");
  EXPECT_EQ(c.sql_role_assignments[0].principal_id, "p-1");
  EXPECT_FALSE(c.sql_role_assignments[1].role_definition_name);
  EXPECT_FALSE(c.sql_role_assignments[1].principal_type);
  ASSERT_EQ(c.arm_role_assignments.size(), 2u);
  EXPECT_EQ(c.arm_role_assignments[0], (RoleAssignment{"p-2", "User", "/r/1", "Reader", "/s"}));
  // A principalType that is a number is treated as absent, and with the other members missing too
  // the entry equals a default one. It is still counted instead of dropped.
  EXPECT_EQ(c.arm_role_assignments[1], RoleAssignment{});

  ASSERT_TRUE(s.keyvault);
  const KeyVaultSecurity& kv = *s.keyvault;
  EXPECT_EQ(kv.vault, "kv");
  EXPECT_EQ(kv.rbac_authorization, true);
  // Null, like a missing member, means unknown, which is kept apart from false.
  EXPECT_FALSE(kv.purge_protection);
  EXPECT_FALSE(kv.public_network_access);
  EXPECT_EQ(kv.soft_delete_retention_days, 90);
  EXPECT_EQ(kv.ip_rules, (Strings{"5.6.7.8/32"}));
  // The number 3 where a list belongs reads as an empty list.
  EXPECT_TRUE(kv.vnet_rules.empty());
  ASSERT_EQ(kv.access_policies.size(), 2u);
  // The 3 between "get" and "list" is dropped, and the texts around it are kept in order.
  EXPECT_EQ(kv.access_policies[0], (AccessPolicy{"obj-1", {"get", "list"}, {"get"}, {}}));
  EXPECT_EQ(kv.access_policies[1], AccessPolicy{});
  // An empty role listing is null: no assignments, no error.
  EXPECT_TRUE(kv.role_assignments.empty());
  EXPECT_FALSE(kv.roles_error);
}

TEST(SecurityFetch, NumbersAndFlagsOfOtherTypesAreAbsent) {
  FakeAz az(J::array({
      rule(kv_show(), R"({"properties": {"softDeleteRetentionInDays": 7.5, "enableRbacAuthorization": "true"}})"),
      rule(role_list("Microsoft.KeyVault/vaults/kv"), "[]"),
  }));
  auto kv = fetch_keyvault_security(target(kSub, "rg", std::nullopt, "kv"));
  ASSERT_TRUE(kv.ok());
  EXPECT_FALSE(kv->soft_delete_retention_days);
  EXPECT_FALSE(kv->rbac_authorization);
  // The number is 2^64 - 1, too large for a signed 64-bit integer. It must come out as absent and
  // not wrap round to -1.
  az.answer(J::array({rule(kv_show(), R"({"properties": {"softDeleteRetentionInDays": 18446744073709551615}})"),
                      rule(role_list("Microsoft.KeyVault/vaults/kv"), "[]")}));
  EXPECT_FALSE(fetch_keyvault_security(target(kSub, "rg", std::nullopt, "kv"))->soft_delete_retention_days);
  // Without a "properties" object the reading still succeeds, just with nothing filled in.
  az.answer(J::array({rule(kv_show(), R"({"name": "kv"})"), rule(role_list("Microsoft.KeyVault/vaults/kv"), "[]")}));
  EXPECT_TRUE(fetch_keyvault_security(target(kSub, "rg", std::nullopt, "kv"))->access_policies.empty());
}

TEST(SecurityFetch, AFailedRoleListingIsKeptAsItsErrorAndTheRestStands) {
  FakeAz az(J::array({
      rule(cosmos_show(), R"({"disableLocalAuth": true})"),
      rule(cosmos_sql_roles(), "", "ERROR: (AuthorizationFailed) no rights", 1),
      rule(role_list("Microsoft.DocumentDB/databaseAccounts/acc"), R"({"not": "an array"})"),
  }));
  const SecuritySnapshot s = fetch_security_snapshot("dev", target(kSub, "rg", "acc", std::nullopt));
  ASSERT_TRUE(s.cosmos);
  EXPECT_EQ(s.cosmos->disable_local_auth, true);
  EXPECT_TRUE(s.cosmos->sql_role_assignments.empty());
  // The error is stored in a printed form, the kind with the quoted text in brackets, and not as
  // the bare message.
  EXPECT_EQ(s.cosmos->sql_roles_error, R"(Other("ERROR: (AuthorizationFailed) no rights"))");
  // A listing that is no array is an empty one, not a failure.
  EXPECT_TRUE(s.cosmos->arm_role_assignments.empty());
  EXPECT_FALSE(s.cosmos->arm_roles_error);
  // No key vault is configured in this target, so there is neither a result nor an error for it.
  EXPECT_FALSE(s.keyvault);
  EXPECT_FALSE(s.keyvault_error);
  EXPECT_FALSE(s.cosmos_error);
}

TEST(SecurityFetch, FailedReadingsAreTheirErrorTextsAndStopNothingElse) {
  FakeAz az(J::array({
      rule(cosmos_show(), "", "ERROR: (ResourceNotFound) The Resource 'acc' was not found.\nCode: x", 3),
      rule(kv_show(), "null"),
  }));
  const SecuritySnapshot s = fetch_security_snapshot("dev", target(kSub, "rg", "acc", "kv"));
  // In this raw string the \n is a backslash and an n: the line break in the az output is escaped
  // when the error is printed.
  EXPECT_EQ(s.cosmos_error, R"(Other("ERROR: (ResourceNotFound) The Resource 'acc' was not found.\nCode: x"))");
  EXPECT_EQ(s.keyvault_error, R"(Other("unexpected output: null"))");
  EXPECT_FALSE(s.cosmos);
  EXPECT_FALSE(s.keyvault);
  // These are the two show calls. The key vault is still read after Cosmos has failed, but neither
  // resource goes on to its role listings.
  EXPECT_EQ(az.calls().size(), 2u) << "no role listing after a failed show";

  az.reply("", "ERROR: Please run 'az login' to setup account.", 1);
  const SecuritySnapshot out = fetch_security_snapshot("dev", target(kSub, "rg", "acc", "kv"));
  // This kind is printed as a bare name, without the az text that Other carries.
  EXPECT_EQ(out.cosmos_error, "NotLoggedIn");
  EXPECT_EQ(out.keyvault_error, "NotLoggedIn");
}

TEST(SecurityFetch, IncompleteOrInvalidTargetsStartNoCall) {
  FakeAz az;
  const SecuritySnapshot s = fetch_security_snapshot("dev", target(kSub, "", "acc", "kv"));
  // One missing shared field stops both readings, and each resource reports it for itself.
  EXPECT_EQ(s.cosmos_error, R"(Other("missing subscription or resource group"))");
  EXPECT_EQ(s.keyvault_error, R"(Other("missing subscription or resource group"))");
  const SecuritySnapshot none = fetch_security_snapshot("dev", target(kSub, "rg", std::nullopt, std::nullopt));
  // Having neither resource is no error in a snapshot; the four fields just stay empty.
  EXPECT_FALSE(none.cosmos || none.cosmos_error || none.keyvault || none.keyvault_error);
  const SecuritySnapshot bad = fetch_security_snapshot("dev", target(kSub, "rg", "--help", "kv x"));
  EXPECT_TRUE(bad.cosmos_error->starts_with(R"(Other("invalid target: Cosmos account)")) << *bad.cosmos_error;
  // The target is checked as a whole before either reading, and the first problem found is the one
  // named. The key vault error therefore speaks of the Cosmos account, although "kv x" is not a
  // valid name either.
  EXPECT_TRUE(bad.keyvault_error->starts_with(R"(Other("invalid target: Cosmos account)")) << *bad.keyvault_error;
  // Called directly, a reading of an unconfigured resource is an error; the snapshot above simply
  // leaves that resource out.
  EXPECT_EQ(fetch_cosmos_security(target(kSub, "rg", std::nullopt, "kv")).error().text, "no cosmos account configured");
  EXPECT_EQ(fetch_keyvault_security(target(kSub, "rg", "c", std::nullopt)).error().text, "no key vault configured");
  // Checked last, so it covers the three snapshots and the two direct readings together.
  EXPECT_TRUE(az.calls().empty());
}

}  // namespace
}  // namespace services::security_compare
