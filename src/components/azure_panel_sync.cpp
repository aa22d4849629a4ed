/*
 * Runs the Azure panel's loads, comparisons and pulls as coroutines, so the UI thread stays free
 * while Azure and the disk are busy. load_site empties the cells and spawns load_task, which lists
 * the site, looks for local copies, shows the cached statuses and spawns a comparison for each
 * gap. Workflow comparisons queue at ComparisonGate; those of the two settings files do not.
 * Finished comparisons and completed pulls end in record, which writes the shown map and the cache
 * together. A pull without replace that meets different local bytes writes nothing and sets a
 * confirmation cell instead.
 */
#include "components/azure_panel_sync.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <system_error>
#include <utility>

#include "components/azure_panel.h"
#include "platform/json/atomic_file.h"
#include "platform/rt/blocking.h"
#include "platform/rt/channel.h"
#include "platform/rt/time.h"
#include "platform/ui/reactive.h"
#include "services/detail/az_job.h"
#include "services/detail/definition_io.h"
#include "services/detail/setup_io.h"
#include "services/workflow_scan.h"

namespace components::azure_panel {

namespace fs = std::filesystem;
namespace azure_sync = services::azure_sync;
using services::azure_cli::AzError;
using services::azure_cli::AzErrorKind;
using services::azure_cli::AzResult;
using services::detail::az_job;
using services::azure_sync::DiffStatusKind;

constexpr const char* kNotSignedIn =
    "Not signed in to Azure — click 🔐 Re-login to load workflows. Local workflows work without Azure login.";

// A counting semaphore for tasks on the UI thread: waiters are served in the
// order they asked.
class ComparisonGate {
 public:
  explicit ComparisonGate(size_t slots) : free_(slots) {}

  // A held slot; released when it dies.
  class Permit {
   public:
    Permit() = default;
    explicit Permit(std::shared_ptr<ComparisonGate> gate) : gate_(std::move(gate)) {}
    Permit(Permit&& o) noexcept = default;
    // Deleted because a defaulted move assignment would overwrite gate_ without calling release(),
    // and the slot held until then would be lost for good.
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (gate_) gate_->release();
    }

   private:
    // Null when there is nothing to give back: a default Permit, or one that was moved from.
    // Otherwise it also keeps the gate alive until the slot is returned.
    std::shared_ptr<ComparisonGate> gate_;
  };

  // Takes a free slot at once or queues for one. With 3 slots and five callers, three go straight
  // through and two wait; the first release hands its slot to the fourth caller while free_ stays
  // 0.
  static rt::Task<Permit> acquire(std::shared_ptr<ComparisonGate> gate) {
    if (gate->free_ > 0) {
      --gate->free_;
      co_return Permit(gate);
    }
    auto [tx, rx] = rt::oneshot<bool>();
    gate->waiters_.push_back(std::move(tx));
    auto handed = co_await rx.recv();
    if (!handed) co_return Permit();  // the gate went; run without a slot
    // release() passed its slot on without adding to free_, so nothing is subtracted here; doing
    // so would count the slot twice.
    co_return Permit(gate);
  }

 private:
  void release() {
    // A waiter that was cancelled has dropped its receiver: pass over it.
    while (!waiters_.empty()) {
      auto next = std::move(waiters_.front());
      waiters_.pop_front();
      if (next.send(true)) return;
    }
    // Reached only when no waiter took the slot. Adding to free_ after a successful send as well
    // would let one comparison too many run.
    ++free_;
  }

  // Slots that nobody holds. Callers queue only while this is 0.
  size_t free_;
  std::deque<rt::OneshotSender<bool>> waiters_;
};

