/*
 * Brings a Logic Apps project to the point where it can run locally and reports what it still
 * lacks. read_setup sorts the project into one status, repairing a cloud storage setting on the
 * way; the initialisers create files, and the stub functions fill settings with defaults picked by
 * setup_kinds or, failing that, by name. Settings edits read the file, change the parsed document
 * and write it back. Changes to connections.json go to an override file instead, worked out by
 * make_connections_local. No project state is kept between calls: each reads the files anew.
 */
#include "services/setup_manager.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <system_error>

#include "platform/text/regex.h"
#include "platform/text/strings.h"
#include "services/azure_sb_inventory.h"
#include "services/cloud_domains.h"
#include "services/connections_local.h"
#include "services/detail/definition_io.h"
#include "services/detail/setup_io.h"
#include "services/emulator_credentials.h"
#include "services/env_mode.h"
#include "services/run_readiness.h"
#include "services/settings_file.h"
#include "services/setup_kinds.h"
#include "services/workflow_scan.h"
#include "platform/text/ascii.h"

namespace services::setup_manager {
namespace fs = std::filesystem;
using services::detail::ends_with;
using services::detail::starts_with;

// auto_detect_resources can fill the empty entries, since its test counts an empty string as not
// set. Until then read_setup_once reports them only if a connection refers to them.
const std::string_view DEFAULT_LOCAL_SETTINGS = R"({
  "IsEncrypted": false,
  "Values": {
    "AzureWebJobsStorage": "UseDevelopmentStorage=true",
    "AzureWebJobsSecretStorageType": "Files",
    "FUNCTIONS_WORKER_RUNTIME": "node",
    "WEBSITE_SITE_NAME": "",
    "WORKFLOWS_SUBSCRIPTION_ID": "",
    "WORKFLOWS_RESOURCE_GROUP_NAME": "",
    "WORKFLOWS_LOCATION_NAME": "switzerlandnorth"
  }
})";

// Written only when the folder has no package.json, so a project's own dependencies are kept.
const std::string_view DEFAULT_PACKAGE_JSON = R"({
  "name": "logic-apps",
  "version": "1.0.0",
  "dependencies": {}
})";

namespace detail {

// Prefixes that is_known_blob joins with a suffix such as _connectionString. The comparison is
// case-sensitive, so a spelling not listed here falls through to the later rules of smart_default.
const std::vector<std::string_view> KNOWN_BLOB_CONNECTIONS = {"azureblob", "AzureBlobStorage", "BlobStorage"};

// The credentials are read at each call, so the result follows the current ones; a string already
// stored in a settings file does not change with them.
std::string sql_edge_connection(std::string_view database) {
  return "Server=localhost,1433;Database=" + std::string(database) + ";User Id=sa;Password=" +
         emulator_credentials::current().sql_sa_password + ";Encrypt=false;TrustServerCertificate=true;";
}

// AccountEndpoint= is what setup_kinds::fits looks for in a Cosmos DB string. Without it a value
// written from here would fail that test.
std::string cosmos_emulator_connection() {
  return "AccountEndpoint=http://localhost:8081;AccountKey=" + emulator_credentials::current().cosmos_key + ";";
}

std::string service_bus_emulator_connection() {
  return "Endpoint=sb://localhost;SharedAccessKeyName=RootManageSharedAccessKey;SharedAccessKey=" +
         emulator_credentials::current().service_bus_key + ";UseDevelopmentEmulator=true;";
}

}  // namespace detail

