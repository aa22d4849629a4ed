// The Azurite tab's tail of the emulator's debug log: every 500 ms the bytes
// written since the last poll (at most the newest 1 MiB) become lines of the
// Azurite line list, which keeps its newest kAzuriteLinesCap lines that are not
// noise (and the noise among them, up to kAzuriteLinesHardCap lines in all).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/rt/task.h"
#include "platform/ui/reactive.h"
#include "services/line_list.h"

namespace components::log_panel {

inline constexpr std::uint64_t kAzuriteTailWindow = 1024 * 1024;

// One poll of LOG from POSITION (the tail's own offset, absent while no file
// was seen): appends the new whole lines to LINES and moves POSITION past the
// last line break read, so a line still being written waits for the next
// poll. The list is cleared when the file shrank below POSITION or vanished
// after something was read; it is written only when that happens or lines
// arrived. Bytes that are not UTF-8 are replaced by U+FFFD and key material
// (a SAS signature, an account key) by "***". File work runs on
// the blocking pool; a failed read leaves POSITION as it was. UI thread.
rt::Task<void> poll_azurite_log(ui::Signal<services::LineList> lines, std::filesystem::path log,
                                std::optional<std::uint64_t>& position);

// Polls every 500 ms until cancelled. UI thread; own it by the log panel.
rt::Task<void> follow_azurite_log(ui::Signal<services::LineList> lines, std::filesystem::path log);

}  // namespace components::log_panel