namespace {

// Once the panel's scope is gone the lock fails and the task is discarded. The cells hold the
// scope weakly, so the copies inside running tasks do not keep their own scope alive.
void spawn_in(const PanelCells& c, rt::Task<void> task) {
  if (auto scope = c.tasks.lock()) scope->spawn(std::move(task));
}

// Turns a count of differences into a status: 0 is InSync, 3 is Differs with 3, and a failed
// comparison is Error with a count of 0.
DiffStatus status_of(const AzResult<size_t>& compared) {
  if (!compared.ok()) return DiffStatus{DiffStatusKind::Error, 0};
  if (*compared == 0) return DiffStatus{DiffStatusKind::InSync, 0};
  return DiffStatus{DiffStatusKind::Differs, *compared};
}

// Writes STATUS under KEY into the shown map, then into the cache.
void record(const PanelCells& c, const ui::Signal<DiffMap>& cache, const std::string& key, DiffStatus status) {
  // One batch, so that nothing reacts to the shown map while the cache still has the old status.
  ui::batch([&] {
    c.diffs.update([&](DiffMap& m) { m[key] = status; });
    cache.update([&](DiffMap& m) { m[key] = status; });
  });
}

// Stops at 0 instead of wrapping the unsigned counter: load_site resets the counters while
// comparisons of an earlier load may still be running and will count down later.
void count_down(const ui::Signal<size_t>& counter) { counter.set(counter.peek() > 0 ? counter.peek() - 1 : 0); }

std::string listing_error(const AzError& error) {
  return error.is_not_logged_in() ? std::string(kNotSignedIn) : fmt_az_error(error);
}

// Compares one workflow: waits its stagger, takes a slot, runs the job, then records the result.
// POSITION is its place in the site's listing, not among those compared.
rt::Task<void> compare_workflow(PanelCells c, ui::Signal<DiffMap> cache, LogicAppSite site, std::string folder,
                                size_t position, std::string name) {
  // The sleep comes before the gate, so a waiting comparison does not occupy a slot. The block
  // after the job gives the slot back before the result is recorded, which lets the next
  // comparison start without waiting for the UI update.
  if (position > 0) co_await rt::sleep(stagger(position));
  auto permit = co_await ComparisonGate::acquire(c.gate);
  auto compare = [site, folder, name] {
    return azure_sync::diff_workflow_vs_local(site.subscription_id, site.resource_group, site.name, name, folder);
  };
  auto compared = co_await az_job(std::move(compare));
  { auto released = std::move(permit); }
  record(c, cache, name, status_of(compared));
  count_down(c.remaining);
}

// Takes no slot and does not stagger, since a load starts at most two of these. KEY picks
// parameters.json; any other key means connections.json.
rt::Task<void> compare_file(PanelCells c, ui::Signal<DiffMap> cache, LogicAppSite site, std::string folder,
                            std::string key) {
  const bool parameters = key == kParametersKey;
  auto compare = [site, folder, parameters] {
    return parameters
               ? azure_sync::diff_parameters_vs_local(site.subscription_id, site.resource_group, site.name, folder)
               : azure_sync::diff_connections_vs_local(site.subscription_id, site.resource_group, site.name, folder);
  };
  auto compared = co_await az_job(std::move(compare));
  record(c, cache, key, status_of(compared));
  count_down(c.config_remaining);
}

// The folder a deployed workflow is pulled into, when its name is safe.
std::optional<fs::path> workflow_folder(const std::string& project, const std::string& name) {
  if (!services::detail::is_safe_segment(name)) return std::nullopt;
  const fs::path base = services::workflows::resolve_logic_apps_dir(project).lexically_normal();
  const fs::path target = (base / name).lexically_normal();
  // Accepts only a direct child of the project folder. For base /p/app, the name "wf1" gives
  // /p/app/wf1, whose parent is the base; ".." normalises to a path above it and is refused.
  if (target.parent_path() != base) return std::nullopt;
  return target;
}

bool has_local_copy(const std::optional<fs::path>& folder) {
  std::error_code ec;
  // The error_code overload does not throw, so a path that cannot be examined counts as no local
  // copy.
  return folder && fs::is_regular_file(*folder / "workflow.json", ec);
}

// The NAMES whose workflow.json is a file in PROJECT, read on the blocking
// pool; none when the job fails.
rt::Task<std::set<std::string>> find_local_copies(std::string project, std::vector<std::string> names) {
  auto job = rt::blocking_result([project = std::move(project), names = std::move(names)] {
    std::set<std::string> found;
    for (const auto& name : names) {
      if (has_local_copy(workflow_folder(project, name))) found.insert(name);
    }
    return found;
  });
  auto answer = co_await std::move(job);
  co_return std::move(answer).value_or({});
}

// FOLDER and CACHE are those of the moment the load began, and its comparisons get the same two,
// even if the panel is rendered with others meanwhile.
rt::Task<void> load_task(PanelCells c, LogicAppSite site, std::string folder, ui::Signal<DiffMap> cache) {
  auto list = [site] { return azure_sync::list_azure_workflows(site.subscription_id, site.resource_group, site.name); };
  auto listed = co_await az_job(std::move(list));
  // Whether a workflow has a local copy is what the disk holds, not what the
  // Functions host registered: a stopped host lists none.
  std::set<std::string> local;
  if (listed.ok()) {
    std::vector<std::string> names;
    for (const auto& wf : *listed) names.push_back(wf.name);
    local = co_await find_local_copies(folder, std::move(names));
  }
  // Cleared only after the disk lookup, so the panel counts as loading until both answers are in,
  // and before the error check, so a failed listing does not leave it loading.
  c.loading.set(false);
  if (!listed.ok()) {
    c.status.set(listing_error(listed.error()));
    co_return;
  }
  std::vector<std::pair<size_t, std::string>> to_compare;
  std::vector<std::string> files_to_compare;
  // A copy of the cache, so one snapshot decides for the whole listing what is shown at once and
  // what is compared.
  const DiffMap cached = cache.peek();
  ui::batch([&] {
    c.diffs.update([&](DiffMap& shown) {
      // Suppose the site lists a, b and c, a has no local copy and b is cached. Then a gets no
      // status, b shows its cached one, and only c is compared, from position 2, after 400 ms.
      for (size_t i = 0; i < listed->size(); ++i) {
        const std::string& name = (*listed)[i].name;
        if (!local.contains(name)) continue;
        if (auto it = cached.find(name); it != cached.end()) {
          shown[name] = it->second;
        } else {
          // A default status stands in until the comparison records its own, so the entry is
          // already in the map while it waits.
          shown[name] = DiffStatus{};
          to_compare.emplace_back(i, name);
        }
      }
      // The settings files are handled without a look at the disk: whatever the cache lacks is
      // compared.
      for (const char* key : {kParametersKey, kConnectionsKey}) {
        if (auto it = cached.find(key); it != cached.end()) {
          shown[key] = it->second;
        } else {
          shown[key] = DiffStatus{};
          files_to_compare.emplace_back(key);
        }
      }
    });
    // Both totals are set before any comparison is spawned; otherwise an early count_down would be
    // overwritten and the counter would never reach 0.
    c.remaining.set(to_compare.size());
    c.config_remaining.set(files_to_compare.size());
    c.local_copies.set(std::move(local));
    // Moved last, because the loop above reads the names from LISTED. The spawns below use the
    // copies in to_compare.
    c.workflows.set(std::move(listed.value()));
  });
  for (auto& [position, name] : to_compare) spawn_in(c, compare_workflow(c, cache, site, folder, position, name));
  for (auto& key : files_to_compare) spawn_in(c, compare_file(c, cache, site, folder, key));
}

rt::Task<void> resolve_site(PanelCells c, std::string subscription, std::string resource_group) {
  auto list = [subscription, resource_group] {
    return azure_sync::list_logic_app_sites_in_rg(subscription, resource_group);
  };
  auto sites = co_await az_job(std::move(list));
  // Cleared before the branches so that each outcome ends the search; when a site is found,
  // load_site raises its own loading flag.
  c.resolving_site.set(false);
  if (!sites.ok()) {
    c.status.set(listing_error(sites.error()));
  } else if (sites->empty()) {
    c.status.set("No Logic Apps Standard sites found in this resource group.");
  } else {
    load_site(c, sites->front());
  }
}

// True when something is at PATH whose bytes are not known to be TEXT: a
// file that reads otherwise, or anything that does not read as a file.
bool holds_other_bytes(const fs::path& path, const std::string& text) {
  // Nothing at PATH counts as no conflict, so a first pull goes through without a question.
  if (!services::detail::exists_entry(path)) return false;
  auto current = services::detail::read_text(path);
  return !current.ok() || *current != text;
}

// Creates FOLDER (with parents) and writes TEXT to FILE_PATH atomically:
// true. False, with nothing written, when not REPLACE and FILE_PATH holds
// anything but TEXT: whatever an earlier comparison found, the file may have
// been edited since.
Result<bool> write_pulled(const std::optional<fs::path>& folder, const fs::path& file_path, std::string text,
                          bool replace) {
  // Checked right before the write and before any folder is made. A false result means a question
  // for the user, not a failure; failures come back as Err with the status text.
  if (!replace && holds_other_bytes(file_path, text)) return false;
  std::error_code ec;
  // Set for workflows, which have a folder of their own. Settings files pass none, and no folder
  // is created for them.
  if (folder) {
    fs::create_directories(*folder, ec);
    if (ec) return Err("❌ mkdir failed: " + ec.message());
  }
  auto written = jsonio::write_file_atomic(file_path, text);
  if (!written.ok()) return Err("❌ write failed: " + written.error());
  return true;
}

// write_pulled on the blocking pool.
rt::Task<Result<bool>> write_pulled_on_pool(std::optional<fs::path> folder, fs::path file_path, std::string text,
                                            bool replace) {
  auto job = rt::blocking_result([folder = std::move(folder), file_path = std::move(file_path),
                                  text = std::move(text), replace]() mutable {
    return write_pulled(folder, file_path, std::move(text), replace);
  });
  co_return co_await std::move(job);
}

// Downloads first and looks at the local file only when writing, so an identical copy passes
// without a question and one edited during the download is still noticed.
rt::Task<void> pull_workflow_task(PanelCells c, LogicAppSite site, std::string name, fs::path folder, bool replace) {
  auto download = [site, name] {
    return azure_sync::download_workflow(site.subscription_id, site.resource_group, site.name, name);
  };
  auto text = co_await az_job(std::move(download));
  // Done before the error check so that a failed download also takes the name out of the set.
  c.pulling.update([&](std::set<std::string>& s) { s.erase(name); });
  if (!text.ok()) {
    c.status.set("❌ " + name + ": " + fmt_az_error(text.error()));
    co_return;
  }
  auto write = write_pulled_on_pool(folder, folder / "workflow.json", std::move(text.value()), replace);
  Result<bool> written = co_await std::move(write);
  if (!written.ok()) {
    c.status.set(written.error());
    co_return;
  }
  c.local_copies.update([&](std::set<std::string>& s) { s.insert(name); });
  if (!*written) {
    // The local copy is not what is deployed: it may be the developer's work.
    c.confirm_pull.set(name);
    co_return;
  }
  // Goes through c.latest and not through values taken at the start: the panel may have been
  // rendered with another cache or callback during the download.
  record(c, c.latest->diff_cache, name, DiffStatus{DiffStatusKind::InSync, 0});
  c.status.set("✅ " + name + " pulled");
  c.latest->on_pulled(name);
}

// Without REPLACE there are two checkpoints: a file not known to match is asked about before
// downloading, while one shown in sync is downloaded and compared by bytes in write_pulled. With
// REPLACE neither applies, but the JSON check still does.
rt::Task<void> pull_file_task(PanelCells c, LogicAppSite site, std::string file, std::string key, fs::path target,
                              bool replace, bool known_in_sync) {
  // A local copy not known to match may hold the developer's own edits: ask
  // before downloading. One said to match is checked against the download.
  if (!replace && !known_in_sync) {
    auto job = rt::blocking_result([target] { return services::detail::exists_entry(target); });
    auto answer = co_await std::move(job);
    // If the lookup itself fails, the file is taken to exist: asking once too often is better than
    // overwriting.
    const bool local = std::move(answer).value_or(true);
    if (local) {
      c.confirm_file_pull.set(FilePull{file, key});
      co_return;
    }
  }
  auto download = [site, file] {
    return azure_sync::download_la_file(site.subscription_id, site.resource_group, site.name, file);
  };
  auto text = co_await az_job(std::move(download));
  if (!text.ok()) {
    c.status.set("❌ " + file + ": " + fmt_az_error(text.error()));
    co_return;
  }
  // A project file that the deployed copy would replace with something that
  // is not JSON stays as it is.
  if (file.ends_with(".json") && !jsonio::parse(*text).ok()) {
    c.status.set("❌ " + file + ": the deployed file is not valid JSON — local copy kept");
    co_return;
  }
  auto write = write_pulled_on_pool(std::nullopt, target, std::move(text.value()), replace);
  Result<bool> written = co_await std::move(write);
  if (!written.ok()) {
    c.status.set(written.error());
    co_return;
  }
  // Comes up without REPLACE when the file was shown in sync but its bytes differ, or when it
  // appeared while the download ran.
  if (!*written) {
    c.confirm_file_pull.set(FilePull{file, key});
    co_return;
  }
  record(c, c.latest->diff_cache, key, DiffStatus{DiffStatusKind::InSync, 0});
  c.status.set("✅ " + file + " pulled");
}

}  // namespace

