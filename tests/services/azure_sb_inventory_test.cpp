/*
 * Checks how Service Bus namespaces, queues and connection strings are read through az. The fake
 * `az` returns JSON or tab-separated text, and the tests compare the parsed entries and the exact
 * arguments. Full host names are cut to the short namespace name before they reach az. Odd or
 * missing fields mostly turn into defaults, whereas failed calls and JSON that can't be parsed are
 * errors.
 */
#include "services/azure_sb_inventory.h"

#include <gtest/gtest.h>

#include "tests/services/az_test_support.h"

namespace services::azure_cli {
namespace {

using az_test::FakeAz;
using Strings = std::vector<std::string>;

TEST(SbInventory, ListsNamespacesWithBareHostNames) {
  FakeAz az;
  az.reply(R"([
    {"name": "ns-one", "fqdn": "https://ns-one.servicebus.windows.net:443/", "rg": "rg1"},
    {"name": "ns-two", "fqdn": "https://https://ns-two.example//", "rg": 5},
    {"name": "ns-three"},
    {"fqdn": "https://nameless:443/", "rg": "rg"},
    {"name": ""}
  ])");
  auto namespaces = sb_list_namespaces();
  ASSERT_TRUE(namespaces.ok()) << to_string(namespaces.error());
  EXPECT_EQ(*namespaces, (std::vector<SbNamespace>{{"ns-one", "ns-one.servicebus.windows.net", "rg1"},
                                                    {"ns-two", "ns-two.example", ""},
                                                    {"ns-three", "", ""}}));
  EXPECT_EQ(az.calls().at(0), (Strings{"servicebus", "namespace", "list", "--query",
                                       "[].{name:name,fqdn:serviceBusEndpoint,rg:resourceGroup}", "-o", "json"}));

  // Valid JSON of the wrong shape counts as an empty list; only text that isn't JSON is an error.
  az.reply(R"({"not": "an array"})");
  EXPECT_TRUE(sb_list_namespaces()->empty());
  az.reply("not json");
  auto bad = sb_list_namespaces();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, AzErrorKind::Other);
  EXPECT_FALSE(bad.error().text.empty());
  EXPECT_EQ(bad.error().text.find("parse"), std::string::npos) << "the parser's message alone";
}

TEST(SbInventory, ListsNamespaceNamesOfASubscription) {
  FakeAz az;
  // Mixed line ends, padding, a blank line and a last line without a line end must all give bare
  // names.
  az.reply("alpha\r\n  beta \n\n gamma");
  EXPECT_EQ(list_all_servicebus_namespaces("sub-1").value(), (Strings{"alpha", "beta", "gamma"}));
  EXPECT_EQ(az.calls().at(0), (Strings{"servicebus", "namespace", "list", "--subscription", "sub-1", "--query",
                                       "[].name", "-o", "tsv"}));
}

// The fetch takes two steps: the first call finds the resource group, and its trimmed answer
// `rg-bus` goes into the second call, which reads the key. Each step needs its own answer, so the
// rules match on the leading arguments.
TEST(SbInventory, FetchesTheRootConnectionStringOfTheShortNamespace) {
  FakeAz az(nlohmann::json::array({
      {{"args", {"servicebus", "namespace", "show", "**"}}, {"stdout", " rg-bus \n"}},
      {{"args", {"servicebus", "namespace", "authorization-rule", "**"}}, {"stdout", "Endpoint=sb://x/;SharedAccessKey=k\n"}},
  }));
  EXPECT_EQ(sb_fetch_connection_string("", "bus.servicebus.windows.net").value(), "Endpoint=sb://x/;SharedAccessKey=k");
  const auto calls = az.calls();
  ASSERT_EQ(calls.size(), 2u);
  // An empty subscription is still passed, as an empty argument after `--subscription`.
  EXPECT_EQ(calls[0], (Strings{"servicebus", "namespace", "show", "--subscription", "", "--name", "bus", "--query",
                               "resourceGroup", "-o", "tsv"}));
  EXPECT_EQ(calls[1], (Strings{"servicebus", "namespace", "authorization-rule", "keys", "list", "--subscription", "",
                               "--resource-group", "rg-bus", "--namespace-name", "bus", "--name",
                               "RootManageSharedAccessKey", "--query", "primaryConnectionString", "-o", "tsv"}));

  // An empty namespace is refused before az runs, so the count of calls stays at 2.
  auto unset = sb_fetch_connection_string("sub", "");
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error(), AzError::other("Service Bus namespace is not set — fill in the Namespace field above"));
  EXPECT_EQ(az.calls().size(), 2u);

  // This single answer replaces both rules, so the first step fails; the count grows by just one
  // and az's message comes back unchanged.
  az.reply("", "ERROR: The Resource 'Microsoft.ServiceBus/namespaces/bus' was not found.", 3);
  auto missing = sb_fetch_connection_string("sub", "bus");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "ERROR: The Resource 'Microsoft.ServiceBus/namespaces/bus' was not found.");
  EXPECT_EQ(az.calls().size(), 3u) << "a failed lookup ends the fetch";
}

