// The developer-local connection overrides: "connections.local.json" beside
// connections.json holds the connection values that only hold on this
// machine. It is merged into the localised connections.json at every start
// of the Functions host, and is kept out of source control. The setup
// actions keep their local changes here, so the committed connections.json
// is never rewritten for this machine's sake.
//
// Every call takes the folder that holds connections.json, reads the files
// afresh, and blocks on plain file I/O; no state, no locks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/base/result.h"
#include "platform/json/json.h"

namespace services::connections_local {

inline constexpr const char* kOverrideFile = "connections.local.json";

// The override file's root object; nothing when the file is missing or blank.
// Failures: "read {}: {}", "parse {}: {}", "{}: root must be a JSON object".
[[nodiscard]] Result<std::optional<Json>> load_overrides(const std::filesystem::path& folder);

// Merges OVER into BASE in place: members named "_…" are ignored, a null
// deletes the member (the others keep their order), objects merge member by
// member, anything else replaces. COUNT grows by one per member written or
// deleted.
void merge_in(Json& base, const Json& over, std::uint64_t& count);

// Creates the override file with a self-explaining skeleton when nothing is
// at its path (an existing file is never rewritten), and lists it in the
// folder's .gitignore. Returns the file's path. Failure: "write {}: {}".
[[nodiscard]] Result<std::filesystem::path> scaffold_override_file(const std::filesystem::path& folder);

// The override object that merge_in turns FROM into TO: the members TO adds
// or changes (objects member by member), and null for those it drops.
// Members named "_…" cannot be overridden and are left out, as is a null
// member that FROM lacks.
Json overrides_between(const Json& from, const Json& to);

// Adds to the override file the members of WANTED that it does not set yet;
// a member the file already sets, to whatever value (null included), is the
// developer's and stays. A missing file is made from the skeleton first, and
// the file is listed in .gitignore. Returns whether the file was written.
// Failure: load_overrides' messages or "write {}: {}" (a read-only file);
// nothing is written then.
[[nodiscard]] Result<bool> add_missing(const std::filesystem::path& folder, const Json& wanted);

// FOLDER's connections.json with the override file merged in: the
// connections as this machine uses them, for every reader that resolves
// connections for local use. JSON null when connections.json is missing or
// not JSON; an override file that cannot be loaded is passed over (the
// Functions host start and pre-flight report it).
Json effective(const std::filesystem::path& folder);

}  // namespace services::connections_local
