#include "handlers/detail/service_child.h"

#include <unistd.h>

#include <deque>
#include <utility>

#include "platform/rt/blocking.h"
#include "platform/rt/net.h"
#include "platform/rt/scope.h"
#include "platform/rt/time.h"
#include "platform/text/unicode.h"

namespace handlers::detail {
namespace {

using namespace std::chrono_literals;
using services::LogLevel;
using services::process::ManagedProcess;
using services::process::OutputLine;
using services::process::ServiceState;
using StateCell = ui::Signal<ServiceState>;

constexpr auto kExitBound = 2000ms;
constexpr auto kExitRecheck = 1000ms;

// The child's exit code once it has been reaped. Its pipes have ended, so
// this normally returns at once; a child that closed them and lives on is
// waited for in bounded steps, each followed by a pause on the UI thread.
rt::Task<int> exit_code(std::shared_ptr<proc::Child> child) {
  for (;;) {
    std::optional<int> code;
    try {
      auto job = rt::blocking([child] { return child->wait_for(kExitBound); });
      code = co_await std::move(job);
    } catch (...) {
    }
    if (code) co_return *code;
    co_await rt::sleep(kExitRecheck);
  }
}

rt::Task<void> watch_ready(StateCell state, std::shared_ptr<proc::Child> child,
                           std::shared_ptr<const ServiceChild> how, std::shared_ptr<bool> gave_up) {
  if (co_await how->ready()) {
    state.set(ServiceState::Running);
    if (how->on_ready) co_await how->on_ready();
    co_return;
  }
  // A child that never became ready is not left holding its ports: stop it,
  // and let the follower reap it like any other end.
  *gave_up = true;
  state.set(ServiceState::Stopped);
  try {
    auto job = rt::blocking([child, grace = how->give_up_grace] { child->stop(grace); });
    co_await std::move(job);
  } catch (...) {
  }
}

rt::Task<void> follow(std::weak_ptr<ManagedProcess> holder, std::shared_ptr<proc::Child> child,
                      rt::Receiver<OutputLine> rx, StateCell state, utils::Console log,
                      std::shared_ptr<const ServiceChild> how) {
  const utils::Pusher push = utils::make_push(log);
  auto gave_up = std::make_shared<bool>(false);
  rt::Scope watch;
  if (how->ready) watch.spawn(watch_ready(state, child, how, gave_up));
  if (how->alongside) watch.spawn(how->alongside());

  std::deque<std::string> tail;
  while (auto line = co_await rx.recv()) {
    if (!text::trim_white_space(line->text).empty()) {
      tail.push_back(line->text);
      if (tail.size() > kStartFailureTail) tail.pop_front();
    }
    if (how->on_line) how->on_line(std::move(*line));
  }
  // Both streams ended: the child has gone (or is going) by itself.
  watch.cancel();
  const int code = co_await exit_code(child);
  {
    auto process = holder.lock();
    if (!process || !process->release(child)) co_return;  // a stop took it first
  }
  if (!*gave_up) {
    const std::string exited = how->service + " exited (code " + std::to_string(code) + ")";
    if (state.peek() == ServiceState::Running) {
      push(exited, LogLevel::Warn);
    } else {
      push(exited + " while starting", how->start_failure_level);
      if (how->tail_on_start_failure) {
        for (auto& line : tail) push("  " + std::move(line), how->start_failure_level);
      }
    }
    state.set(ServiceState::Stopped);
  }
  if (how->on_end) co_await how->on_end();
}

}  // namespace

rt::Task<bool> port_accepts(int port, std::chrono::milliseconds bound) {
  auto probe = co_await rt::tcp_connect("127.0.0.1", port, bound);
  if (!probe.ok()) co_return false;
  ::close(*probe);
  co_return true;
}

bool start_service_child(StateCell state, const std::shared_ptr<ManagedProcess>& holder, utils::Console log,
                         ServiceChild child) {
  auto started = child.env ? holder->start_with_env(child.program, child.args, child.cwd, *child.env)
                           : holder->start(child.program, child.args, child.cwd);
  if (!started) {
    state.set(ServiceState::Stopped);
    utils::make_push(log)(child.refused ? child.refused(started.error()) : started.error(), LogLevel::Error);
    return false;
  }
  if (!child.ready) state.set(ServiceState::Running);
  auto [tx, rx] = rt::unbounded<OutputLine>();
  services::process::stream_output(std::move(*started), std::move(tx), true);
  auto how = std::make_shared<const ServiceChild>(std::move(child));
  holder->followers().spawn(follow(holder, holder->child(), std::move(rx), state, std::move(log), std::move(how)));
  return true;
}

}  // namespace handlers::detail