TEST(SbInventory, FindsTheResourceGroupOfTheShortNamespace) {
  FakeAz az;
  az.reply("rg-bus\n");
  EXPECT_EQ(sb_find_rg("bus1.servicebus.windows.net", std::string("sub-9")).value(), "rg-bus");
  EXPECT_EQ(sb_find_rg("bus2", std::nullopt).value(), "rg-bus");
  const auto calls = az.calls();
  EXPECT_EQ(calls.at(0), (Strings{"resource", "list", "--name", "bus1", "--resource-type",
                                  "Microsoft.ServiceBus/namespaces", "--query", "[0].resourceGroup", "-o", "tsv",
                                  "--subscription", "sub-9"}));
  // Without a subscription the last two of the twelve arguments are left out, and az then searches
  // its active subscription.
  EXPECT_EQ(calls.at(1).size(), 10u);

  // az can exit with 0 and still have found nothing, so each of these outputs must become an error
  // instead of a group name. The message uses the short name.
  for (const char* none : {"None", "null", ""}) {
    az.reply(none);
    EXPECT_EQ(sb_find_rg("bus1.servicebus.windows.net", std::nullopt).error(),
              AzError::other("Namespace 'bus1' not found in active subscription — check az login"))
        << none;
  }
}

// Entries come back sorted by name, and one without a name is kept with an empty one, unlike in
// the namespace list. Fractions, negative numbers and strings in the counters give 0, and `"yes"`
// is not a true value. A delivery limit of 2.0 isn't an integer, so the default 10 applies, while
// 4294967301, which is 2^32 + 5, keeps its low 32 bits and gives 5.
TEST(SbInventory, ReadsQueuesWithDefaultsForMissingOrMistypedFields) {
  FakeAz az;
  az.reply(R"([
    {"name": "b", "status": "Disabled", "maxSize": 1024, "msgCount": 3, "dlq": 1, "requiresSession": true,
     "maxDelivery": 4294967301, "lockDuration": "0:01:00", "defaultTtl": "14 days, 0:00:00", "autoDelete": "x"},
    {"name": "A", "maxSize": 10.5, "msgCount": -2, "dlq": "7", "requiresSession": "yes", "maxDelivery": 2.0},
    {"name": "a"},
    {"status": null}
  ])");
  auto queues = sb_list_queues("sub", "rg", "bus.servicebus.windows.net");
  ASSERT_TRUE(queues.ok()) << to_string(queues.error());
  ASSERT_EQ(queues->size(), 4u);
  EXPECT_EQ((*queues)[0].name, "");
  EXPECT_EQ((*queues)[1], (SbQueueDetail{"A", "Active", 0, 0, 0, false, 10, "", "", ""}));
  EXPECT_EQ((*queues)[2], (SbQueueDetail{"a", "Active", 0, 0, 0, false, 10, "", "", ""}));
  EXPECT_EQ((*queues)[3], (SbQueueDetail{"b", "Disabled", 1024, 3, 1, true, 5, "0:01:00", "14 days, 0:00:00", "x"}));
  const Strings args = az.calls().at(0);
  // Nine arguments name the queue list; `--query`, the query, `-o` and the format make thirteen,
  // which puts the query at index 10.
  ASSERT_EQ(args.size(), 13u);
  EXPECT_EQ(Strings(args.begin(), args.begin() + 9),
            (Strings{"servicebus", "queue", "list", "--subscription", "sub", "--resource-group", "rg",
                     "--namespace-name", "bus"}));
  EXPECT_EQ(args[10],
            "[].{name:name,status:status,maxSize:maxSizeInMegabytes,msgCount:countDetails.activeMessageCount,"
            "dlq:countDetails.deadLetterMessageCount,requiresSession:requiresSession,maxDelivery:maxDeliveryCount,"
            "lockDuration:lockDuration,defaultTtl:defaultMessageTimeToLive,autoDelete:autoDeleteOnIdle}");

  az.reply("{}");
  EXPECT_TRUE(sb_list_queues("sub", "rg", "bus")->empty());
}

TEST(SbInventory, ReadsQueueCounters) {
  FakeAz az;
  az.reply(R"({"active": 12, "dlq": 2, "size": 4096})");
  EXPECT_EQ(sb_queue_stats("rg", "bus.servicebus.windows.net", "orders").value(), (SbQueueStats{12, 2, 4096}));
  // No subscription is passed here, so az looks in its active one, unlike the queue list above.
  EXPECT_EQ(az.calls().at(0),
            (Strings{"servicebus", "queue", "show", "--resource-group", "rg", "--namespace-name", "bus", "--name",
                     "orders", "--query",
                     "{active:countDetails.activeMessageCount,dlq:countDetails.deadLetterMessageCount,size:sizeInBytes}",
                     "-o", "json"}));
  // A `null` answer counts as a queue with all counters at 0, so callers can't tell it from an
  // empty queue.
  az.reply("null");
  EXPECT_EQ(sb_queue_stats("rg", "bus", "orders").value(), (SbQueueStats{0, 0, 0}));
}

}  // namespace
}  // namespace services::azure_cli