std::shared_ptr<ComparisonGate> make_gate() { return std::make_shared<ComparisonGate>(kComparisonSlots); }

std::chrono::milliseconds stagger(size_t i) {
  // Grows by 200 ms per position up to a ceiling of 2 s: position 3 waits 600 ms, position 10
  // waits 2000 ms, and so does position 40.
  return std::chrono::milliseconds(std::min<size_t>(i * 200, 2000));
}

std::optional<services::config::WorkspaceLink> link_of(const PanelCells& c) {
  return c.link.peek();
}

void on_open_changed(const PanelCells& c, bool open) {
  if (!open) return;
  const auto link = link_of(c);
  if (!link) return;
  c.status.set(std::nullopt);
  // A link that names its app loads directly. One with only a resource group needs a listing
  // first, and resolving_site is set for that time.
  if (link->logic_app_name) {
    load_site(c, LogicAppSite{*link->logic_app_name, link->resource_group, link->subscription_id});
    return;
  }
  c.resolving_site.set(true);
  spawn_in(c, resolve_site(c, link->subscription_id, link->resource_group));
}

void load_site(const PanelCells& c, const LogicAppSite& site) {
  // Batched so the panel does not show the new site beside the old one's workflows. The site cell
  // set here is the one that later pulls read.
  ui::batch([&] {
    c.loading.set(true);
    c.workflows.set({});
    c.diffs.set({});
    c.local_copies.set({});
    c.remaining.set(0);
    c.config_remaining.set(0);
    c.status.set(std::nullopt);
    c.site.set(site);
  });
  spawn_in(c, load_task(c, site, c.latest->folder, c.latest->diff_cache));
}