namespace {

constexpr std::string_view kDevStorage = "UseDevelopmentStorage=true";
constexpr std::string_view kLocalBlobEndpoint = "http://127.0.0.1:10000/devstoreaccount1";
constexpr std::string_view kPlaceholderKey = "placeholder";
// Has the form of a SQL connection string but names no real server. smart_default gives it to
// names that contain "connection" and match no earlier rule.
constexpr std::string_view kGenericPlaceholder =
    "Server=tcp:placeholder.local;Initial Catalog=placeholder;User ID=placeholder;Password=placeholder;";

fs::path logic_dir(const fs::path& project) { return workflows::resolve_logic_apps_dir(project); }

using text::contains;

// For example, sharepointonline and sharepoint give the path
// /apim/sharepointonline/sharepoint-local/ on the placeholder host.
std::string managed_api_placeholder(std::string_view api, std::string_view name) {
  return "https://" + std::string(cloud_domains::kApimPlaceholderHost) + "/apim/" + std::string(api) + "/" +
         std::string(name) + "-local/";
}

bool is_known_blob(std::string_view name, std::string_view suffix) {
  for (auto known : detail::KNOWN_BLOB_CONNECTIONS) {
    // The length test makes NAME exactly one known prefix plus SUFFIX, with no overlap and nothing
    // between: azureblob_connectionString has 9 + 17 = 26 characters and matches,
    // azureblob_x_connectionString does not.
    if (name.size() == known.size() + suffix.size() && starts_with(name, known) && ends_with(name, suffix)) {
      return true;
    }
  }
  return false;
}

bool names_cloud_storage(std::string_view value) {
  // Unset storage and the development shorthand are ruled out first; what remains counts as cloud
  // if it has a cloud storage host or names an account. The host test gets a lower-case copy,
  // while AccountName= is looked for as spelt.
  return !value.empty() && value != kDevStorage &&
         (cloud_domains::names_suffix(text::ascii_lower(value), cloud_domains::kStorage) ||
          contains(value, "AccountName="));
}

// Distinct app-setting names referenced anywhere in the connections DOC, in
// order of first appearance.
std::vector<std::string> connection_references(const Json& doc) {
  std::vector<std::string> names;
  if (doc.is_null()) return names;
  static const text::Regex kRef{APPSETTING_REF_PATTERN};
  std::set<std::string> seen;
  // Searches the whole document as one text, so a reference counts wherever it stands, also inside
  // a longer expression.
  for (const auto& m : kRef.find_all(jsonio::compact(doc))) {
    auto name = m.group(1);
    // The insert succeeds only for the first sight of a name, which keeps NAMES free of duplicates
    // while the vector keeps the order.
    if (name && seen.insert(*name).second) names.push_back(std::move(*name));
  }
  return names;
}

SetupStatus of_kind(SetupStatusKind kind) {
  SetupStatus status;
  status.kind = kind;
  return status;
}

SetupStatus unreadable(std::string problem) {
  SetupStatus status = of_kind(SetupStatusKind::Unreadable);
  status.problem = std::move(problem);
  return status;
}

// Keeps what DIR's connections.json needs for local running in the override
// file, leaving connections.json itself as committed: the members the local
// form changes, taken from make_connections_local so the transformation
// stays the one the Functions host start applies.
Result<ConnectionsUpdate> record_local_connections(const fs::path& dir) {
  ConnectionsUpdate update;
  auto text = services::detail::read_text(dir / "connections.json");
  // Without a readable connections.json there is nothing to adapt: that is a success with an empty
  // update, so a project that has no connections can still be set up.
  if (!text) return update;
  LocalConnections local = make_connections_local(*text);
  if (!local.fixed && !local.patched) return update;
  auto committed = services::detail::parse_bounded(*text);
  auto made = services::detail::parse_bounded(local.text);
  if (!committed || !made) return update;
  auto recorded = connections_local::add_missing(dir, connections_local::overrides_between(*committed, *made));
  // The one failure passed on to the caller: the overrides could not be recorded.
  if (!recorded) return recorded.failure();
  update.recorded = *recorded;
  update.fixed = local.fixed;
  update.patched = local.patched;
  update.switched = std::move(local.switched);
  update.override_file = dir / connections_local::kOverrideFile;
  return update;
}

// MAY_REPAIR limits the recursion to one level: the first pass may replace cloud storage and call
// this again with false, and the second can only report. The checks run in order and the first
// that applies decides: no settings file, an unreadable one, cloud storage, then the single
// values.
SetupReading read_setup_once(const fs::path& project, bool may_repair) {
  const fs::path dir = logic_dir(project);
  const fs::path settings = dir / "local.settings.json";
  if (!services::detail::exists_entry(settings)) {
    return {of_kind(services::detail::exists_entry(dir / "local.settings.json.template")
                        ? SetupStatusKind::TemplateAvailable
                        : SetupStatusKind::NoSettings),
            {}};
  }
  auto text = services::detail::read_text(settings);
  if (!text) return {unreadable("local.settings.json: " + text.error()), {}};
  auto parsed = services::detail::parse_bounded(*text);
  if (!parsed) return {unreadable("local.settings.json: " + parsed.error()), {}};
  const Json doc = std::move(*parsed);
  // VALUES points into DOC, so DOC must stay in place until the end. It is null when the file has
  // no Values object.
  const Json* values = services::detail::object_at(doc, {"Values"});

  if (values) {
    if (auto storage = services::detail::string_at(*values, {"AzureWebJobsStorage"});
        storage && names_cloud_storage(*storage)) {
      // One repair attempt: a file that still names cloud storage afterwards
      // (changed behind our back) is reported instead of looping. The value
      // is kept in the copy first; without the copy nothing is replaced.
      if (!may_repair || !services::detail::keep_original_copy(settings, {"AzureWebJobsStorage"}).ok() ||
          !fix_remote_storage(project).ok()) {
        return {of_kind(SetupStatusKind::RemoteStorage), env_mode::values_of(doc)};
      }
      // Reads the file again instead of changing DOC, so the rest of the status is judged by what
      // is now on disk.
      SetupReading repaired = read_setup_once(project, false);
      repaired.status.replaced = {"AzureWebJobsStorage"};
      return repaired;
    }
  }

  const Json connections = connections_local::effective(dir);
  const std::vector<std::string> refs = connection_references(connections);
  // REFS keeps the order of appearance; the set answers the lookups in the loop below.
  const std::set<std::string> referenced(refs.begin(), refs.end());

  SetupStatus status = of_kind(SetupStatusKind::Ready);
  if (values) {
    for (const auto& [name, value] : values->items()) {
      // A number or boolean is not judged here, but its name still counts as present when missing
      // keys are collected.
      if (!value.is_string()) continue;
      const std::string& text = value.get_ref<const std::string&>();
      if (contains(text, "TODO")) {
        status.empty_keys.push_back(name);
      } else if (text.empty() && referenced.count(name)) {
        // Only what a local run reads: the Azure identity settings the default
        // file holds empty matter once a connection references them.
        status.empty_keys.push_back(name);
      }
    }
  }
  for (const auto& name : refs) {
    // With no Values object at all, every referenced name is missing.
    if (!values || !values->contains(name)) status.missing_keys.push_back(name);
  }
  // A value its connection's kind cannot use needs a value as much as an
  // empty one does.
  for (const auto& [name, local] : setup_kinds::misfit_settings(connections, doc)) {
    if (std::find(status.empty_keys.begin(), status.empty_keys.end(), name) == status.empty_keys.end()) {
      status.empty_keys.push_back(name);
    }
  }
  std::sort(status.empty_keys.begin(), status.empty_keys.end());
  std::sort(status.missing_keys.begin(), status.missing_keys.end());
  // Ready stands only when both lists are empty.
  if (!status.empty_keys.empty() || !status.missing_keys.empty()) status.kind = SetupStatusKind::NeedsValues;
  return {std::move(status), env_mode::values_of(doc)};
}

// Values of DOC for writing: a missing or null member becomes an empty object.
Result<Json*> values_for_writing(Json& doc) {
  if (doc.is_null()) doc = Json::object();
  if (!doc.is_object()) return Err("local.settings.json: the top level is not a JSON object");
  Json* values = services::detail::writable_object_member(doc, "Values");
  if (!values) return Err("local.settings.json: Values is not a JSON object");
  // The pointer leads into DOC: it is good only while DOC lives and its Values member is not
  // replaced.
  return values;
}

}  // namespace

