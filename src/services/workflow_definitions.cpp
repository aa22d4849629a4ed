#include "services/workflow_definitions.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <list>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/json/tree.h"
#include "platform/json/view.h"
#include "platform/text/time.h"
#include "platform/text/unicode.h"
#include "services/detail/definition_io.h"
#include "services/workflow_analysis.h"

namespace services::workflows {
namespace fs = std::filesystem;
namespace {

// A file time as the kernel gives it: any year fits.
text::Instant instant_of(const timespec& t) {
  return text::Instant(std::chrono::sys_seconds(std::chrono::seconds(t.tv_sec)), static_cast<std::int32_t>(t.tv_nsec));
}

// What tells one version of a file from the next without reading it.
struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  text::Instant modified;
  text::Instant changed;
  bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> stamp_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return Stamp{st.st_dev, st.st_ino, st.st_size, instant_of(st.st_mtim), instant_of(st.st_ctim)};
}

// File times are coarse (a clock tick, or seconds on some file systems), so a
// file written again within the same tick keeps its stamp. An entry read that
// soon after the file's last change is checked against the text on each use
// until it is old enough to trust its stamp.
constexpr auto kRacyWindow = std::chrono::seconds(3);

bool is_racy(const Stamp& stamp, text::Instant read_at) {
  return read_at < std::max(stamp.modified, stamp.changed) + kRacyWindow;
}

constexpr std::size_t kDefaultBudget = std::size_t{64} << 20;

// What the allocator spends per block beyond the bytes asked.
constexpr std::size_t kBlockOverhead = 16;

// The heap block of a string of CAPACITY (none while it fits in place).
std::size_t heap_for(std::size_t capacity) {
  return capacity > std::string().capacity() ? capacity + 1 + kBlockOverhead : 0;
}

std::size_t heap_of(const std::string& s) { return heap_for(s.capacity()); }

// The bytes to_json(NODE) allocates below its own slot: it reserves each
// container's exact size and copies each string to a block of its length,
// so the count is exact before anything is built.
std::size_t bytes_of(jsonio::Node node) {
  switch (node.kind()) {
    case jsonio::Kind::kString:
      return sizeof(Json::string_t) + kBlockOverhead + heap_for(node.string().size());
    case jsonio::Kind::kArray: {
      std::size_t bytes = sizeof(Json::array_t) + kBlockOverhead;
      if (node.size() != 0) bytes += node.size() * sizeof(Json) + kBlockOverhead;
      for (std::size_t i = 0, n = node.size(); i < n; ++i) bytes += bytes_of(node.item(i));
      return bytes;
    }
    case jsonio::Kind::kObject: {
      std::size_t bytes = sizeof(Json::object_t) + kBlockOverhead;
      if (node.size() != 0) bytes += node.size() * sizeof(Json::object_t::value_type) + kBlockOverhead;
      for (std::size_t i = 0, n = node.size(); i < n; ++i) bytes += heap_for(node.key(i).size()) + bytes_of(node.value(i));
      return bytes;
    }
    default:
      return 0;
  }
}

// An upper guess of what parsing TEXT allocates, made without building it:
// a slot per element or member, a string object per string and a header and
// buffer per container. It refuses, before any of it is built, a text whose
// small values would multiply it (`["",""…]` holds about 24 bytes a byte).
std::size_t guessed_bytes(std::string_view text) {
  std::size_t slots = 1, strings = 0, containers = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        ++strings;
        break;
      case ',':
        ++slots;
        break;
      case '[':
      case '{':
        ++containers;
        break;
      default:
        break;
    }
  }
  return text.size() + slots * sizeof(Json) + strings * (sizeof(Json::string_t) + kBlockOverhead) +
         containers * (sizeof(Json::array_t) + 2 * kBlockOverhead);
}

// Texts this short cannot come near the bound, whatever they hold.
constexpr std::size_t kGuessFrom = kMaxDocumentBytes / 32;

const std::string kTooLarge = "JSON error: the document would hold more than " +
                              std::to_string(kMaxDocumentBytes >> 20) + " MiB";

