/*
 * Finds settings that would keep a project from running locally, repairs what it can and reports
 * the rest as blockers. The check hands the mock rewriter a lookup that goes through the project's
 * own settings file, its siblings, the config trees, a related connection string and a built-in
 * address, in that order. Files within one source are tried in environment order with production
 * last, and a value taken from a production file adds a note. The repair comes first, so the
 * connection URL check reads the settings as they stand after it.
 */
#include "services/preflight.h"

#include <algorithm>
#include <system_error>

#include "platform/text/unicode.h"
#include "platform/text/strings.h"
#include "services/cloud_domains.h"
#include "services/connections_local.h"
#include "services/detail/definition_io.h"
#include "services/detail/setup_io.h"
#include "services/workflow_scan.h"
#include "platform/text/ascii.h"

namespace services::preflight {
namespace fs = std::filesystem;
using services::detail::ends_with;
using services::detail::starts_with;

namespace {

constexpr int kProductionRank = 4;

// LOWER must already be lower-cased. Words match anywhere and the first test that fits wins, so
// "dev-prod.json" ranks 1, not 4. A name with none of the words gets 3, just ahead of production.
int rank_of(std::string_view lower) {
  auto has = [&](std::string_view word) { return lower.find(word) != std::string_view::npos; };
  if (has("local")) return 0;
  if (has("ci") || has("dev")) return 1;
  if (has("stg") || has("staging") || has("test")) return 2;
  if (has("prod")) return 4;
  return 3;
}

std::string file_name_text(const fs::path& path) {
  std::string name = path.filename().string();
  return text::is_valid_utf8(name) ? name : std::string();
}

// Stable sort of FILES by KEY_OF(file), whose result is (rank, name).
template <class KeyOf>
void order_by_environment(std::vector<fs::path>& files, KeyOf key_of) {
  // Equal keys keep the order of collection, so of two files named dev.json in different config
  // folders the one added first is tried first.
  std::stable_sort(files.begin(), files.end(), [&](const fs::path& a, const fs::path& b) { return key_of(a) < key_of(b); });
}

// The value of the connection-string part named like KEY's suffix in another
// setting that shares KEY's prefix.
std::optional<std::string> from_related_setting(const fs::path& dir, const std::string& key) {
  const size_t cut = key.rfind('_');
  if (cut == std::string::npos) return std::nullopt;
  const std::string prefix = key.substr(0, cut);
  const std::string suffix = text::ascii_lower(key.substr(cut + 1));
  auto values = settings_values(dir);
  if (!values) return std::nullopt;
  for (const auto& [name, value] : values->items()) {
    if (name == key || !starts_with(name, prefix) || !value.is_string()) continue;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.find('=') == std::string::npos) continue;
    size_t start = 0;
    // After a closing ';' START equals the size, which substr still accepts.
    while (start <= text.size()) {
      size_t end = text.find(';', start);
      std::string_view part = std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
      // Splitting at the first '=' keeps later ones in the value: "Key=abc==" gives "abc==".
      if (size_t eq = part.find('='); eq != std::string_view::npos) {
        std::string_view part_name = text::trim(part.substr(0, eq));
        std::string_view part_value = text::trim(part.substr(eq + 1));
        // An empty part does not count, so the search goes on. The result is copied because the
        // view points into VALUES, which ends with this call.
        if (text::ascii_lower(part_name) == suffix && !part_value.empty()) return std::string(part_value);
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return std::nullopt;
}

using text::join;

}  // namespace

// Folder names do not count: prod/app.json gives (3, "app.json"). A name that is not valid UTF-8
// becomes empty and also ranks 3.
std::pair<int, std::string> environment_rank(const fs::path& path) {
  const std::string lower = text::to_lower(file_name_text(path));
  return {rank_of(lower), lower};
}

std::optional<std::string> lookup_in_json(const fs::path& file, const std::string& key) {
  const Json doc = services::detail::read_json_or_null(file);
  const Json* candidate = nullptr;
  // Presence decides, not usability: a blank or mock value under Values is not replaced by a
  // top-level one. CANDIDATE points into DOC, which must outlive it.
  if (const Json* values = services::detail::object_at(doc, {"Values"}); values && values->contains(key)) {
    candidate = services::detail::member(*values, key);
  } else {
    candidate = services::detail::member(doc, key);
  }
  if (!candidate || !candidate->is_string()) return std::nullopt;
  std::string_view trimmed = text::trim(candidate->get_ref<const std::string&>());
  // A mock address is the very value being repaired, so rejecting it sends the caller on to its
  // next source.
  if (trimmed.empty() || trimmed.find("/__mock__/") != std::string_view::npos) return std::nullopt;
  return std::string(trimmed);
}

std::optional<Json> settings_values(const fs::path& folder) {
  const Json doc = services::detail::read_json_or_null(folder / "local.settings.json");
  const Json* values = services::detail::object_at(doc, {"Values"});
  if (!values) return std::nullopt;
  return *values;
}

void collect_json_files(const fs::path& folder, int depth, std::vector<fs::path>& out) {
  // The first call passes 0, so depths 0 to 3 are read. The limit also ends the descent when a
  // linked folder leads back to a parent.
  if (depth > 3) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (it->is_directory(entry_ec)) {
      collect_json_files(it->path(), depth + 1, out);
    } else if (it->path().extension() == ".json") {
      out.push_back(it->path());
    }
  }
}

std::vector<fs::path> lookup_sibling_settings_files(const fs::path& dir) {
  constexpr std::string_view kPrefix = "local.settings.";
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return files;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name) || text::decode_utf8(name).size() < 15) continue;
    // The main file needs its own test: "local.settings.json" matches both the prefix and the
    // ending, which share a dot.
    if (!starts_with(name, kPrefix) || !ends_with(name, ".json") || name == "local.settings.json") continue;
    files.push_back(it->path());
  }
  order_by_environment(files, [&](const fs::path& file) {
    const std::string name = file.filename().string();
    // The prefix goes before ranking, because its own "local" would give every file rank 0.
    // local.settings.prod.json is ranked as "prod.json" and gets 4.
    return std::make_pair(rank_of(text::to_lower(name.substr(kPrefix.size()))), text::to_lower(name));
  });
  return files;
}

