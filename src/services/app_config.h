// The Azure App Configuration stores a project's local settings point at, and
// the key-values of one store for one label, read through `az`.
//
// Two forms are recognised in `Values`: a reference value
// "@Microsoft.AppConfiguration(Endpoint=…; Key=…; Label=…)" (also wrapped in
// "@{…}"), and a plain endpoint setting such as AzureAppConfigurationEndpoint
// whose value is the store's "https://" address.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/azure_cli.h"

namespace services::app_config {

// Setting name → value, or key → value, in insertion order.
using KeyValues = nlohmann::ordered_map<std::string, std::string>;

struct AppConfigRef {
  std::string endpoint;  // as written, without trailing "/"; may be empty
  std::string name;      // the store's short name, else the endpoint
  std::string setting;   // the local setting that holds the reference
  std::optional<std::string> key;
  std::optional<std::string> label;
  bool operator==(const AppConfigRef&) const = default;
};

// The references found in VALUES, in settings order, without duplicates
// (see push_unique). Pure; any thread.
std::vector<AppConfigRef> detect_stores(const KeyValues& values);

// The short name of a store address ("https://NAME.azconfig.io/…" or the
// "http://" form); nullopt for another host, a port or another scheme.
std::optional<std::string> extract_store_name(std::string_view endpoint);

// Appends REF unless REFS holds one with the same endpoint, key and label
// (an absent part equals only an absent part); the first one found stays.
void push_unique(std::vector<AppConfigRef>& refs, AppConfigRef ref);

// Whether ENDPOINT is exactly "https://" + a store name (letters, digits,
// hyphens) + ".azconfig.io": no port, user info, path or query.
bool is_store_address(std::string_view endpoint);

// The key-values of the store at ENDPOINT with LABEL (nullopt: the
// key-values without a label), in listing order; a repeated key keeps its
// first place and takes the later value. Output that is not a JSON array
// gives an empty map. An ENDPOINT that is_store_address refuses is Other
// before any `az` run, since the call sends the user's Azure sign-in to it.
// Blocking: call on the blocking pool.
azure_cli::AzResult<KeyValues> fetch_kv(const std::string& endpoint, const std::optional<std::string>& label);

}  // namespace services::app_config
