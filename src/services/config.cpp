/*
 * Loads, checks, changes and saves the program's JSON configuration. Text goes through parse(),
 * whose read_ helpers build an AppConfig or throw Invalid; serialise() and the write_ helpers go
 * the other way. Loading, saving and updating share one mutex, so the read, change and write of an
 * update are a single step within this process. After a successful save a copy is posted to the UI
 * thread, where the watchers still held by their owners are called.
 */
#include "services/config.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/json/atomic_file.h"
#include "platform/json/json.h"
#include "platform/rt/loop.h"
#include "platform/text/unicode.h"
#include "platform/web/dialogs.h"
#include "services/config_watch.h"

namespace services::config {
namespace {

namespace fs = std::filesystem;

// Thrown only inside this file while reading; parse() turns it into a value.
struct Invalid {
  std::string why;
};

[[noreturn]] void invalid(std::string why) { throw Invalid{std::move(why)}; }

// The match is exact, with no conversion: a number where a text is expected rejects the whole
// configuration. WHAT only names the value in the message.
const Json& expect(const Json& v, Json::value_t type, const char* what) {
  if (v.type() != type) invalid(std::string(what) + " has the wrong type");
  return v;
}

std::string read_string(const Json& v, const char* what) {
  return expect(v, Json::value_t::string, what).get<std::string>();
}

// Null reads the same as an absent key, which lets write_link() store unset members as null.
std::optional<std::string> read_optional_string(const Json& v, const char* what) {
  if (v.is_null()) return std::nullopt;
  return read_string(v, what);
}

// Keys not listed here are ignored, whereas a known key of the wrong type is an error.
WorkspaceLink read_link(const Json& v) {
  expect(v, Json::value_t::object, "a workspace link");
  WorkspaceLink link;
  bool have_sub = false, have_rg = false;
  for (const auto& [key, value] : v.items()) {
    if (key == "subscription_id") {
      link.subscription_id = read_string(value, "subscription_id");
      have_sub = true;
    } else if (key == "resource_group") {
      link.resource_group = read_string(value, "resource_group");
      have_rg = true;
    } else if (key == "tenant_id") {
      link.tenant_id = read_optional_string(value, "tenant_id");
    } else if (key == "logic_app_name") {
      link.logic_app_name = read_optional_string(value, "logic_app_name");
    } else if (key == "sb_namespace") {
      link.sb_namespace = read_optional_string(value, "sb_namespace");
    } else if (key == "devops_org") {
      link.devops_org = read_optional_string(value, "devops_org");
    } else if (key == "devops_project") {
      link.devops_project = read_optional_string(value, "devops_project");
    }
  }
  // Flags rather than empty checks: an empty text is accepted, a missing key is not.
  if (!have_sub || !have_rg) invalid("a workspace link lacks subscription_id or resource_group");
  return link;
}

GraphPrefs read_prefs(const Json& v) {
  expect(v, Json::value_t::object, "graph preferences");
  GraphPrefs prefs;
  for (const auto& [key, value] : v.items()) {
    if (key == "selected_chain") {
      prefs.selected_chain = read_optional_string(value, "selected_chain");
    } else if (key == "excluded_nodes") {
      for (const auto& node : expect(value, Json::value_t::array, "excluded_nodes")) {
        prefs.excluded_nodes.insert(read_string(node, "an excluded node"));
      }
    }
  }
  return prefs;
}

// The two required lists must be present even when empty, so "{}" is invalid while {"recent_dirs":
// [], "workspace_links": {}} gives a default configuration. Graph preferences and payloads may be
// left out.
AppConfig read_config(const Json& root) {
  expect(root, Json::value_t::object, "the configuration");
  AppConfig config;
  bool have_recent = false, have_links = false;
  for (const auto& [key, value] : root.items()) {
    if (key == "recent_dirs") {
      for (const auto& dir : expect(value, Json::value_t::array, "recent_dirs")) {
        config.recent_dirs.push_back(read_string(dir, "a recent folder"));
      }
      have_recent = true;
    } else if (key == "workspace_links") {
      for (const auto& [folder, link] : expect(value, Json::value_t::object, "workspace_links").items()) {
        config.workspace_links[folder] = read_link(link);
      }
      have_links = true;
    } else if (key == "graph_prefs") {
      for (const auto& [folder, prefs] : expect(value, Json::value_t::object, "graph_prefs").items()) {
        config.graph_prefs[folder] = read_prefs(prefs);
      }
    } else if (key == "last_payloads") {
      for (const auto& [folder, inner] : expect(value, Json::value_t::object, "last_payloads").items()) {
        // Creates the folder's entry even when its payload map is empty.
        auto& payloads = config.last_payloads[folder];
        for (const auto& [workflow, payload] : expect(inner, Json::value_t::object, "a payload map").items()) {
          payloads[workflow] = read_string(payload, "a payload");
        }
      }
    }
  }
  if (!have_recent) invalid("recent_dirs is missing");
  if (!have_links) invalid("workspace_links is missing");
  return config;
}

Json optional_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Two members are written as null when unset and the other optional ones are left out; read_link()
// turns both forms back into an unset value.
Json write_link(const WorkspaceLink& link) {
  Json out = Json::object();
  out["subscription_id"] = link.subscription_id;
  out["resource_group"] = link.resource_group;
  if (link.tenant_id) out["tenant_id"] = *link.tenant_id;
  out["logic_app_name"] = optional_or_null(link.logic_app_name);
  out["sb_namespace"] = optional_or_null(link.sb_namespace);
  if (link.devops_org) out["devops_org"] = *link.devops_org;
  if (link.devops_project) out["devops_project"] = *link.devops_project;
  return out;
}

Json write_prefs(const GraphPrefs& prefs) {
  Json out = Json::object();
  if (prefs.selected_chain) out["selected_chain"] = *prefs.selected_chain;
  if (!prefs.excluded_nodes.empty()) {
    Json nodes = Json::array();
    for (const auto& node : prefs.excluded_nodes) nodes.push_back(node);
    out["excluded_nodes"] = std::move(nodes);
  }
  return out;
}

// Nothing means the file could not be opened or read. An empty file gives an empty text instead,
// which is then left to parse() to judge.
std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buffer).str();
}