// Can write as well as read: a cloud AzureWebJobsStorage is replaced by development storage once a
// copy is kept, and status.replaced then names the setting.
SetupReading read_setup(const fs::path& project) { return read_setup_once(project, true); }

// Goes through read_setup, so it can make the same repair.
SetupStatus check_setup(const fs::path& project) { return read_setup(project).status; }

// Keeps no copy of the old value. read_setup_once does that before it calls this, and another
// caller that may need the old value must do the same. A document without a Values object is not
// given one.
Result<void> fix_remote_storage(const fs::path& project) {
  const fs::path file = logic_dir(project) / "local.settings.json";
  auto text = services::detail::read_text(file);
  if (!text) return text.failure();
  auto doc = services::detail::parse_bounded(*text);
  if (!doc) return doc.failure();
  if (auto it = doc->find("Values"); doc->is_object() && it != doc->end() && it->is_object()) {
    (*it)["AzureWebJobsStorage"] = std::string(kDevStorage);
  }
  return services::detail::write_edit(file, jsonio::pretty(*doc));
}

namespace {

bool on_managed_identity(const Json& connection) {
  // A connection without parameterSetName gives an empty optional, which equals no string, so the
  // answer is false.
  return services::detail::string_at(connection, {"parameterSetName"}) == std::optional<std::string>("ManagedServiceIdentity");
}

}  // namespace

