// The setup banner's actions: bootstrap local.settings.json from its
// template or from the defaults, and fill the Azure identity settings from
// the project's workspace link. Each reports its progress on the console and
// then replaces the setup status with a fresh check.
//
// UI thread. Each call returns at once; the work runs in a task spawned into
// the current owner (the component whose handler is running), with every file
// and `az` step on the blocking pool. Cancelling the owner ends the task
// quietly at its current step; a step already on the pool runs to its end but
// its result is dropped. The arguments are copied into the task.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/ui/reactive.h"
#include "services/setup_manager.h"
#include "services/workspace_link.h"
#include "utils/utils.h"

namespace handlers::setup {

using SetupStatusCell = ui::Signal<services::setup_manager::SetupStatus>;
using Link = std::optional<services::config::WorkspaceLink>;

// Copies local.settings.json.template over local.settings.json. On success
// auto-detects the linked resources (when LINK is given) and refreshes STATUS;
// on failure writes "Failed to initialize: {}" and leaves STATUS as it was.
void handle_initialize(const std::filesystem::path& project, utils::Console console, SetupStatusCell status,
                       Link link);

// Writes the default local.settings.json and package.json where missing and
// keeps connections.json's local changes in connections.local.json (the
// committed file is left as it is), then continues as handle_initialize. Failure:
// "Failed to create default settings: {}".
void handle_initialize_default(const std::filesystem::path& project, utils::Console console, SetupStatusCell status,
                               Link link);

// Without LINK does nothing at all. Otherwise auto-detects the linked
// resources and refreshes STATUS.
void handle_auto_detect(const std::filesystem::path& project, utils::Console console, SetupStatusCell status,
                        Link link);

}  // namespace handlers::setup
