// The main screen's data-connection detection: what the scan finds and the
// cells it is stored into.
#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "screens/main_parts.h"
#include "session/project_session.h"
#include "tests/support/test_env.h"

namespace screens {
namespace {

TEST(MainConnections, TheScanFindsBlobCosmosAndTheStorageSettingAndStoresThem) {
  test_env::TempDir project;
  project.write("logic_apps/connections.json", R"j({"serviceProviderConnections": {
    "files": {"serviceProvider": {"id": "/serviceProviders/AzureBlob"},
              "parameterValues": {"blobStorageEndpoint": "@appsetting('BLOB_EP')"}},
    "docs": {"serviceProvider": {"id": "/serviceProviders/CosmosDB"},
             "parameterValues": {"connectionString": "@appsetting('COSMOS_CS')"}}}})j");
  project.write("logic_apps/local.settings.json", R"j({"Values": {"BLOB_EP": "http://127.0.0.1:10000/devstoreaccount1",
    "COSMOS_CS": "AccountEndpoint=https://localhost:8081/;AccountKey=a2V5;", "AzureWebJobsStorage": "UseDevelopmentStorage=true"}})j");

  ConnectionScan scan = detect_connections(project.path());
  // ASSERT rather than EXPECT, since indexing [0] on an empty vector would be undefined behaviour.
  ASSERT_EQ(scan.blob_connections.size(), 1u);
  EXPECT_EQ(scan.blob_connections[0].endpoint, "http://127.0.0.1:10000/devstoreaccount1");
  ASSERT_EQ(scan.cosmos_connections.size(), 1u);
  EXPECT_EQ(scan.cosmos_connections[0].endpoint, "https://localhost:8081/");
  EXPECT_EQ(scan.webjobs_storage, "UseDevelopmentStorage=true");

  rt::TestLoop loop;
  session::ProjectSession ctx;
  // A value from before the scan, so the check below proves that storing overwrites the cell and
  // doesn't only fill an empty one.
  ctx.connections.webjobs_storage.set("stale");
  store_connections(ctx.connections, scan);
  EXPECT_EQ(ctx.connections.blob_connections.peek(), scan.blob_connections);
  EXPECT_EQ(ctx.connections.cosmos_connections.peek(), scan.cosmos_connections);
  EXPECT_EQ(ctx.connections.webjobs_storage.peek(), "UseDevelopmentStorage=true");

  // The Blob connections alone, as the environment change detects them.
  ctx.connections.blob_connections.set({});
  // The cell was just emptied, so a match with the first scan can only come from this call. It is
  // asynchronous and has to be run to its end on the loop before the cell is read.
  loop.block_on(redetect_blob_connections(ctx.connections.blob_connections, project.path()));
  EXPECT_EQ(ctx.connections.blob_connections.peek(), scan.blob_connections);
}

TEST(MainConnections, TheScanFindsTheServiceBusQueuesAndStoresThem) {
  test_env::TempDir project;
  // The namespace is a literal here, not an @appsetting reference, so the test needs no
  // local.settings.json.
  project.write("logic_apps/connections.json", R"j({"serviceProviderConnections": {
    "bus": {"serviceProvider": {"id": "/serviceProviders/serviceBus"},
            "parameterValues": {"fullyQualifiedNamespace": "orders-bus.servicebus.windows.net"}}}})j");
  // The queue comes from the trigger's queueName, and the folder holding workflow.json gives the
  // workflow its name: intake is what trigger_workflows must list for orders.
  project.write("logic_apps/intake/workflow.json", R"j({"definition": {"triggers": {"t": {"type": "ServiceProvider",
    "inputs": {"parameters": {"queueName": "orders"},
               "serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/serviceBus"}}}}}})j");

  ConnectionScan scan = detect_connections(project.path());
  EXPECT_EQ(scan.sb_namespace, "orders-bus.servicebus.windows.net");
  ASSERT_EQ(scan.sb_queues.size(), 1u);
  EXPECT_EQ(scan.sb_queues[0].name, "orders");
  EXPECT_EQ(scan.sb_queues[0].trigger_workflows, std::vector<std::string>{"intake"});

  rt::TestLoop loop;
  session::ProjectSession ctx;
  store_connections(ctx.connections, scan);
  EXPECT_EQ(ctx.connections.sb_namespace.peek(), scan.sb_namespace);
  EXPECT_EQ(ctx.connections.sb_queues.peek(), scan.sb_queues);
}

// For Service Bus the scan also keeps which settings the connection refers to: the namespace
// yields the bare key SB_NS, the connection string the key SB_CS paired with its value.
TEST(MainConnections, TheScanFindsTheServiceBusSettingKeysAndStoresThem) {
  test_env::TempDir project;
  project.write("logic_apps/connections.json", R"j({"serviceProviderConnections": {
    "bus": {"serviceProvider": {"id": "/serviceProviders/serviceBus"},
            "parameterValues": {"fullyQualifiedNamespace": "@appsetting('SB_NS')",
                                "connectionString": "@appsetting('SB_CS')"}}}})j");
  project.write("logic_apps/local.settings.json",
                R"j({"Values": {"SB_NS": "orders-bus.servicebus.windows.net", "SB_CS": "Endpoint=sb://orders-bus/"}})j");

  ConnectionScan scan = detect_connections(project.path());
  EXPECT_EQ(scan.sb_namespace_key, "SB_NS");
  EXPECT_EQ(scan.sb_conn_str_key, std::make_pair(std::string("SB_CS"), std::string("Endpoint=sb://orders-bus/")));

  rt::TestLoop loop;
  session::ProjectSession ctx;
  // The session is new, so both cells can equal the scan's results only if storing copied them
  // over.
  store_connections(ctx.connections, scan);
  EXPECT_EQ(ctx.connections.sb_namespace_key.peek(), scan.sb_namespace_key);
  EXPECT_EQ(ctx.connections.sb_conn_str_key.peek(), scan.sb_conn_str_key);
}

}  // namespace
}  // namespace screens
