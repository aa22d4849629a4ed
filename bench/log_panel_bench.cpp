// The log panel with full lists: re-render + diff + serialise after one
// console line at the cap (the oldest dropping off), and after one line of a
// hidden tab (Java) while Console is shown.
#include <benchmark/benchmark.h>

#include <string>

#include "components/log_panel/log_panel.h"
#include "platform/rt/loop.h"
#include "platform/ui/component.h"
#include "platform/ui/internal/runtime.h"
#include "platform/ui/root.h"
#include "utils/utils.h"

namespace {

// Takes the place of a window: it adds up the size of the patches and discards them, so no browser
// work enters the timings.
struct NullHost final : ui::Host {
  size_t bytes = 0;
  void apply_patch(std::string ops) override { bytes += ops.size(); }
  void run_script(uint64_t, ui::ScriptMode, std::string) override {}
  void set_title(std::string) override {}
};

const char* kReady = R"({"id":1,"kind":"ready","payload":{}})";

std::string text(const char* what, size_t i) {
  return std::string("12:00:") + std::to_string(10 + i % 50) + " " + what + " Executed 'Functions.workflow' (Succeeded, Id=" +
         std::to_string(i * 7919) + ", Duration=12ms)";
}

// N is both the number of lines and the cap given to append, so the list ends up exactly full.
services::LineList list(const char* what, size_t n) {
  services::LineList l;
  for (size_t i = 0; i < n; ++i) l.append(text(what, i), n);
  return l;
}

// The order of the members matters: push is made from log, and root, declared last, is destroyed
// before the host and loop it works with.
struct Panel {
  rt::TestLoop loop;  // hosts the panel's tail task, which never gets to run
  NullHost host;
  utils::Console log;
  utils::Pusher push = utils::make_push(log);
  components::LogPanelProps props;
  std::unique_ptr<ui::Root> root;

  Panel() {
    // Filled to the cap before the panel is built, so that each line a benchmark adds meets a full
    // list.
    for (size_t i = 0; i < utils::kConsoleCap; ++i) {
      push(text("console", i), i % 9 == 0 ? services::LogLevel::Warn : services::LogLevel::Info);
    }
    props.log = log;
    props.azurite_lines.set(list("2024-05-01T10:20:30.123Z 7f5411e8-eb27-49a5-aebd-1073c1b27a97 info:", 500));
    props.sb_lines.set(list("sb", services::kServiceLinesCap));
    props.java_lines.set(list("[INFO]", services::kServiceLinesCap));
    props.sql_lines.set(list("✓", services::kSqlLinesCap));
    props.azurite_log = "/nonexistent/debug.log";
    root = std::make_unique<ui::Root>(host, ui::component(components::LogPanel, props));
    root->on_message(kReady);
    // Drops whatever the setup sent, so the counter covers only patches from the measured
    // iterations.
    host.bytes = 0;
  }
};

void BM_LogPanelAppendConsoleLine(benchmark::State& state) {
  Panel p;
  size_t i = 0;
  for (auto _ : state) {
    p.push(text("new", i++), services::LogLevel::Info);
    // Nothing runs the loop here, so the pending re-render is carried out by hand, inside the
    // timed iteration.
    ui::detail::flush();
  }
  // kAvgIterations divides the total by the iterations: 50,000 bytes over 100 iterations show as
  // 500.
  state.counters["patch_bytes/iter"] =
      benchmark::Counter(static_cast<double>(p.host.bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LogPanelAppendConsoleLine)->Unit(benchmark::kMicrosecond);

void BM_LogPanelAppendHiddenTabLine(benchmark::State& state) {
  Panel p;
  size_t i = 0;
  for (auto _ : state) {
    // Uses the same cap the list was filled to, so its length stays constant however many
    // iterations run.
    p.props.java_lines.update(
        [&](services::LineList& l) { l.append(text("[INFO] new", i++), services::kServiceLinesCap); });
    ui::detail::flush();
  }
  state.counters["patch_bytes/iter"] =
      benchmark::Counter(static_cast<double>(p.host.bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LogPanelAppendHiddenTabLine)->Unit(benchmark::kMicrosecond);

}  // namespace
