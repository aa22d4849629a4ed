// The strict reader against nlohmann's own parser, and the pretty writer
// against a style-keeping edit, on a workflow-like document of about 1 MB
// (many actions with nested inputs, strings with escapes).
#include <benchmark/benchmark.h>

#include "platform/json/edit.h"
#include "platform/json/json.h"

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

void BM_StrictReader(benchmark::State& state) {
  const std::string& text = workflow_document();
  for (auto _ : state) {
    auto parsed = jsonio::parse(text, {.reject_duplicate_keys = true});
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictReader)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = workflow_document();
  for (auto _ : state) {
    auto parsed = Json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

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

}  // namespace
