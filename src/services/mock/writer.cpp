/*
 * Builds a JSON document from a mock contract and stores it on disk. to_json walks the settings,
 * endpoints and warnings without touching files; write prepares the cache folder, calls to_json
 * and hands the text to an atomic write. Masking happens while the document is built, at two
 * places: in a secret setting's own entry, and on copies of its value found in an endpoint's
 * resolved URL. The second is why endpoint_json takes the whole contract along with its endpoint.
 */
#include "services/mock/writer.h"

#include <system_error>

#include "services/detail/setup_io.h"

namespace services::mock::writer {
namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Shared by to_json and mask_url, so a setting's own entry and its copies in URLs follow the same
// choice of kinds.
bool is_masked(SettingKind kind) { return kind == SettingKind::Secret || kind == SettingKind::ConnectionString; }

// RESOLVED with every secret setting value inside it masked, then its signed
// query values.
std::string mask_url(std::string resolved, const MockContract& contract) {
  for (const auto& [name, setting] : contract.app_settings) {
    if (!is_masked(setting.kind)) continue;
    // The raw and the resolved value can differ, and either may occur in the URL, so both are
    // searched for; the null pointer stands for a setting that was not resolved.
    for (const std::string* value : {&setting.raw_value, setting.resolved_value ? &*setting.resolved_value : nullptr}) {
      // An empty value has to be skipped: find would match it at each position, and the loop would
      // insert masks without end.
      if (!value || value->empty()) continue;
      // The search resumes behind the inserted mask, so the mask's own bytes are not searched
      // again. With the value "abc", "key=abc" is hit at 4 and becomes "key=•••"; the search goes
      // on at 13, as the mask is 9 bytes long in UTF-8.
      for (size_t at = resolved.find(*value); at != std::string::npos; at = resolved.find(*value, at + kMask.size())) {
        resolved.replace(at, value->size(), kMask);
      }
    }
  }
  return mask_signed_query(resolved, kMask);
}

// Kinds without data become a plain string, the others an object with one key that holds their
// fields. std::visit needs an overload that accepts each alternative of AuthKind, so a new
// alternative does not compile until it is handled here.
Json auth_json(const AuthKind& auth) {
  struct Visitor {
    Json operator()(const AuthNone&) const { return "none"; }
    Json operator()(const AuthBearerToken&) const { return "bearerToken"; }
    Json operator()(const AuthBasic&) const { return "basic"; }
    Json operator()(const AuthActiveDirectoryOAuth& a) const {
      Json inner = Json::object();
      inner["audience"] = a.audience;
      inner["tenant"] = a.tenant;
      Json out = Json::object();
      out["activeDirectoryOAuth"] = std::move(inner);
      return out;
    }
    Json operator()(const AuthApiKeyHeader& a) const {
      Json inner = Json::object();
      inner["header_name"] = a.header_name;
      Json out = Json::object();
      out["apiKeyHeader"] = std::move(inner);
      return out;
    }
    Json operator()(const AuthUnknown& a) const {
      Json out = Json::object();
      out["unknown"] = a.type;
      return out;
    }
  };
  return std::visit(Visitor{}, auth);
}

// "kind" becomes an object whose one key names the effect and holds its fields; an effect that is
// neither of the two types leaves it empty.
Json side_effect_json(const SideEffect& effect) {
  Json kind = Json::object();
  if (const auto* sb = std::get_if<SendServiceBus>(&effect.kind)) {
    Json inner = Json::object();
    inner["queue"] = sb->queue;
    inner["body"] = sb->body;
    kind["sendServiceBus"] = std::move(inner);
  } else if (const auto* cb = std::get_if<HttpCallback>(&effect.kind)) {
    Json inner = Json::object();
    inner["url"] = cb->url;
    inner["method"] = cb->method;
    inner["body"] = cb->body;
    kind["httpCallback"] = std::move(inner);
  }
  Json out = Json::object();
  out["kind"] = std::move(kind);
  out["delay_seconds"] = effect.delay_seconds;
  return out;
}

// Absent optional values are written as null and empty lists as [], so a reader finds the same
// keys in each endpoint. The order of the assignments gives the order of the keys in the file.
Json endpoint_json(const Endpoint& e, const MockContract& contract) {
  Json out = Json::object();
  out["id"] = e.id;
  out["method"] = e.method;
  out["url_template"] = e.url_template;
  out["url_resolved"] = e.url_resolved ? Json(mask_url(*e.url_resolved, contract)) : Json(nullptr);
  out["auth"] = auth_json(e.auth);
  Json discovered = Json::array();
  for (const auto& ref : e.discovered_in) {
    Json r = Json::object();
    r["workflow"] = ref.workflow;
    r["action"] = ref.action;
    discovered.push_back(std::move(r));
  }
  out["discovered_in"] = std::move(discovered);
  Json request = Json::object();
  request["body_schema"] = e.request.body_schema ? *e.request.body_schema : Json(nullptr);
  Json headers = Json::object();
  for (const auto& [name, value] : e.request.headers) headers[name] = value;
  request["headers"] = std::move(headers);
  out["request"] = std::move(request);
  Json response = Json::object();
  response["schema"] = e.response.schema ? *e.response.schema : Json(nullptr);
  response["example"] = e.response.example;
  response["status_code"] = e.response.status_code;
  Json branches = Json::array();
  for (const auto& b : e.response.branches) {
    Json branch = Json::object();
    branch["name"] = b.name;
    branch["condition"] = b.condition;
    branch["example"] = b.example;
    branches.push_back(std::move(branch));
  }
  response["branches"] = std::move(branches);
  out["response"] = std::move(response);
  Json effects = Json::array();
  for (const auto& effect : e.side_effects) effects.push_back(side_effect_json(effect));
  out["side_effects"] = std::move(effects);
  return out;
}

}  // namespace