LocalConnections make_connections_local(std::string_view text) {
  LocalConnections out;
  // The order matters: the patch works on the fixed text, so out.text ends up with both changes.
  // Comparing text is enough for this flag, because fix_connections_json returns the same bytes
  // when it finds nothing to change.
  std::string fixed = fix_connections_json(text);
  out.fixed = fixed != text;
  out.text = patch_connections_for_local(fixed);
  if (out.text != fixed) {
    // The patch re-serialises; only a change of the document counts as a patch.
    auto before = services::detail::parse_bounded(fixed);
    auto after = services::detail::parse_bounded(out.text);
    out.patched = !before.ok() || !after.ok() || *before != *after;
    if (before.ok() && after.ok()) {
      if (const Json* section = services::detail::object_at(*before, {"serviceProviderConnections"})) {
        for (const auto& [name, connection] : section->items()) {
          const Json* now = services::detail::object_at(*after, {"serviceProviderConnections", name});
          // Counts as switched only if it used managed identity before and no longer does;
          // connections whose provider the patch passes over stay out of the list.
          if (on_managed_identity(connection) && now && !on_managed_identity(*now)) out.switched.push_back(name);
        }
      }
    }
    // Restores the final newline of the input where the re-serialised text lacks it.
    if (ends_with(text, "\n") && !ends_with(out.text, "\n")) out.text += '\n';
  }
  return out;
}

// One switched connection "sql" in a file that was also fixed gives "sql: MSI → connectionString;
// @{appsetting(...)} → @appsetting(...)". An update with neither gives an empty text.
std::string describe_changes(const ConnectionsUpdate& update) {
  std::vector<std::string> parts;
  if (!update.switched.empty()) parts.push_back(text::join(update.switched, ", ") + ": MSI → connectionString");
  if (update.fixed) parts.push_back("@{appsetting(...)} → @appsetting(...)");
  return text::join(parts, "; ");
}

// Creates only the files that are absent, so it can run again on a project that is set up in part.
// The returned update tells what was kept in the override file.
Result<ConnectionsUpdate> initialize_default(const fs::path& project) {
  const fs::path dir = logic_dir(project);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    // Sets EC anew, so an error left by the is_directory test does not count. The error_code forms
    // turn file-system errors into a Result instead of an exception.
    fs::create_directories(dir, ec);
    if (ec) return Err("Cannot create " + dir.string() + ": " + ec.message());
  }
  // First, so that an override file it cannot write refuses the bootstrap
  // before anything else is written.
  auto update = record_local_connections(dir);
  if (!update) return update;
  if (!services::detail::exists_entry(dir / "local.settings.json")) {
    if (auto w = services::detail::write_atomic(dir / "local.settings.json", DEFAULT_LOCAL_SETTINGS); !w) return w.failure();
  }
  if (!services::detail::exists_entry(dir / "package.json")) {
    if (auto w = services::detail::write_atomic(dir / "package.json", DEFAULT_PACKAGE_JSON); !w) return w.failure();
  }
  return update;
}

// The template is parsed only to refuse a broken one; the copy takes its text unchanged, layout
// included. No test is made for an existing local.settings.json, so the caller decides whether
// this may run over one.
Result<void> initialize_from_template(const fs::path& project) {
  const fs::path dir = logic_dir(project);
  const fs::path tmpl = dir / "local.settings.json.template";
  if (!services::detail::exists_entry(tmpl)) return Err("Template not found");
  auto text = services::detail::read_text(tmpl);
  if (!text) return text.failure();
  if (auto parsed = services::detail::parse_bounded(*text); !parsed) {
    return Err("local.settings.json.template: " + parsed.error());
  }
  return services::detail::write_atomic(dir / "local.settings.json", *text);
}

Result<void> apply_settings(const fs::path& project, std::map<std::string, std::string> values) {
  auto text = settings_file::read_local_settings(project);
  if (!text) return text.failure();
  auto doc = services::detail::parse_bounded(*text);
  if (!doc) return doc.failure();
  auto target = values_for_writing(*doc);
  if (!target) return target.failure();
  // TARGET points into *doc, so these assignments change the document that is serialised below.
  // Names already there get the new value, other settings stay, and all values go out in one
  // write.
  for (auto& [name, value] : values) (**target)[name] = std::move(value);
  return settings_file::edit_local_settings(project, jsonio::pretty(*doc));
}

