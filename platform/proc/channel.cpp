/*
 * Wraps spawn() with a callback owning the channel's sender, so releasing that callback is what
 * ends the receiver.
 */
#include "platform/proc/channel.h"

namespace proc {

Result<std::pair<std::shared_ptr<Child>, rt::Receiver<Line>>> spawn_to_channel(const Command& cmd) {
  auto [tx, rx] = rt::unbounded<Line>();
  auto child = spawn(cmd, [tx = std::move(tx)](Line line) mutable { tx.send(std::move(line)); });
  if (!child) return child.failure();
  return std::pair{std::move(*child), std::move(rx)};
}

}  // namespace proc
