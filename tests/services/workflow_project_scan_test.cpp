/*
 * Holds the one-pass project scan to the answers of the separate scanners. The first test builds a
 * temporary project with healthy, broken and unreadable definitions plus connection settings, runs
 * scan_project once and compares its sets with what the single scanners return for the same root.
 * Some sets are also checked against written-out values, so two equally wrong answers cannot agree
 * unnoticed. The second test covers roots that hold no workflows.
 */
#include "services/workflow_project_scan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "services/connection_diag.h"
#include "services/workflow_folder.h"
#include "services/workflow_scan.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace services::workflows;

// Every set of the one-pass scan is what the scanner of that set alone finds.
TEST(WorkflowProjectScan, EverySetMatchesItsOwnScanner) {
  test_env::TempDir project;
  project.write("logic_apps/Orders/workflow.json", R"js({"definition": {"triggers": {"manual": {"type": "Request",
    "kind": "Http"}}, "actions": {"Save": {"type": "ServiceProvider", "inputs": {"serviceProviderConfiguration": {
    "connectionName": "sql", "operationId": "executeQuery", "serviceProviderId": "/serviceProviders/sql"}}},
    "Call": {"type": "Http", "inputs": {"uri": "https://example.invalid"}}}}})js");
  // Orders and orders must be two folders, so this needs a case-sensitive file system.
  project.write("logic_apps/orders/workflow.json", "{\"definition\": {\"triggers\": {");  // broken, same lower name
  project.write("logic_apps/inbox/workflow.json", R"js({"definition": {"triggers": {"When_a_blob_is_added": {
    "type": "ServiceProvider", "inputs": {"parameters": {"path": "inbox"}, "serviceProviderConfiguration": {
    "connectionName": "AzureBlob", "operationId": "whenABlobIsAddedOrModified",
    "serviceProviderId": "/serviceProviders/AzureBlob"}}}}, "actions": {}}})js");
  project.write("logic_apps/also-inbox/workflow.json", R"js({"definition": {"triggers": {"On_blob": {
    "type": "ServiceProvider", "inputs": {"serviceProviderConfiguration": {"connectionName": "AzureBlob",
    "containerName": "inbox", "serviceProviderId": "/serviceProviders/AzureBlob"}}}}}})js");
  project.write("logic_apps/bad/workflow.json", "[1, 2,");
  fs::create_directories(project.path() / "logic_apps/dir/workflow.json");  // not a regular file
  fs::create_directories(project.path() / "logic_apps/empty");
  // The js delimiter is needed because the text holds a closing parenthesis followed by a quote,
  // which would end a plain raw string.
  project.write("logic_apps/connections.json", R"js({"serviceProviderConnections": {"AzureBlob": {
    "parameterSetName": "ManagedServiceIdentity", "parameterValues": {"blobStorageEndpoint": "@appsetting('Blob_Url')"},
    "serviceProvider": {"id": "/serviceProviders/AzureBlob"}}}})js");
  project.write("logic_apps/local.settings.json", R"js({"Values": {"Blob_Url": "http://127.0.0.1:10000/devstoreaccount1"}})js");

  const fs::path root = project.path();
  const ProjectScan scan = scan_project(root);

  std::vector<WorkflowItem> expected = scan_local_workflows(root);
  // The project scan lists broken workflows beside the healthy ones, with a health error.
  // Appending them last settles the tie: Orders stays ahead of orders in the stable sort.
  for (auto& broken : scan_broken_workflows(root)) {
    WorkflowItem item;
    item.name = broken.name;
    item.health_error = broken_health_error({broken.name, definition_file_label(root, broken.name), broken.message});
    expected.push_back(std::move(item));
  }
  sort_by_name(expected);
  EXPECT_EQ(scan.workflows, expected);
  // Orders, inbox and also-inbox parse; orders, bad and dir are broken; the empty folder adds
  // nothing: 3 + 3 = 6.
  EXPECT_EQ(scan.workflows.size(), 6u);
  EXPECT_EQ(scan.connectors, scan_all_connectors(root));
  EXPECT_EQ(scan.sql_workflows, (std::set<std::string>{"Orders"}));
  EXPECT_EQ(scan.msi_trigger_workflows, services::connection_diag::scan_msi_local_trigger_workflows(root));
  // Both triggers use the AzureBlob connection, which has managed identity and an endpoint setting
  // that resolves to 127.0.0.1.
  EXPECT_EQ(scan.msi_trigger_workflows, (std::set<std::string>{"also-inbox", "inbox"}));
  EXPECT_EQ(scan.trigger_providers, scan_trigger_providers(root));
  EXPECT_EQ(scan.blob_triggers, scan_all_blob_triggers(root));
  EXPECT_EQ(scan.blob_triggers.size(), 2u);
}

TEST(WorkflowProjectScan, AFolderWithoutWorkflowsGivesAnEmptyScan) {
  test_env::TempDir project;
  EXPECT_EQ(scan_project(project.path()), ProjectScan{});
  // A root that does not exist gives the same empty result, not an exception.
  EXPECT_EQ(scan_project(project.path() / "missing"), ProjectScan{});
}

}  // namespace
