// Opening a project: the real MainScreen in the headless host on generated
// projects of 66, 1,000, 3,000 and 10,000 workflows, from mount to the
// workflow list shown (the start-up scan has answered), then the host's list
// arriving and the jobs it starts (the connector scan, the first workflow
// selected) run to their end. The whole open is set against a floor measured
// in the same run: reading every workflow.json and parsing it with RapidJSON,
// one file after the other.
//
//   open_bench → one line per project, then
//                "open_floor_ratio_1000=X open_floor_ratio_3000=Y
//                 open_floor_ratio_10000=Z peak_over_text_10000=P"
//                (whole open / floor; the process's peak resident memory
//                during the open over the definitions' text)
//
// Each figure is the median of three runs; the shared definition store is
// emptied before each open, so every open reads and parses the files anew.
// Both sides read files the page cache holds (they were just written).
#include <malloc.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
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

// Every workflow.json read whole and parsed by RapidJSON, one by one.
double floor_ms(const fs::path& root) {
  const auto start = Clock::now();
  std::size_t parsed = 0;
  std::string text;
  for (const auto& entry : fs::directory_iterator(root)) {
    const fs::path file = entry.path() / "workflow.json";
    if (!entry.is_directory() || !fs::exists(file)) continue;
    std::ifstream in(file, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    rapidjson::Document doc;
    doc.Parse(text.data(), text.size());
    parsed += !doc.HasParseError() && doc.IsObject();
  }
  const double ms = ms_since(start);
  if (parsed == 0) std::fprintf(stderr, "nothing parsed in %s\n", root.c_str());
  return ms;
}

// The process's peak resident set since the last reset_peak(), in bytes.
std::size_t peak_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

void reset_peak() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct OpenTimes {
  double scan_shown_ms = 0;
  double listed_ms = 0;  // from the host's list to every job it started done
  std::size_t peak = 0;  // resident bytes at the peak of the open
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
  times.peak = peak_bytes();
  host.unmount();
  bench::harness_context() = nullptr;
  return times;
}

struct Figures {
  double ratio = 0;
  double peak_over_text = 0;
};

Figures measure(int workflows, const services::LocalEndpoints& endpoints) {
  bench::GeneratedProject project(workflows, bytes_of);
  // Files of a project being opened were not written this moment: past the
  // store's window for just-changed files, their time stamps prove them.
  std::this_thread::sleep_for(std::chrono::seconds(4));
  std::vector<double> floor, open, scanned, listed, peak;
  for (int run = 0; run < kRuns; ++run) {
    floor.push_back(floor_ms(project.root));
    services::workflows::forget_definitions();
    reset_peak();
    const OpenTimes times = open_once(project.root, workflows, endpoints);
    open.push_back(times.scan_shown_ms + times.listed_ms);
    scanned.push_back(times.scan_shown_ms);
    listed.push_back(times.listed_ms);
    peak.push_back(static_cast<double>(times.peak));
  }
  const Figures figures{median(open) / median(floor), median(peak) / static_cast<double>(project.bytes)};
  const auto held = services::workflows::definition_store_size();
  std::printf(
      "N=%d MB=%.1f open_ms=%.0f (scan_shown_ms=%.0f host_list_jobs_ms=%.0f) rapidjson_read_parse_ms=%.0f "
      "ratio=%.2f peak_mib=%.0f peak_over_text=%.2f store: documents=%zu doc_mib=%.1f summaries=%zu "
      "summary_mib=%.1f\n",
      workflows, static_cast<double>(project.bytes) / 1e6, median(open), median(scanned), median(listed),
      median(floor), figures.ratio, median(peak) / (1 << 20), figures.peak_over_text, held.entries,
      static_cast<double>(held.bytes) / (1 << 20), held.summaries, static_cast<double>(held.summary_bytes) / (1 << 20));
  std::fflush(stdout);
  services::workflows::forget_definitions();
  return figures;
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
  const Figures at_1000 = measure(1000, endpoints);
  const Figures at_3000 = measure(3000, endpoints);
  const Figures at_10000 = measure(10000, endpoints);
  std::printf("open_floor_ratio_1000=%.2f open_floor_ratio_3000=%.2f open_floor_ratio_10000=%.2f peak_over_text_10000=%.2f\n",
              at_1000.ratio, at_3000.ratio, at_10000.ratio, at_10000.peak_over_text);
  return 0;
}
