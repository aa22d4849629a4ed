// The Blob and Cosmos DB detectors on one fixture project.
#include <gtest/gtest.h>

#include "services/blob_check.h"
#include "services/cosmos_check.h"
#include "tests/support/test_env.h"

namespace services {
namespace {

using blob_check::BlobConnection;
using cosmos_check::CosmosConnection;

// Provider ids vary on purpose. The blob detector compares them exactly and passes over
// blobOtherCase; the Cosmos detector ignores case, so it takes cosmosParams, but it needs the
// whole id and leaves out notCosmos.
constexpr const char* kConnections = R"j({
  "serviceProviderConnections": {
    "blobRef": {"serviceProvider": {"id": "/serviceProviders/AzureBlob"}, "displayName": "Orders blob",
                "parameterValues": {"blobStorageEndpoint": "@appsetting('BLOB_EP')"}},
    "blobLiteral": {"serviceProvider": {"id": "/serviceProviders/AzureBlob"},
                    "parameterValues": {"blobStorageEndpoint": "https://acct.blob.core.windows.net"}},
    "blobMissing": {"serviceProvider": {"id": "/serviceProviders/AzureBlob"}, "displayName": 7},
    "blobOtherCase": {"serviceProvider": {"id": "/serviceproviders/azureblob"},
                      "parameterValues": {"blobStorageEndpoint": "@appsetting('BLOB_EP')"}},
    "cosmosReversed": {"serviceProvider": {"id": "/serviceProviders/AzureCosmosDB"}, "displayName": "Orders",
                       "parameterValues": {"connectionString": "@appsetting('COSMOS_CS')",
                                           "accountEndpoint": "@appsetting('COSMOS_EP')"}},
    "cosmosPolicy": {"serviceProvider": {"id": "/serviceProviders/documentdb"},
                     "parameterValues": {"accountEndpoint": "@appsetting('COSMOS_EP')",
                                         "authenticationPolicy": {"credential": {"accountKey": "literal-key"}},
                                         "accountKey": "@appsetting('COSMOS_KEY')"}},
    "cosmosParams": {"serviceProvider": {"id": "/SERVICEPROVIDERS/CosmosDb"},
                     "parameterValues": {"accountEndpoint": "https://literal.documents.azure.com/",
                                         "authenticationPolicy": {"credential": {"accountKey": 5}},
                                         "accountKey": "@appsetting('COSMOS_KEY')"}},
    "cosmosBlanks": {"serviceProvider": {"id": "/serviceProviders/cosmosdb"},
                     "parameterValues": {"connectionString": "@appsetting('COSMOS_SPACED')"}},
    "cosmosLiteralCs": {"serviceProvider": {"id": "/serviceProviders/cosmosdb"},
                        "parameterValues": {"connectionString": "AccountEndpoint=https://x/;AccountKey=k;",
                                            "accountEndpoint": "@appsetting('COSMOS_EP')"}},
    "notCosmos": {"serviceProvider": {"id": "/serviceProviders/cosmosdbx"}}
  }
})j";

// COSMOS_CS names the key before the endpoint, to show that the order of the pieces does not
// matter. AzureWebJobsStorage is a number, which is not taken as text.
constexpr const char* kSettings = R"j({"Values": {
  "BLOB_EP": "http://127.0.0.1:10000/devstoreaccount1",
  "COSMOS_CS": "AccountKey=a2V5LXBhZA==;AccountEndpoint=https://localhost:8081/;Database=x",
  "COSMOS_EP": "https://orders.documents.azure.com:443/",
  "COSMOS_KEY": "c2VjcmV0",
  "COSMOS_SPACED": " AccountEndpoint=https://a/; AccountKey=b;accountendpoint=https://c/",
  "AzureWebJobsStorage": 42}})j";

TEST(DataConnections, BlobAndCosmosDetectorsReadOneProject) {
  test_env::TempDir project;
  // The files lie in a subfolder while the detectors get the project's root, so finding that
  // folder is tested too.
  project.write("logic_apps/connections.json", kConnections);
  project.write("logic_apps/local.settings.json", kSettings);

  // Sorted by connection name, not in file order. A displayName that is no text (7) gives way to
  // the name. A literal endpoint is kept as it is with false, while a setting reference gives the
  // setting's name, its value and true.
  const std::vector<BlobConnection> blobs = {
      {"blobLiteral", "blobLiteral", "https://acct.blob.core.windows.net", "", false},
      {"blobMissing", "blobMissing", "", "", false},
      {"blobRef", "Orders blob", "BLOB_EP", "http://127.0.0.1:10000/devstoreaccount1", true},
  };
  EXPECT_EQ(blob_check::detect_blob_connections(project.path()), blobs);

  // The third and fourth members name the settings that hold endpoint and key, the last two are
  // their values. In cosmosReversed the connection string wins over accountEndpoint, so COSMOS_CS
  // stands for both. In cosmosParams the number under authenticationPolicy is no key, so
  // accountKey is used, and a literal endpoint has no setting to name.
  const std::vector<CosmosConnection> cosmos = {
      // Pieces with a blank before the key word, or in other case, are not read.
      {"cosmosBlanks", "cosmosBlanks", "COSMOS_SPACED", "COSMOS_SPACED", "", ""},
      // A literal connection string is ignored: the parameter form applies.
      {"cosmosLiteralCs", "cosmosLiteralCs", "COSMOS_EP", std::nullopt, "https://orders.documents.azure.com:443/",
       ""},
      {"cosmosParams", "cosmosParams", std::nullopt, "COSMOS_KEY", "", "c2VjcmV0"},
      // A literal key under authenticationPolicy: no setting, no fallback.
      {"cosmosPolicy", "cosmosPolicy", "COSMOS_EP", std::nullopt, "https://orders.documents.azure.com:443/", ""},
      {"cosmosReversed", "Orders", "COSMOS_CS", "COSMOS_CS", "https://localhost:8081/", "a2V5LXBhZA=="},
  };
  EXPECT_EQ(cosmos_check::detect_cosmos_connections(project.path()), cosmos);

  EXPECT_EQ(blob_check::read_webjobs_storage(project.path()), "");
}

