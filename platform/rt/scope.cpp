// Scope bookkeeping, the resumption path every task goes through, and the
// panic hook. UI thread, except set_panic_hook.
#include "platform/rt/scope.h"

#include <cassert>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/rt/internal/core.h"

namespace rt::detail {

// The list of live root tasks behind one Scope. Each task knows its own position, so removal needs
// no search, but the order of the list is not kept.
class ScopeCore {
 public:
  std::vector<std::shared_ptr<TaskCtx>> tasks;
  bool closing = false;

  void add(const std::shared_ptr<TaskCtx>& ctx) {
    ctx->scope = this;
    ctx->index = tasks.size();
    tasks.push_back(ctx);
  }
  void remove(TaskCtx* ctx) {
    const std::size_t i = ctx->index;
    assert(i < tasks.size() && tasks[i].get() == ctx);
    ctx->scope = nullptr;
    // The last task fills the gap and its index is corrected. Removing position 1 of 4 moves task
    // 3 to position 1; removing the last one only pops it.
    if (i + 1 != tasks.size()) {
      tasks[i] = std::move(tasks.back());
      tasks[i]->index = i;
    }
    tasks.pop_back();
  }
};

namespace {

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string describe(const std::source_location& loc) {
  return std::string(loc.file_name()) + ":" + std::to_string(loc.line()) + ":" +
         std::to_string(loc.column());
}

void destroy_frame(TaskCtx& ctx) {
  // Marked dead before the frame goes, because destructors of its locals may cancel this same task
  // again; cancel_task then returns early instead of destroying twice.
  ctx.dead = true;
  ctx.root_promise = nullptr;
  if (auto h = std::exchange(ctx.root, {})) h.destroy();
}

// The root returned (normally or by exception): free it and report a panic.
void finish(const std::shared_ptr<TaskCtx>& ctx) {
  // The error is copied out first because the promise lives inside the frame destroyed below. The
  // scope pointer is already null if the task was cancelled while running.
  std::exception_ptr error = ctx->root_promise->error_;
  if (ctx->scope) ctx->scope->remove(ctx.get());
  destroy_frame(*ctx);
  if (error) report_panic(PanicInfo{describe(ctx->where), describe(error)});
}

void cancel_task(const std::shared_ptr<TaskCtx>& ctx) {
  if (ctx->dead) return;
  ctx->cancelled = true;
  // A root that is on the stack right now is destroyed when it unwinds.
  if (ctx->running == 0) destroy_frame(*ctx);
}

// Resumes h, which may be a coroutine nested inside the root, and cleans up once control is back.
// The running count keeps cancel_task from destroying a frame that is still executing; only the
// outermost resumption, where the count returns to 0, finishes or destroys the root.
void resume_in(const std::shared_ptr<TaskCtx>& ctx, std::coroutine_handle<> h) {
  if (!ctx) {
    h.resume();
    return;
  }
  if (ctx->dead || ctx->cancelled) return;
  ++ctx->running;
  h.resume();
  --ctx->running;
  if (ctx->running != 0 || ctx->dead) return;
  // Completion is tested before cancellation, so a task that cancelled itself and then ran to its
  // end still has its exception reported.
  if (ctx->root.done()) {
    finish(ctx);
  } else if (ctx->cancelled) {
    destroy_frame(*ctx);
  }
}

struct PanicHook {
  std::mutex mutex;
  std::function<void(const PanicInfo&)> hook;
};

PanicHook& panic_hook() {
  // Never deleted, so the hook stays usable for threads still running while statics are destroyed.
  static PanicHook* p = new PanicHook;
  return *p;
}

}  // namespace

void resume_node(const std::shared_ptr<WaitNode>& node) {
  // Taking the handle out makes a second delivery find nothing, so the coroutine is resumed at
  // most once per node.
  std::coroutine_handle<> h = std::exchange(node->handle, {});
  if (!h) return;
  resume_in(node->ctx, h);
}

}  // namespace rt::detail

namespace rt {

void set_panic_hook(std::function<void(const PanicInfo&)> hook) {
  auto& p = detail::panic_hook();
  std::lock_guard lock(p.mutex);
  p.hook = std::move(hook);
}

void report_panic(const PanicInfo& info) {
  std::function<void(const PanicInfo&)> hook;
  {
    auto& p = detail::panic_hook();
    std::lock_guard lock(p.mutex);
    // The hook is copied and called outside the lock, so it may itself call set_panic_hook without
    // deadlocking.
    hook = p.hook;
  }
  if (hook) {
    hook(info);
  } else {
    std::fprintf(stderr, "vek: task failed at %s: %s\n", info.where.c_str(), info.message.c_str());
  }
}

Scope::Scope() noexcept = default;

Scope::~Scope() {
  if (!core_) return;
  // Set before cancelling, so a destructor in a dying task that spawns here gets its task dropped.
  core_->closing = true;
  cancel();
}

// Only the pointer moves; the ScopeCore stays at its address, so each task's scope pointer remains
// valid.
Scope::Scope(Scope&& other) noexcept : core_(std::move(other.core_)) {}

Scope& Scope::operator=(Scope&& other) noexcept {
  if (this != &other) {
    if (core_) {
      core_->closing = true;
      cancel();
    }
    core_ = std::move(other.core_);
  }
  return *this;
}

void Scope::spawn(Task<void> task, std::source_location where) {
  assert(detail::on_ui_thread());
  if (!task) return;
  detail::Core* loop = detail::current();
  assert(loop && "spawn needs a running rt::Loop or rt::TestLoop");
  if (!loop) return;
  if (!core_) core_ = std::make_unique<detail::ScopeCore>();
  if (core_->closing) return;  // TASK is destroyed unstarted
  auto h = task.release();
  auto ctx = std::make_shared<detail::TaskCtx>();
  ctx->root = h;
  ctx->root_promise = &h.promise();
  ctx->where = where;
  // Awaited child tasks copy this pointer from their parent, which is how a wait deep inside leads
  // back to this root.
  h.promise().ctx_ = ctx.get();
  core_->add(ctx);
  loop->push_ready([ctx] {
    // A task cancelled before its first turn has an empty root, so the queued start does nothing.
    if (auto root = ctx->root) detail::resume_in(ctx, root);
  });
}

void Scope::cancel() {
  assert(detail::on_ui_thread());
  if (!core_) return;
  // Destroying a frame may cancel or spawn into other scopes (even this one);
  // work on a detached list.
  std::vector<std::shared_ptr<detail::TaskCtx>> tasks;
  tasks.swap(core_->tasks);
  for (auto& ctx : tasks) {
    ctx->scope = nullptr;
    detail::cancel_task(ctx);
  }
}

// A task that cancelled its own scope is no longer counted, even while its frame is still running.
std::size_t Scope::size() const { return core_ ? core_->tasks.size() : 0; }

}  // namespace rt
