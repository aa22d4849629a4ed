/*
 * Builds a mock contract from the workflow.json files one level below the workspace root. The scan
 * lists the folders, parses each file and walks its action tree, where each HTTP action with a
 * string uri becomes an endpoint with its resolved URL, auth, request shape and stub reply.
 * Duplicates are then merged, sorted and joined with the settings and warnings, and the contract
 * is written to disk last. Warnings and setting references pile up in the Scanner during the walk,
 * so one Scanner serves one scan.
 */
#include "services/mock/scanner.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "platform/text/crypto.h"
#include "platform/text/regex.h"
#include "platform/text/time.h"
#include "platform/text/unicode.h"
#include "services/detail/definition_io.h"
#include "services/detail/setup_io.h"
#include "services/mock/schema_infer.h"
#include "services/mock/writer.h"
#include "platform/text/ascii.h"

namespace services::mock {
namespace fs = std::filesystem;
namespace {

using services::detail::contains;
using services::detail::member;

bool is_http_type(const Json& action) {
  const Json* type = member(action, "type");
  if (!type || !type->is_string()) return false;
  const std::string& t = type->get_ref<const std::string&>();
  // "HTTP" and "Http" pass, while longer types such as "HttpWebhook" do not.
  return t.size() == 4 && text::ascii_lower(t) == "http";
}

AuthKind auth_of(const Json& inputs) {
  const Json* auth = member(inputs, "authentication");
  const Json* type = member(auth, "type");
  if (!type || !type->is_string()) return AuthNone{};
  const std::string& t = type->get_ref<const std::string&>();
  if (t.empty()) return AuthNone{};
  // These comparisons are case-sensitive: "basic" ends up as AuthUnknown carrying that text.
  if (t == "Raw" || t == "Bearer") return AuthBearerToken{};
  if (t == "Basic") return AuthBasic{};
  if (t == "ActiveDirectoryOAuth") {
    auto text_of = [&](std::string_view key) {
      const Json* v = member(auth, key);
      return v && v->is_string() ? v->get<std::string>() : std::string();
    };
    return AuthActiveDirectoryOAuth{text_of("audience"), text_of("tenant")};
  }
  return AuthUnknown{t};
}

std::uint16_t status_for(std::string_view url_template) {
  const std::string lower = text::ascii_lower(url_template);
  // The first two may stand anywhere in the template, the last only at its end: "/Queue" gives
  // 202, "/queue/items" gives 200.
  if (contains(lower, "/executeasync") || contains(lower, "/submit") || services::detail::ends_with(lower, "/queue")) {
    return 202;
  }
  return 200;
}

bool has_reference_marker(std::string_view url_template) {
  for (std::string_view marker : {"@{parameters(", "@parameters(", "@{appsetting(", "@appsetting("}) {
    if (contains(url_template, marker)) return true;
  }
  return false;
}

}  // namespace

std::string endpoint_id(std::string_view method, std::string_view url_template) {
  // Upper-casing makes "get" and "GET" the same endpoint. Eight hash bytes give an id of 16 hex
  // digits.
  std::string data = text::ascii_upper(method);
  data.push_back(' ');
  data.append(url_template);
  return text::hex(text::sha256(data).substr(0, 8));
}

ScanResult<ScanOutput> scan_workspace(const fs::path& workspace) {
  auto resolver = Resolver::load(workspace);
  if (!resolver) return resolver.failure();
  Scanner scanner(workspace, std::move(*resolver));
  auto contract = scanner.scan();
  if (!contract) return contract.failure();
  auto file = writer::write(*contract, workspace);
  if (!file) return file.failure();
  return ScanOutput{std::move(*contract), std::move(*file)};
}

ScanResult<MockContract> Scanner::scan() {
  std::vector<std::pair<std::string, fs::path>> workflows;
  std::error_code ec;
  fs::directory_iterator it(root_, ec);
  if (ec) return ScanError::io(root_.string() + ": " + ec.message());
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return ScanError::io(root_.string() + ": " + ec.message());
    const std::string name = text::lossy_utf8(it->path().filename().string());
    if (name.empty() || name[0] == '.') continue;
    // A separate code, so an entry that cannot be examined is skipped without counting as a
    // failure of the listing.
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec)) continue;
    const fs::path file = it->path() / "workflow.json";
    if (!fs::is_regular_file(file, entry_ec)) continue;
    workflows.emplace_back(name, file);
  }
  // A failed increment turns the iterator into the end iterator and the loop just stops. Without
  // this check a partly read folder would pass for a complete one.
  if (ec) return ScanError::io(root_.string() + ": " + ec.message());
  if (workflows.empty()) return ScanError::no_workflows();
  // Directory order is unspecified; sorting by name fixes which duplicate is met first and the
  // order of the warnings.
  std::sort(workflows.begin(), workflows.end());

  static const text::Regex reference_re(R"(@\{?appsetting\('([^']+)'\)\}?)");
  std::vector<Endpoint> found;
  for (const auto& [name, file] : workflows) {
    auto text = services::detail::read_text(file);
    if (!text) return ScanError::io(file.string() + ": " + text.error());
    if (!text::is_valid_utf8(*text)) return ScanError::io(file.string() + ": stream did not contain valid UTF-8");
    auto doc = services::detail::parse_bounded(*text);
    if (!doc) {
      // A file that is not valid JSON costs only its own workflow, whereas an unreadable or
      // non-UTF-8 file above ends the whole scan.
      warnings_.push_back({WarningLevel::Error, name, std::nullopt, "Failed to parse workflow.json: " + doc.error()});
      continue;
    }
    if (const Json* actions = services::detail::path(*doc, {"definition", "actions"})) {
      walk_actions(name, *actions, found);
    }
    // Searches the raw text rather than the actions, so references outside HTTP actions count too,
    // in both the "@appsetting('X')" and "@{appsetting('X')}" forms.
    for (const auto& m : reference_re.find_all(*text)) resolver_.record_reference(*m.group(1), name);
  }

  std::vector<Endpoint> merged;
  for (auto& endpoint : found) {
    // The first endpoint with an id keeps its schema, headers and auth; later ones add only the
    // places they were found. The same GET in two workflows yields one endpoint with two
    // references.
    auto kept = std::find_if(merged.begin(), merged.end(), [&](const Endpoint& e) { return e.id == endpoint.id; });
    if (kept == merged.end()) {
      merged.push_back(std::move(endpoint));
      continue;
    }
    for (auto& ref : endpoint.discovered_in) {
      if (std::find(kept->discovered_in.begin(), kept->discovered_in.end(), ref) == kept->discovered_in.end()) {
        kept->discovered_in.push_back(std::move(ref));
      }
    }
  }
  std::sort(merged.begin(), merged.end(), [](const Endpoint& a, const Endpoint& b) { return a.id < b.id; });
  // Being stable, this keeps the id order from the sort above among equal templates, such as a GET
  // and a POST to one URL.
  std::stable_sort(merged.begin(), merged.end(),
                   [](const Endpoint& a, const Endpoint& b) { return a.url_template < b.url_template; });

  MockContract contract;
  contract.generated_at = text::format_rfc3339(std::chrono::system_clock::now());
  contract.workspace = text::lossy_utf8(root_.string());
  // Moved out only now, after the loop above has resolved URLs and recorded references through the
  // resolver.
  contract.app_settings = std::move(resolver_.settings);
  contract.endpoints = std::move(merged);
  contract.warnings = warnings_;
  return contract;
}

