/*
 * Lists Logic Apps sites and their workflows through the az command line and downloads a workflow
 * definition or a content file. The site lists come from `az resource list`; everything about one
 * site goes through `az rest` to an address that detail::site_address builds first, so a refused
 * name ends the call before az runs. The listing functions turn JSON into small records, skip
 * elements they cannot use and sort by lower-cased name. download_workflow alone reads the raw
 * process result, because it has to tell throttling from other failures and retry.
 */
#include "services/azure_sites.h"

#include <algorithm>
#include <thread>

#include "platform/json/json.h"
#include "platform/text/percent.h"
#include "platform/text/unicode.h"

namespace services::azure_sync {

namespace {

constexpr const char* kApiVersion = "?api-version=2022-03-01";
// The query keeps sites whose kind contains 'workflowapp' and renames resourceGroup to rg.
// parse_sites looks up exactly these short keys, so a change here needs the same change there.
constexpr const char* kSiteProjection = "[?contains(kind, 'workflowapp')].{name:name,rg:resourceGroup,id:id,kind:kind}";
// Counts attempts, not waits: six attempts have five pauses between them.
constexpr int kMaxAttempts = 6;

const azure_cli::AzRunOptions kErrorOnly{azure_cli::SignInText::ErrorOnly, azure_cli::ErrorText::ErrorStream, true};

// URL handling resolves such segments as steps in the path, and "%2E" counts as a dot there too,
// so encoding alone would not keep the name literal.
bool is_dot_segment(std::string_view s) { return s == "." || s == ".."; }

AzResult<std::string> encode_segment(const std::string& name) {
  if (is_dot_segment(name)) return AzError::other("Invalid name in the Azure address: '" + name + "'");
  return text::percent_encode(name);
}

// A path inside the content folder: each "/"-separated piece encoded alone.
AzResult<std::string> encode_path(const std::string& path) {
  std::string out;
  size_t pos = 0;
  while (true) {
    // For "lib/a.json" the first round encodes "lib" and adds the slash, the second finds no slash
    // and takes the rest. Empty pieces stay: "a//b" keeps both slashes, and for "a/" the last
    // round takes substr at the string's end, which is valid and empty.
    size_t slash = path.find('/', pos);
    auto piece = encode_segment(path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos));
    if (!piece.ok()) return piece.error();
    out += *piece;
    if (slash == std::string::npos) break;
    out += '/';
    pos = slash + 1;
  }
  return out;
}

// Sorts by a key computed once per item rather than in each comparison. Items whose names differ
// only in case keep their reply order: Beta, alpha, ALPHA becomes alpha, ALPHA, Beta.
template <class T>
void sort_by_lower_name(std::vector<T>& items) {
  std::vector<std::pair<std::string, T>> keyed;
  keyed.reserve(items.size());
  // std::move is only a cast here; the item is moved when the pair is built, after to_lower has
  // read its name.
  for (auto& item : items) keyed.emplace_back(text::to_lower(item.name), std::move(item));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  items.clear();
  for (auto& [key, item] : keyed) items.push_back(std::move(item));
}

// The piece after the second "/" of a resource id, or empty.
std::string third_piece(std::string_view id) {
  // For "/subscriptions/abc/resourceGroups/x" the slashes are at 0, 14 and 18, so the result is
  // the three characters from 15, "abc". Without a third slash the piece runs to the end of the
  // id.
  size_t first = id.find('/');
  if (first == std::string_view::npos) return {};
  size_t second = id.find('/', first + 1);
  if (second == std::string_view::npos) return {};
  size_t third = id.find('/', second + 1);
  return std::string(id.substr(second + 1, third == std::string_view::npos ? std::string_view::npos : third - second - 1));
}

AzResult<std::vector<LogicAppSite>> parse_sites(const AzResult<std::string>& out) {
  if (!out.ok()) return out.error();
  std::vector<LogicAppSite> sites;
  auto parsed = jsonio::parse(*out);
  if (!parsed.ok() || !parsed->is_array()) return sites;
  for (const Json& element : *parsed) {
    if (!element.is_object()) continue;
    auto name = element.find("name");
    auto rg = element.find("rg");
    auto id = element.find("id");
    if (name == element.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
    if (rg == element.end() || !rg->is_string()) continue;
    // A missing id becomes an empty text, which gives an empty piece and drops the site below.
    // third_piece returns its own string, so the temporary behind the view may end with this
    // statement.
    std::string subscription =
        third_piece(id != element.end() && id->is_string() ? id->get_ref<const std::string&>() : "");
    if (subscription.empty()) continue;
    sites.push_back({name->get<std::string>(), rg->get<std::string>(), std::move(subscription)});
  }
  sort_by_lower_name(sites);
  return sites;
}

}  // namespace

namespace detail {
AzResult<std::string> site_address(const std::string& subscription_id, const std::string& resource_group,
                                   const std::string& site_name) {
  auto sub = encode_segment(subscription_id);
  if (!sub.ok()) return sub.error();
  auto rg = encode_segment(resource_group);
  if (!rg.ok()) return rg.error();
  auto site = encode_segment(site_name);
  if (!site.ok()) return site.error();
  return azure_cli::settings().resource_manager_url + "/subscriptions/" + *sub + "/resourceGroups/" + *rg +
         "/providers/Microsoft.Web/sites/" + *site;
}
}  // namespace detail

AzResult<std::vector<LogicAppSite>> list_logic_app_sites(const std::optional<std::string>& subscription_id) {
  std::vector<std::string> args = {"resource", "list", "--resource-type", "Microsoft.Web/sites",
                                   "--query", kSiteProjection, "-o", "json"};
  // Without the flag az picks the subscription itself; each record still names its own, read from
  // the resource id, so later calls can pass it on.
  if (subscription_id) {
    args.push_back("--subscription");
    args.push_back(*subscription_id);
  }
  return parse_sites(azure_cli::run_with(args, kErrorOnly));
}

AzResult<std::vector<LogicAppSite>> list_logic_app_sites_in_rg(const std::string& subscription_id,
                                                               const std::string& resource_group) {
  return parse_sites(azure_cli::run_with({"resource", "list", "--subscription", subscription_id,
                                          "--resource-group", resource_group, "--resource-type",
                                          "Microsoft.Web/sites", "--query", kSiteProjection, "-o", "json"},
                                         kErrorOnly));
}

AzResult<std::vector<AzureWorkflow>> list_azure_workflows(const std::string& subscription_id,
                                                          const std::string& resource_group,
                                                          const std::string& site_name) {
  auto site = detail::site_address(subscription_id, resource_group, site_name);
  if (!site.ok()) return site.error();
  auto out = azure_cli::run_with({"rest", "--method", "GET", "--url", *site + "/workflows" + kApiVersion},
                                 kErrorOnly);
  if (!out.ok()) return out.error();
  auto parsed = jsonio::parse(*out);
  if (!parsed.ok()) return AzError::other("parse error: " + parsed.error());
  std::vector<AzureWorkflow> workflows;
  const Json* value = parsed->is_object() ? jsonio::pointer(*parsed, "/value") : nullptr;
  if (!value || !value->is_array()) return workflows;
  for (const Json& element : *value) {
    if (!element.is_object()) continue;
    auto name = element.find("name");
    if (name == element.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) continue;
    const std::string& full = name->get_ref<const std::string&>();
    // The service names a workflow "site/workflow": "shop/orders" becomes "orders", and a name
    // without a slash is kept whole.
    const size_t slash = full.find('/');
    // A missing or non-text state leaves the workflow in the list as not healthy.
    const Json* state = jsonio::pointer(element, "/properties/health/state");
    workflows.push_back({slash == std::string::npos ? full : full.substr(slash + 1),
                         state && state->is_string() && state->get_ref<const std::string&>() == "Healthy"});
  }
  sort_by_lower_name(workflows);
  return workflows;
}

AzResult<std::string> download_workflow(const std::string& subscription_id, const std::string& resource_group,
                                        const std::string& site_name, const std::string& workflow_name,
                                        const ThrottleWait& wait) {
  auto site = detail::site_address(subscription_id, resource_group, site_name);
  if (!site.ok()) return site.error();
  auto workflow = encode_segment(workflow_name);
  if (!workflow.ok()) return workflow.error();
  const std::vector<std::string> args = {"rest", "--method", "GET", "--url",
                                         *site + "/workflows/" + *workflow + kApiVersion};

  // No loop condition is needed: a pass returns a result or an error, or it waits and goes round
  // again with the same arguments.
  for (int attempt = 1;; ++attempt) {
    auto raw = azure_cli::detail::run_raw(args);
    if (!raw.ok()) return raw.error();
    if (raw->succeeded()) {
      auto parsed = jsonio::parse(azure_cli::detail::trim(raw->out));
      if (!parsed.ok()) return AzError::other("parse error: " + parsed.error());
      const Json* files = jsonio::pointer(*parsed, "/properties/files");
      const Json* file = nullptr;
      if (files && files->is_object()) {
        auto it = files->find("workflow.json");
        if (it != files->end()) file = &*it;
      }
      const Json* definition = file && file->is_object() ? jsonio::pointer(*file, "/definition") : nullptr;
      // Past this check file is known to be an object, which the kind lookup relies on.
      if (!definition || definition->is_null()) return AzError::other("No definition in Azure response");
      const Json* kind = jsonio::pointer(*file, "/kind");
      Json result = Json::object();
      result["definition"] = *definition;
      result["kind"] = kind && kind->is_string() ? kind->get<std::string>() : std::string("Stateful");
      return jsonio::pretty(result);
    }
    // Throttling is checked before the sign-in words: a throttled answer may
    // quote an AADSTS code and still deserves a retry.
    const bool throttled = raw->err.find("429") != std::string::npos ||
                           raw->err.find("Too Many Requests") != std::string::npos;
    if (!throttled) {
      if (azure_cli::detail::mentions_sign_in(raw->err)) return AzError::not_logged_in();
      return AzError::other(std::string(azure_cli::detail::trim(raw->err)));
    }
    // Tested before the wait, so the sixth throttled answer returns at once instead of sleeping 60
    // s first.
    if (attempt == kMaxAttempts) return AzError::other("Still throttled after retries — try again in a minute");
    const std::chrono::seconds delay(attempt * 10);
    if (wait) {
      wait(delay);
    } else {
      std::this_thread::sleep_for(delay);
    }
  }
}

AzResult<std::string> download_la_file(const std::string& subscription_id, const std::string& resource_group,
                                       const std::string& site_name, const std::string& file_path) {
  auto site = detail::site_address(subscription_id, resource_group, site_name);
  if (!site.ok()) return site.error();
  auto path = encode_path(file_path);
  if (!path.ok()) return path.error();
  // Works on a copy, since the shared options trim the output and the file has to keep its leading
  // and trailing white space.
  azure_cli::AzRunOptions options = kErrorOnly;
  options.trim_output = false;
  return azure_cli::run_with(
      {"rest", "--method", "GET", "--url", *site + "/hostruntime/admin/vfs/site/wwwroot/" + *path + kApiVersion},
      options);
}

}  // namespace services::azure_sync