// Six keys a to f give "a, b, c, d, +2 more"; up to four are listed in full, and no keys give an
// empty text.
std::string summarize_keys(const std::vector<std::string>& keys) {
  if (keys.size() <= 4) return text::join(keys, ", ");
  std::vector<std::string> first(keys.begin(), keys.begin() + 4);
  return text::join(first, ", ") + ", +" + std::to_string(keys.size() - 4) + " more";
}

// Judges by NAME alone, and the first rule that matches wins: exact names stand before fragments,
// and the broad "connection" test comes last. A new rule must go above any broader one that would
// also match. An empty result means that the name suggests nothing.
std::string smart_default(std::string_view name) {
  const std::string upper = text::ascii_upper(name);
  const std::string lower = text::ascii_lower(name);
  if (name == "AzureWebJobsStorage" || name == "AzureBlob_connectionString" ||
      is_known_blob(name, "_connectionString")) {
    return std::string(kDevStorage);
  }
  if (name == "AzureBlob_blobStorageEndpoint" || is_known_blob(name, "_blobStorageEndpoint")) {
    return std::string(kLocalBlobEndpoint);
  }
  if (name == "serviceBus_connectionString") return detail::service_bus_emulator_connection();
  if (name == "WORKFLOWS_LOCATION_NAME") return "switzerlandnorth";
  if (name == "FUNCTIONS_WORKER_RUNTIME") return "node";
  // The fragment tests use the upper-case copy and so ignore case, unlike the exact names above.
  if (contains(upper, "SERVICE_BUS") && contains(upper, "CONNECTION")) return detail::service_bus_emulator_connection();
  if (contains(upper, "SQL") && contains(upper, "CONNECTION")) return detail::sql_edge_connection("master");
  if (contains(upper, "COSMOS") && contains(upper, "CONNECTION")) return detail::cosmos_emulator_connection();
  // Follows the connection test, so a name with both COSMOS and CONNECTION gets the full string
  // with its key and not just the address.
  if (contains(upper, "COSMOS") && (contains(upper, "ENDPOINT") || contains(upper, "URL"))) {
    return "http://localhost:8081";
  }
  constexpr std::string_view kFn = "azureFunction_";
  if (name.size() >= 14 && starts_with(name, kFn) && ends_with(name, "_appKey")) return std::string(kPlaceholderKey);
  if (name.size() >= 14 && starts_with(name, kFn) && ends_with(name, "_triggerUrl")) {
    constexpr size_t kSuffix = std::string_view("_triggerUrl").size();
    // azureFunction_Foo_triggerUrl has 28 characters and gives Foo: 28 - 14 - 11 = 3 characters
    // from position 14. In azureFunction_triggerUrl prefix and suffix share an underscore, 24
    // characters against 25, so the unsigned subtraction would wrap around; the whole name is used
    // instead.
    std::string_view function =
        name.size() < kFn.size() + kSuffix ? name : name.substr(kFn.size(), name.size() - kFn.size() - kSuffix);
    return "http://localhost:7072/api/" + std::string(function);
  }
  if (name == "Functions_BaseUrl" || ends_with(name, "_Functions_BaseUrl")) return "http://localhost:7072";
  if (name == "Functions_Key" || ends_with(name, "_Functions_Key")) return std::string(kPlaceholderKey);
  constexpr std::string_view kChannel = "teams:channel:";
  if (starts_with(name, kChannel)) {
    // A repeated prefix is dropped altogether, and the colons that remain become hyphens:
    // teams:channel:ops:alerts gives local-channel-ops-alerts.
    std::string_view rest = name;
    while (starts_with(rest, kChannel)) rest.remove_prefix(kChannel.size());
    std::string out = "local-channel-";
    for (char c : rest) out += c == ':' ? '-' : c;
    return out;
  }
  if (name == "teams:groupId") return "local-teams-group";
  // Setting name, API name and name part of the URL. These come before the suffix rule below
  // because some API names cannot be derived from the setting: Sharepoint_connectionUrl needs
  // sharepointonline, where that rule would give sharepoint.
  static const std::vector<std::tuple<std::string_view, std::string_view, std::string_view>> kManagedApis = {
      {"Teams_connectionUrl", "teams", "teams"},
      {"AcsEmail_connectionUrl", "acsemail", "acsemail"},
      {"Office365_connectionUrl", "office365", "office365"},
      {"Sharepoint_connectionUrl", "sharepointonline", "sharepoint"},
      {"Salesforce_connectionUrl", "salesforce", "salesforce"},
      {"LogAnalytics_connectionUrl", "azureloganalyticsdatacollector", "loganalytics"},
  };
  for (const auto& [setting, api, part] : kManagedApis) {
    if (name == setting) return managed_api_placeholder(api, part);
  }
  constexpr std::string_view kUrl = "_connectionUrl";
  if (ends_with(name, kUrl)) {
    // Billing_Url_connectionUrl becomes billing_url and then billing, which serves as both API and
    // name.
    std::string base = text::ascii_lower(name.substr(0, name.size() - kUrl.size()));
    if (ends_with(base, "_url")) base.resize(base.size() - 4);
    return managed_api_placeholder(base, base);
  }
  // Must follow the _connectionUrl rule, whose names also contain "connection" but need a URL.
  if (contains(lower, "connection")) return std::string(kGenericPlaceholder);
  return {};
}

