// The security posture of one environment: its Cosmos DB account and Key
// Vault settings and role assignments, read through `az`, and the Azure
// target an environment's DevOps variable group names. It only reads and
// keeps no state.
//
// Threading: the fetch_* functions and run_az_json block until az has ended;
// call them on the blocking pool. The rest is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"
#include "services/azure_cli.h"
#include "services/env_compare.h"

namespace services::security_compare {

using azure_cli::AzError;
using azure_cli::AzResult;
using env_compare::VarGroup;

// The Azure target of one environment.
struct EnvTarget {
  std::string subscription;    // empty: none found
  std::string resource_group;  // empty: none found
  std::optional<std::string> cosmos_account;
  std::optional<std::string> key_vault;
  bool operator==(const EnvTarget&) const = default;
};

struct RoleAssignment {
  std::string principal_id;
  std::optional<std::string> principal_type;
  std::string role_definition_id;
  std::optional<std::string> role_definition_name;
  std::string scope;
  bool operator==(const RoleAssignment&) const = default;
};

struct AccessPolicy {
  std::string object_id;
  std::vector<std::string> keys;
  std::vector<std::string> secrets;
  std::vector<std::string> certificates;
  bool operator==(const AccessPolicy&) const = default;
};

struct CosmosSecurity {
  std::string account;
  std::optional<bool> disable_local_auth;
  std::optional<std::string> public_network_access;
  std::optional<std::string> network_acl_bypass;
  std::optional<bool> key_metadata_write;  // true: key-based metadata writes allowed
  std::vector<std::string> ip_rules;
  std::vector<std::string> vnet_rules;
  std::vector<RoleAssignment> sql_role_assignments;
  std::vector<RoleAssignment> arm_role_assignments;
  // The text form of a failed role listing (its list is then empty but unknown).
  std::optional<std::string> sql_roles_error;
  std::optional<std::string> arm_roles_error;
  bool operator==(const CosmosSecurity&) const = default;
};

struct KeyVaultSecurity {
  std::string vault;
  std::optional<bool> rbac_authorization;
  std::optional<std::string> public_network_access;
  std::optional<bool> purge_protection;
  std::optional<std::int64_t> soft_delete_retention_days;
  std::vector<std::string> ip_rules;
  std::vector<std::string> vnet_rules;
  std::vector<AccessPolicy> access_policies;
  std::vector<RoleAssignment> role_assignments;
  std::optional<std::string> roles_error;  // as in CosmosSecurity
  bool operator==(const KeyVaultSecurity&) const = default;
};

// One environment's readings; at most one of each pair is present, neither
// when the target does not name that resource.
struct SecuritySnapshot {
  std::string env;
  EnvTarget target;
  std::optional<CosmosSecurity> cosmos;
  std::optional<std::string> cosmos_error;  // to_string of the AzError
  std::optional<KeyVaultSecurity> keyvault;
  std::optional<std::string> keyvault_error;
  bool operator==(const SecuritySnapshot&) const = default;
};

// The ASCII letters and digits of TEXT, lower-cased.
std::string norm(std::string_view text);

// The target a group's variables name (first non-empty match by alias, in
// the group's byte order).
EnvTarget infer_env_from_group(const VarGroup& group);

// What makes TARGET unfit to fetch, naming the field: a missing subscription
// or resource group, no resource named, or a value az would not take as a
// plain name (the subscription a GUID; a resource group of letters, digits,
// "_", "-", ".", "(", ")"; account and vault names of letters, digits and
// "-"; nothing starting with "-"). None: the target is complete.
std::optional<std::string> target_problem(const EnvTarget& target);
inline bool is_complete(const EnvTarget& target) { return !target_problem(target); }

// Runs az and parses its output as JSON; an empty output is null.
AzResult<Json> run_az_json(const std::vector<std::string>& args);

// The role assignments of an `az role assignment list` output.
std::vector<RoleAssignment> collect_role_assignments(const Json& array);

AzResult<CosmosSecurity> fetch_cosmos_security(const EnvTarget& target);
AzResult<KeyVaultSecurity> fetch_keyvault_security(const EnvTarget& target);

// Both readings, one after the other; never fails (errors are in the snapshot).
SecuritySnapshot fetch_security_snapshot(const std::string& env, const EnvTarget& target);

}  // namespace services::security_compare
