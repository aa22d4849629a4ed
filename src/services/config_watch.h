// Saves of the user configuration made by this process, reported to the
// holders that keep a copy (a main screen's link must follow a link made in
// its own dialog, or by its start-up bootstrap, at once).
#pragma once

#include <functional>
#include <memory>

#include "services/config.h"

namespace services::config {

// Calls WATCHER with the configuration as saved after every successful save
// of this process (save, update, try_update, from any thread), on the UI
// thread on a later loop turn, in the order of the saves. Saves made while no
// loop runs are not reported. Watching ends when the returned handle goes.
// UI thread.
using WriteWatcher = std::function<void(const AppConfig&)>;
[[nodiscard]] std::shared_ptr<const void> watch_writes(WriteWatcher watcher);

}  // namespace services::config