void Scanner::walk_actions(const std::string& workflow, const Json& actions, std::vector<Endpoint>& out) {
  if (!actions.is_object()) return;
  for (const auto& [name, action] : actions.items()) {
    if (is_http_type(action)) {
      // Passes the actions object of this level as the siblings, so a ParseJson in another branch
      // or scope is not considered for the response schema.
      if (auto endpoint = extract_http(workflow, name, action, actions)) out.push_back(std::move(*endpoint));
    }
    if (const Json* own = member(action, "actions")) walk_actions(workflow, *own, out);
    if (const Json* branch = services::detail::path(action, {"else", "actions"})) walk_actions(workflow, *branch, out);
    if (const Json* cases = member(action, "cases"); cases && cases->is_object()) {
      for (const auto& [case_name, c] : cases->items()) {
        if (const Json* inner = member(c, "actions")) walk_actions(workflow, *inner, out);
      }
    }
    if (const Json* fallback = services::detail::path(action, {"default", "actions"})) {
      walk_actions(workflow, *fallback, out);
    }
  }
}

std::optional<Endpoint> Scanner::extract_http(const std::string& workflow, const std::string& action_name,
                                              const Json& action, const Json& siblings) {
  const Json* inputs = member(action, "inputs");
  const Json* uri = member(inputs, "uri");
  if (!uri || !uri->is_string()) return std::nullopt;

  Endpoint e;
  e.url_template = uri->get<std::string>();
  const Json* method = member(inputs, "method");
  e.method = text::ascii_upper(method && method->is_string() ? method->get<std::string>() : "GET");
  e.url_resolved = resolver_.resolve(e.url_template);
  e.auth = auth_of(*inputs);
  if (const Json* body = member(inputs, "body")) e.request.body_schema = infer_schema(*body);
  if (const Json* headers = member(inputs, "headers"); headers && headers->is_object()) {
    for (const auto& [name, value] : headers->items()) {
      // Header values that are not strings are kept as JSON text: the number 5 becomes "5".
      e.request.headers[name] = value.is_string() ? value.get<std::string>() : jsonio::compact(value);
    }
  }

  // For an action "Get_order" this looks for "body('Get_order')", which also matches inside a
  // longer expression such as "@body('Get_order')?['items']".
  const std::string needle = "body('" + action_name + "')";
  for (const auto& [sibling_name, sibling] : siblings.items()) {
    const Json* type = member(sibling, "type");
    if (!type || !type->is_string() || type->get_ref<const std::string&>() != "ParseJson") continue;
    const Json* content = services::detail::path(sibling, {"inputs", "content"});
    if (!content || !content->is_string() || !contains(content->get_ref<const std::string&>(), needle)) continue;
    if (const Json* schema = services::detail::path(sibling, {"inputs", "schema"})) e.response.schema = *schema;
    // The first ParseJson that reads this action's body decides, even when it carries no schema.
    break;
  }
  // Without a schema the stub answers with an empty object, "{}".
  e.response.example = e.response.schema ? example_from(*e.response.schema) : Json::object();
  e.response.status_code = status_for(e.url_template);

  // A template with a reference never gets the hardcoded warning; it gets the milder one only if
  // resolving it gave nothing.
  if (!has_reference_marker(e.url_template)) {
    warnings_.push_back({WarningLevel::Warn, workflow, action_name, "Hardcoded URL: " + e.url_template});
  } else if (!e.url_resolved) {
    warnings_.push_back({WarningLevel::Info, workflow, action_name,
                         "Could not resolve URL template (missing parameter or setting?): " + e.url_template});
  }
  // Hashes the template, not the resolved URL, so a changed setting value leaves the id alone, and
  // two templates resolving to one address stay separate endpoints.
  e.id = endpoint_id(e.method, e.url_template);
  e.discovered_in.push_back({workflow, action_name});
  return e;
}

}  // namespace services::mock
