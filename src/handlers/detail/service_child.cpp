#include "handlers/detail/service_child.h"

#include <unistd.h>

#include <deque>
#include <utility>

#include "platform/rt/blocking.h"
#include "platform/rt/channel.h"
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
constexpr auto kReleaseMargin = 5000ms;
constexpr int kReleaseChecks = 40;
constexpr auto kReleasePoll = 50ms;

// SIGTERM, grace, SIGKILL to what is left of CHILD's group, on the pool.
rt::Task<void> stop_rest_of_group(std::shared_ptr<proc::Child> child, std::chrono::milliseconds grace) {
  auto job = rt::blocking_result([child, grace] { services::process::stop_rest_of_group(*child, grace); });
  (void)co_await std::move(job);
}

// A member of the group that keeps the output open would hide the leader's
// end from the follower: once the leader is reaped, the group is stopped,
// which closes the output.
rt::Task<void> stop_group_after_leader(std::shared_ptr<proc::Child> child, std::chrono::milliseconds grace) {
  auto [tx, rx] = rt::oneshot<bool>();
  auto reaped = std::make_shared<rt::OneshotSender<bool>>(std::move(tx));
  child->on_reaped([reaped] { (void)reaped->send(true); });
  if (!co_await rx.recv()) co_return;
  co_await stop_rest_of_group(child, grace);
}

// The child's exit code once it has been reaped. Its pipes have ended, so
// this normally returns at once; a child that closed them and lives on is
// waited for in bounded steps, each followed by a pause on the UI thread.
rt::Task<int> exit_code(std::shared_ptr<proc::Child> child) {
  for (;;) {
    std::optional<int> code;
    auto job = rt::blocking_result([child] { return child->wait_for(kExitBound); });
    auto ran = co_await std::move(job);
    if (ran) code = std::move(*ran);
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
  auto job = rt::blocking_result([child, grace = how->stop_grace] { child->stop(grace); });
  (void)co_await std::move(job);
}

rt::Task<void> follow(std::weak_ptr<ManagedProcess> holder, std::shared_ptr<proc::Child> child,
                      rt::Receiver<OutputLine> rx, StateCell state, utils::Console log,
                      std::shared_ptr<const ServiceChild> how) {
  const utils::Pusher push = utils::make_push(log);
  auto gave_up = std::make_shared<bool>(false);
  rt::Scope watch;
  if (how->ready) watch.spawn(watch_ready(state, child, how, gave_up));
  if (how->alongside) watch.spawn(how->alongside());
  watch.spawn(stop_group_after_leader(child, how->stop_grace));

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
  // Nothing the service started in its group outlives it (a listener on its
  // port); the holder keeps the child until then, so the end of the program
  // stops the group too.
  if (holder.expired()) co_return;
  co_await stop_rest_of_group(child, how->stop_grace);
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

// What a window that used SERVICE, another window's, is told of its end.
std::string ending_line(const std::string& service, const std::string& project,
                        const services::service_record::Ending& how) {
  using Cause = services::service_record::Ending::Cause;
  switch (how.cause) {
    case Cause::Stopped:
      return how.project == project ? service + " stopped." : service + " stopped from the window of " + how.project + ".";
    case Cause::Closed:
      return service + " stopped: the window of " + how.project + ", which started it, was closed.";
    case Cause::Exited:
      break;
  }
  return service + " exited" + (how.status.empty() ? std::string() : " (" + how.status + ")") + " — the window of " +
         how.project + " started it.";
}

}  // namespace

rt::Task<bool> port_accepts(int port, std::chrono::milliseconds bound) {
  auto probe = co_await rt::tcp_connect("127.0.0.1", port, bound);
  if (!probe.ok()) co_return false;
  ::close(*probe);
  co_return true;
}

rt::Task<void> until_released(std::weak_ptr<ManagedProcess> holder, std::chrono::milliseconds grace) {
  std::shared_ptr<proc::Child> child;
  if (auto process = holder.lock()) child = process->child();
  if (!child) co_return;
  auto job = rt::blocking_result([child, bound = grace + kReleaseMargin] { (void)child->wait_for(bound); });
  (void)co_await std::move(job);
  for (int check = 0; check < kReleaseChecks; ++check) {
    auto process = holder.lock();
    if (!process || process->child() != child) co_return;
    process.reset();
    co_await rt::sleep(kReleasePoll);
  }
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
  if (child.port != 0) services::service_record::started(child.port, child.project, holder, child.stop);
  if (!child.ready) state.set(ServiceState::Running);
  auto [tx, rx] = rt::unbounded<OutputLine>();
  services::process::stream_output(std::move(*started), std::move(tx), true, child.keep_line);
  auto how = std::make_shared<const ServiceChild>(std::move(child));
  holder->followers().spawn(follow(holder, holder->child(), std::move(rx), state, std::move(log), std::move(how)));
  return true;
}

void use_running(int port, const std::string& service, std::string project, services::service_record::Presence presence,
                 StateCell state, utils::Console log) {
  const utils::Pusher push = utils::make_push(log);
  const auto starter = services::service_record::starter(port);
  services::service_record::uses(port, project, std::move(presence),
                                 [state, push, service, project](const services::service_record::Ending& how) {
                                   state.set(ServiceState::Stopped);
                                   push(ending_line(service, project, how), LogLevel::Warn);
                                 });
  state.set(ServiceState::Running);
  push("ℹ " + service + " is already running on :" + std::to_string(port) + ", started by " +
           (starter ? "the window of " + *starter : std::string("another window of this program")) + " — using it.",
       LogLevel::Info);
}

}  // namespace handlers::detail
