/*
 * Creates, extends and merges the override file, and computes the overrides that lead from one
 * document to another. Reading goes through load_overrides, which keeps "no overrides" apart from
 * "cannot be loaded"; effective then lays the result over connections.json in memory with
 * merge_in. Writing goes through scaffold_override_file or add_missing, which both start an absent
 * file from skeleton. merge_in and overrides_between have to agree on two conventions: null
 * deletes a member, and a name starting with "_" is ignored.
 */
#include "services/connections_local.h"

#include "services/detail/definition_io.h"
#include "platform/text/strings.h"
#include "services/detail/setup_io.h"

namespace services::connections_local {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGitignoreComment = "# vek-runner: developer-local connection overrides";

// Takes only the connection names from connections.json, not their values. The examples sit under
// "_examples", which merge_in ignores, and the real section starts empty, so merging a fresh
// skeleton changes nothing.
Json skeleton(const fs::path& folder) {
  Json examples = Json::object();
  const Json connections = services::detail::read_json_or_null(folder / "connections.json");
  const Json* section = services::detail::object_at(connections, {"serviceProviderConnections"});
  if (section && !section->empty()) {
    for (const auto& [name, value] : section->items()) {
      examples[name] = Json::object(
          {{"parameterValues",
            Json::object({{"// override fields here, e.g.", "set connectionString or endpoint for local"}})}});
    }
  } else {
    examples["your_connection_name"] =
        Json::object({{"parameterValues", Json::object({{"connectionString", "local override here"}})}});
  }
  Json doc = Json::object();
  static const char* const kReadme[] = {
      "connections.local.json — developer-local overrides for connections.json.",
      "Applied at func start. Gitignored. Same shape as connections.json, every key optional.",
      "null means \"delete this entry from the merged result\".",
      "Lift an entry OUT of _examples to activate it. Keys starting with _ are ignored.",
  };
  Json readme = Json::array();
  for (const char* line : kReadme) readme.push_back(std::string(line));
  doc["_readme"] = std::move(readme);
  doc["serviceProviderConnections"] = Json::object();
  doc["_examples"] = Json::object({{"serviceProviderConnections", std::move(examples)}});
  return doc;
}

// A line must equal the file name once trimmed. A broader pattern such as "*.local.json" is not
// recognised, and the entry is then added beside it.
bool lists_override_file(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (text::trim(line) == kOverrideFile) return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

void list_in_gitignore(const fs::path& folder) {
  const fs::path gitignore = folder / ".gitignore";
  std::string text = services::detail::read_text(gitignore).value_or("");
  if (lists_override_file(text)) return;
  // An unterminated last line would otherwise run into the comment and spoil that ignore pattern.
  if (!text.empty() && text.back() != '\n') text += '\n';
  text.append(kGitignoreComment).append("\n").append(kOverrideFile).append("\n");
  (void)services::detail::write_atomic(gitignore, text);  // a missing ignore entry is not worth failing for
}

bool is_comment_name(std::string_view name) { return !name.empty() && name[0] == '_'; }

// Copies into HELD the members of WANTED that HELD does not set; true when any was added.
bool add_unset(Json& held, const Json& wanted) {
  bool added = false;
  for (const auto& [name, value] : wanted.items()) {
    auto it = held.find(name);
    if (it == held.end()) {
      held[name] = value;
      added = true;
    } else if (it->is_object() && value.is_object()) {
      // The call stands left of || so that it runs even when something was already added; the
      // other way round, later sections would be skipped. Held {"a":{"x":null}} with wanted
      // {"a":{"x":1,"y":2}} becomes {"a":{"x":null,"y":2}}.
      added = add_unset(*it, value) || added;
    }
  }
  return added;
}

}  // namespace

// Callers test twice: first for failure, then for an empty optional, which means there is nothing
// to apply.
Result<std::optional<Json>> load_overrides(const fs::path& folder) {
  const fs::path path = folder / kOverrideFile;
  if (!services::detail::exists_entry(path)) return std::optional<Json>();
  auto text = services::detail::read_text(path);
  if (!text) return Err("read " + path.string() + ": " + text.error());
  if (text::trim(*text).empty()) return std::optional<Json>();
  auto doc = services::detail::parse_bounded(*text);
  if (!doc) return Err("parse " + path.string() + ": " + doc.error());
  if (!doc->is_object()) return Err(path.string() + ": root must be a JSON object");
  return std::optional<Json>(std::move(*doc));
}

// Merging {"a":null,"b":3,"c":4,"_d":5} into {"a":1,"b":2} gives {"b":3,"c":4} and raises count by
// 3.
void merge_in(Json& base, const Json& over, std::uint64_t& count) {
  if (!base.is_object() || !over.is_object()) {
    base = over;
    ++count;
    return;
  }
  for (const auto& [name, value] : over.items()) {
    if (is_comment_name(name)) continue;
    if (value.is_null()) {
      // Deleting a member that base lacks changes nothing and is not counted.
      if (jsonio::erase_member(base, name)) ++count;
      continue;
    }
    auto it = base.find(name);
    // An empty section (the scaffold's) overrides nothing: it is no field.
    if (it == base.end() && value.is_object() && value.empty()) continue;
    if (it != base.end()) {
      if (it->is_object() && value.is_object()) {
        // The section itself is not counted, only the members changed inside it.
        merge_in(*it, value, count);
      } else {
        *it = value;
        ++count;
      }
    } else {
      base[name] = value;
      ++count;
    }
  }
}

Result<fs::path> scaffold_override_file(const fs::path& folder) {
  const fs::path path = folder / kOverrideFile;
  if (!services::detail::exists_entry(path)) {
    if (auto written = services::detail::write_atomic(path, jsonio::pretty(skeleton(folder)) + "\n"); !written) {
      return Err("write " + path.string() + ": " + written.error());
    }
  }
  // Also runs when the override file already existed, so a lost ignore entry is put back.
  list_in_gitignore(folder);
  return path;
}

// From {"a":1,"b":{"x":1,"y":2}} to {"b":{"x":1,"y":3},"c":4} gives {"b":{"y":3},"c":4,"a":null}.
Json overrides_between(const Json& from, const Json& to) {
  if (!from.is_object() || !to.is_object()) return from == to ? Json::object() : to;
  Json out = Json::object();
  for (const auto& [name, value] : to.items()) {
    if (is_comment_name(name)) continue;
    auto was = from.find(name);
    if (was == from.end()) {
      // merge_in reads null as a deletion, so no override could create this member.
      if (!value.is_null()) out[name] = value;
    } else if (was->is_object() && value.is_object()) {
      Json inner = overrides_between(*was, value);
      if (!inner.empty()) out[name] = std::move(inner);
    } else if (*was != value) {
      out[name] = value;
    }
  }
  // The first loop sees only the members of TO; the dropped ones need this second pass.
  for (const auto& [name, value] : from.items()) {
    if (!is_comment_name(name) && !to.contains(name)) out[name] = nullptr;
  }
  return out;
}

Result<bool> add_missing(const fs::path& folder, const Json& wanted) {
  if (!wanted.is_object() || wanted.empty()) return false;
  auto loaded = load_overrides(folder);
  if (!loaded) return loaded.failure();
  // A blank file loads as nothing, so it too starts again from the skeleton.
  Json held = *loaded ? std::move(**loaded) : skeleton(folder);
  // With nothing to add, neither file is touched. This holds for an absent file too: if WANTED is
  // just an empty serviceProviderConnections, the skeleton already has it and no file is created.
  if (!add_unset(held, wanted)) return false;
  const fs::path path = folder / kOverrideFile;
  if (auto written = services::detail::write_edit(path, jsonio::pretty(held) + "\n"); !written) {
    return Err("write " + path.string() + ": " + written.error());
  }
  list_in_gitignore(folder);
  return true;
}

Json effective(const fs::path& folder) {
  Json connections = services::detail::read_json_or_null(folder / "connections.json");
  // Given a base that is no object, merge_in would replace it with the overrides, and a missing
  // connections.json would look present.
  if (!connections.is_object()) return connections;
  if (auto overrides = load_overrides(folder); overrides.ok() && *overrides) {
    std::uint64_t count = 0;
    merge_in(connections, **overrides, count);
  }
  return connections;
}

}  // namespace services::connections_local
