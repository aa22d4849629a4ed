/*
 * Hands the reactive layer's deferred work to the platform event loop.
 */
#include "platform/ui/internal/runtime.h"

#include "platform/rt/loop.h"

namespace ui::detail {

void post_to_loop(std::function<void()> fn) { rt::post(std::move(fn)); }

}  // namespace ui::detail
