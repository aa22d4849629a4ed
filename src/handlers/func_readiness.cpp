/*
 * Waits for the host's management API to list its workflows, joins that list by name with what one
 * pool job reads from disk, and turns the differences into console lines. A failed wait goes to
 * not_ready and ends there; a good one passes through read_disk, the unregistered, broken and
 * unhealthy reports, and the storage gap. If the disk job fails its view stays empty and the
 * host's list is still published. The workflow list is set before the listing state, and the
 * run-history sweep comes last.
 */
#include "handlers/func_readiness.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "handlers/detail/text.h"
#include "platform/rt/blocking.h"
#include "services/azurite_health.h"
#include "services/managed_api.h"
#include "services/workflow_definitions.h"
#include "services/workflow_folder.h"
#include "services/workflow_scan.h"
#include "services/workflows.h"
#include "services/control_names.h"

namespace handlers::func_readiness {
namespace {

namespace fs = std::filesystem;
using detail::join;
using services::LogLevel;
using services::workflows::WorkflowItem;

// What the ready path reads from disk, in one pool job.
struct DiskView {
  std::vector<WorkflowItem> local;
  // Definitions that cannot be read or parsed, by name.
  std::map<std::string, services::workflows::BrokenDefinition> broken;
  // Per unhealthy host workflow (host order): the managed APIs it references.
  std::vector<std::vector<std::string>> managed;
  // Empty when provisioning_gap has nothing to report; watch then prints no storage lines.
  std::optional<services::azurite_health::ProvisioningGap> gap;
};

// HOST supplies the names for the storage check and the health flags that decide which workflows
// get an entry in `managed`. Blocking, so watch calls it through blocking_result with copies of
// its inputs.
DiskView read_disk(const fs::path& project, const fs::path& app, const fs::path& azurite_dir,
                   const std::vector<WorkflowItem>& host) {
  DiskView out;
  for (auto& [name, file, summary] : services::workflows::project_workflows(project)) {
    if (summary->parsed) {
      out.local.push_back(summary->item);
    } else {
      std::string label = services::workflows::definition_file_label(project, name);
      out.broken.emplace(name, services::workflows::BrokenDefinition{name, std::move(label), summary->error});
    }
  }
  services::workflows::sort_by_name(out.local);
  const auto names = services::managed_api::managed_api_names_in(app);
  std::vector<std::string> host_names;
  for (const auto& w : host) {
    host_names.push_back(w.name);
    // One entry goes in for each unhealthy workflow, even an empty one, so position n is the nth
    // unhealthy workflow of HOST. watch counts the same way; a different condition in either place
    // would pair workflows with the wrong APIs. With A healthy and B and C unhealthy, managed[0]
    // is B's and managed[1] is C's.
    if (!w.healthy) out.managed.push_back(services::managed_api::workflow_managed_apis(app, w.name, names));
  }
  out.gap = services::azurite_health::provisioning_gap(azurite_dir, host_names);
  return out;
}

// What a definition that cannot be read or parsed is, and its one remedy
// whatever the host says.
std::string broken_text(const services::workflows::BrokenDefinition& b) {
  return b.file + " — " + b.message + " — fix that file, then restart func.";
}

// IN may be a reference because watch holds it in its own frame and awaits this task to the end.
rt::Task<void> not_ready(const WatchInputs& in, const utils::Pusher& push) {
  push("Host did not become ready — scanning for broken workflow.json files…", LogLevel::Warn);
  std::vector<services::workflows::BrokenDefinition> broken;
  auto job = rt::blocking_result([project = in.project] { return services::workflows::scan_broken_definitions(project); });
  auto ran = co_await std::move(job);
  if (ran) broken = std::move(*ran);
  for (const auto& b : broken) push("❌ " + broken_text(b), LogLevel::Error);
  if (broken.empty()) {
    push("No JSON errors found in workflow files. Check func start output above for errors.", LogLevel::Warn);
  }
}

}  // namespace

rt::Task<void> watch(WatchInputs in) {
  const utils::Pusher push = utils::make_push(in.log);
  auto listed = co_await services::workflows::wait_for_workflows(in.endpoints.management_base(), kWaitSeconds);
  if (!listed.ok()) {
    // Set before the scan, so the listing does not stay Waiting while the disk is read.
    in.listing.set(services::workflows::WorkflowListing::Failed);
    co_await not_ready(in, push);
    co_return;
  }
  std::vector<WorkflowItem> host = std::move(*listed);

  DiskView disk;
  auto job = rt::blocking_result([project = in.project, app = in.app, dir = in.endpoints.azurite_dir, host] {
    return read_disk(project, app, dir, host);
  });
  // Nothing known from disk: every unhealthy workflow is reported plainly.
  auto ran = co_await std::move(job);
  if (ran) disk = std::move(*ran);

  // Joined by name through indexes: a project of thousands of workflows
  // would otherwise compare every name with every other before the list shows.
  std::map<std::string_view, const WorkflowItem*> local_by_name;
  // Keys view the strings in disk.local and values point at its elements, so disk.local must stay
  // unchanged while the map is in use.
  for (const auto& d : disk.local) local_by_name.emplace(d.name, &d);
  std::set<std::string_view> host_names;
  for (auto& w : host) {
    // These views point into host's items. Growing host can move the items, so host_names must not
    // be used once the unlisted ones are appended near the end.
    host_names.insert(w.name);
    // An id the host reported wins; the one from disk fills a gap.
    if (w.service_provider_id) continue;
    if (auto found = local_by_name.find(w.name); found != local_by_name.end()) {
      w.service_provider_id = found->second->service_provider_id;
    }
  }
  std::vector<std::string> unregistered;
  for (const auto& d : disk.local) {
    if (!host_names.contains(d.name)) unregistered.push_back(d.name);
  }

  std::string loaded = "Loaded " + std::to_string(host.size()) + " workflow(s)";
  if (!unregistered.empty()) loaded += " — ⚠ " + std::to_string(unregistered.size()) + " local workflow(s) not registered";
  push(loaded, unregistered.empty() ? LogLevel::Ok : LogLevel::Warn);
  for (const auto& name : unregistered) {
    push("⚠ '" + name +
             "' not registered by func — a connection likely failed to initialise. Open " +
             std::string(services::control_names::kConnectors) + " and check for missing or unreachable endpoints, then restart func.",
         LogLevel::Warn);
  }

  // The list keeps a definition the host left out, named with its error.
  std::vector<WorkflowItem> unlisted;
  // Broken names the host did list are left to the unhealthy loop, so none is reported twice.
  for (const auto& [name, b] : disk.broken) {
    if (host_names.contains(name)) continue;
    push("❌ '" + name + "' not loaded: " + broken_text(b), LogLevel::Error);
    WorkflowItem item;
    item.name = name;
    item.health_error = services::workflows::broken_health_error(b);
    unlisted.push_back(std::move(item));
  }

  // Position in disk.managed, moved on for each unhealthy workflow in the order read_disk used.
  // The bound check covers a failed disk job, which leaves `managed` empty.
  std::size_t unhealthy = 0;
  for (auto& w : host) {
    if (w.healthy) continue;
    const std::vector<std::string> apis = unhealthy < disk.managed.size() ? disk.managed[unhealthy] : std::vector<std::string>{};
    ++unhealthy;
    // The most specific cause wins: a broken file explains the failure by itself, then managed
    // APIs, which are expected to fail offline and so rank as Info, and last the host's own error
    // text.
    if (auto broken = disk.broken.find(w.name); broken != disk.broken.end()) {
      push("❌ '" + w.name + "' cannot load: " + broken_text(broken->second), LogLevel::Error);
      w.health_error = services::workflows::broken_health_error(broken->second);
    } else if (!apis.empty()) {
      push("'" + w.name + "' unhealthy offline — uses managed API connection(s): " + join(apis, ", ") +
               ". No local emulator exists for these; expected outside Azure.",
           LogLevel::Info);
    } else {
      push("⚠ '" + w.name + "' loaded but unhealthy: " + w.health_error.value_or("connection failed to initialise") +
               " — Open " + std::string(services::control_names::kConnectors) + " and check endpoints, then restart func.",
           LogLevel::Warn);
    }
  }

  if (disk.gap) {
    const auto& missing = disk.gap->missing;
    push("⚠ " + std::to_string(missing.size()) + " of " + std::to_string(disk.gap->registered) +
             " workflow(s) are registered but have no runtime state in Azurite — they cannot run. " +
             std::string(services::workflows::RESET_REMEDY),
         LogLevel::Error);
    // With 7 names missing, five are printed, followed by ", … (+2 more)"; with five or fewer the
    // suffix stays empty.
    std::vector<std::string> first(missing.begin(), missing.begin() + std::min(missing.size(), kListedNames));
    std::string more;
    if (missing.size() > kListedNames) more = ", … (+" + std::to_string(missing.size() - kListedNames) + " more)";
    push("   not provisioned: " + join(first, ", ") + more, LogLevel::Error);
  }

  // Collected before the unlisted items join host, because run history is asked of the host, which
  // did not list those.
  std::vector<std::string> names;
  for (const auto& w : host) names.push_back(w.name);
  for (auto& item : unlisted) host.push_back(std::move(item));
  // The list goes in first, so whoever reacts to Listed finds the new workflows in place.
  in.workflows.set(std::move(host));
  in.listing.set(services::workflows::WorkflowListing::Listed);
  utils::HasRuns has_runs = [base = in.endpoints.management_base()](std::string name) {
    return services::workflows::check_has_runs(base, std::move(name));
  };
  co_await utils::sweep_run_history(std::move(names), in.workflows_with_runs, in.runs_since, std::move(has_runs));
}

}  // namespace handlers::func_readiness