std::vector<fs::path> lookup_config_tree(const fs::path& dir) {
  std::vector<fs::path> files;
  collect_json_files(dir / "config", 0, files);
  // A root folder is its own parent, so without the second test its config tree would be collected
  // twice.
  if (dir.has_parent_path() && dir.parent_path() != dir) collect_json_files(dir.parent_path() / "config", 0, files);
  order_by_environment(files, [](const fs::path& file) { return environment_rank(file); });
  return files;
}

// Source order outranks environment order: a value in a production sibling file is taken before
// one in config/dev.json. A file whose value is missing, blank or still a mock address is passed
// over.
std::optional<Recovery> recover_setting(const fs::path& dir, const std::string& key) {
  const fs::path own = dir / "local.settings.json";
  if (auto value = lookup_in_json(own, key)) return Recovery{*value, own, 0};
  for (const auto& file : lookup_sibling_settings_files(dir)) {
    if (auto value = lookup_in_json(file, key)) {
      const std::string name = file.filename().string();
      return Recovery{*value, file, rank_of(text::to_lower(name.substr(std::string_view("local.settings.").size())))};
    }
  }
  for (const auto& file : lookup_config_tree(dir)) {
    if (auto value = lookup_in_json(file, key)) return Recovery{*value, file, environment_rank(file).first};
  }
  // A derived or built-in value has no source path, and rank 0 keeps it from being noted as
  // production.
  if (auto value = from_related_setting(dir, key)) return Recovery{*value, {}, 0};
  if (ends_with(key, "_blobStorageEndpoint")) return Recovery{"http://127.0.0.1:10000/devstoreaccount1", {}, 0};
  // No built-in value for "_triggerUrl" settings: the mock's port is chosen
  // by the system at each start, so any fixed mock address points at nothing.
  return std::nullopt;
}

