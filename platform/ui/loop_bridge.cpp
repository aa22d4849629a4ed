#include "platform/ui/internal/runtime.h"

#include <deque>

namespace ui::detail {

namespace {
std::deque<std::function<void()>>& posted() {
  thread_local std::deque<std::function<void()>> queue;
  return queue;
}
}  // namespace

void post_to_loop(std::function<void()> fn) { posted().push_back(std::move(fn)); }

bool run_posted() {
  auto& queue = posted();
  if (queue.empty()) return false;
  while (!queue.empty()) {
    auto fn = std::move(queue.front());
    queue.pop_front();
    fn();
  }
  return true;
}

}  // namespace ui::detail
