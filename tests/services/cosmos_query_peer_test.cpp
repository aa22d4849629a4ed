// The Cosmos DB client against the real cosmosdb-server, over HTTPS with its
// self-signed certificate and over plain HTTP. The server accepts any token:
// the signing itself is checked by the known answers of the unit test.
#include "services/cosmos_query.h"

#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "services/cosmos_check.h"
#include "services/emulator_credentials.h"
#include "tests/support/cosmosdb_server.h"

namespace {

namespace cq = services::cosmos_query;
using Ids = std::vector<std::string>;

std::string key() { return services::emulator_credentials::current().cosmos_key; }

// The parameter picks the transport: true starts the server with HTTPS and false with plain HTTP.
class CosmosQueryPeer : public ::testing::TestWithParam<bool> {};

TEST_P(CosmosQueryPeer, CreatesListsUpsertsAndQueriesTheFirstPage) {
  peers::CosmosDbServer server(GetParam());
  const std::string endpoint = server.endpoint();
  rt::TestLoop loop;

  // The fallback {"x"} keeps a failed call from passing as the empty list that a new server should
  // give.
  EXPECT_EQ(loop.block_on(cq::list_databases(endpoint, key())).value_or({"x"}), Ids{});
  auto database = loop.block_on(cq::post_resource(endpoint, key(), "dbs", "", "/dbs", Json{{"id", "Orders"}}, {}));
  ASSERT_TRUE(database) << database.error() << server.log();
  EXPECT_TRUE(*database);

  auto created = loop.block_on(cq::create_container(endpoint, key(), "Orders", "Items", "/id"));
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(*created);
  // Creating a container that exists is a success with the value false, so a caller can tell
  // "already there" from both "created" and an error.
  auto again = loop.block_on(cq::create_container(endpoint, key(), "Orders", "Items", "/id"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);
  // This checks only that the call succeeded. The second container is there so that the listing
  // below has two names to return.
  ASSERT_TRUE(loop.block_on(cq::create_container(endpoint, key(), "Orders", "Lines", "/id")));

  auto databases = loop.block_on(cq::list_databases(endpoint, key()));
  ASSERT_TRUE(databases) << databases.error();
  EXPECT_EQ(*databases, Ids{"Orders"});
  auto containers = loop.block_on(cq::list_containers(endpoint, key(), "Orders"));
  ASSERT_TRUE(containers) << containers.error();
  EXPECT_EQ(*containers, (Ids{"Items", "Lines"}));

  // 150 documents are more than the one page of 100 that run_query is expected to return below, so
  // a client that followed continuations would be noticed.
  for (int i = 0; i < 150; ++i) {
    auto upserted = loop.block_on(
        cq::upsert_document(endpoint, key(), "Orders", "Items", Json{{"id", std::to_string(i)}, {"n", i}}));
    ASSERT_TRUE(upserted) << i << ": " << upserted.error();
  }
  // Upserting an existing id replaces it instead of failing.
  auto replaced = loop.block_on(cq::upsert_document(endpoint, key(), "Orders", "Items", Json{{"id", "7"}, {"n", -7}}));
  ASSERT_TRUE(replaced) << replaced.error();

  auto page = loop.block_on(cq::run_query(endpoint, key(), "Orders", "Items", "SELECT * FROM c"));
  ASSERT_TRUE(page) << page.error();
  ASSERT_TRUE((*page)["Documents"].is_array());
  EXPECT_EQ((*page)["Documents"].size(), 100u);
  // The first upsert of id "7" stored n as 7, so a single row holding -7 proves the replacement
  // and that no second document was added.
  auto seven = loop.block_on(cq::run_query(endpoint, key(), "Orders", "Items", "SELECT c.n FROM c WHERE c.id = \"7\""));
  ASSERT_TRUE(seven) << seven.error();
  EXPECT_EQ(jsonio::compact((*seven)["Documents"]), R"([{"n":-7}])");

  auto missing = loop.block_on(cq::list_containers(endpoint, key(), "Nowhere"));
  ASSERT_FALSE(missing);
  // The prefix fixes the status code and reason, while the server's own text after it may vary.
  EXPECT_TRUE(missing.error().starts_with("HTTP 404 Not Found: ")) << missing.error();

  EXPECT_TRUE(loop.block_on(services::cosmos_check::test_cosmos_endpoint(endpoint))) << server.log();
}

// Ids with spaces are created fine through the request body; every later
// request names them in its path.
TEST_P(CosmosQueryPeer, IdsHoldingSpacesWorkInEveryPath) {
  peers::CosmosDbServer server(GetParam());
  const std::string endpoint = server.endpoint();
  rt::TestLoop loop;
  ASSERT_TRUE(loop.block_on(cq::post_resource(endpoint, key(), "dbs", "", "/dbs", Json{{"id", "My Orders"}}, {})));
  // "#" would start a fragment in a URL and cut off the rest of the path, so the container name
  // has to be encoded in every later request.
  auto created = loop.block_on(cq::create_container(endpoint, key(), "My Orders", "Line Items #1", "/id"));
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(*created);
  auto containers = loop.block_on(cq::list_containers(endpoint, key(), "My Orders"));
  ASSERT_TRUE(containers) << containers.error();
  EXPECT_EQ(*containers, Ids{"Line Items #1"});
  // The document id holds a space as well, but it travels in the JSON body here.
  auto upserted = loop.block_on(
      cq::upsert_document(endpoint, key(), "My Orders", "Line Items #1", Json{{"id", "a b"}, {"n", 1}}));
  ASSERT_TRUE(upserted) << upserted.error();
  auto page = loop.block_on(cq::run_query(endpoint, key(), "My Orders", "Line Items #1", "SELECT c.n FROM c"));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(jsonio::compact((*page)["Documents"]), R"([{"n":1}])");
}

// Each TEST_P above runs twice, and the lambda gives the runs readable names. GoogleTest accepts
// only letters, digits and underscores there, hence "NoSsl" without a hyphen.
INSTANTIATE_TEST_SUITE_P(TlsAndPlain, CosmosQueryPeer, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Https" : "NoSsl"; });

// The emulator started with --no-ssl behind an https endpoint: the TLS
// failure sends the same request once more over http.
TEST(CosmosQueryPeerFallback, AnHttpsEndpointOfAPlainServerRetriesOnceOverHttp) {
  peers::CosmosDbServer server(false);
  // The scheme is wrong for this server on purpose, while the port is the real one, so the TLS
  // handshake fails against something that does listen.
  const std::string https = "https://localhost:" + std::to_string(server.port()) + "/";
  rt::TestLoop loop;
  auto created = loop.block_on(cq::post_resource(https, key(), "dbs", "", "/dbs", Json{{"id", "Orders"}}, {}));
  ASSERT_TRUE(created) << created.error();
  EXPECT_TRUE(*created);
  // An error would turn into an empty list here and so fail the comparison with "Orders".
  EXPECT_EQ(loop.block_on(cq::list_databases(https, key())).value_or({}), Ids{"Orders"});
  auto probed = loop.block_on(services::cosmos_check::test_cosmos_endpoint(https));
  EXPECT_TRUE(probed) << probed.error();

  // 127.0.0.1 is local too; a stopped server gives the connection's error.
  const std::string numeric = "https://127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(loop.block_on(cq::list_databases(numeric, key())).value_or({}), Ids{"Orders"});
  // The port is kept in the URL after the server stops, so the failure now comes from connecting
  // and the retry over http cannot hide it.
  server.stop();
  auto gone = loop.block_on(cq::list_databases(numeric, key()));
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().find("Couldn't connect"), std::string::npos) << gone.error();
}

}  // namespace