PreflightResult check(const fs::path& project) {
  PreflightResult result;
  const fs::path dir = workflows::resolve_logic_apps_dir(project);

  std::vector<std::string> production_notes;
  // Called back by the repair for a setting that needs its real value. It adds to PRODUCTION_NOTES
  // by reference, so the notes are read after the repair has returned.
  auto fallback = [&](const std::string& key) -> std::optional<std::string> {
    auto found = recover_setting(dir, key);
    if (!found) return std::nullopt;
    if (found->rank == kProductionRank) {
      production_notes.push_back("⚠ " + key + " was recovered from " + found->source.string() +
                                 ", a production settings file — check that its value suits local running.");
    }
    return found->value;
  };
  // When the repair fails, its notes are dropped and the report keeps its default, while the
  // checks further down still run.
  if (auto report = mock::rewrite::sanitize_workspace_with_fallback(dir, fallback)) {
    result.sanitize = std::move(*report);
    result.notes = std::move(production_notes);
  }
  if (const auto& unresolved = result.sanitize.unresolved; !unresolved.empty()) {
    result.blockers.push_back(
        {std::to_string(unresolved.size()) + " setting(s) still point at a stopped mock server",
         join(unresolved, ", ") +
             " — their real values were overwritten by an earlier run, and no recovery source had them: not the "
             "file's own snapshot, not a sibling local.settings.<env>.json, not any JSON under a config/ folder, and "
             "not derivable from a related setting. Workflows calling them get an empty response, which surfaces as "
             "an unrelated failure downstream.",
         "Set each one to its local target in logic_apps/local.settings.json. To let this repair itself next time, "
         "commit the value to a local.settings.<env>.json beside it, or to any JSON under a config/ folder — both are "
         "picked up automatically."});
  }

  if (auto values = settings_values(dir)) {
    std::vector<std::string> items;
    for (const auto& [name, value] : values->items()) {
      if (!ends_with(text::ascii_lower(name), "_connectionurl") || !value.is_string()) continue;
      const std::string& text = value.get_ref<const std::string&>();
      const std::string lower = text::ascii_lower(text);
      if (text.empty() || lower.find(cloud_domains::kApimDomain) != std::string::npos ||
          lower.find(cloud_domains::kApiHubDomain) != std::string::npos) {
        continue;
      }
      items.push_back(name + " = " + text);
    }
    if (!items.empty()) {
      result.blockers.push_back(
          {std::to_string(items.size()) + " managed-API connection URL(s) no longer point at apim",
           join(items, ", ") +
               ". The runtime parses the api and connection name out of this URL; anything else fails workflow "
               "validation with \"the api name and connection name should not be null or empty\". That cascades to "
               "every workflow calling it as a child, so no trigger is registered and nothing ever runs.",
           "Restore the https://<region>." + std::string(cloud_domains::kApimDomain) +
               "/apim/<api>/<connection>/ value. These settings must never be redirected at the mock server."});
    }
  }

  const fs::path override_file = dir / connections_local::kOverrideFile;
  // A missing file is scaffolded and an existing one is parsed, so this step adds one blocker at
  // most. A file just created is not parsed in the same run.
  if (!services::detail::exists_entry(override_file)) {
    if (auto created = connections_local::scaffold_override_file(dir)) {
      result.notes.push_back("Created " + created->string() + " (gitignored)");
    } else {
      result.blockers.push_back({"connections.local.json could not be created",
                                 created.error() +
                                     " — without it there is nowhere to put a developer-local connection override, "
                                     "and the folder may not be writable.",
                                 "Make " + dir.string() +
                                     " writable, then press ← Back and open the project again."});
    }
  } else if (auto loaded = connections_local::load_overrides(dir); !loaded) {
    result.blockers.push_back({"connections.local.json is not valid JSON",
                               loaded.error() +
                                   " — the override is skipped entirely, so func starts against the Azure endpoints in "
                                   "connections.json.",
                               "Fix the syntax in " + override_file.string() + "."});
  }
  return result;
}

}  // namespace services::preflight
