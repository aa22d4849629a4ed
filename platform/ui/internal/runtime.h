// Per-thread state of the reactive layer and the flush that drains it.
// Only the UI thread has a meaningful runtime; nothing here is thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ui::detail {

class ComponentInstance;
class EffectNode;
class Node;
class Owner;
class RootCore;

struct Runtime {
  Node* observer = nullptr;
  uint64_t run_id = 0;
  uint64_t next_run_id = 1;
  Owner* owner = nullptr;
  ComponentInstance* rendering = nullptr;
  int batch_depth = 0;
  bool flush_requested = false;
  bool flush_posted = false;
  bool flushing = false;
  uint64_t next_effect_seq = 1;
  std::vector<std::shared_ptr<EffectNode>> effects;
  std::vector<RootCore*> dirty_roots;
};

Runtime& runtime();

// Asks for a flush on the next loop turn (posted at most once).
void request_flush();
// Renders every dirty component of every root, sends the patches, then runs
// the effects that were pending when it started. Effects scheduled by those
// effects run in the next flush.
void flush();
// Queues an effect to run in the next flush.
void schedule_effect(std::shared_ptr<EffectNode> effect);
// Queues a root whose components are dirty.
void schedule_root(RootCore* root);
// Forgets a root that is being destroyed.
void forget_root(RootCore* root);

// Hands `fn` to the UI loop to run on a later turn.
void post_to_loop(std::function<void()> fn);

}  // namespace ui::detail
