// The start-up scan of a project of 66 workflows (about 2.3 MB of
// definitions): the one-pass scan against the separate scans it replaces.
// After the first iteration both are served parsed documents by the shared
// store, so the figures are the scans' own work over unchanged files.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <filesystem>

#include "bench/generated_project.h"
#include "services/connection_diag.h"
#include "services/workflow_project_scan.h"
#include "services/workflow_scan.h"

namespace {

namespace wf = services::workflows;

constexpr int kWorkflows = 66;
constexpr std::size_t kProjectBytes = 2'300'000;

const bench::GeneratedProject& project() {
  static bench::GeneratedProject p(kWorkflows, [](int) { return kProjectBytes / kWorkflows; });
  return p;
}

void BM_ProjectScan(benchmark::State& state) {
  const bench::GeneratedProject& p = project();
  for (auto _ : state) benchmark::DoNotOptimize(wf::scan_project(p.root));
  state.counters["workflows"] = kWorkflows;
  state.counters["MB"] = static_cast<double>(p.bytes) / 1e6;
}
BENCHMARK(BM_ProjectScan)->Unit(benchmark::kMillisecond);

// The same sets from the six scanners, each walking every definition.
void BM_SeparateScans(benchmark::State& state) {
  const bench::GeneratedProject& p = project();
  for (auto _ : state) {
    benchmark::DoNotOptimize(wf::scan_local_workflows(p.root));
    benchmark::DoNotOptimize(wf::scan_broken_workflows(p.root));
    benchmark::DoNotOptimize(wf::scan_all_connectors(p.root));
    benchmark::DoNotOptimize(services::connection_diag::scan_msi_local_trigger_workflows(p.root));
    benchmark::DoNotOptimize(wf::scan_trigger_providers(p.root));
    benchmark::DoNotOptimize(wf::scan_all_blob_triggers(p.root));
  }
}
BENCHMARK(BM_SeparateScans)->Unit(benchmark::kMillisecond);

}  // namespace