// Guards the configuration file, not any object in memory. It is not recursive, so code running
// under it must use the _unlocked functions.
std::mutex& file_lock() {
  static std::mutex m;
  return m;
}

// The caller holds file_lock(). A missing, unreadable or invalid file gives the defaults, and this
// function leaves the file itself untouched.
AppConfig load_unlocked() {
  auto text = read_whole(config_path());
  if (!text) return {};
  auto parsed = parse(*text);
  return parsed ? std::move(parsed).value() : AppConfig{};
}

// Renames PATH to the first free name of "NAME.bad", "NAME.bad-2", …; an
// earlier copy is never replaced. False when PATH could not be moved.
bool move_aside(const fs::path& path) {
  constexpr int kMaxCopies = 1000;
  for (int n = 1; n <= kMaxCopies; ++n) {
    fs::path aside = path;
    aside += n == 1 ? std::string(".bad") : ".bad-" + std::to_string(n);
    // The kernel checks and renames in one step, so no other process can slip a file in under the
    // chosen name between a check and the move.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
    // The name is taken: after "config.json.bad" comes "config.json.bad-2", and so on up to 1000.
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // No RENAME_NOREPLACE on this file system: a hard link refuses an
    // existing name just the same.
    if (::link(path.c_str(), aside.c_str()) == 0) return ::unlink(path.c_str()) == 0;
    // Reached when the link failed. A taken name moves on to the next number; another error ends
    // the search.
    if (errno != EEXIST) return false;
  }
  return false;
}

// Weak references, so the list does not keep a watcher alive: dropping the handle from
// watch_writes() is how one unsubscribes.
struct Watchers {
  std::mutex mutex;
  std::vector<std::weak_ptr<const WriteWatcher>> list;
};

Watchers& watchers() {
  static Watchers* w = new Watchers();  // lives for the process
  return *w;
}

// Hands the saved configuration to the live watchers on the UI thread.
void announce(const AppConfig& saved) {
  // Captured by value, because the posted work may run after the caller's configuration has
  // changed or gone.
  rt::post([saved] {
    std::vector<std::shared_ptr<const WriteWatcher>> live;
    {
      // The lock covers only the collecting. Watchers run after it is released, so one may call
      // watch_writes() without deadlock, and the strong references keep each alive until its call
      // is over.
      auto& w = watchers();
      std::lock_guard lock(w.mutex);
      std::erase_if(w.list, [](const auto& weak) { return weak.expired(); });
      for (const auto& weak : w.list) {
        if (auto held = weak.lock()) live.push_back(std::move(held));
      }
    }
    for (const auto& watcher : live) (*watcher)(saved);
  });
}

// The caller holds file_lock(). The order matters: the folder is made, an unreadable old file is
// moved aside, and only then is the new one written.
Result<void> save_unlocked(const AppConfig& config) {
  const fs::path path = config_path();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return Err("Could not create " + path.parent_path().string() + ": " + ec.message());
  std::string bytes = serialise(config);
  // Keep a file we cannot read as a configuration: it may be the user's
  // hand edit with one typo, holding every link they made.
  if (fs::exists(path, ec)) {
    auto existing = read_whole(path);
    // Saving over a file that could not be kept would lose it.
    if ((!existing || !parse(*existing).ok()) && !move_aside(path)) {
      return Err("Could not move the unreadable " + path.string() + " aside");
    }
  }
  auto written = jsonio::write_file_atomic(path, bytes, fs::perms::owner_read | fs::perms::owner_write);
  // Watchers hear only of configurations that reached the disk.
  if (written.ok()) announce(config);
  return written;
}

}  // namespace

// Moves FOLDER to the front without duplicates: pushing "b" onto a, b, c gives b, a, c. When the
// list is over its limit, the oldest entry drops off the end.
void AppConfig::push_dir(const std::string& folder) {
  std::erase(recent_dirs, folder);
  recent_dirs.insert(recent_dirs.begin(), folder);
  if (recent_dirs.size() > kMaxRecentDirs) recent_dirs.resize(kMaxRecentDirs);
}

