#include "platform/ui/internal/runtime.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "platform/ui/effect.h"
#include "platform/ui/internal/root_core.h"

namespace ui::detail {

Runtime& runtime() {
  thread_local Runtime state;
  return state;
}

void request_flush() {
  Runtime& rt = runtime();
  rt.flush_requested = true;
  if (rt.batch_depth > 0 || rt.flush_posted || rt.flushing) return;
  rt.flush_posted = true;
  post_to_loop([] {
    runtime().flush_posted = false;
    flush();
  });
}

void schedule_effect(std::shared_ptr<EffectNode> effect) {
  if (effect->queued) return;
  effect->queued = true;
  runtime().effects.push_back(std::move(effect));
  request_flush();
}

void schedule_root(RootCore* root) {
  Runtime& rt = runtime();
  if (std::find(rt.dirty_roots.begin(), rt.dirty_roots.end(), root) == rt.dirty_roots.end()) {
    rt.dirty_roots.push_back(root);
  }
  request_flush();
}

void forget_root(RootCore* root) {
  auto& roots = runtime().dirty_roots;
  roots.erase(std::remove(roots.begin(), roots.end(), root), roots.end());
}

void flush() {
  Runtime& rt = runtime();
  if (rt.flushing || rt.batch_depth > 0) return;
  rt.flushing = true;
  rt.flush_requested = false;
  // Also when called directly: a later request must post again.
  rt.flush_posted = false;

  // Each dirty component renders at most once here; work that renders cause
  // (a child writing a parent's cell) waits for the next turn.
  std::vector<RootCore*> roots;
  roots.swap(rt.dirty_roots);
  for (RootCore* root : roots) {
    // A render may destroy a root that is still in the list.
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) continue;
    root->render_dirty();
  }

  std::vector<std::shared_ptr<EffectNode>> effects;
  effects.swap(rt.effects);
  std::stable_sort(effects.begin(), effects.end(),
                   [](const auto& a, const auto& b) { return a->seq() < b->seq(); });
  for (auto& effect : effects) {
    effect->queued = false;
    if (effect->disposed()) continue;
    try {
      update_if_necessary(*effect);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ui: an effect failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "ui: an effect failed\n");
    }
  }

  rt.flushing = false;
  if (!rt.dirty_roots.empty() || !rt.effects.empty()) request_flush();
}

}  // namespace ui::detail
