// Text-level access to the opened project's local.settings.json, the file in
// which the Functions host finds the app settings of a local run. The module
// neither parses nor changes settings for its callers: every semantic edit
// reads the text here, changes it and writes it back here.
//
// All calls block (file I/O): run them on the blocking pool, or directly in a
// handler where the caller says so. No state, no locks: the last write wins.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "services/workspace_link.h"

namespace services::settings_file {

// The path of local.settings.json in the project's logic-apps folder.
std::filesystem::path local_settings_path(const std::filesystem::path& project);

// The file's text; "" when there is no file. Failure: "Failed to read file: {}"
// (also for a folder of that name and for text that is not UTF-8).
[[nodiscard]] Result<std::string> read_local_settings(const std::filesystem::path& project);

// Replaces the file's text with TEXT, unchanged, atomically. TEXT must be one
// JSON document of any kind: otherwise "Invalid JSON format: {}" and nothing
// is written. No folder is created. Failure: "Failed to write file: {}".
[[nodiscard]] Result<void> write_local_settings(const std::filesystem::path& project, std::string_view text);

// As write_local_settings, for an edit to TEXT's document: the file changes
// only where the document does (detail::write_edit), keeping its own
// indentation, line ends, final newline and the spelling of the members left
// alone; a document the file already holds writes nothing.
[[nodiscard]] Result<void> edit_local_settings(const std::filesystem::path& project, std::string_view text);

// The Azure link that a deployed Logic App's settings describe: the
// subscription and resource group ("WORKFLOWS_SUBSCRIPTION_ID",
// "WORKFLOWS_RESOURCE_GROUP_NAME", both non-empty strings, required), the site
// name ("WEBSITE_SITE_NAME") and the Service Bus namespace
// ("serviceBus_fullyQualifiedNamespace", else "serviceBus_namespace",
// completed to a host name). Nothing when the file is missing, not JSON or
// lacks the required settings.
std::optional<config::WorkspaceLink> try_bootstrap_link(const std::filesystem::path& project);

}  // namespace services::settings_file