// An unknown project gives default preferences and, unlike indexing the map, adds no entry for it.
GraphPrefs AppConfig::get_graph_prefs(const std::string& project) const {
  auto it = graph_prefs.find(project);
  return it == graph_prefs.end() ? GraphPrefs{} : it->second;
}

void AppConfig::set_graph_prefs(const std::string& project, GraphPrefs prefs) {
  graph_prefs[project] = std::move(prefs);
}

std::optional<std::string> AppConfig::get_last_payload(const std::string& project,
                                                       const std::string& workflow) const {
  auto p = last_payloads.find(project);
  if (p == last_payloads.end()) return std::nullopt;
  auto w = p->second.find(workflow);
  if (w == p->second.end()) return std::nullopt;
  return w->second;
}

void AppConfig::set_last_payload(const std::string& project, const std::string& workflow, std::string payload) {
  last_payloads[project][workflow] = std::move(payload);
}

fs::path config_path() {
  fs::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_CONFIG_HOME is passed over as if unset, so the file's place does not depend on
  // the working directory while HOME is set.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else if (home && *home) {
    base = fs::path(home) / ".config";
  } else {
    base = ".";
  }
  return base / "vek-runner" / "config.json";
}

// Text that breaks a rule comes back as an error value, since Invalid is caught here and goes no
// further.
Result<AppConfig> parse(std::string_view text) {
  if (!text::is_valid_utf8(text)) return Err("the file is not valid UTF-8");
  // Duplicate keys are refused, as otherwise one of two links for the same folder would be lost
  // without a word.
  auto json = jsonio::parse(text, {.reject_duplicate_keys = true});
  if (!json) return json.failure();
  try {
    return read_config(*json);
  } catch (const Invalid& e) {
    return Err(e.why);
  }
}

std::string serialise(const AppConfig& config) {
  Json root = Json::object();
  // This and the links are written even when empty, because read_config() rejects a file without
  // them; the two maps further down are optional and left out when empty.
  root["recent_dirs"] = config.recent_dirs;
  Json links = Json::object();
  for (const auto& [folder, link] : config.workspace_links) links[folder] = write_link(link);
  root["workspace_links"] = std::move(links);
  if (!config.graph_prefs.empty()) {
    Json prefs = Json::object();
    for (const auto& [folder, p] : config.graph_prefs) prefs[folder] = write_prefs(p);
    root["graph_prefs"] = std::move(prefs);
  }
  if (!config.last_payloads.empty()) {
    Json payloads = Json::object();
    for (const auto& [folder, inner] : config.last_payloads) {
      Json m = Json::object();
      for (const auto& [workflow, payload] : inner) m[workflow] = payload;
      payloads[folder] = std::move(m);
    }
    root["last_payloads"] = std::move(payloads);
  }
  return jsonio::pretty(root);
}

AppConfig load() {
  std::lock_guard lock(file_lock());
  return load_unlocked();
}

// Replaces the whole file with CONFIG, so changes saved by others since CONFIG was loaded are
// overwritten; update() avoids this by starting from the file. A failure is not reported.
void save(const AppConfig& config) {
  std::lock_guard lock(file_lock());
  (void)save_unlocked(config);
}

// CHANGE runs under the file lock and must not call load(), save() or either update function,
// which would lock it again. The changed configuration is returned even when saving failed;
// try_update() reports that instead.
AppConfig update(const std::function<void(AppConfig&)>& change) {
  std::lock_guard lock(file_lock());
  AppConfig fresh = load_unlocked();
  change(fresh);
  (void)save_unlocked(fresh);
  return fresh;
}

Result<AppConfig> try_update(const std::function<void(AppConfig&)>& change) {
  std::lock_guard lock(file_lock());
  AppConfig fresh = load_unlocked();
  change(fresh);
  auto saved = save_unlocked(fresh);
  // The changed copy is dropped here, so a caller that gets an error should go on with what it
  // had.
  if (!saved.ok()) return saved.failure();
  return fresh;
}

// The returned handle is the only strong reference kept: the watcher lives as long as the caller
// holds it, and ignoring the result ends the watch at once.
std::shared_ptr<const void> watch_writes(WriteWatcher watcher) {
  auto held = std::make_shared<const WriteWatcher>(std::move(watcher));
  auto& w = watchers();
  std::lock_guard lock(w.mutex);
  w.list.push_back(held);
  return held;
}

rt::Task<std::optional<std::string>> pick_folder(web::Window* parent, std::optional<fs::path> start) {
  auto dialog = web::choose_folder(parent, "Select VEK Platform folder", std::move(start));
  std::optional<fs::path> chosen = co_await std::move(dialog);
  // No choice gives nothing rather than an empty path.
  if (!chosen) co_return std::nullopt;
  // A folder name need not be valid UTF-8 on Linux, but parse() accepts nothing else, so the text
  // is made valid here.
  co_return text::lossy_utf8(chosen->native());
}

}  // namespace services::config