Json to_json(const MockContract& contract) {
  Json out = Json::object();
  out["version"] = contract.version;
  out["generated_at"] = contract.generated_at;
  out["workspace"] = contract.workspace;
  Json settings = Json::object();
  for (const auto& [name, s] : contract.app_settings) {
    Json entry = Json::object();
    const bool masked = is_masked(s.kind);
    entry["raw_value"] = masked ? std::string(kMask) : s.raw_value;
    // A masked setting shows the mask here even when nothing was resolved, where another setting
    // would show null. Its references and kind are still written out in full.
    entry["resolved_value"] = masked ? Json(std::string(kMask)) : optional_text(s.resolved_value);
    entry["references"] = s.references;
    entry["kind"] = std::string(to_string(s.kind));
    settings[name] = std::move(entry);
  }
  out["app_settings"] = std::move(settings);
  Json endpoints = Json::array();
  for (const auto& e : contract.endpoints) endpoints.push_back(endpoint_json(e, contract));
  out["endpoints"] = std::move(endpoints);
  Json warnings = Json::array();
  for (const auto& w : contract.warnings) {
    Json entry = Json::object();
    entry["level"] = std::string(to_string(w.level));
    entry["workflow"] = optional_text(w.workflow);
    entry["action"] = optional_text(w.action);
    entry["message"] = w.message;
    warnings.push_back(std::move(entry));
  }
  out["warnings"] = std::move(warnings);
  return out;
}

ScanResult<std::filesystem::path> write(const MockContract& contract, const std::filesystem::path& workspace) {
  // The folder has to exist before the file can be written into it; if it cannot be made, the call
  // ends before any JSON is built.
  auto made = services::detail::program_folder(workspace, services::detail::kCacheFolder);
  if (!made) return ScanError::io(made.error());
  const auto cache = *made;
  const std::string text = jsonio::pretty(to_json(contract));
  const auto file = cache / "mock-contract.json";
  if (auto written = services::detail::write_atomic(file, text); !written) {
    // The path is put in front so that the message names the file that failed.
    return ScanError::io(file.string() + ": " + written.error());
  }
  return file;
}

}  // namespace services::mock::writer