// Adds the one rule that needs the other settings: a SQL connection whose database is named beside
// it gets that database. Otherwise smart_default decides, which uses master.
std::string smart_default_for(std::string_view name, const Json& settings) {
  const std::string upper = text::ascii_upper(name);
  if (contains(upper, "SQL") && contains(upper, "CONNECTION")) {
    if (auto database = run_readiness::sibling_database(name, settings)) return detail::sql_edge_connection(*database);
  }
  return smart_default(name);
}

namespace {

// The local default of each name (empty when none), as the project's files
// stand.
std::map<std::string, std::string> local_defaults(const fs::path& project, const std::vector<std::string>& names) {
  // Stays null when the file cannot be read or parsed; the defaults then rest on the connections
  // and the names alone.
  Json doc = nullptr;
  if (auto text = settings_file::read_local_settings(project)) {
    if (auto parsed = services::detail::parse_bounded(*text)) doc = std::move(*parsed);
  }
  const Json connections = connections_local::effective(logic_dir(project));
  std::map<std::string, std::string> values;
  // No connection is named here, so the first one in the project that refers to the setting
  // decides. A name given twice has one entry.
  for (const auto& name : names) values[name] = setup_kinds::setting_default(connections, name, doc);
  return values;
}

}  // namespace

Result<void> stub_missing_keys(const fs::path& project, const std::vector<std::string>& names) {
  // For callers that need only success or failure. A name without a default is no failure: its
  // empty value is written all the same.
  if (auto stubbed = stub_keys(project, names); !stubbed) return stubbed.failure();
  return Ok();
}

// Writes a default for each name even if the setting already has a value, so pass only names that
// may be overwritten. As the names go through a map, both lists of the outcome come out sorted and
// without duplicates.
Result<StubOutcome> stub_keys(const fs::path& project, const std::vector<std::string>& names) {
  StubOutcome outcome;
  std::map<std::string, std::string> values = local_defaults(project, names);
  // Must run before the map is moved into apply_settings, after which its contents are gone.
  for (const auto& [name, value] : values) (value.empty() ? outcome.empty : outcome.defaulted).push_back(name);
  if (auto written = apply_settings(project, std::move(values)); !written) return written.failure();
  return outcome;
}

std::string fix_connections_json(std::string_view text) {
  // Text that does not parse comes back as it is. The scan below relies on valid JSON, where a
  // quote outside a string always opens one.
  if (!services::detail::parse_bounded(text).ok()) return std::string(text);
  // Only a whole string value: inside a longer one the braces make it an
  // expression, and a key is a name. The text is valid JSON, so a plain scan
  // finds its string tokens; each value string is decoded, and only the
  // tokens that change are written anew, so the rest keeps its bytes.
  static const text::Regex kInterpolated{R"re(^@\{appsetting\(([^)]+)\)\}$)re"};
  std::string out;
  out.reserve(text.size());
  // The first byte of TEXT that is not yet in OUT. Each replaced token first appends the stretch
  // before it, then moves this past its closing quote.
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    const std::size_t start = i;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      // Steps over the escaped character, so that an escaped quote does not end the string.
      if (text[i] == '\\') ++i;
    }
    if (i >= text.size()) break;
    const std::size_t end = i + 1;
    std::size_t next = end;
    while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '\n' || text[next] == '\r')) {
      ++next;
    }
    if (next < text.size() && text[next] == ':') continue;  // a key
    auto decoded = jsonio::parse(text.substr(start, end - start));
    if (!decoded || !decoded->is_string()) continue;
    auto match = kInterpolated.search(decoded->get_ref<const std::string&>());
    if (!match) continue;
    out.append(text.substr(copied, start - copied));
    // The value @{appsetting('sb')} becomes @appsetting('sb'); serialising it puts the quotes and
    // needed escapes back.
    out += jsonio::compact(Json("@appsetting(" + match->group(1).value_or("") + ")"));
    copied = end;
  }
  // With no match COPIED is still 0, so the whole input returns byte for byte.
  out.append(text.substr(copied));
  return out;
}

