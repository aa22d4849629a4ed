// What the main screen's background polls cost while nothing changes: the real
// MainScreen in the headless host, one workflow selected, its polls against the
// fake management host serving N workflows of 3 runs each. The host runs in a
// child process (this program started again with --serve N), so only the
// program's own CPU time is counted. The virtual clock of the headless host is
// moved with the wall clock, so the polls keep their real schedule.
//
//   poll_bench            → one line per N, then
//                           "poll_cpu_percent_66=X poll_cpu_percent_1000=Y"
//   poll_bench --serve N  → serves; prints the port; ends when stdin closes
//
// A plain program rather than a Google Benchmark: the figure is CPU time per
// wall second over a fixed span, not time per iteration.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/main_screen_harness.h"
#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/owner.h"
#include "platform/ui/test_host.h"
#include "screens/main_effects.h"
#include "screens/main_screen.h"
#include "services/workflows.h"
#include "session/project_session.h"
#include "tests/support/fake_management_host.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr auto kWarmUp = 8s;
constexpr auto kMeasured = 20s;

std::string workflow_name(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "wf-%04d", i);
  return buf;
}

json run_record(const std::string& name, const std::string& status, int minute) {
  char start[32];
  std::snprintf(start, sizeof start, "2026-01-01T10:%02d:00Z", minute);
  return {{"name", name},
          {"id", "/workflows/x/runs/" + name},
          {"type", "Microsoft.Logic/workflows/runs"},
          {"properties",
           {{"waitEndTime", start},
            {"startTime", start},
            {"endTime", start},
            {"status", status},
            {"correlation", {{"clientTrackingId", name}}},
            {"workflow", {{"name", "08585-version"}, {"type", "Microsoft.Logic/workflows/versions"}}},
            {"trigger", {{"name", "manual"}, {"startTime", start}, {"endTime", start}, {"status", "Succeeded"}}},
            {"outputs", json::object()}}}};
}

int serve(int n) {
  peers::FakeManagementHost host;
  json workflows = json::array();
  for (int i = 0; i < n; ++i) {
    const std::string name = workflow_name(i);
    workflows.push_back({{"name", name}});
    host.set_runs(name, json::array({run_record(name + "-r3", "Succeeded", 3), run_record(name + "-r2", "Failed", 2),
                                     run_record(name + "-r1", "Succeeded", 1)}));
    host.set_actions(name, name + "-r3",
                     json::array({peers::action_record("Parse", "Succeeded", "2026-01-01T10:03:00Z",
                                                       "2026-01-01T10:03:01Z"),
                                  peers::action_record("Respond", "Succeeded", "2026-01-01T10:03:01Z",
                                                       "2026-01-01T10:03:02Z")}));
  }
  host.set_workflows(std::move(workflows));
  std::cout << host.port() << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}

// The serving child and the write end of its stdin; closing it ends the child.
struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;
  int port = 0;
};

Child start_host(const char* self, int n) {
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  const std::string count = std::to_string(n);
  char* argv[] = {const_cast<char*>(self), const_cast<char*>("--serve"), const_cast<char*>(count.c_str()), nullptr};
  Child child;
  if (posix_spawn(&child.pid, self, &actions, nullptr, argv, environ) != 0) throw std::runtime_error("spawn failed");
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  close(from_child[1]);
  child.stdin_fd = to_child[1];
  std::string port;
  char c;
  while (read(from_child[0], &c, 1) == 1 && c != '\n') port += c;
  close(from_child[0]);
  child.port = std::atoi(port.c_str());
  if (child.port <= 0) throw std::runtime_error("the host did not start");
  return child;
}

void stop_host(Child& child) {
  close(child.stdin_fd);
  int status = 0;
  waitpid(child.pid, &status, 0);
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the screen for SPAN of wall time, its virtual clock following along.
// Between turns it sleeps until the next timer is due, as the program's own
// loop does, so the figure holds the screen's work and not a driver's ticks.
void run_for(ui::TestHost& host, std::chrono::steady_clock::duration span) {
  using std::chrono::milliseconds;
  const auto end = std::chrono::steady_clock::now() + span;
  auto last = std::chrono::steady_clock::now();
  for (auto now = last; now < end; now = std::chrono::steady_clock::now()) {
    host.wait_blocking();
    const auto left = std::chrono::duration_cast<milliseconds>(end - now);
    // Pool jobs need no turn of their own: wait_blocking waited for them.
    const auto nap = std::min(host.loop().until_next_timer().value_or(left), left);
    if (nap.count() > 0) std::this_thread::sleep_for(nap);
    // Whole milliseconds pass on the virtual clock; the rest carries over.
    const auto passed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - last);
    host.advance(passed);
    last += passed;
  }
}

double measure(const char* self, int n) {
  Child child = start_host(self, n);
  services::LocalEndpoints endpoints;
  endpoints.management_port = child.port;
  char tmpl[] = "/tmp/poll-bench-XXXXXX";
  const fs::path project = mkdtemp(tmpl);
  double percent = 0;
  {
    ui::TestHost host;
    host.loop().set_real_time_limit(std::chrono::milliseconds(120000));
    ui::Signal<bool> light{false};
    ui::Signal<bool> chosen{false};
    session::ProjectSession ctx(project.string(), light, chosen, endpoints);
    bench::harness_context() = &ctx;
    host.mount(ui::component(bench::MainScreenHarness, bench::HarnessProps{project.string()}));
    host.wait_blocking();
    std::vector<services::workflows::WorkflowItem> items;
    for (int i = 0; i < n; ++i) {
      services::workflows::WorkflowItem item;
      item.name = workflow_name(i);
      items.push_back(std::move(item));
    }
    ctx.runs.workflows.set(std::move(items));
    ctx.runs.selected_workflow.set(workflow_name(0));
    ctx.view.detail_tab.set("Run");
    host.settle();

    run_for(host, kWarmUp);
    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    run_for(host, kMeasured);
    const double cpu = cpu_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    percent = 100.0 * cpu / wall;
    host.unmount();
    bench::harness_context() = nullptr;
  }
  stop_host(child);
  std::error_code ec;
  fs::remove_all(project, ec);
  std::cout << "N=" << n << " cpu_percent=" << percent << std::endl;
  return percent;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--serve") return serve(std::atoi(argv[2]));
  // The screen reads and may write the user's configuration: keep it private.
  const bench::PrivateHome home("poll-bench-home");
  const std::string self = fs::canonical("/proc/self/exe").string();
  const double small = measure(self.c_str(), 66);
  const double large = measure(self.c_str(), 1000);
  std::printf("poll_cpu_percent_66=%.2f poll_cpu_percent_1000=%.2f\n", small, large);
  return 0;
}
