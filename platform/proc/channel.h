// spawn() with its lines delivered over a runtime channel instead of a callback.
#pragma once

#include <memory>
#include <utility>

#include "platform/base/result.h"
#include "platform/proc/child.h"
#include "platform/rt/channel.h"

namespace proc {

// Starts CMD like spawn(); every line is sent to the returned receiver, which
// yields nullopt once both streams have ended (or the Child is dropped).
// Dropping the receiver discards later lines but does not stop the child.
// Call on the UI thread, where the receiver is awaited.
[[nodiscard]] Result<std::pair<std::shared_ptr<Child>, rt::Receiver<Line>>> spawn_to_channel(const Command& cmd);

}  // namespace proc
