// rt::Loop (GLib main context) and rt::TestLoop (virtual clock). UI thread,
// except Loop::quit.
#include "platform/rt/loop.h"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <limits>

#include "platform/rt/internal/core.h"

namespace rt {
namespace {

// How many ready functions one GLib dispatch runs before yielding to other
// sources (input, drawing), so a busy task cannot starve the window.
constexpr std::size_t kDispatchBatch = 256;

// GLib allocates this block and passes it around as a GSource pointer, so base has to stay the
// first member for the casts below to hold. The core pointer is not owned; Loop keeps the Core
// alive until the source is destroyed.
struct LoopSource {
  GSource base;
  detail::Core* core;
};

// GLib calls this before polling. TRUE asks for dispatch without sleeping; otherwise the timeout
// bounds the sleep, and -1 leaves it unbounded, to be ended by the inbox wakeup.
gboolean source_prepare(GSource* source, gint* timeout) {
  detail::Core* core = reinterpret_cast<LoopSource*>(source)->core;
  *timeout = -1;
  if (core->has_ready()) {
    *timeout = 0;
    return TRUE;
  }
  if (!core->has_timers()) return FALSE;
  // With 1.2 ms left the timeout becomes 2. A wait too long for gint is clamped; waking early then
  // only computes the remainder again.
  const auto left = core->next_deadline() - core->now();
  if (left <= std::chrono::nanoseconds::zero()) {
    *timeout = 0;
    return TRUE;
  }
  // Round up so we never wake a little early and spin.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  *timeout = ms > std::numeric_limits<gint>::max() ? std::numeric_limits<gint>::max()
                                                   : static_cast<gint>(ms);
  return FALSE;
}

gboolean source_check(GSource* source) {
  detail::Core* core = reinterpret_cast<LoopSource*>(source)->core;
  return core->has_ready() || (core->has_timers() && core->next_deadline() <= core->now());
}

// Posts join the back of the ready queue, behind work already there. What exceeds the batch keeps
// has_ready() true, so the next prepare asks for dispatch at once. Timers fire after each batch,
// so a long queue cannot hold them back.
gboolean source_dispatch(GSource* source, GSourceFunc, gpointer) {
  detail::Core* core = reinterpret_cast<LoopSource*>(source)->core;
  core->pull_inbox();
  core->run_ready(kDispatchBatch);
  core->fire_due();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kSourceFuncs = {source_prepare, source_check, source_dispatch, nullptr, nullptr,
                             nullptr};

}  // namespace

struct Loop::Glib {
  GMainContext* context = nullptr;
  GMainLoop* main_loop = nullptr;
  GSource* source = nullptr;
};

Loop::Loop() : glib_(std::make_unique<Glib>()) {
  glib_->context = g_main_context_ref_thread_default();
  GMainContext* ctx = g_main_context_ref(glib_->context);
  auto ref = std::shared_ptr<GMainContext>(ctx, g_main_context_unref);
  // The closure holds its own context reference because a thread may still be inside Inbox::push,
  // past the lock, when the loop is destroyed.
  core_ = std::make_shared<detail::Core>(false, [ref] { g_main_context_wakeup(ref.get()); });
  glib_->main_loop = g_main_loop_new(glib_->context, FALSE);
  glib_->source = g_source_new(&kSourceFuncs, sizeof(LoopSource));
  // Must be set before the attach, after which the context may call source_prepare.
  reinterpret_cast<LoopSource*>(glib_->source)->core = core_.get();
  g_source_set_name(glib_->source, "vek rt loop");
  g_source_attach(glib_->source, glib_->context);
}

Loop::~Loop() {
  // The source goes first, since its callbacks use the raw Core pointer.
  g_source_destroy(glib_->source);
  g_source_unref(glib_->source);
  g_main_loop_unref(glib_->main_loop);
  core_.reset();
  g_main_context_unref(glib_->context);
}

void Loop::run() {
  assert(detail::on_ui_thread());
  g_main_loop_run(glib_->main_loop);
}

void Loop::quit() { g_main_loop_quit(glib_->main_loop); }

namespace {
std::atomic<std::chrono::milliseconds::rep> default_real_limit_ms{10000};
}  // namespace

void TestLoop::set_default_real_time_limit(std::chrono::milliseconds limit) {
  default_real_limit_ms.store(limit.count());
}

TestLoop::TestLoop()
    : core_(std::make_shared<detail::Core>(true, nullptr)),
      real_limit_(std::chrono::milliseconds(default_real_limit_ms.load())) {}

TestLoop::~TestLoop() = default;

// Repeats until a whole pass runs nothing, because a task or timer may queue more work or arm a
// timer that is already due.
bool TestLoop::drain() {
  bool any = false;
  for (;;) {
    core_->pull_inbox();
    std::size_t n = core_->run_ready(std::numeric_limits<std::size_t>::max());
    n += core_->fire_due();
    if (n == 0) return any;
    any = true;
  }
}

bool TestLoop::run_until_idle() {
  assert(detail::on_ui_thread());
  assert(core_->depth == 0 && "TestLoop drivers must not be called from inside a task");
  ++core_->depth;
  // Taken once, so the limit covers all waits of this call together.
  const auto real_deadline = detail::Clock::now() + real_limit_;
  bool idle = true;
  for (;;) {
    drain();
    if (core_->blocking_awaited == 0) break;
    if (!core_->inbox->wait_until(real_deadline)) {
      idle = false;
      break;
    }
  }
  --core_->depth;
  return idle;
}

// Steps from deadline to deadline, so a resumed task sees its own timer's time and timers it arms
// on the way still fire in order. With timers at 10 and 30 ms and D of 50 ms, the clock stops at
// 10, 30 and 50.
void TestLoop::advance(std::chrono::milliseconds d) {
  assert(detail::on_ui_thread());
  assert(core_->depth == 0 && "TestLoop drivers must not be called from inside a task");
  ++core_->depth;
  const auto target = core_->now() + d;
  drain();
  while (core_->has_timers() && core_->next_deadline() <= target) {
    core_->set_virtual_now(std::max(core_->now(), core_->next_deadline()));
    drain();
  }
  // The clock never moves back, even for a negative D.
  core_->set_virtual_now(std::max(core_->now(), target));
  drain();
  --core_->depth;
}

bool TestLoop::run_until(const std::function<bool()>& pred, std::chrono::milliseconds max_virtual) {
  assert(detail::on_ui_thread());
  assert(core_->depth == 0 && "TestLoop drivers must not be called from inside a task");
  ++core_->depth;
  const auto virtual_deadline = core_->now() + max_virtual;
  const auto real_deadline = detail::Clock::now() + real_limit_;
  bool result = false;
  for (;;) {
    drain();
    if (pred()) {
      result = true;
      break;
    }
    // Awaited pool jobs come first: their results usually decide what the
    // next timer does. Abandoned ones only matter once no timer is left.
    if (core_->blocking_awaited > 0) {
      if (!core_->inbox->wait_until(real_deadline)) break;
      continue;
    }
    if (core_->has_timers() && core_->next_deadline() <= virtual_deadline) {
      core_->set_virtual_now(std::max(core_->now(), core_->next_deadline()));
      continue;
    }
    // Only abandoned jobs remain here; their completion posts may still change what PRED sees.
    if (core_->blocking_in_flight > 0) {
      if (!core_->inbox->wait_until(real_deadline)) break;
      continue;
    }
    // Nothing left can run before the bound, so the clock jumps there and PRED gets a last check.
    core_->set_virtual_now(std::max(core_->now(), virtual_deadline));
    drain();
    result = pred();
    break;
  }
  --core_->depth;
  return result;
}

std::chrono::milliseconds TestLoop::elapsed() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(core_->now() - core_->origin());
}

std::optional<std::chrono::milliseconds> TestLoop::until_next_timer() const {
  if (!core_->has_timers()) return std::nullopt;
  const auto left = core_->next_deadline() - core_->now();
  // Rounded up, so that advancing by it reaches the deadline.
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left));
}

std::size_t TestLoop::blocking_in_flight() const { return core_->blocking_in_flight; }

}  // namespace rt
