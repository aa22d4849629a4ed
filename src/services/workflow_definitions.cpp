#include "services/workflow_definitions.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/text/unicode.h"
#include "services/detail/definition_io.h"
#include "services/workflow_scan.h"

namespace services::workflows {
namespace fs = std::filesystem;
namespace {

// What tells one version of a file from the next without reading it.
struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
  bool operator==(const Stamp& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

std::optional<Stamp> stamp_of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// File times are coarse (a clock tick, or seconds on some file systems), so a
// file written again within the same tick keeps its stamp. An entry read that
// soon after the file's last change is checked against the text on each use
// until it is old enough to trust its stamp.
constexpr auto kRacyWindow = std::chrono::seconds(3);

std::chrono::system_clock::time_point time_of(timespec t) {
  using namespace std::chrono;
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(t.tv_sec) + nanoseconds(t.tv_nsec)));
}

bool is_racy(const Stamp& stamp, std::chrono::system_clock::time_point read_at) {
  return read_at < std::max(time_of(stamp.modified), time_of(stamp.changed)) + kRacyWindow;
}

// An entry keeps the text and a parsed document of about three times its bytes.
constexpr std::size_t kBytesPerTextByte = 4;
constexpr std::size_t kDefaultBudget = std::size_t{256} << 20;

// What the store holds for one path.
struct Kept {
  std::shared_ptr<const Definition> definition;  // with the text it was parsed from
  bool racy = false;     // the stamp alone does not prove the text unchanged
};

class Store {
 public:
  // The entry for KEY when its stamp is STAMP; a stale entry is dropped.
  std::optional<Kept> find(const std::string& key, const Stamp& stamp) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    if (!(it->second.stamp == stamp)) {
      drop(it);
      return std::nullopt;
    }
    recent_.splice(recent_.begin(), recent_, it->second.recent);
    return it->second.kept;
  }

  void keep(const std::string& key, const Stamp& stamp, Kept kept) {
    const std::size_t bytes = static_cast<std::size_t>(stamp.size) * kBytesPerTextByte;
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) drop(it);
    if (bytes > budget_) return;
    recent_.push_front(key);
    entries_.emplace(key, Entry{stamp, std::move(kept), bytes, recent_.begin()});
    bytes_ += bytes;
    trim();
  }

  DefinitionStoreSize size() {
    std::lock_guard lock(mutex_);
    return {entries_.size(), bytes_};
  }

  std::size_t set_budget(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    std::swap(budget_, bytes);
    trim();
    return bytes;
  }

 private:
  struct Entry {
    Stamp stamp;
    Kept kept;
    std::size_t bytes;
    std::list<std::string>::iterator recent;
  };
  using Entries = std::unordered_map<std::string, Entry>;

  void drop(Entries::iterator it) {
    bytes_ -= it->second.bytes;
    recent_.erase(it->second.recent);
    entries_.erase(it);
  }

  void trim() {
    while (bytes_ > budget_ && !recent_.empty()) drop(entries_.find(recent_.back()));
  }

  std::mutex mutex_;
  Entries entries_;
  std::list<std::string> recent_;  // most recently used first
  std::size_t bytes_ = 0;
  std::size_t budget_ = kDefaultBudget;
};

Store& store() {
  static Store* s = new Store();
  return *s;
}

std::atomic<std::size_t> loads{0};

}  // namespace

std::shared_ptr<const Definition> load_definition(const std::filesystem::path& file) {
  loads.fetch_add(1, std::memory_order_relaxed);
  const std::string key = file.lexically_normal().string();
  const auto before = stamp_of(file);
  std::optional<Kept> kept;
  if (before) kept = store().find(key, *before);
  if (kept && !kept->racy) return kept->definition;

  const auto read_at = std::chrono::system_clock::now();
  auto bytes = detail::read_text(file);
  if (!bytes) {
    auto failed = std::make_shared<Definition>();
    failed->error = "cannot read: " + bytes.error();
    return failed;
  }
  // Kept only when nothing changed the file while it was read.
  const bool unchanged = before && stamp_of(file) == before;
  if (kept && kept->definition->text == *bytes) {
    if (unchanged) store().keep(key, *before, {kept->definition, is_racy(*before, read_at)});
    return kept->definition;
  }
  auto definition = std::make_shared<Definition>();
  if (auto doc = detail::parse_bounded(*bytes)) {
    definition->doc = std::make_shared<const Json>(std::move(*doc));
  } else {
    // The reader's messages start "line N, column M: ".
    const std::string& what = doc.error();
    definition->error = what.starts_with("line ") ? "JSON error at " + what : "JSON error: " + what;
  }
  definition->text = std::move(*bytes);
  if (unchanged) store().keep(key, *before, {definition, is_racy(*before, read_at)});
  return definition;
}

namespace {

// Parsing dominates the reading of a large project; a few threads share the
// files, each read and parsed by one of them.
constexpr std::size_t kMaxReadThreads = 4;
constexpr std::size_t kFilesPerThread = 8;

}  // namespace

std::vector<ProjectDefinition> load_project_definitions(const fs::path& project) {
  std::vector<ProjectDefinition> out;
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(resolve_logic_apps_dir(project), ec);
  if (ec) return out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    fs::path file = it->path() / "workflow.json";
    std::error_code exists_ec;
    if (!fs::exists(file, exists_ec)) continue;
    out.push_back({text::lossy_utf8(it->path().filename().string()), nullptr});
    files.push_back(std::move(file));
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) out[i].definition = load_definition(files[i]);
  };
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min({kMaxReadThreads, cores, (files.size() + kFilesPerThread - 1) / kFilesPerThread});
  {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
  }
  return out;
}

std::optional<std::string> definition_trigger_type(const fs::path& project, std::string_view workflow,
                                                   std::string_view trigger) {
  if (!detail::is_safe_segment(workflow)) return std::nullopt;
  auto doc = load_definition(resolve_logic_apps_dir(project) / fs::path(std::string(workflow)) / "workflow.json")->doc;
  if (!doc) return std::nullopt;
  const Json* triggers = detail::object_at(*doc, {"definition", "triggers"});
  if (!triggers) return std::nullopt;
  return detail::string_at(*triggers, {trigger, "type"});
}

DefinitionStoreSize definition_store_size() { return store().size(); }

std::size_t definition_loads() { return loads.load(std::memory_order_relaxed); }

std::size_t set_definition_store_budget(std::size_t bytes) { return store().set_budget(bytes); }

}  // namespace services::workflows
