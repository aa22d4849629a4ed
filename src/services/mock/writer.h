// Stores a mock contract as ".vek-cache/mock-contract.json" in the scanned
// folder, for the developer to read; nothing reads it back. Values of secret
// and connection-string settings never reach the file: they, their copies
// inside resolved URLs and signed query values are written "•••".
#pragma once

#include <filesystem>

#include "platform/json/json.h"
#include "services/mock/contract.h"
#include "services/mock/scan_error.h"

namespace services::mock::writer {

// The text written in place of a secret.
inline constexpr std::string_view kMask = "•••";

// The file's JSON document: every key, in the file's order, secrets masked.
Json to_json(const MockContract& contract);

// Creates ".vek-cache" (with parents), rewrites its ".gitignore" ("*\n", best
// effort) and replaces "mock-contract.json" atomically. Returns the file's
// path; Io when the folder or the file cannot be written. Blocking file I/O
// on the caller's thread.
ScanResult<std::filesystem::path> write(const MockContract& contract, const std::filesystem::path& workspace);

}  // namespace services::mock::writer
