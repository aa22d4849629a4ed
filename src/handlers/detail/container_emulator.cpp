/*
 * Runs an emulator container through the docker command line and turns each outcome into console
 * lines and a service state. Every command goes through run_docker, which moves the blocking work
 * to the pool and reports back in a Ran; the start and stop tasks then act on that result. Docker
 * reporting success only means the container was launched, so a start goes on probing the port
 * before it sets Running. Progress is kept in the tasks themselves, and the container's name is
 * what links one call to the next.
 */
#include "handlers/detail/container_emulator.h"

#include <unistd.h>

#include "handlers/detail/service_child.h"
#include "platform/proc/capture.h"
#include "platform/rt/blocking.h"
#include "platform/rt/net.h"
#include "platform/rt/time.h"
#include "platform/text/unicode.h"

namespace handlers::detail {
namespace {

using namespace std::chrono_literals;
using services::LogLevel;
using services::process::ServiceState;

constexpr auto kConnectBound = 1000ms;

// What one docker command came to.
struct Ran {
  std::optional<std::string> task_error;   // the pool job itself failed
  std::optional<std::string> spawn_error;  // docker could not be started: the OS's reason
  // Stays 0 when either error above is set, so a caller has to test both errors before it trusts
  // this value.
  int exit_code = 0;
  std::string err;  // standard error, trimmed
};

// proc's "Could not start '{program}': {why}" without the program.
std::string os_reason(const std::string& message) {
  // "Could not start 'docker': No such file" becomes "No such file": the search begins after the
  // prefix, and the 3 skips the quote, the colon and the blank. Text of another shape is returned
  // unchanged.
  constexpr std::string_view kPrefix = "Could not start '";
  if (!message.starts_with(kPrefix)) return message;
  const auto end = message.find("': ", kPrefix.size());
  return end == std::string::npos ? message : message.substr(end + 3);
}

// The job owns its arguments, because it runs on another thread while this task is suspended. ENV
// goes into the command's environment rather than its arguments, which is how a variable passed by
// bare name gets its value.
rt::Task<Ran> run_docker(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env,
                         DockerSettings docker, std::chrono::milliseconds bound) {
  auto job = rt::blocking_result([args = std::move(args), env = std::move(env), docker, bound]() mutable {
    proc::Command cmd = docker.tool_roots ? services::runtime_manager::docker_cmd(std::move(args), *docker.tool_roots)
                                          : services::runtime_manager::docker_cmd(std::move(args));
    for (auto& [name, value] : env) cmd.env_set[name] = value;
    Ran ran;
    auto captured = proc::run_capture(cmd, bound);
    if (!captured) {
      ran.spawn_error = os_reason(captured.error());
      return ran;
    }
    // A timeout counts as exit code -1, so callers handle it as a failed command; the text set
    // below keeps their message from ending empty when docker wrote nothing.
    ran.exit_code = captured->timed_out ? -1 : captured->exit_code;
    ran.err = std::string(text::trim_white_space(text::lossy_utf8(captured->err)));
    if (captured->timed_out && ran.err.empty()) ran.err = "timed out";
    return ran;
  });
  auto done = co_await std::move(job);
  if (done) co_return std::move(*done);
  Ran ran;
  ran.task_error = done.error();
  co_return ran;
}

void push_all(const utils::Pusher& push, const Lines& lines) {
  for (const auto& [text, level] : lines) push(text, level);
}

}  // namespace

// Arguments are joined with single blanks and not quoted, so the result is for display. It never
// reads secret_env.
std::string command_line(const ContainerProfile& profile) {
  std::string line = "docker";
  for (const auto& arg :
       services::tool_commands::container_run_args(profile.name, profile.ports, profile.env_args, profile.image)) {
    line += " " + arg;
  }
  return line;
}

std::string published(const services::tool_commands::PortMap& port) {
  return "127.0.0.1:" + std::to_string(port.host) + ":" + std::to_string(port.container);
}

// Probes before touching docker, so a server that already answers is never removed. Otherwise the
// old container goes first, since docker refuses a second one of the same name; that result is
// ignored because there may be none to remove.
rt::Task<void> start_container(ContainerProfile profile, DockerSettings docker, StateCell state, utils::Console log,
                               StartingWindow window) {
  const utils::Pusher push = utils::make_push(log);
  if (co_await port_accepts(profile.probe_port, kConnectBound)) {
    if (services::service_record::started_elsewhere(profile.probe_port, window.project)) {
      use_running(profile.probe_port, profile.service, std::move(window.project), std::move(window.presence), state,
                  std::move(log));
      co_return;
    }
    push_all(push, profile.already_reachable);
    state.set(ServiceState::Running);
    co_return;
  }
  (void)co_await run_docker(services::tool_commands::container_rm_args(profile.name), {}, docker, docker.rm_bound);
  push_all(push, profile.echo);
  const Ran ran = co_await run_docker(
      services::tool_commands::container_run_args(profile.name, profile.ports, profile.env_args, profile.image), profile.secret_env,
      docker, docker.run_bound);
  if (ran.task_error) {
    push("❌ spawn error: " + *ran.task_error, LogLevel::Error);
    state.set(ServiceState::Stopped);
    co_return;
  }
  if (ran.spawn_error) {
    push("❌ Could not run docker: " + *ran.spawn_error, LogLevel::Error);
    push("  hint: make sure Docker Desktop is running.", LogLevel::Warn);
    state.set(ServiceState::Stopped);
    co_return;
  }
  if (ran.exit_code != 0) {
    push("❌ docker run failed: " + ran.err, LogLevel::Error);
    state.set(ServiceState::Stopped);
    co_return;
  }
  push(profile.started, LogLevel::Ok);

  bool ready = false;
  // Each round sleeps first, then probes. With 20 attempts the waiting line appears after failed
  // attempts 5, 10, 15 and 20.
  for (int attempt = 1; attempt <= profile.attempts; ++attempt) {
    co_await rt::sleep(profile.pause);
    if (co_await port_accepts(profile.probe_port, kConnectBound)) {
      if (profile.extra_wait.count() > 0) co_await rt::sleep(profile.extra_wait);
      ready = true;
      break;
    }
    if (attempt % 5 == 0) push(profile.waiting(attempt), LogLevel::Info);
  }
  if (ready) {
    push_all(push, profile.ready);
    state.set(ServiceState::Running);
    if (!window.project.empty()) {
      // Copied out beforehand because the lambda in the same call moves the profile away, and the
      // order in which arguments are evaluated is not fixed.
      const int port = profile.probe_port;
      services::service_record::started_detached(
          port, std::move(window.project), std::move(window.presence),
          [profile = std::move(profile), docker, state, log] { return stop_container(profile, docker, state, log); });
    }
    co_return;
  }
  // The container is not removed here, so the docker logs command named below still has something
  // to read. A later start removes it, or adopts it if its port answers by then.
  push(profile.not_ready, LogLevel::Error);
  push("  $ docker logs " + profile.name, LogLevel::Warn);
  state.set(ServiceState::Stopped);
}

// When docker could not be run at all, the state stays as it was, since nothing is known about the
// container. Once docker has run, the state becomes Stopped even if it reported a failure.
rt::Task<void> stop_container(ContainerProfile profile, DockerSettings docker, StateCell state, utils::Console log) {
  const utils::Pusher push = utils::make_push(log);
  const Ran ran = co_await run_docker(services::tool_commands::container_rm_args(profile.name), {}, docker, docker.rm_bound);
  if (ran.spawn_error) {
    push("❌ " + *ran.spawn_error, LogLevel::Error);
    co_return;
  }
  if (ran.task_error) {
    push("❌ " + *ran.task_error, LogLevel::Error);
    co_return;
  }
  if (ran.exit_code != 0) {
    push(profile.stop_failed(ran.err), LogLevel::Warn);
    state.set(ServiceState::Stopped);
    co_return;
  }
  push(profile.stopped, LogLevel::Ok);
  state.set(ServiceState::Stopped);
  services::service_record::stopped(profile.probe_port);
}

}  // namespace handlers::detail