void collect_summary(jsonio::View doc, DefinitionSummary& summary) {
  summary.item = workflow_item(std::move(summary.item.name), doc);
  std::set<ConnectorKind> kinds;
  collect_connectors(doc, kinds);
  summary.connectors.assign(kinds.begin(), kinds.end());
  summary.trigger_provider = trigger_provider(doc);
  summary.blob_trigger = blob_trigger_info(doc);
  summary.trigger_connections = trigger_connections(doc);
  workflow_analysis::WorkflowAnalysis analysis;
  if (const jsonio::View actions = detail::path(doc, {"definition", "actions"})) {
    workflow_analysis::scan_actions(actions, analysis);
  }
  summary.maps = std::move(analysis.maps);
  summary.maps.insert(summary.maps.end(), analysis.xslt_maps.begin(), analysis.xslt_maps.end());
}

std::size_t bytes_of(const DefinitionSummary& s) {
  std::size_t bytes = sizeof(s) + heap_of(s.error) + heap_of(s.item.name) + heap_of(s.item.trigger_name) +
                      heap_of(s.item.trigger_type) + s.connectors.capacity() * sizeof(ConnectorKind);
  for (const auto* value : {&s.item.service_provider_id, &s.item.health_error, &s.trigger_provider}) {
    if (*value) bytes += heap_of(**value);
  }
  if (s.blob_trigger) bytes += heap_of(s.blob_trigger->container_path) + heap_of(s.blob_trigger->connection_name);
  for (const auto* names : {&s.trigger_connections, &s.maps}) {
    bytes += names->capacity() * sizeof(std::string);
    for (const auto& name : *names) bytes += heap_of(name);
  }
  return bytes;
}

// What the store holds for one path: the summary always, the document while
// the budget allows, the text while the stamp alone cannot prove it unchanged.
struct Entry {
  Stamp stamp;
  std::shared_ptr<const DefinitionSummary> summary;
  std::size_t summary_bytes = 0;
  std::shared_ptr<const Definition> definition;  // null once it left
  std::size_t definition_bytes = 0;
  std::string racy_text;  // when racy and no definition is kept
  bool racy = false;
  std::list<std::string>::iterator recent;  // valid while definition is kept

  const std::string& text() const { return definition ? definition->text : racy_text; }
};

// One read and parse of a file, with what the store will keep of it.
struct Loaded {
  std::shared_ptr<const Definition> definition;  // null when only the summary was asked
  std::shared_ptr<const DefinitionSummary> summary;
  std::size_t definition_bytes = 0;
  std::string text;  // the text read, when no definition holds it
};

