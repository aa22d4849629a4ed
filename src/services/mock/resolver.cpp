/*
 * Loads the project's settings and parameters, sorts the settings into kinds and fills in URL
 * templates from them. load() builds two maps: settings by name, and parameters by the setting
 * they refer to. resolve() follows a parameter through the second map into the first, so it needs
 * a loaded object, while record_reference() adds to the loaded settings which workflows use them.
 * The kind chosen here also decides which settings a later rewrite redirects to the mock.
 */
#include "services/mock/resolver.h"

#include <algorithm>

#include "platform/text/regex.h"
#include "platform/text/unicode.h"
#include "services/detail/definition_io.h"
#include "services/detail/setup_io.h"

namespace services::mock {
namespace {

using services::detail::contains;
using services::detail::ends_with;
using services::detail::starts_with;

const text::Regex& appsetting_ref() {
  static const text::Regex re(R"(@\{?appsetting\('([^']+)'\)\}?)");
  return re;
}

// Replaces every occurrence of NEEDLE in TEXT by WITH.
void replace_every(std::string& text, const std::string& needle, const std::string& with) {
  // An empty needle is found at every position, so the loop below would keep inserting and never
  // end.
  if (needle.empty()) return;
  // The search resumes behind the inserted text, so a replacement that contains the needle is not
  // expanded again.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + with.size())) {
    text.replace(at, needle.size(), with);
  }
}

}  // namespace

// A read failure is prefixed with the file's path; a parse failure is passed on with the parser's
// text alone.
Result<Json> read_json(const std::filesystem::path& file) {
  auto text = services::detail::read_text(file);
  if (!text) return Err(file.string() + ": " + text.error());
  return services::detail::parse_bounded(*text);
}

bool is_local_address(std::string_view value) {
  std::string lower = text::to_lower(value);
  std::string_view rest = lower;
  if (starts_with(rest, "http://")) {
    rest.remove_prefix(7);
  } else if (starts_with(rest, "https://")) {
    rest.remove_prefix(8);
  } else {
    return false;
  }
  std::string_view host;
  // An IPv6 host contains colons, so it is cut at its closing bracket, which is kept:
  // "[::1]:7071/api" gives "[::1]".
  if (starts_with(rest, "[")) {
    size_t close = rest.find(']');
    host = close == std::string_view::npos ? rest : rest.substr(0, close + 1);
  } else {
    // The host ends at the port, path or query: "localhost:7071/api" gives "localhost".
    host = rest.substr(0, rest.find_first_of(":/?"));
  }
  return host == "localhost" || host == "127.0.0.1" || host == "0.0.0.0" || host == "[::1]" || host == "::1" ||
         ends_with(host, ".localhost");
}

// The first matching test wins, so the order matters. Names are judged before values: "ApiKey" is
// Secret even when it holds an address, while "KeyVaultUri" escapes the "key" test through its
// "uri" and is judged by its value.
SettingKind classify_setting(std::string_view name, std::string_view value) {
  const std::string lname = text::to_lower(name);
  if (contains(lname, "secret") || contains(lname, "password") ||
      (contains(lname, "key") && !contains(lname, "uri") && !contains(lname, "url"))) {
    return SettingKind::Secret;
  }
  if (ends_with(lname, "_connectionurl")) return SettingKind::Other;
  // This has to come before the URL test, which would otherwise class a local address as Url and
  // so have it redirected to the mock.
  if (is_local_address(value)) return SettingKind::Other;
  if (starts_with(value, "http://") || starts_with(value, "https://")) return SettingKind::Url;
  if (contains(value, "Endpoint=sb://") || contains(value, "AccountName=") || contains(value, "AccountKey=")) {
    return SettingKind::ConnectionString;
  }
  return SettingKind::Other;
}

ScanResult<Resolver> Resolver::load(const std::filesystem::path& workspace) {
  auto settings_doc = read_json(workspace / "local.settings.json");
  if (!settings_doc) return ScanError::settings_missing();
  // A failure here is tolerated: the parameter map stays empty, and templates that use parameters
  // then do not resolve.
  auto params_doc = read_json(workspace / "parameters.json");

  Resolver r;
  if (const Json* values = services::detail::member(*settings_doc, "Values"); values && values->is_object()) {
    for (const auto& [name, value] : values->items()) {
      AppSetting s;
      if (value.is_string()) s.raw_value = value.get<std::string>();
      // A value that is not a JSON string counts as resolved to the empty text, so a reference to
      // it is replaced by nothing.
      s.resolved_value = s.raw_value;
      s.kind = classify_setting(name, s.raw_value);
      r.settings[name] = std::move(s);
    }
  }
  if (params_doc && params_doc->is_object()) {
    for (const auto& [name, param] : params_doc->items()) {
      const Json* value = services::detail::member(param, "value");
      if (!value || !value->is_string()) continue;
      // The first setting reference in the value decides the mapping. A parameter without one is
      // left out, which makes resolve() give up on templates that use it.
      if (auto m = appsetting_ref().search(value->get_ref<const std::string&>())) {
        r.param_settings[name] = *m->group(1);
      }
    }
  }
  return r;
}

// If parameter "api" stands for setting "ApiUrl" with value V, "@{parameters('api')}/orders"
// becomes V followed by "/orders". A reference that occurs twice is replaced at both places on its
// first match; the second match then finds nothing left to do.
std::optional<std::string> Resolver::resolve(std::string_view url_template) const {
  static const text::Regex param_re(R"(@\{parameters\('([^']+)'\)\})");
  static const text::Regex setting_re(R"(@\{appsetting\('([^']+)'\)\})");
  std::string result(url_template);
  for (const auto& m : param_re.find_all(url_template)) {
    auto param = param_settings.find(*m.group(1));
    if (param == param_settings.end()) return std::nullopt;
    auto setting = settings.find(param->second);
    if (setting == settings.end() || !setting->second.resolved_value) return std::nullopt;
    replace_every(result, m.str(), *setting->second.resolved_value);
  }
  // Settings are looked up in the text the first pass produced, so a setting reference inside a
  // substituted value is resolved too. The copy keeps the searched text fixed while result
  // changes.
  const std::string after_params = result;
  for (const auto& m : setting_re.find_all(after_params)) {
    auto setting = settings.find(*m.group(1));
    if (setting == settings.end() || !setting->second.resolved_value) return std::nullopt;
    replace_every(result, m.str(), *setting->second.resolved_value);
  }
  // Any other expression left in braces is known only when the workflow runs, so no complete
  // address can be given.
  if (contains(result, "@{")) return std::nullopt;
  return result;
}

void Resolver::record_reference(const std::string& setting, const std::string& workflow) {
  auto it = settings.find(setting);
  if (it == settings.end()) return;
  auto& refs = it->second.references;
  if (std::find(refs.begin(), refs.end(), workflow) == refs.end()) refs.push_back(workflow);
}

}  // namespace services::mock
