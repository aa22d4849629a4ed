// Opening a project: the real MainScreen in the headless host on generated
// projects of 66, 1,000 and 3,000 workflows, from mount to the workflow list
// shown (the start-up scan has answered), against reading and parsing every
// workflow.json once with nlohmann in the same process. Then the host's list
// arrives and the jobs it starts (the connector scan, the first workflow
// selected) run to their end.
//
//   open_bench → one line per project, then
//                "open_ratio_1000=X open_ratio_3000=Y" (open time / baseline)
//
// Each figure is the median of three runs; the shared definition store is
// emptied before each open, so every open reads and parses the files anew.
// Both sides read files the page cache holds (they were just written).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/generated_project.h"
#include "bench/main_screen_harness.h"
#include "platform/rt/loop.h"
#include "platform/ui/test_host.h"
#include "services/workflow_definitions.h"
#include "services/workflows.h"
#include "tests/support/fake_management_host.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Definitions from about 8 KB to 60 KB, 34 KB on average.
std::size_t bytes_of(int i) { return 8'000 + static_cast<std::size_t>((i * 7919) % 14) * 4'000; }

// Every workflow.json read with a stream and parsed by nlohmann, one by one.
double nlohmann_baseline(const fs::path& root) {
  const auto start = Clock::now();
  std::size_t parsed = 0;
  for (const auto& entry : fs::directory_iterator(root)) {
    const fs::path file = entry.path() / "workflow.json";
    if (!entry.is_directory() || !fs::exists(file)) continue;
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    Json doc = Json::parse(text.str());
    parsed += doc.is_object();
  }
  const double ms = ms_since(start);
  if (parsed == 0) std::fprintf(stderr, "nothing parsed in %s\n", root.c_str());
  return ms;
}

struct OpenTimes {
  double scan_shown_ms = 0;
  double listed_ms = 0;  // from the host's list to every job it started done
};

OpenTimes open_once(const fs::path& root, int workflows, const services::LocalEndpoints& endpoints) {
  OpenTimes times;
  ui::TestHost host;
  host.loop().set_real_time_limit(std::chrono::milliseconds(600'000));
  ui::Signal<bool> light{false};
  ui::Signal<bool> chosen{false};
  session::ProjectSession ctx(root.string(), light, chosen, endpoints);
  bench::harness_context() = &ctx;
  const auto start = Clock::now();
  host.mount(ui::component(bench::MainScreenHarness, bench::HarnessProps{root.string()}));
  while (host.find(".wf-loading")) host.wait_blocking();
  times.scan_shown_ms = ms_since(start);

  std::vector<services::workflows::WorkflowItem> items;
  for (int i = 0; i < workflows; ++i) {
    services::workflows::WorkflowItem item;
    item.name = "workflow-" + std::to_string(i);
    item.healthy = true;
    items.push_back(std::move(item));
  }
  const auto listed = Clock::now();
  ctx.runs.workflows.set(std::move(items));
  host.settle();
  host.wait_blocking();
  times.listed_ms = ms_since(listed);
  host.unmount();
  bench::harness_context() = nullptr;
  return times;
}

double measure(int workflows, const services::LocalEndpoints& endpoints) {
  bench::GeneratedProject project(workflows, bytes_of);
  std::vector<double> baseline, open, listed;
  for (int run = 0; run < kRuns; ++run) {
    baseline.push_back(nlohmann_baseline(project.root));
    const std::size_t budget = services::workflows::set_definition_store_budget(0);
    services::workflows::set_definition_store_budget(budget);
    const OpenTimes times = open_once(project.root, workflows, endpoints);
    open.push_back(times.scan_shown_ms);
    listed.push_back(times.listed_ms);
  }
  const double ratio = median(open) / median(baseline);
  std::printf("N=%d MB=%.1f open_to_scan_shown_ms=%.0f nlohmann_read_parse_ms=%.0f host_list_jobs_ms=%.0f ratio=%.2f\n",
              workflows, static_cast<double>(project.bytes) / 1e6, median(open), median(baseline), median(listed),
              ratio);
  std::fflush(stdout);
  return ratio;
}

}  // namespace

int main() {
  // The screen reads and may write the user's configuration: keep it private.
  const bench::PrivateHome home("open-bench-home");
  // The screen's host calls go to a stand-in that lists nothing.
  peers::FakeManagementHost management;
  services::LocalEndpoints endpoints;
  endpoints.management_port = management.port();
  measure(66, endpoints);
  const double at_1000 = measure(1000, endpoints);
  const double at_3000 = measure(3000, endpoints);
  std::printf("open_ratio_1000=%.2f open_ratio_3000=%.2f\n", at_1000, at_3000);
  return 0;
}