// Moves managed-identity connections of the SQL, blob, Cosmos DB and Service Bus providers to a
// connection string held in an app setting. Once the section is found, the document is
// re-serialised even if no connection changed, so a caller must compare documents, not text, to
// learn whether anything was patched.
std::string patch_connections_for_local(std::string_view text) {
  auto parsed = services::detail::parse_bounded(text);
  if (!parsed || !parsed->is_object()) return std::string(text);
  Json& doc = *parsed;
  auto section = doc.find("serviceProviderConnections");
  if (section == doc.end() || !section->is_object()) return std::string(text);

  for (auto& [name, connection] : section->items()) {
    auto set_name = services::detail::string_at(connection, {"parameterSetName"});
    if (!set_name || *set_name != "ManagedServiceIdentity") continue;
    const std::string id = services::detail::string_at(connection, {"serviceProvider", "id"}).value_or("");
    std::string reference;
    std::string new_id;
    if (id == "/serviceProviders/sql") {
      // A connection named orders refers to orders_connectionString, so each SQL connection has a
      // setting of its own and can name its own database.
      reference = "@appsetting('" + name + "_connectionString')";
      new_id = id;
    } else if (id == "/serviceProviders/AzureBlob") {
      // Refers to the storage setting that the default file already holds, so a blob connection
      // needs no further value.
      reference = "@appsetting('AzureWebJobsStorage')";
      new_id = id;
    } else if (setup_kinds::kind_of(connection) == setup_kinds::ConnectionKind::Cosmos) {
      reference = "@appsetting('" + name + "_connectionString')";
      new_id = id;
    } else if (id == "/serviceProviders/serviceBus") {
      // The Service Bus connections share this one setting, for which smart_default gives the
      // emulator string.
      reference = "@appsetting('serviceBus_connectionString')";
      new_id = id;
    } else {
      // Connections of other providers keep managed identity as they are.
      continue;
    }
    // The members set here take their new values in place; the others (the
    // provider's further parameters, authentication, anything newer) stay.
    const Json* display = services::detail::member(connection, "displayName");
    Json patched = Json::object();
    // Copied while CONNECTION is still whole; a connection without a display name gets null.
    patched["displayName"] = display ? *display : Json(nullptr);
    for (auto& [key, value] : connection.items()) {
      // The values are moved out, so CONNECTION must not be read again until PATCHED takes its
      // place. The id and the reference were built before this.
      if (key != "displayName") patched[key] = std::move(value);
    }
    patched["parameterSetName"] = "connectionString";
    // Where parameterValues cannot be used as an object, the other branch replaces it with one
    // that holds only the connection string.
    if (Json* params = services::detail::writable_object_member(patched, "parameterValues")) {
      (*params)["connectionString"] = reference;
    } else {
      patched["parameterValues"] = Json::object({{"connectionString", reference}});
    }
    if (Json* provider = services::detail::writable_object_member(patched, "serviceProvider")) {
      (*provider)["id"] = new_id;
    } else {
      patched["serviceProvider"] = Json::object({{"id", new_id}});
    }
    connection = std::move(patched);
  }
  return jsonio::pretty(doc);
}