class Store {
 public:
  // What is kept for KEY when its stamp is STAMP; a stale entry is dropped.
  std::optional<Entry> find(const std::string& key, const Stamp& stamp) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    if (!(it->second.stamp == stamp)) {
      drop(it);
      return std::nullopt;
    }
    if (it->second.definition) recent_.splice(recent_.begin(), recent_, it->second.recent);
    return it->second;
  }

  // Keeps LOADED for KEY (a text it holds may be taken); a definition past
  // the budget keeps only its summary (and its text while racy).
  void keep(const std::string& key, const Stamp& stamp, Loaded& loaded, bool racy) {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) drop(it);
    Entry entry;
    entry.stamp = stamp;
    entry.summary = loaded.summary;
    entry.summary_bytes = bytes_of(*loaded.summary) + key.size();
    entry.racy = racy;
    if (loaded.definition && loaded.definition_bytes <= budget_) {
      entry.definition = loaded.definition;
      entry.definition_bytes = loaded.definition_bytes;
      recent_.push_front(key);
      entry.recent = recent_.begin();
    } else if (racy) {
      entry.racy_text = loaded.definition ? loaded.definition->text : std::move(loaded.text);
      entry.summary_bytes += heap_of(entry.racy_text);
    }
    definition_bytes_ += entry.definition_bytes;
    summary_bytes_ += entry.summary_bytes;
    if (entry.definition) ++definitions_;
    entries_.emplace(key, std::move(entry));
    trim();
  }

  // Marks KEY's entry as proven by its text at a later read.
  void confirm(const std::string& key, const Stamp& stamp, bool racy) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end() || !(it->second.stamp == stamp)) return;
    it->second.racy = racy;
    if (!racy && !it->second.racy_text.empty()) {
      summary_bytes_ -= heap_of(it->second.racy_text);
      it->second.summary_bytes -= heap_of(it->second.racy_text);
      it->second.racy_text = std::string();
    }
  }

  DefinitionStoreSize size() {
    std::lock_guard lock(mutex_);
    return {definitions_, definition_bytes_, entries_.size(), summary_bytes_};
  }

  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    recent_.clear();
    definitions_ = definition_bytes_ = summary_bytes_ = 0;
  }

  std::size_t set_budget(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    std::swap(budget_, bytes);
    trim();
    return bytes;
  }

 private:
  using Entries = std::unordered_map<std::string, Entry>;

  void drop(Entries::iterator it) {
    release(it->second);
    summary_bytes_ -= it->second.summary_bytes;
    entries_.erase(it);
  }

  // The entry keeps its summary; a racy one keeps its text to compare with.
  void release(Entry& entry) {
    if (!entry.definition) return;
    recent_.erase(entry.recent);
    definition_bytes_ -= entry.definition_bytes;
    --definitions_;
    if (entry.racy) {
      entry.racy_text = entry.definition->text;
      entry.summary_bytes += heap_of(entry.racy_text);
      summary_bytes_ += heap_of(entry.racy_text);
    }
    entry.definition.reset();
    entry.definition_bytes = 0;
  }

  void trim() {
    while (definition_bytes_ > budget_ && !recent_.empty()) release(entries_.find(recent_.back())->second);
  }

  std::mutex mutex_;
  Entries entries_;
  std::list<std::string> recent_;  // kept definitions, most recently used first
  std::size_t definitions_ = 0;
  std::size_t definition_bytes_ = 0;
  std::size_t summary_bytes_ = 0;
  std::size_t budget_ = kDefaultBudget;
};

Store& store() {
  static Store* s = new Store();
  return *s;
}

std::atomic<std::size_t> loads{0};
std::atomic<std::size_t> parses{0};

// Parses TEXT into its summary and, when WANT_DOCUMENT, the definition. The
// summary reads the compact tree; the ordered document is built from it only
// for a caller that asked for it.
Loaded parse(std::string text, std::string name, bool want_document) {
  auto summary = std::make_shared<DefinitionSummary>();
  summary->item.name = std::move(name);
  std::shared_ptr<const Json> doc;
  std::size_t doc_bytes = 0;
  std::string doc_error;  // when the summary was read but the document could not be built
  if (text.size() >= kGuessFrom && guessed_bytes(text) > kMaxDocumentBytes) {
    summary->error = kTooLarge;
  } else {
    parses.fetch_add(1, std::memory_order_relaxed);
    auto tree = detail::parse_tree_bounded(text);
    if (!tree) {
      // The reader's messages start "line N, column M: ".
      const std::string& what = tree.error();
      summary->error = what.starts_with("line ") ? "JSON error at " + what : "JSON error: " + what;
    } else {
      // Counted as the ordered document would hold it, whether or not it is
      // built now, so a summary and a later load agree on what is refused.
      if (const std::size_t held = sizeof(Json) + kBlockOverhead + bytes_of(tree->root()); held > kMaxDocumentBytes) {
        summary->error = kTooLarge;
      } else {
        collect_summary(tree->root(), *summary);
        summary->parsed = true;
        if (want_document) {
          try {
            doc = std::make_shared<const Json>(jsonio::to_json(tree->root()));
            doc_bytes = held;
          } catch (const std::bad_alloc&) {
            doc_error = "JSON error: not enough memory to read the JSON text";
          }
        }
      }
      text = std::move(*tree).release_text();
    }
  }
  Loaded loaded;
  if (want_document) {
    auto definition = std::make_shared<Definition>();
    definition->error = doc_error.empty() ? summary->error : doc_error;
    definition->doc = std::move(doc);
    loaded.definition_bytes = doc_bytes + sizeof(Definition) + kBlockOverhead + heap_of(text) + heap_of(definition->error);
    definition->text = std::move(text);
    loaded.definition = std::move(definition);
  } else {
    loaded.text = std::move(text);
  }
  loaded.summary = std::move(summary);
  return loaded;
}

