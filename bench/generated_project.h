// Generated projects for the benches: workflow folders whose definitions are
// shaped like real ones (a Request, blob, queue or recurrence trigger; HTTP,
// Compose and SQL actions chained by runAfter), with the project files beside.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/json/json.h"

namespace bench {

namespace fs = std::filesystem;

inline Json trigger_for(int i) {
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

// Every fifth action is a SQL call with an empty runAfter, and each other action runs after the
// one before it, so the actions form separate chains of five: Action_5 starts one, and Action_6 to
// Action_9 follow it in turn. The SQL test comes first, so a multiple of 15 is a SQL call although
// it also divides by 3.
inline Json action_for(int workflow, int i) {
  if (i % 5 == 0) {
    return {{"type", "ServiceProvider"},
            {"inputs",
             {{"parameters", {{"storedProcedureName", "[dbo].[Save_" + std::to_string(i) + "]"}}},
              {"serviceProviderConfiguration",
               {{"connectionName", "sql"}, {"operationId", "executeStoredProcedure"},
                {"serviceProviderId", "/serviceProviders/sql"}}}}},
            {"runAfter", Json::object()}};
  }
  // The body text holds a newline, quotes, a tab and a non-ASCII letter, so that the written JSON
  // has escapes and multi-byte characters. In runAfter the lone string in braces becomes a
  // one-element array, as in {"Action_6": ["Succeeded"]}.
  return {{"type", i % 3 == 0 ? "Http" : "Compose"},
          {"inputs",
           {{"method", "POST"},
            {"uri", "https://api.example.invalid/w" + std::to_string(workflow) + "/items/" + std::to_string(i)},
            {"headers", {{"Content-Type", "application/json"}, {"x-id", "@{guid()}"}}},
            {"body", {{"text", "line one\nline \"two\"\t\u00e9"}, {"n", i}, {"ok", true}}}}},
          {"runAfter", i == 0 ? Json::object() : Json{{"Action_" + std::to_string(i - 1), {"Succeeded"}}}}};
}

// A definition of at least MIN_BYTES of two-space indented text.
inline std::string definition(int workflow, std::size_t min_bytes) {
  Json actions = Json::object();
  std::string text;
  for (int i = 0;; ++i) {
    actions["Action_" + std::to_string(i)] = action_for(workflow, i);
    // Writing out the whole document after each action would cost quadratic time, so the size is
    // tested only after every 16th. A definition thus holds 16, 32, 48… actions, and 16 even when
    // MIN_BYTES is 0.
    if (i % 16 != 15) continue;
    Json doc = {{"definition",
                 {{"$schema", "https://schema.invalid/workflowdefinition.json#"},
                  {"actions", actions},
                  {"triggers", trigger_for(workflow)},
                  {"contentVersion", "1.0.0.0"}}},
                {"kind", "Stateful"}};
    text = doc.dump(2);
    if (text.size() >= min_bytes) return text;
  }
}

inline void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete when the function returns.
  std::ofstream(file, std::ios::binary) << text;
}

// A project of WORKFLOWS folders "workflow-<i>" in a private temporary
// folder, removed with the object; BYTES_OF(i) is the least size of the i-th
// definition.
struct GeneratedProject {
  fs::path root;
  // Sum of the definitions' sizes alone; the three project files written after them are not
  // counted.
  std::size_t bytes = 0;
  GeneratedProject(int workflows, const std::function<std::size_t(int)>& bytes_of) {
    // mkdtemp overwrites the X's in place, so it needs a writable string rather than a literal.
    std::string templ = (fs::temp_directory_path() / "vek-bench-project-XXXXXX").string();
    root = ::mkdtemp(templ.data());
    for (int i = 0; i < workflows; ++i) {
      const std::string text = definition(i, bytes_of(i));
      bytes += text.size();
      write_file(root / ("workflow-" + std::to_string(i)) / "workflow.json", text);
    }
    // The keys match the connectionName values that trigger_for writes. The js delimiter is needed
    // because the text itself contains a parenthesis followed by a quote, which would end a plain
    // raw string.
    write_file(root / "connections.json", R"js({"serviceProviderConnections": {
      "AzureBlob": {"parameterSetName": "ManagedServiceIdentity",
        "parameterValues": {"blobStorageEndpoint": "@appsetting('Blob_Endpoint')"},
        "serviceProvider": {"id": "/serviceProviders/AzureBlob"}},
      "serviceBus": {"parameterValues": {"connectionString": "@appsetting('serviceBus_connectionString')"},
        "serviceProvider": {"id": "/serviceProviders/serviceBus"}}}})js");
    // Blob_Endpoint is the setting that the AzureBlob connection above refers to.
    write_file(root / "local.settings.json", R"({"IsEncrypted": false, "Values": {
      "AzureWebJobsStorage": "UseDevelopmentStorage=true",
      "Blob_Endpoint": "http://127.0.0.1:10000/devstoreaccount1"}})");
    write_file(root / "host.json", R"({"version": "2.0"})");
  }
  // A copy would share the folder, and whichever object died first would delete it under the
  // other.
  GeneratedProject(const GeneratedProject&) = delete;
  GeneratedProject& operator=(const GeneratedProject&) = delete;
  ~GeneratedProject() {
    // The error_code overload reports a failed removal without throwing, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

}  // namespace bench