// Runs three steps that do not depend on each other's success: Azure identity settings, Service
// Bus namespace, local connection changes. A failed step adds a line and the next still runs; the
// result is the lines joined.
std::string auto_detect_resources(const fs::path& project, const std::optional<std::string>& subscription_id,
                                  const std::string& resource_group, const std::optional<std::string>& site_name) {
  std::vector<std::string> lines;

  // Reads local.settings.json for an edit; nothing when it cannot be edited.
  auto load = [&]() -> std::optional<Json> {
    auto text = settings_file::read_local_settings(project);
    if (!text) return std::nullopt;
    auto doc = services::detail::parse_bounded(*text);
    // values_for_writing is called for its effect too: it makes sure that Values is an object, so
    // the edits below can index it directly.
    if (!doc || !values_for_writing(*doc).ok()) return std::nullopt;
    return std::move(*doc);
  };
  // A value that is not a string counts as unset and may be replaced; a non-empty string is kept.
  auto unset = [](const Json& values, const char* key) {
    auto it = values.find(key);
    return it == values.end() || !it->is_string() || it->get_ref<const std::string&>().empty();
  };

  if (auto doc = load()) {
    Json& values = (*doc)["Values"];
    // Held back until the write succeeds, so no line claims a setting that was not saved.
    std::vector<std::string> set_lines;
    if (subscription_id && !subscription_id->empty() && unset(values, "WORKFLOWS_SUBSCRIPTION_ID")) {
      values["WORKFLOWS_SUBSCRIPTION_ID"] = *subscription_id;
      set_lines.push_back("✅ Set subscription: " + *subscription_id);
    }
    if (!resource_group.empty() && unset(values, "WORKFLOWS_RESOURCE_GROUP_NAME")) {
      values["WORKFLOWS_RESOURCE_GROUP_NAME"] = resource_group;
      set_lines.push_back("✅ Set resource group: " + resource_group);
    }
    if (site_name && !site_name->empty() && unset(values, "WEBSITE_SITE_NAME")) {
      values["WEBSITE_SITE_NAME"] = *site_name;
      set_lines.push_back("✅ Set site name (WEBSITE_SITE_NAME): " + *site_name);
    }
    if (!set_lines.empty()) {
      if (auto w = settings_file::edit_local_settings(project, jsonio::pretty(*doc)); w) {
        lines.insert(lines.end(), set_lines.begin(), set_lines.end());
      } else {
        lines.push_back("❌ Could not save the Azure settings to local.settings.json: " + w.error());
      }
    }
  }

  auto namespaces = azure_cli::sb_list_namespaces();
  if (!namespaces) {
    lines.push_back("❌ Failed to list SB namespaces: " + azure_cli::to_string(namespaces.error()));
  } else {
    const std::string group = text::ascii_lower(resource_group);
    std::vector<azure_cli::SbNamespace> matching;
    for (const auto& ns : *namespaces) {
      // Azure resource group names ignore case, hence the comparison in lower case.
      if (text::ascii_lower(ns.resource_group) == group) matching.push_back(ns);
    }
    if (matching.size() == 1) {
      // Loads the file again because the step above may have changed it; this edit then builds on
      // those values.
      if (auto doc = load()) {
        (*doc)["Values"]["serviceBus_fullyQualifiedNamespace"] = matching[0].host;
        if (auto w = settings_file::edit_local_settings(project, jsonio::pretty(*doc)); w) {
          lines.push_back("✅ Auto-detected SB namespace: " + matching[0].host);
        } else {
          lines.push_back("❌ Could not save the SB namespace to local.settings.json: " + w.error());
        }
      }
    } else if (matching.size() > 1) {
      // Several matches give no ground for a choice, so nothing is written. No match at all adds
      // no line.
      lines.push_back("ℹ Found " + std::to_string(matching.size()) + " SB namespaces in RG — please pick one manually.");
    }
  }

  if (auto update = record_local_connections(logic_dir(project)); !update) {
    lines.push_back("❌ Could not keep the local connection changes: " + update.error());
  } else if (update->recorded) {
    if (update->fixed) {
      lines.push_back(
          "✅ Fixed connections for local runs: @{appsetting(...)} → @appsetting(...) (ARM-template syntax not "
          "supported locally)");
    }
    if (!update->switched.empty()) {
      lines.push_back("✅ Switched connections for local runs: " + text::join(update->switched, ", ") +
                      ": MSI → connectionString (the local emulators do not support MSI auth)");
    }
    // OVERRIDE_FILE needs no test here: record_local_connections sets it whenever it sets
    // recorded.
    lines.push_back("ℹ connections.json is left as committed — the local changes are kept in " +
                    update->override_file->lexically_relative(project).string());
  }

  // Reached with no lines when nothing was set, detected, recorded or failed.
  if (lines.empty()) return "No resources found to auto-detect.";
  return text::join(lines, "\n");
}

}  // namespace services::setup_manager
