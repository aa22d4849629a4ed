/*
 * Works out which Azure resources an environment uses and reads their security settings through
 * az. infer_env_from_group turns a variable group into a target, target_problem judges it, and the
 * two fetch functions check it again before they build any az command. Each fetch reads the
 * resource itself first, and a failure there fails the whole reading; a failed role listing is
 * only noted as text beside the other results. fetch_security_snapshot runs the fetch for each
 * resource the target names and keeps results and errors side by side.
 */
#include "services/security_compare.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "platform/text/unicode.h"
#include "services/azure_account.h"

namespace services::security_compare {

namespace {

using azure_cli::AzRunOptions;
using azure_cli::ErrorText;
using azure_cli::SignInText;

// Aliases are compared with the output of norm, so each entry must be lower-case ASCII letters and
// digits only; one with "_" or a capital would never match. "AZURE_SUBSCRIPTION_ID" is found as
// "azuresubscriptionid".
const std::array<std::string_view, 5> kSubscriptionAliases = {"subscriptionid", "azuresubscriptionid", "subscription",
                                                              "armsubscriptionid", "subid"};
const std::array<std::string_view, 5> kResourceGroupAliases = {"resourcegroup", "azureresourcegroup",
                                                               "resourcegroupname", "rg", "rgname"};
const std::array<std::string_view, 8> kCosmosAliases = {"cosmosaccountname", "cosmosdbaccountname", "cosmosdbaccount",
                                                        "cosmosaccount",     "cosmosname",          "cosmosdbname",
                                                        "cosmosdbsqlaccountname", "cosmosdbsqlaccount"};
const std::array<std::string_view, 5> kKeyVaultAliases = {"keyvaultname", "kvname", "keyvault", "azurekeyvaultname",
                                                          "keyvaultaccountname"};

// The order of the group's variables decides, not the order of the aliases: when two variables
// match, the one met first wins. An empty value is passed over, so a later variable can still
// supply the setting.
template <size_t N>
std::optional<std::string> first_match(const VarGroup& group, const std::array<std::string_view, N>& aliases) {
  for (const auto& [name, value] : group.variables) {
    if (value.empty()) continue;
    const std::string normalised = norm(name);
    if (std::find(aliases.begin(), aliases.end(), normalised) != aliases.end()) return value;
  }
  return std::nullopt;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// ASCII only, so any byte of a multi-byte UTF-8 character is refused. A leading "-" passes here;
// target_problem refuses it separately.
bool valid_resource_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return is_ascii_alnum(c) || c == '-'; });
}

bool valid_resource_group(std::string_view name) {
  if (name.empty()) return false;
  // Decoded to code points first, so that letters outside ASCII are judged as whole characters and
  // not byte by byte.
  for (char32_t c : text::decode_utf8(name)) {
    if (!text::is_alnum(c) && c != '_' && c != '-' && c != '.' && c != '(' && c != ')') return false;
  }
  return true;
}

