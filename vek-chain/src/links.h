// Manual chain links: hand-offs between workflows that the definitions do not
// show, one "Source->Target" or "Source->Target:label" per line, in a text
// file per project under the home directory ($HOME/.vek/chains/<key>.txt,
// "." standing in for an unset HOME), so it is never committed with the
// project. An older ".vek-chain" file inside the folder is migrated there.
//
// Blocking (files); any thread. Nothing but save() reports a failure.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace vek_chain::links {

struct LoadedLinks {
  std::vector<std::string> links;
  std::vector<std::string> messages;  // migration notes, in the order they arose
  // "Could not read <file>: <reason>" when a links file is there but was
  // refused (a FIFO, a device, too large, not UTF-8); empty otherwise.
  std::string refused;
};

struct Problems {
  std::vector<std::string> first;  // the first problems, in order
  std::size_t count = 0;           // all of them
};

// "<name>-<hash>": the folder's last canonical path component with every
// character other than ASCII letters, digits, "-" and "_" turned into one
// "-", and the upper 32 bits of the FNV-1a 64-bit hash of the whole
// canonical path as 8 hex digits. A folder that cannot be canonicalised
// keys by the path as given.
std::string project_key(const std::filesystem::path& folder);

// The links file of FOLDER.
std::filesystem::path links_path(const std::filesystem::path& folder);

// The link lines of TEXT: each line trimmed of Unicode white space (so CRLF
// reads like LF), blank and "#" lines dropped, in file order.
std::vector<std::string> parse_lines(std::string_view text);

// The links of FOLDER. When the home file cannot be read, the legacy file
// FOLDER/.vek-chain is read instead and copied to the home location unless
// something already exists there; the outcome is one message.
LoadedLinks load(const std::filesystem::path& folder);

// Writes TEXT as FOLDER's links file (atomically, parent folders created).
[[nodiscard]] Result<void> save(const std::filesystem::path& folder, std::string_view text);

// Problems of LINES against the workflow NAMES: malformed lines, then per line
// an unknown source before an unknown target. Reports only.
std::vector<std::string> validate(const std::vector<std::string>& lines, const std::vector<std::string>& names);
// The same, keeping only the first KEEP texts and counting the rest.
Problems validate(const std::vector<std::string>& lines, const std::vector<std::string>& names, std::size_t keep);

}  // namespace vek_chain::links