// The definition in FILE and its summary, read and parsed unless the store
// proves them current. WANT_DOCUMENT: a summary alone will not do.
Loaded load(const fs::path& file, std::string name, bool want_document) {
  loads.fetch_add(1, std::memory_order_relaxed);
  const std::string key = file.lexically_normal().string();
  const auto before = stamp_of(file);
  std::optional<Entry> kept;
  if (before) kept = store().find(key, *before);
  const bool enough = kept && (kept->definition || !want_document);
  if (enough && !kept->racy) return {kept->definition, kept->summary};

  const text::Instant read_at = std::chrono::system_clock::now();
  auto bytes = detail::read_text(file);
  if (!bytes) {
    // Not kept, so it is tried again on the next call.
    auto failed = std::make_shared<Definition>();
    failed->error = "cannot read: " + bytes.error();
    auto summary = std::make_shared<DefinitionSummary>();
    summary->item.name = std::move(name);
    summary->error = failed->error;
    return {std::move(failed), std::move(summary)};
  }
  // Kept only when nothing changed the file while it was read.
  const bool unchanged = before && stamp_of(file) == before;
  if (enough && kept->text() == *bytes) {
    if (unchanged) store().confirm(key, *before, is_racy(*before, read_at));
    return {kept->definition, kept->summary};
  }
  Loaded loaded = parse(std::move(*bytes), std::move(name), want_document);
  if (unchanged) store().keep(key, *before, loaded, is_racy(*before, read_at));
  return loaded;
}

std::string folder_name(const fs::path& file) {
  return text::lossy_utf8(file.lexically_normal().parent_path().filename().string());
}

}  // namespace

std::shared_ptr<const Definition> load_definition(const fs::path& file) {
  return load(file, folder_name(file), true).definition;
}

std::shared_ptr<const DefinitionSummary> load_summary(const fs::path& file, const std::string& name) {
  return load(file, name, false).summary;
}

namespace {

// Parsing dominates the reading of a large project; a few threads share the
// files, each read and parsed by one of them.
constexpr std::size_t kMaxReadThreads = 4;
constexpr std::size_t kFilesPerThread = 8;

// The project's workflow folders that hold a workflow.json, not yet read.
std::vector<ProjectWorkflow> list_workflows(const fs::path& project) {
  std::vector<ProjectWorkflow> out;
  std::error_code ec;
  fs::directory_iterator it(resolve_logic_apps_dir(project), ec);
  if (ec) return out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    fs::path file = it->path() / "workflow.json";
    std::error_code exists_ec;
    if (!fs::exists(file, exists_ec)) continue;
    out.push_back({text::lossy_utf8(it->path().filename().string()), std::move(file), nullptr});
  }
  return out;
}

}  // namespace

std::vector<ProjectWorkflow> project_workflows(const fs::path& project) {
  std::vector<ProjectWorkflow> out = list_workflows(project);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < out.size();) out[i].summary = load_summary(out[i].file, out[i].name);
  };
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min({kMaxReadThreads, cores, (out.size() + kFilesPerThread - 1) / kFilesPerThread});
  {
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
  }
  return out;
}

void for_each_definition(const fs::path& project,
                         const std::function<void(const std::string& name, const Definition&)>& visit) {
  for (const auto& workflow : list_workflows(project)) visit(workflow.name, *load_definition(workflow.file));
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

std::size_t definition_parses() { return parses.load(std::memory_order_relaxed); }

void forget_definitions() { store().clear(); }

std::size_t definition_loads() { return loads.load(std::memory_order_relaxed); }

std::size_t set_definition_store_budget(std::size_t bytes) { return store().set_budget(bytes); }

}  // namespace services::workflows
