// The start-up scan of a project of 66 workflows (about 2.3 MB of
// definitions): the one-pass scan against the separate scans it replaces.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/json/json.h"
#include "services/connection_diag.h"
#include "services/workflow_project_scan.h"
#include "services/workflow_scan.h"

namespace {

namespace fs = std::filesystem;
namespace wf = services::workflows;

constexpr int kWorkflows = 66;
constexpr std::size_t kProjectBytes = 2'300'000;

Json trigger_for(int i) {
  switch (i % 4) {
    case 0:
      return {{"manual", {{"type", "Request"}, {"kind", "Http"}}}};
    case 1:
      return {{"When_a_blob_is_added",
               {{"type", "ServiceProvider"},
                {"inputs",
                 {{"parameters", {{"path", "inbox-" + std::to_string(i)}}},
                  {"serviceProviderConfiguration",
                   {{"connectionName", "AzureBlob"},
                    {"operationId", "whenABlobIsAddedOrModified"},
                    {"serviceProviderId", "/serviceProviders/AzureBlob"}}}}}}}};
    case 2:
      return {{"On_message",
               {{"type", "ServiceProvider"},
                {"inputs",
                 {{"parameters", {{"queueName", "orders-" + std::to_string(i)}}},
                  {"serviceProviderConfiguration",
                   {{"connectionName", "serviceBus"},
                    {"operationId", "receiveQueueMessages"},
                    {"serviceProviderId", "/serviceProviders/serviceBus"}}}}}}}};
    default:
      return {{"Recurrence", {{"type", "Recurrence"}, {"recurrence", {{"frequency", "Minute"}, {"interval", 5}}}}}};
  }
}

Json action_for(int workflow, int i) {
  if (i % 5 == 0) {
    return {{"type", "ServiceProvider"},
            {"inputs",
             {{"parameters", {{"storedProcedureName", "[dbo].[Save_" + std::to_string(i) + "]"}}},
              {"serviceProviderConfiguration",
               {{"connectionName", "sql"}, {"operationId", "executeStoredProcedure"},
                {"serviceProviderId", "/serviceProviders/sql"}}}}},
            {"runAfter", Json::object()}};
  }
  return {{"type", i % 3 == 0 ? "Http" : "Compose"},
          {"inputs",
           {{"method", "POST"},
            {"uri", "https://api.example.invalid/w" + std::to_string(workflow) + "/items/" + std::to_string(i)},
            {"headers", {{"Content-Type", "application/json"}, {"x-id", "@{guid()}"}}},
            {"body", {{"text", "line one\nline \"two\"\t\u00e9"}, {"n", i}, {"ok", true}}}}},
          {"runAfter", i == 0 ? Json::object() : Json{{"Action_" + std::to_string(i - 1), {"Succeeded"}}}}};
}

std::string definition(int workflow) {
  Json actions = Json::object();
  std::string text;
  for (int i = 0;; ++i) {
    actions["Action_" + std::to_string(i)] = action_for(workflow, i);
    if (i % 16 != 15) continue;
    Json doc = {{"definition",
                 {{"$schema", "https://schema.invalid/workflowdefinition.json#"},
                  {"actions", actions},
                  {"triggers", trigger_for(workflow)},
                  {"contentVersion", "1.0.0.0"}}},
                {"kind", "Stateful"}};
    text = doc.dump(2);
    if (text.size() >= kProjectBytes / kWorkflows) return text;
  }
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The generated project, removed at exit.
struct Project {
  fs::path root;
  std::size_t bytes = 0;
  Project() {
    std::string templ = (fs::temp_directory_path() / "scan-bench-XXXXXX").string();
    root = ::mkdtemp(templ.data());
    for (int i = 0; i < kWorkflows; ++i) {
      const std::string text = definition(i);
      bytes += text.size();
      write(root / ("workflow-" + std::to_string(i)) / "workflow.json", text);
    }
    write(root / "connections.json", R"js({"serviceProviderConnections": {
      "AzureBlob": {"parameterSetName": "ManagedServiceIdentity",
        "parameterValues": {"blobStorageEndpoint": "@appsetting('Blob_Endpoint')"},
        "serviceProvider": {"id": "/serviceProviders/AzureBlob"}},
      "serviceBus": {"parameterValues": {"connectionString": "@appsetting('serviceBus_connectionString')"},
        "serviceProvider": {"id": "/serviceProviders/serviceBus"}}}})js");
    write(root / "local.settings.json", R"({"IsEncrypted": false, "Values": {
      "AzureWebJobsStorage": "UseDevelopmentStorage=true",
      "Blob_Endpoint": "http://127.0.0.1:10000/devstoreaccount1"}})");
    write(root / "host.json", R"({"version": "2.0"})");
  }
  ~Project() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

const Project& project() {
  static Project p;
  return p;
}

void BM_ProjectScan(benchmark::State& state) {
  const Project& p = project();
  for (auto _ : state) benchmark::DoNotOptimize(wf::scan_project(p.root));
  state.counters["workflows"] = kWorkflows;
  state.counters["MB"] = static_cast<double>(p.bytes) / 1e6;
}
BENCHMARK(BM_ProjectScan)->Unit(benchmark::kMillisecond);

// The same sets from the six scanners, each reading and parsing every file.
void BM_SeparateScans(benchmark::State& state) {
  const Project& p = project();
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