void pull_workflow(const PanelCells& c, const std::string& name, bool replace) {
  const auto site = c.site.peek();
  if (!site) return;
  const auto folder = workflow_folder(c.latest->folder, name);
  // Refused before the name enters the pulling set, so there is no mark to clear and no download
  // is started.
  if (!folder) {
    c.status.set("❌ " + name + ": not a safe folder name — nothing written");
    return;
  }
  c.pulling.update([&](std::set<std::string>& s) { s.insert(name); });
  c.status.set(std::nullopt);
  spawn_in(c, pull_workflow_task(c, *site, name, *folder, replace));
}

void pull_config_file(const PanelCells& c, const std::string& file, const std::string& key, bool replace) {
  const auto site = c.site.peek();
  if (!site) return;
  c.status.set(std::nullopt);
  const fs::path target = services::workflows::resolve_logic_apps_dir(c.latest->folder) / file;
  const DiffMap& shown = c.diffs.peek();
  const auto status = shown.find(key);
  // A key with no entry in the shown map counts as not in sync, which leads to the question before
  // the download.
  const bool known_in_sync = status != shown.end() && status->second.kind == DiffStatusKind::InSync;
  spawn_in(c, pull_file_task(c, *site, file, key, target, replace, known_in_sync));
}

}  // namespace components::azure_panel