// Null both for a missing key and for a value that is no object, so lookups can be chained without
// type checks. The pointer refers into OBJECT and is valid only while that lives unchanged.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A value of another type, JSON null included, counts as absent; nothing is converted.
std::optional<std::string> opt_string(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string string_or_empty(const Json& object, std::string_view key) { return opt_string(object, key).value_or(""); }

// None means the setting was not reported as a boolean, which stays distinct from a reported
// false. The string "true" also gives none.
std::optional<bool> opt_bool(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// The string KEY of each element of the array ARRAY_KEY.
std::vector<std::string> strings_of(const Json& object, std::string_view array_key, std::string_view key) {
  std::vector<std::string> out;
  const Json* array = member(object, array_key);
  if (!array || !array->is_array()) return out;
  for (const Json& element : *array) {
    // Elements without a string under KEY are skipped, so the result can be shorter than the
    // array.
    if (auto s = opt_string(element, key)) out.push_back(std::move(*s));
  }
  return out;
}

// Takes a pointer so that the result of member can be passed directly; null or a non-array gives
// an empty list.
std::vector<std::string> string_elements(const Json* array) {
  std::vector<std::string> out;
  if (!array || !array->is_array()) return out;
  for (const Json& element : *array) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

std::string describe(const Json& value) {
  std::string shown = jsonio::compact(value);
  // The view points into shown, so shown must outlive it; a shorter view means text was cut off,
  // and only then is "…" added.
  const std::string_view cut = text::truncate_utf8(shown, 120);
  return cut.size() < shown.size() ? std::string(cut) + "…" : shown;
}

// An id without "/" is returned whole; one that ends in "/" gives an empty text.
std::string last_segment(std::string_view id) {
  const size_t slash = id.rfind('/');
  return std::string(slash == std::string_view::npos ? id : id.substr(slash + 1));
}

// Role definition ids are paths that differ by account, but the last segment of a built-in role is
// fixed: ".../sqlRoleDefinitions/00000000-0000-0000-0000-000000000001" is the Data Reader. Other
// roles give none and are known only by their id.
std::optional<std::string> builtin_cosmos_role(std::string_view role_definition_id) {
  const std::string id = last_segment(role_definition_id);
  if (id == "00000000-0000-0000-0000-000000000001") return "Cosmos DB Built-in Data Reader";
  if (id == "00000000-0000-0000-0000-000000000002") return "Cosmos DB Built-in Data Contributor";
  return std::nullopt;
}

// The checks every reading makes before it runs az.
std::optional<AzError> unfit(const EnvTarget& target) {
  // target_problem would refuse these as well; testing them first gives the shorter text without
  // the "invalid target: " prefix.
  if (target.subscription.empty() || target.resource_group.empty()) {
    return AzError::other("missing subscription or resource group");
  }
  if (auto problem = target_problem(target)) return AzError::other("invalid target: " + *problem);
  return std::nullopt;
}

// The ARM role assignments at SCOPE: the list, or the listing's error text.
std::pair<std::vector<RoleAssignment>, std::optional<std::string>> arm_roles(const std::string& scope,
                                                                             const std::string& subscription) {
  auto listed = run_az_json({"role", "assignment", "list", "--scope", scope, "--subscription", subscription, "-o", "json"});
  // The text lets the caller tell a failed listing from a scope that has no assignments, as the
  // list is empty in both cases.
  if (!listed.ok()) return {{}, azure_cli::to_string(listed.error())};
  return {collect_role_assignments(*listed), std::nullopt};
}

}  // namespace

// Separators and non-ASCII bytes are dropped, so different spellings meet: "Key_Vault-Name" and
// "keyVaultName" both become "keyvaultname".
std::string norm(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_ascii_alnum(c)) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

// A missing subscription or resource group becomes an empty text, while a missing account or vault
// stays none. The values are taken as found; target_problem is what judges them.
EnvTarget infer_env_from_group(const VarGroup& group) {
  EnvTarget target;
  target.subscription = first_match(group, kSubscriptionAliases).value_or("");
  target.resource_group = first_match(group, kResourceGroupAliases).value_or("");
  target.cosmos_account = first_match(group, kCosmosAliases);
  target.key_vault = first_match(group, kKeyVaultAliases);
  return target;
}

// Missing fields are reported before malformed ones, and only the first problem is returned. An
// account or vault that is present but empty counts as named here and is then refused by
// valid_resource_name.
std::optional<std::string> target_problem(const EnvTarget& target) {
  if (target.subscription.empty()) return "Subscription ID is not set";
  if (target.resource_group.empty()) return "Resource group is not set";
  if (!target.cosmos_account && !target.key_vault) return "Neither a Cosmos account nor a Key vault is set";
  // Each value becomes one az argument: a leading "-" would read as an option.
  if (!azure_cli::detail::is_guid(target.subscription)) return "Subscription ID is not a GUID";
  // The "-" test is separate because valid_resource_group accepts "-" at any position: "my-rg"
  // passes, "-rg" does not.
  if (target.resource_group.starts_with('-') || !valid_resource_group(target.resource_group)) {
    return "Resource group may hold only letters, digits, \"_\", \"-\", \".\", \"(\" and \")\"";
  }
  if (target.cosmos_account && (target.cosmos_account->starts_with('-') || !valid_resource_name(*target.cosmos_account))) {
    return "Cosmos account may hold only letters, digits and \"-\"";
  }
  if (target.key_vault && (target.key_vault->starts_with('-') || !valid_resource_name(*target.key_vault))) {
    return "Key vault may hold only letters, digits and \"-\"";
  }
  return std::nullopt;
}

AzResult<Json> run_az_json(const std::vector<std::string>& args) {
  auto out = azure_cli::run_with(args, AzRunOptions{SignInText::ErrorOnly, ErrorText::ErrorStream, true});
  if (!out.ok()) return out.error();
  // Empty output is not a parse error. The callers' own type checks handle the null: a resource
  // reading fails with "unexpected output: null", a role listing yields no entries.
  if (out->empty()) return Json(nullptr);
  auto parsed = jsonio::parse(*out);
  if (!parsed.ok()) return AzError::other("parse error: " + parsed.error());
  return std::move(parsed.value());
}

// Each element gives one entry, even when fields are missing: required texts become empty, the
// principal type and role name none. Anything but an array gives an empty list.
std::vector<RoleAssignment> collect_role_assignments(const Json& array) {
  std::vector<RoleAssignment> out;
  if (!array.is_array()) return out;
  for (const Json& element : array) {
    out.push_back(RoleAssignment{string_or_empty(element, "principalId"), opt_string(element, "principalType"),
                                 string_or_empty(element, "roleDefinitionId"),
                                 opt_string(element, "roleDefinitionName"), string_or_empty(element, "scope")});
  }
  return out;
}

// Runs az up to three times in turn: the account, its SQL role assignments, its ARM role
// assignments. Only the first can fail the reading once the target has passed its checks.
AzResult<CosmosSecurity> fetch_cosmos_security(const EnvTarget& target) {
  if (!target.cosmos_account) return AzError::other("no cosmos account configured");
  if (auto error = unfit(target)) return *error;
  const std::string& account = *target.cosmos_account;
  auto shown = run_az_json({"cosmosdb", "show", "--name", account, "--resource-group", target.resource_group,
                            "--subscription", target.subscription, "-o", "json"});
  if (!shown.ok()) return shown.error();
  if (!shown->is_object()) return AzError::other("unexpected output: " + describe(*shown));
  const Json& props = *shown;

  CosmosSecurity cosmos;
  cosmos.account = account;
  cosmos.disable_local_auth = opt_bool(props, "disableLocalAuth");
  cosmos.public_network_access = opt_string(props, "publicNetworkAccess");
  cosmos.network_acl_bypass = opt_string(props, "networkAclBypass");
  if (auto no_key_writes = opt_bool(props, "disableKeyBasedMetadataWriteAccess")) {
    // Inverted, since az reports whether such writes are disabled: true is stored as false. When
    // az does not report it, the field stays none.
    cosmos.key_metadata_write = !*no_key_writes;
  }
  cosmos.ip_rules = strings_of(props, "ipRules", "ipAddressOrRange");
  cosmos.vnet_rules = strings_of(props, "virtualNetworkRules", "id");

  // Cosmos DB keeps its data-plane role assignments apart from ARM's, so they need a listing of
  // their own.
  auto sql = run_az_json({"cosmosdb", "sql", "role", "assignment", "list", "--account-name", account,
                          "--resource-group", target.resource_group, "--subscription", target.subscription, "-o",
                          "json"});
  if (!sql.ok()) {
    cosmos.sql_roles_error = azure_cli::to_string(sql.error());
  } else if (sql->is_array()) {
    for (const Json& element : *sql) {
      const std::string role = string_or_empty(element, "roleDefinitionId");
      // The principal type is left none here, and the role name is derived from the id, so it is
      // present only for the two built-in roles.
      cosmos.sql_role_assignments.push_back(RoleAssignment{string_or_empty(element, "principalId"), std::nullopt, role,
                                                           builtin_cosmos_role(role), string_or_empty(element, "scope")});
    }
  }

  // The ARM resource id of the account. The checks in unfit keep "/" out of every inserted value,
  // so each one stays a single path segment.
  const std::string scope = "/subscriptions/" + target.subscription + "/resourceGroups/" + target.resource_group +
                            "/providers/Microsoft.DocumentDB/databaseAccounts/" + account;
  std::tie(cosmos.arm_role_assignments, cosmos.arm_roles_error) = arm_roles(scope, target.subscription);
  return cosmos;
}

// Follows the same course as fetch_cosmos_security, with one role listing instead of two. The
// vault's settings lie under "properties" and not at the top level.
AzResult<KeyVaultSecurity> fetch_keyvault_security(const EnvTarget& target) {
  if (!target.key_vault) return AzError::other("no key vault configured");
  if (auto error = unfit(target)) return *error;
  const std::string& vault = *target.key_vault;
  auto shown = run_az_json({"keyvault", "show", "--name", vault, "--resource-group", target.resource_group,
                            "--subscription", target.subscription, "-o", "json"});
  if (!shown.ok()) return shown.error();
  if (!shown->is_object()) return AzError::other("unexpected output: " + describe(*shown));
  const Json* found = member(*shown, "properties");
  // Without "properties" this is null, and every lookup below then finds nothing: the reading
  // still succeeds, with its settings none and its lists empty.
  const Json props = found ? *found : Json(nullptr);

  KeyVaultSecurity kv;
  kv.vault = vault;
  kv.rbac_authorization = opt_bool(props, "enableRbacAuthorization");
  kv.public_network_access = opt_string(props, "publicNetworkAccess");
  kv.purge_protection = opt_bool(props, "enablePurgeProtection");
  if (const Json* days = member(props, "softDeleteRetentionInDays")) {
    // is_number_integer is also true for unsigned values, so one above the int64 maximum must be
    // excluded before the conversion: 90 is stored, 9223372036854775808 leaves the field none.
    if (days->is_number_integer() && !(days->is_number_unsigned() &&
                                       days->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))) {
      kv.soft_delete_retention_days = days->get<std::int64_t>();
    }
  }
  if (const Json* acls = member(props, "networkAcls"); acls && acls->is_object()) {
    kv.ip_rules = strings_of(*acls, "ipRules", "value");
    kv.vnet_rules = strings_of(*acls, "virtualNetworkRules", "id");
  }
  if (const Json* policies = member(props, "accessPolicies"); policies && policies->is_array()) {
    for (const Json& element : *policies) {
      const Json* permissions = member(element, "permissions");
      const Json none = Json::object();
      // A policy without a permissions object is still listed, with three empty lists. Both
      // branches are const lvalues, so p refers to one of them without a copy, and none must live
      // as long as p.
      const Json& p = permissions && permissions->is_object() ? *permissions : none;
      kv.access_policies.push_back(AccessPolicy{string_or_empty(element, "objectId"), string_elements(member(p, "keys")),
                                                string_elements(member(p, "secrets")),
                                                string_elements(member(p, "certificates"))});
    }
  }

  const std::string scope = "/subscriptions/" + target.subscription + "/resourceGroups/" + target.resource_group +
                            "/providers/Microsoft.KeyVault/vaults/" + vault;
  std::tie(kv.role_assignments, kv.roles_error) = arm_roles(scope, target.subscription);
  return kv;
}

// The two readings are independent: an error in the first is stored as text and the second still
// runs. A target that names neither resource runs no az at all.
SecuritySnapshot fetch_security_snapshot(const std::string& env, const EnvTarget& target) {
  SecuritySnapshot snapshot;
  snapshot.env = env;
  snapshot.target = target;
  if (target.cosmos_account) {
    auto cosmos = fetch_cosmos_security(target);
    if (cosmos.ok()) {
      snapshot.cosmos = std::move(cosmos.value());
    } else {
      snapshot.cosmos_error = azure_cli::to_string(cosmos.error());
    }
  }
  if (target.key_vault) {
    auto kv = fetch_keyvault_security(target);
    if (kv.ok()) {
      snapshot.keyvault = std::move(kv.value());
    } else {
      snapshot.keyvault_error = azure_cli::to_string(kv.error());
    }
  }
  return snapshot;
}

}  // namespace services::security_compare