TEST(DataConnections, ACosmosNameFromASettingShowsItsValueOrTheSettingsName) {
  test_env::TempDir project;
  project.write("logic_apps/connections.json", R"j({"serviceProviderConnections": {
    "a": {"serviceProvider": {"id": "/serviceProviders/cosmosdb"}, "displayName": "@appsetting('cosmosDb_name')",
          "parameterValues": {"connectionString": "@appsetting('cosmos_cs')"}},
    "b": {"serviceProvider": {"id": "/serviceProviders/cosmosdb"}, "displayName": "@appsetting('cosmosDb_unset')",
          "parameterValues": {"connectionString": "@appsetting('cosmos_cs')"}}}})j");
  project.write("logic_apps/local.settings.json", R"j({"Values": {"cosmosDb_name": "orders-db", "cosmosDb_unset": ""}})j");
  const auto found = cosmos_check::detect_cosmos_connections(project.path());
  // Stops here on a wrong count, as the lines below index into the result.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].display_name, "orders-db");
  // An empty value counts as no value, so the name of the setting is shown in its place.
  EXPECT_EQ(found[1].display_name, "cosmosDb_unset");
}

TEST(DataConnections, WebJobsStorageIsTheTextOrNothing) {
  struct Case {
    const char* settings;
    const char* expected;
  };
  // The cases after the first are null, no Values object, broken JSON (a comma too many) and no
  // file at all; each gives empty text and not an error.
  const Case cases[] = {
      {R"({"Values": {"AzureWebJobsStorage": "UseDevelopmentStorage=true"}})", "UseDevelopmentStorage=true"},
      {R"({"Values": {"AzureWebJobsStorage": null}})", ""},
      {R"({"IsEncrypted": false})", ""},
      {R"({"Values": {"AzureWebJobsStorage": "x"},})", ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so that the last one, which writes no file, does not find the
    // settings of the case before.
    test_env::TempDir project;
    // No connections.json: the setting is read all the same.
    if (c.settings) project.write("local.settings.json", c.settings);
    EXPECT_EQ(blob_check::read_webjobs_storage(project.path()), c.expected) << (c.settings ? c.settings : "none");
    EXPECT_TRUE(blob_check::detect_blob_connections(project.path()).empty());
  }
}

TEST(DataConnections, ConnectionStringPieces) {
  using cosmos_check::connection_string_piece;
  using cosmos_check::replace_connection_string_piece;
  const std::string cs = "AccountEndpoint=https://a/;AccountKey=k==;Extra=1";
  // Only the key word is cut off, so = signs inside the value survive: "AccountKey=k==" gives
  // "k==".
  EXPECT_EQ(connection_string_piece(cs, "AccountKey="), "k==");
  // A piece that is present but empty gives empty text; a piece that is absent, or has a blank
  // before its key word, gives nullopt.
  EXPECT_EQ(connection_string_piece("AccountKey=", "AccountKey="), "");
  EXPECT_EQ(connection_string_piece(" AccountKey=x", "AccountKey="), std::nullopt);
  // The piece is replaced where it stands, and the others keep their order and text.
  EXPECT_EQ(replace_connection_string_piece(cs, "AccountKey=", "new"), "AccountEndpoint=https://a/;AccountKey=new;Extra=1");
  EXPECT_EQ(replace_connection_string_piece(cs, "AccountEndpoint=", "https://b/"),
            "AccountEndpoint=https://b/;AccountKey=k==;Extra=1");
  // A missing piece is appended: a ; is put in between when the text does not end in one, and the
  // new piece is closed with a ; as well.
  EXPECT_EQ(replace_connection_string_piece("AccountEndpoint=https://a/", "AccountKey=", "k"),
            "AccountEndpoint=https://a/;AccountKey=k;");
  EXPECT_EQ(replace_connection_string_piece("", "AccountKey=", "k"), "AccountKey=k;");
}

}  // namespace
}  // namespace services
