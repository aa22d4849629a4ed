/*
 * Local settings go in at detect_stores, which tries each value as a reference and then as a plain
 * endpoint setting, and collects both forms as AppConfigRef entries. Detection is lenient and
 * pure: an entry may carry an endpoint that is no real store address. fetch_kv is the strict side;
 * it checks the address with is_store_address before az runs, then reduces the JSON listing to key
 * and value pairs.
 */
#include "services/app_config.h"

#include <utility>

#include "platform/json/json.h"
#include "platform/text/unicode.h"
#include "services/cloud_domains.h"
#include "platform/text/ascii.h"

namespace services::app_config {

namespace {

constexpr std::string_view kRefPrefix = "Microsoft.AppConfiguration(";
// The label filter of `az appconfig kv list` that selects key-values without a label.
constexpr std::string_view kNoLabel = "\\0";

std::string_view trimmed(std::string_view s) { return text::trim_white_space(s); }

std::string without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

std::string name_or_endpoint(std::string_view written, const std::string& endpoint) {
  auto name = extract_store_name(written);
  return name ? *name : endpoint;
}

// The reference form of VALUE; nullopt when VALUE is not one or names no endpoint.
std::optional<AppConfigRef> parse_reference(std::string_view value) {
  // Peels the wrappers in a fixed order: "@{" first, then "@", then "}" at the end. Both
  // "@Microsoft.AppConfiguration(…)" and "@{Microsoft.AppConfiguration(…)}" come down to the bare
  // call, which the next check requires.
  std::string_view v = trimmed(value);
  while (v.starts_with("@{")) v.remove_prefix(2);
  while (v.starts_with('@')) v.remove_prefix(1);
  while (v.ends_with('}')) v.remove_suffix(1);
  // 27 is the length of kRefPrefix. Requiring more than that leaves room for the closing ")" and
  // keeps the length computed for inner from wrapping below zero.
  if (v.size() <= 27 || !v.starts_with(kRefPrefix) || !v.ends_with(')')) return std::nullopt;
  std::string_view inner = v.substr(kRefPrefix.size(), v.size() - kRefPrefix.size() - 1);

  std::optional<std::string> endpoint, key, label;
  size_t start = 0;
  // The "<=" lets a last, possibly empty part be visited, as after a trailing ";". The loop still
  // ends, because that pass sets start to inner.size() + 1.
  while (start <= inner.size()) {
    size_t end = inner.find(';', start);
    if (end == std::string_view::npos) end = inner.size();
    std::string_view part = inner.substr(start, end - start);
    start = end + 1;
    const size_t eq = part.find('=');
    // Only the first "=" splits a part, so later ones stay in the text. Without any "=", the whole
    // part is the name and the text is empty. Names match by exact case, and a repeated name
    // replaces the earlier value.
    const std::string_view name = trimmed(part.substr(0, eq));
    const std::string_view text = eq == std::string_view::npos ? std::string_view() : trimmed(part.substr(eq + 1));
    if (name == "Endpoint") {
      endpoint = without_trailing_slashes(text);
    } else if (name == "Key") {
      key = std::string(text);
    } else if (name == "Label") {
      label = std::string(text);
    }
  }
  // Only an absent Endpoint rejects the reference; an empty one is kept. Key and Label stay
  // optional.
  if (!endpoint) return std::nullopt;
  AppConfigRef ref;
  // The name must be worked out before the next line moves the endpoint away.
  ref.name = name_or_endpoint(*endpoint, *endpoint);
  ref.endpoint = std::move(*endpoint);
  ref.key = std::move(key);
  ref.label = std::move(label);
  return ref;
}

// Both sides must agree: the name has to mention the service and end in "endpoint", in any case,
// and the value has to be an https address containing the store domain.
// AzureAppConfigurationEndpoint passes the name test through "appconfig".
bool is_endpoint_setting(std::string_view name, std::string_view value) {
  const std::string lower = text::ascii_lower(name);
  const bool named = (lower.find("appconfig") != std::string::npos ||
                      lower.find("app_configuration") != std::string::npos) &&
                     lower.ends_with("endpoint");
  return named && value.starts_with("https://") && value.find(cloud_domains::kAppConfig) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> extract_store_name(std::string_view endpoint) {
  std::string_view rest;
  if (endpoint.starts_with("https://")) {
    rest = endpoint.substr(8);
  } else if (endpoint.starts_with("http://")) {
    rest = endpoint.substr(7);
  } else {
    return std::nullopt;
  }
  const std::string_view host = rest.substr(0, rest.find('/'));
  if (!host.ends_with(cloud_domains::kAppConfig)) return std::nullopt;
  return std::string(host.substr(0, host.size() - cloud_domains::kAppConfig.size()));
}

// The setting is not compared, so two settings pointing at the same endpoint, key and label leave
// one entry, which carries the first setting's name.
void push_unique(std::vector<AppConfigRef>& refs, AppConfigRef ref) {
  for (const auto& known : refs) {
    if (known.endpoint == ref.endpoint && known.key == ref.key && known.label == ref.label) return;
  }
  refs.push_back(std::move(ref));
}

std::vector<AppConfigRef> detect_stores(const KeyValues& values) {
  std::vector<AppConfigRef> refs;
  for (const auto& [name, value] : values) {
    if (auto ref = parse_reference(value)) {
      ref->setting = name;
      push_unique(refs, std::move(*ref));
      continue;
    }
    if (!is_endpoint_setting(name, value)) continue;
    AppConfigRef ref;
    ref.endpoint = without_trailing_slashes(value);
    ref.name = name_or_endpoint(value, value);
    ref.setting = name;
    push_unique(refs, std::move(ref));
  }
  return refs;
}

bool is_store_address(std::string_view endpoint) {
  constexpr std::string_view scheme = "https://";
  const std::string_view suffix = cloud_domains::kAppConfig;
  // The strict comparison demands at least one character of name, and it keeps the subtraction
  // below from wrapping.
  if (endpoint.size() <= scheme.size() + suffix.size()) return false;
  if (!endpoint.starts_with(scheme) || !endpoint.ends_with(suffix)) return false;
  const std::string_view name = endpoint.substr(scheme.size(), endpoint.size() - scheme.size() - suffix.size());
  for (char c : name) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

azure_cli::AzResult<KeyValues> fetch_kv(const std::string& endpoint, const std::optional<std::string>& label) {
  if (!is_store_address(endpoint)) {
    return azure_cli::AzError::other("Not an App Configuration store address: " + endpoint +
                                     " — expected https://<name>" + std::string(cloud_domains::kAppConfig));
  }
  // "--auth-mode login" reads with the signed-in identity instead of an access key, and "--all"
  // lifts the listing's default item limit. A label is passed in each case, with kNoLabel standing
  // in for an absent one.
  const std::vector<std::string> args = {"appconfig", "kv",    "list", "--endpoint", endpoint,
                                         "--auth-mode", "login", "--fields", "key", "value", "label",
                                         "-o",        "json",  "--all", "--label", label ? *label : std::string(kNoLabel)};
  const azure_cli::AzRunOptions options{azure_cli::SignInText::ErrorOnly, azure_cli::ErrorText::ErrorStream, true};
  auto out = azure_cli::run_with(args, options);
  if (!out) return out.failure();

  KeyValues kv;
  const auto parsed = jsonio::parse(*out);
  if (!parsed.ok() || !parsed->is_array()) return kv;
  for (const auto& item : *parsed) {
    if (!item.is_object()) continue;
    auto key = item.find("key");
    auto value = item.find("value");
    // An item whose value is null or not text is skipped; the rest of the listing is still
    // returned.
    if (key == item.end() || value == item.end() || !key->is_string() || !value->is_string()) continue;
    kv[key->get<std::string>()] = value->get<std::string>();
  }
  return kv;
}

}  // namespace services::app_config
