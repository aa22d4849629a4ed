// The strict reader against nlohmann's own parser and RapidJSON's, and the
// pretty writer against a style-keeping edit, on a workflow-like document of
// about 1.8 MB (many actions with nested inputs, strings with escapes).
//
// After the benchmarks, the last line is `rapidjson_ratio=R`: the reader's
// CPU time per parse over RapidJSON's default parse, each parsing into a
// document and freeing it. `rapidjson_checked_ratio` is the same against
// RapidJSON asked for the checks the reader always makes (valid UTF-8,
// correctly rounded numbers). `tree_rapidjson_ratio`, on the line before,
// is the compact tree's (jsonio::parse_tree, from a copy of the text it then
// owns) over RapidJSON's default parse, measured in the same rounds.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/json/edit.h"
#include "platform/json/json.h"
#include "platform/json/tree.h"

namespace {

const std::string& workflow_document() {
  static const std::string text = [] {
    Json actions = Json::object();
    for (int i = 0; i % 64 != 0 || actions.dump().size() < 1'000'000; ++i) {
      std::string name = "Action_" + std::to_string(i);
      Json action = {
          {"type", i % 3 == 0 ? "Http" : "Compose"},
          {"inputs",
           {{"method", "POST"},
            {"uri", "https://example.invalid/api/items/" + std::to_string(i) + "?code=x"},
            {"headers", {{"Content-Type", "application/json"}, {"x-id", "@{guid()}"}}},
            {"body", {{"text", "line one\nline \"two\"\t\u00e9"}, {"n", i}, {"ratio", i / 7.0}, {"ok", true}}}}},
          {"runAfter", i == 0 ? Json::object() : Json{{"Action_" + std::to_string(i - 1), {"Succeeded"}}}},
      };
      actions[name] = action;
    }
    Json doc = {{"definition",
                 {{"$schema", "https://schema.invalid/workflowdefinition.json#"},
                  {"actions", actions},
                  {"triggers", {{"manual", {{"type", "Request"}, {"kind", "Http"}}}}},
                  {"contentVersion", "1.0.0.0"}}},
                {"kind", "Stateful"}};
    return doc.dump(2);
  }();
  return text;
}

constexpr unsigned kRapidJsonChecked = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag;

void strict_parse(const std::string& text) {
  auto parsed = jsonio::parse(text, {.reject_duplicate_keys = true});
  if (!parsed) std::abort();
  benchmark::DoNotOptimize(parsed);
}

void tree_parse(const std::string& text) {
  auto parsed = jsonio::parse_tree(text, {.reject_duplicate_keys = true});
  if (!parsed) std::abort();
  benchmark::DoNotOptimize(parsed);
}

template <unsigned Flags>
void rapidjson_parse(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse<Flags>(text.data(), text.size());
  if (doc.HasParseError()) std::abort();
  benchmark::DoNotOptimize(doc);
}

void BM_StrictReader(benchmark::State& state) {
  const std::string& text = workflow_document();
  for (auto _ : state) strict_parse(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictReader)->Unit(benchmark::kMillisecond);

void BM_TreeParse(benchmark::State& state) {
  const std::string& text = workflow_document();
  for (auto _ : state) tree_parse(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TreeParse)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = workflow_document();
  for (auto _ : state) {
    auto parsed = Json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_RapidJsonChecked(benchmark::State& state) {
  const std::string& text = workflow_document();
  for (auto _ : state) rapidjson_parse<kRapidJsonChecked>(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RapidJsonChecked)->Unit(benchmark::kMillisecond);

void BM_RapidJsonDefault(benchmark::State& state) {
  const std::string& text = workflow_document();
  for (auto _ : state) rapidjson_parse<rapidjson::kParseDefaultFlags>(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RapidJsonDefault)->Unit(benchmark::kMillisecond);

void BM_Pretty(benchmark::State& state) {
  Json doc = Json::parse(workflow_document());
  for (auto _ : state) benchmark::DoNotOptimize(jsonio::pretty(doc));
}
BENCHMARK(BM_Pretty)->Unit(benchmark::kMillisecond);

// One value changed near the end: the old text is parsed and scanned, and
// every untouched value compared and copied.
void BM_EditOneValue(benchmark::State& state) {
  const std::string& text = workflow_document();
  Json doc = Json::parse(text);
  doc["kind"] = "Stateless";
  for (auto _ : state) benchmark::DoNotOptimize(jsonio::edit_text(text, doc));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EditOneValue)->Unit(benchmark::kMillisecond);

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Each round times the parsers one after another, and a figure is the
// median over the rounds: a loaded machine slows a whole round more or less
// alike, so the per-round ratio holds better than the ratio of two minima.
void print_ratios() {
  const std::string& text = workflow_document();
  void (*const parsers[])(const std::string&) = {strict_parse, rapidjson_parse<rapidjson::kParseDefaultFlags>,
                                                 rapidjson_parse<kRapidJsonChecked>, tree_parse};
  constexpr int kRounds = 41;
  std::vector<double> times[4], over_default, over_checked, tree_over_default;
  for (int round = 0; round < kRounds; ++round) {
    double took[4];
    for (int p = 0; p < 4; ++p) {
      const double start = thread_cpu_seconds();
      parsers[p](text);
      took[p] = thread_cpu_seconds() - start;
      times[p].push_back(took[p]);
    }
    over_default.push_back(took[0] / took[1]);
    over_checked.push_back(took[0] / took[2]);
    tree_over_default.push_back(took[3] / took[1]);
  }
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  std::printf("reader_ms=%.2f rapidjson_ms=%.2f rapidjson_checked_ms=%.2f rapidjson_checked_ratio=%.2f\n",
              median(times[0]) * 1e3, median(times[1]) * 1e3, median(times[2]) * 1e3, median(over_checked));
  std::printf("tree_ms=%.2f tree_rapidjson_ratio=%.2f\n", median(times[3]) * 1e3, median(tree_over_default));
  std::printf("rapidjson_ratio=%.2f\n", median(over_default));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_ratios();
  return 0;
}
