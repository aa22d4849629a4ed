// Rendering cost of a long log list: re-render + diff + serialise after one
// appended line, after one row's class changed, and a full first render.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/internal/runtime.h"
#include "platform/ui/root.h"

namespace {

constexpr int kRows = 2000;

// Stands in for the window: it adds up the size of the patches and drops them, so no browser cost
// enters the figures.
struct NullHost final : ui::Host {
  size_t bytes = 0;
  void apply_patch(std::string ops) override { bytes += ops.size(); }
  void run_script(uint64_t, ui::ScriptMode, std::string) override {}
  void set_title(std::string) override {}
};

struct LogLine {
  uint64_t seq;
  std::string time;
  std::string source;
  std::string level;
  std::string text;
};

struct LogProps {
  ui::Signal<std::vector<LogLine>> lines;
  bool operator==(const LogProps&) const = default;
};

// Rows are keyed by seq and not by position, so a row keeps its identity when the oldest one is
// erased and the others move up.
ui::Element LogList(const LogProps& p) {
  std::vector<ui::Element> rows;
  const auto& lines = p.lines.get();
  rows.reserve(lines.size());
  for (const LogLine& l : lines) {
    rows.push_back(ui::div()
                       .key(std::to_string(l.seq))
                       .cls("log-row")
                       .cls(l.level)(ui::span().cls("log-time")(l.time), ui::span().cls("log-source")(l.source),
                                     ui::span().cls("log-text")(l.text)));
  }
  return ui::div().id("log-list")(std::move(rows));
}

LogLine line(uint64_t seq) {
  return LogLine{seq, "12:00:" + std::to_string(seq % 60), "func", seq % 7 == 0 ? "log-warn" : "log-info",
                 "Executed 'Functions.workflow' (Succeeded, Id=" + std::to_string(seq * 7919) + ", Duration=12ms)"};
}

std::vector<LogLine> lines(int n) {
  std::vector<LogLine> out;
  for (int i = 0; i < n; ++i) out.push_back(line(static_cast<uint64_t>(i)));
  return out;
}

const char* kReady = R"({"id":1,"kind":"ready","payload":{}})";

void BM_AppendOneLine(benchmark::State& state) {
  NullHost host;
  LogProps props{ui::Signal<std::vector<LogLine>>(lines(kRows))};
  ui::Root root(host, ui::component(LogList, props));
  root.on_message(kReady);
  // Drops the bytes of the first render, so the counter holds only what the updates send.
  host.bytes = 0;
  // The list starts with 0 to 1999, so counting on from kRows keeps the row keys unique.
  uint64_t seq = kRows;
  for (auto _ : state) {
    // The console keeps the last 2000 lines: one in, the oldest out.
    props.lines.update([&](std::vector<LogLine>& v) {
      v.erase(v.begin());
      v.push_back(line(seq++));
    });
    ui::detail::flush();
  }
  state.counters["patch_bytes/iter"] = benchmark::Counter(static_cast<double>(host.bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AppendOneLine)->Unit(benchmark::kMicrosecond);

// Each timed step goes from 2000 to 2001 rows. The cut back to 2000 is flushed while the timer is
// paused, otherwise its removal would be rendered together with the next append.
void BM_AppendOneLineGrowing(benchmark::State& state) {
  NullHost host;
  LogProps props{ui::Signal<std::vector<LogLine>>(lines(kRows))};
  ui::Root root(host, ui::component(LogList, props));
  root.on_message(kReady);
  uint64_t seq = kRows;
  for (auto _ : state) {
    state.PauseTiming();
    props.lines.update([&](std::vector<LogLine>& v) { v.resize(kRows); });
    ui::detail::flush();
    state.ResumeTiming();
    props.lines.update([&](std::vector<LogLine>& v) { v.push_back(line(seq++)); });
    ui::detail::flush();
  }
}
BENCHMARK(BM_AppendOneLineGrowing)->Unit(benchmark::kMicrosecond);

void BM_ChangeOneRowClass(benchmark::State& state) {
  NullHost host;
  LogProps props{ui::Signal<std::vector<LogLine>>(lines(kRows))};
  ui::Root root(host, ui::component(LogList, props));
  root.on_message(kReady);
  host.bytes = 0;
  size_t i = 0;
  for (auto _ : state) {
    props.lines.update([&](std::vector<LogLine>& v) {
      // 37 and 2000 share no factor, so the steps 0, 37, 74 and so on reach all 2000 rows before
      // one repeats. The toggle below always yields a different class, so no iteration is without
      // a change.
      LogLine& l = v[(i++ * 37) % v.size()];
      l.level = l.level == "log-warn" ? "log-error" : "log-warn";
    });
    ui::detail::flush();
  }
  state.counters["patch_bytes/iter"] = benchmark::Counter(static_cast<double>(host.bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ChangeOneRowClass)->Unit(benchmark::kMicrosecond);

// The lines are built once outside the loop. Building the root, the ready message and tearing the
// root down are all timed; the host is declared outside the inner block because the root refers to
// it.
void BM_FirstRender(benchmark::State& state) {
  LogProps props{ui::Signal<std::vector<LogLine>>(lines(kRows))};
  size_t bytes = 0;
  for (auto _ : state) {
    NullHost host;
    {
      ui::Root root(host, ui::component(LogList, props));
      root.on_message(kReady);
    }
    bytes += host.bytes;
  }
  state.counters["patch_bytes/iter"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FirstRender)->Unit(benchmark::kMicrosecond);

}  // namespace
