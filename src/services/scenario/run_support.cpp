/*
 * Picks workflow runs out of a list and looks after the helper processes that a scenario starts.
 * Both run choices go through latest_started and differ only in their filter. A helper begins in
 * start_process, may be watched by wait_for_port, and ends in stop_processes after a normal finish
 * or in abandon_processes when the run is dropped. Both endings read their time limits from one
 * process-wide slot. stop_processes first takes the list out of the RunState, so a later abandon
 * does not handle the same helpers again.
 */
#include "services/scenario/run_support.h"

#include "platform/proc/child.h"
#include "platform/proc/command.h"
#include "platform/rt/blocking.h"
#include "platform/rt/loop.h"
#include "platform/rt/net.h"
#include "platform/rt/thread.h"
#include "platform/rt/time.h"
#include "services/process.h"
#include "services/scenario/variables.h"
#include "platform/text/unicode.h"

#include <unistd.h>

#include <algorithm>

namespace services::scenario {
namespace {

// Holds the default bounds until set_stop_bounds replaces them. Access is not locked, so do not
// change them while helpers are being stopped.
StopBounds& bounds_slot() {
  static StopBounds bounds;
  return bounds;
}

// The comparison is case-sensitive, and any other status, such as "Running", counts as not
// finished.
bool is_terminal(const std::string& status) {
  return status == "Succeeded" || status == "Failed" || status == "Cancelled" || status == "Aborted";
}

// One pass that remembers the best run by pointer into the caller's list and copies it only on
// return. Runs with a missing or unreadable start time are skipped.
template <class Keep>
std::optional<workflows::RunItem> latest_started(const std::vector<workflows::RunItem>& runs, text::TimePoint start,
                                                 Keep keep) {
  const workflows::RunItem* best = nullptr;
  text::Instant best_at{};
  for (const auto& run : runs) {
    if (!keep(run) || !run.properties.startTime) continue;
    auto at = text::parse_rfc3339(*run.properties.startTime);
    // A run that starts exactly at the limit still counts. With a limit of 10:01 and starts at
    // 10:00, 10:05 and 10:05, the first is skipped and the third replaces the second, because the
    // test below uses >=.
    if (!at || *at < start) continue;
    if (!best || *at >= best_at) {
      best = &run;
      best_at = *at;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

constexpr std::chrono::milliseconds kPortInterval{500};
constexpr std::chrono::milliseconds kPortProbe{500};

}  // namespace

// Caps the limit at the time left before the clock's maximum, so adding it cannot overflow. The
// cap also makes the cast to int64_t lossless: a limit of UINT64_MAX gives a deadline at
// practically the end of the clock's range.
std::chrono::steady_clock::time_point deadline_after(uint64_t limit_ms) {
  auto now = rt::now();
  auto room = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now);
  uint64_t ms = std::min<uint64_t>(limit_ms, static_cast<uint64_t>(room.count()));
  return now + std::chrono::milliseconds(static_cast<int64_t>(ms));
}

const StopBounds& stop_bounds() { return bounds_slot(); }
void set_stop_bounds(StopBounds bounds) { bounds_slot() = bounds; }

std::optional<workflows::RunItem> latest_terminal_run(const std::vector<workflows::RunItem>& runs,
                                                      text::TimePoint start, const std::set<std::string>& consumed) {
  return latest_started(runs, start, [&](const workflows::RunItem& run) {
    return is_terminal(run.properties.status) && !consumed.contains(run.name);
  });
}

std::optional<workflows::RunItem> latest_run_since(const std::vector<workflows::RunItem>& runs,
                                                   text::TimePoint start) {
  return latest_started(runs, start, [](const workflows::RunItem&) { return true; });
}

std::vector<std::string> queues_to_create(const Scenario& scenario) {
  std::vector<std::string> names;
  for (const auto& step : scenario.steps) {
    const auto* create = std::get_if<CreateQueue>(&step);
    if (!create) continue;
    std::string name = expand(create->queue, scenario.vars);
    if (!text::trim_white_space(name).empty()) names.push_back(std::move(name));
  }
  return names;
}

std::string process_label(const RunProcess& step) {
  std::string label = step.command;
  for (const auto& arg : step.args) label += " " + arg;
  return label;
}

Result<std::shared_ptr<proc::Child>> start_process(const RunProcess& step, const std::filesystem::path& workdir) {
  std::string program = process::resolve_bin(step.command);
  proc::Command cmd;
  cmd.argv.push_back(program);
  cmd.argv.insert(cmd.argv.end(), step.args.begin(), step.args.end());
  cmd.cwd = workdir;
  // Set before the step's own variables, so a PATH given by the step replaces this one.
  cmd.env_set["PATH"] = process::rich_path();
  for (const auto& [name, value] : step.env) cmd.env_set[name] = value;
  auto child = proc::spawn(cmd, nullptr);
  if (child.ok()) return std::move(*child);
  // The launcher names the program itself; keep only the system's reason.
  std::string why = child.error();
  // Must match the launcher's wording exactly, or the start of the message appears twice. If it
  // does not match, the launcher's full text is kept.
  std::string prefix = "Could not start '" + program + "': ";
  if (why.starts_with(prefix)) why.erase(0, prefix.size());
  return Err("could not start '" + program + "': " + why);
}

rt::Task<bool> port_answers(uint16_t port) {
  auto connected = co_await rt::tcp_connect("127.0.0.1", port, kPortProbe);
  if (!connected.ok()) co_return false;
  ::close(*connected);
  co_return true;
}

rt::Task<Result<void>> wait_for_port(std::shared_ptr<proc::Child> child, uint16_t port, uint64_t limit_ms,
                                     std::string label, bool already_in_use) {
  std::string port_text = std::to_string(port);
  // With another listener already on the port, a successful connect would say nothing about this
  // child.
  if (already_in_use) co_return Err("port " + port_text + " was already in use before '" + label + "' started");
  auto deadline = deadline_after(limit_ms);
  while (true) {
    // Taken before the probe, so the time spent connecting counts towards the interval.
    auto next = rt::now() + kPortInterval;
    bool answers = co_await port_answers(port);
    // Looked at after the probe and ahead of its answer: if the child has ended, whatever accepted
    // the connection was not a living helper.
    auto status = child->wait_status();
    if (status) {
      co_return Err("process exited before binding port " + port_text + " (" + proc::describe_wait_status(*status) +
                    ")");
    }
    if (answers) co_return Result<void>();
    // Checked after a probe, so even a limit of 0 gets one attempt. With instant probes and a
    // limit of 1200 ms, attempts fall at about 0, 500, 1000 and 1500 ms, and the last one gives
    // up.
    if (rt::now() >= deadline) {
      co_return Err("nothing listening on port " + port_text + " after " + std::to_string(limit_ms) + "ms");
    }
    // Wait out the interval, ending it early when the child exits.
    auto exit_wait = rt::blocking([child] { return child->wait_for(kPortInterval).has_value(); });
    bool exited = co_await std::move(exit_wait);
    // Sleeps off the rest of the interval if the wait came back early. After an exit it loops at
    // once, so the status check above reports it without delay.
    if (!exited && rt::now() < next) co_await rt::sleep(std::chrono::duration_cast<std::chrono::milliseconds>(next - rt::now()));
  }
}

rt::Task<std::vector<std::string>> stop_processes(RunState& state) {
  // Takes ownership of the helpers before the first await, leaving the state's list empty for the
  // guard.
  std::vector<SpawnedProcess> taken = std::move(state.processes);
  state.processes.clear();
  // Released first, so a cancel during a stop below cannot take them down.
  for (auto& process : taken) {
    if (process.child && !process.stop_at_end) process.child->detach();
  }
  std::vector<std::string> lines;
  for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
    if (!it->child || !it->stop_at_end) continue;
    // A helper that ended by itself is reported with its status and is not signalled.
    if (auto status = it->child->wait_status()) {
      lines.push_back(it->label + " (already exited: " + proc::describe_wait_status(*status) + ")");
      continue;
    }
    StopBounds bounds = stop_bounds();
    // The job shares ownership of the child and carries its own copy of the bounds, so it does not
    // rely on this frame while it blocks.
    auto job =
        rt::blocking_result([child = it->child, bounds] { return child->stop_within(bounds.grace, bounds.kill_wait); });
    auto answer = co_await std::move(job);
    // A job that fails altogether counts as a helper that was not stopped.
    const bool stopped = std::move(answer).value_or(false);
    lines.push_back(stopped ? it->label : it->label + " (could not be stopped)");
  }
  co_return lines;
}

void abandon_processes(std::vector<SpawnedProcess> processes) {
  for (auto& process : processes) {
    if (!process.child) continue;
    if (!process.stop_at_end) {
      process.child->detach();
      continue;
    }
    StopBounds bounds = stop_bounds();
    // Each helper gets its own thread, so a slow one does not hold up the others and the caller
    // does not wait. With the default bounds a stop may take about 2 + 5 seconds.
    rt::start_thread([child = std::move(process.child), bounds] { child->stop_within(bounds.grace, bounds.kill_wait); });
  }
}

}  // namespace services::scenario
