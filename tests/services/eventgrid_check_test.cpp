/*
 * Checks the reading of Event Grid topics, system topics and their subscriptions through a fake
 * az. The parse tests feed single JSON elements to the parsers, the listing tests add the command
 * lines and the error texts, and the fetch tests run fetch_all over all of them. In a fetch, the
 * name and group read from a topic become arguments of the next call, so a change in a parser
 * shows up in the later command lines. The order of the calls and the point where a failure stops
 * them are part of what is checked.
 */
#include "services/eventgrid_check.h"

#include <chrono>

#include <gtest/gtest.h>

#include "tests/services/az_test_support.h"

namespace services::eventgrid_check {
namespace {

using az_test::FakeAz;
using azure_cli::AzErrorKind;
using nlohmann::json;
using Strings = std::vector<std::string>;

// For well-formed literals only, since value() is taken without a check.
Json parse(const char* text) { return jsonio::parse(text).value(); }

// A topic name passed in wins over the "topic" path; without one the last path segment is used, so
// ".../topics/orders" gives "orders" and "/a/b/" gives an empty name. For the endpoint, an
// endpointUrl that is a string wins even when empty, as in s2. Only when it is null or absent do
// endpointBaseUrl or resourceId supply the endpoint.
TEST(EventGridParse, SubscriptionsTakeEveryFieldByItsRule) {
  struct Case {
    const char* element;
    const char* topic_name;
    EgSubscription want;
  };
  // Filters become label and text pairs. An empty subject filter is left out. In a "values" array
  // the strings are joined and the rest skipped, so ["x", 4, "y"] gives "x, y"; an empty array
  // still beats "value". A single value that is not a string gives an empty text. A missing key or
  // operator shows as "?", so even the bare 7 yields the pair "? ?" and is not lost.
  const Case cases[] = {
      {R"({"name": "s1", "topic": "/subscriptions/x/resourceGroups/rg/providers/t/topics/orders",
           "topicType": "tt", "provisioningState": "Succeeded",
           "destination": {"endpointType": "WebHook", "properties": {"endpointUrl": "https://h/api?code=1",
                                                                      "resourceId": "/ignored"}},
           "filter": {"includedEventTypes": ["A", 3, "B"], "subjectBeginsWith": "", "subjectEndsWith": ".json",
                      "advancedFilters": [
                        {"key": "data.kind", "operatorType": "StringIn", "values": ["x", 4, "y"]},
                        {"key": "data.n", "operatorType": "NumberIn", "value": 5},
                        {"key": "k", "operatorType": "StringIn", "values": [], "value": "unused"},
                        {"value": "v"}, 7]}})",
       "",
       {"s1", "orders", "tt", "WebHook", "https://h/api?code=1", {"A", "B"},
        {{"Subject ends with", ".json"}, {"data.kind StringIn", "x, y"}, {"data.n NumberIn", ""},
         {"k StringIn", ""}, {"? ?", "v"}, {"? ?", ""}},
        "Succeeded"}},
      {R"({"name": "s2", "topic": "/a/b/", "destination": {"properties": {"endpointUrl": "", "resourceId": "/r"}}})",
       "given", {"s2", "given", "", "", "", {}, {}, ""}},
      {R"({"topic": "/a/b/", "destination": {"properties": {"endpointUrl": null, "resourceId": "/queues/q"}},
           "filter": {"subjectBeginsWith": "in/", "includedEventTypes": "A"}})",
       "", {"", "", "", "", "/queues/q", {}, {{"Subject begins with", "in/"}}, ""}},
      {R"({"destination": {"properties": {"endpointUrl": null}}})", "", {}},
      // The CLI's flattened destination.
      {R"({"name": "w", "destination": {"endpointType": "WebHook", "endpointUrl": null,
                                        "endpointBaseUrl": "https://h/runtime/webhooks/EventGrid"}})",
       "t", {"w", "t", "", "WebHook", "https://h/runtime/webhooks/EventGrid", {}, {}, ""}},
      {R"({"name": "u", "destination": {"endpointType": "WebHook", "endpointUrl": "https://h/api?code=2",
                                        "endpointBaseUrl": "https://h/api"}})",
       "t", {"u", "t", "", "WebHook", "https://h/api?code=2", {}, {}, ""}},
      {R"({"name": "q", "destination": {"endpointType": "ServiceBusQueue",
                                        "resourceId": "/subscriptions/s/namespaces/n/queues/q"}})",
       "t", {"q", "t", "", "ServiceBusQueue", "/subscriptions/s/namespaces/n/queues/q", {}, {}, ""}},
      {R"("not an object")", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_subscription(parse(c.element), c.topic_name), c.want) << c.element;
}

// The group is the path segment after "resourceGroups", spelled exactly so; "resourcegroups" gives
// an empty group, which fetch_all has to make up for. The schema falls back to EventGridSchema
// when it is null or missing, but an empty string is kept.
TEST(EventGridParse, TopicsTakeTheirGroupFromTheIdAndDefaultTheSchema) {
  struct Case {
    const char* element;
    EgTopic want;
  };
  const Case cases[] = {
      {R"({"name": "t", "id": "/subscriptions/s/resourceGroups/rg-1/providers/x/topics/t", "endpoint": "https://e",
           "location": "westeurope", "inputSchema": "CloudEventSchemaV1_0"})",
       {"t", "rg-1", "https://e", "westeurope", "CloudEventSchemaV1_0"}},
      {R"({"name": "t", "id": "/subscriptions/s/resourcegroups/rg-1/x", "inputSchema": null})",
       {"t", "", "", "", "EventGridSchema"}},
      {R"({"id": "/resourceGroups/last", "inputSchema": ""})", {"", "last", "", "", ""}},
      {R"(42)", {"", "", "", "", "EventGridSchema"}},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::parse_topic(parse(c.element)), c.want) << c.element;
  EXPECT_EQ(detail::parse_system_topic(parse(R"({"name": "st", "source": "/src", "topicType": "Storage"})")),
            (EgSystemTopic{"st", "/src", "Storage"}));
}

// The error stream gives the text unless it is blank after trimming; then standard output does.
// Sign-in words count in both streams here, unlike in the variable group listing, so AADSTS70043
// on standard output is enough.
TEST(EventGridParse, ClassifyErrorFollowsTheRunnersRule) {
  struct Case {
    const char* out;
    const char* err;
    AzError want;
  };
  const Case cases[] = {
      {"", "ERROR: Please run 'az login'\n", AzError::not_logged_in()},
      {"AADSTS70043", "", AzError::not_logged_in()},
      {"refresh", " token", AzError::not_logged_in()},  // the trimmed texts joined
      {" printed \n", " \n\t", AzError::other("printed")},
      {"printed", "  boom \n", AzError::other("boom")},
      {"", "", AzError::other("")},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_error(c.out, c.err), c.want) << c.out << "|" << c.err;
}

// One reply serves all four listings, and blanks around the array do no harm. An empty
// subscription or group is still passed as an empty argument, so the argument after a flag never
// shifts.
TEST(EventGridListings, RunTheirArgvsAndParseArraysOnly) {
  FakeAz az;
  az.reply(" [] \n");
  EXPECT_TRUE(list_topics("s")->empty());
  EXPECT_TRUE(list_system_topics("s", "")->empty());
  EXPECT_TRUE(list_topic_subscriptions("s", "rg", "st")->empty());
  EXPECT_TRUE(list_custom_topic_subscriptions("", "rg", "t")->empty());
  EXPECT_EQ(az.calls(), (std::vector<Strings>{
                            {"eventgrid", "topic", "list", "--subscription", "s", "-o", "json"},
                            {"eventgrid", "system-topic", "list", "--subscription", "s", "--resource-group", "", "-o",
                             "json"},
                            {"eventgrid", "system-topic", "event-subscription", "list", "--subscription", "s",
                             "--resource-group", "rg", "--system-topic-name", "st", "-o", "json"},
                            {"eventgrid", "topic", "event-subscription", "list", "--subscription", "",
                             "--resource-group", "rg", "--topic-name", "t", "-o", "json"},
                        }));

  // Even a valid "{}" is a parse error, because only an array can stand for a listing. The prefix
  // tells whether topics or subscriptions failed to parse.
  for (const char* output : {"", "{}", "not json"}) {
    az.reply(output);
    auto topics = list_topics("s");
    ASSERT_FALSE(topics.ok());
    EXPECT_TRUE(topics.error().text.starts_with("parse topics: ")) << topics.error().text;
    auto subs = list_topic_subscriptions("s", "rg", "st");
    ASSERT_FALSE(subs.ok());
    EXPECT_TRUE(subs.error().text.starts_with("parse subscriptions: ")) << subs.error().text;
  }

  // An element that is not an object still makes a subscription with empty fields, so the size
  // stays 2. The topic is the name passed to the call, as the JSON has none.
  az.reply("[1, {\"name\": \"a\"}]");
  EXPECT_EQ(list_custom_topic_subscriptions("s", "rg", "t")->size(), 2u);
  EXPECT_EQ(list_custom_topic_subscriptions("s", "rg", "t")->at(1).topic, "t");
  // The exit code is looked at before the output is parsed: "partial" comes back as the error text
  // itself, without the "parse topics: " prefix.
  az.reply("partial", "", 3);
  EXPECT_EQ(list_topics("s").error(), AzError::other("partial"));
}

// The first id yields the group rg-orders. The second spells the segment in small letters and
// yields none, so the pair covers both ways of choosing a group.
const char* kTopics = R"([
  {"name": "orders", "id": "/subscriptions/s/resourceGroups/rg-orders/providers/p/topics/orders"},
  {"name": "billing", "id": "/subscriptions/s/resourcegroups/odd/providers/p/topics/billing"}])";

// Two listings plus one call for each of the two topics and the one system topic make five calls.
TEST(EventGridFetch, RunsTwoPlusTopicsPlusSystemTopicsCallsOneAfterTheOther) {
  // The "**" at the end stands for the remaining arguments, so the rules pick by subcommand and
  // the exact argvs are compared below. The first four calls sleep 60 ms so that overlapping calls
  // would show; the last needs no sleep, as no call follows it.
  FakeAz az(json::array({
      {{"args", {"eventgrid", "topic", "list", "**"}}, {"stdout", kTopics}, {"sleep_ms", 60}},
      {{"args", {"eventgrid", "topic", "event-subscription", "list", "**"}},
       {"stdout", R"([{"name": "sub-a"}])"}, {"sleep_ms", 60}},
      {{"args", {"eventgrid", "system-topic", "list", "**"}}, {"stdout", R"([{"name": "st-1"}])"}, {"sleep_ms", 60}},
      {{"args", {"eventgrid", "system-topic", "event-subscription", "list", "**"}}, {"stdout", "[]"}},
  }));
  auto data = fetch_all("sub", "rg-link");
  ASSERT_TRUE(data.ok()) << azure_cli::to_string(data.error());
  ASSERT_EQ(data->topics.size(), 2u);
  EXPECT_EQ(data->topics[0].subscriptions.at(0).topic, "orders");
  ASSERT_EQ(data->system_topics.size(), 1u);
  // An unset error is what tells a successful listing from a failed one, whose list could also be
  // empty.
  EXPECT_FALSE(data->system_topics_error);

  const auto calls = az.fakes().calls("az");
  // Must stop the test on a mismatch, because the loop below indexes the five entries of want by
  // the number of calls.
  ASSERT_EQ(calls.size(), 5u);
  const std::vector<Strings> want = {
      {"eventgrid", "topic", "list", "--subscription", "sub", "-o", "json"},
      {"eventgrid", "topic", "event-subscription", "list", "--subscription", "sub", "--resource-group", "rg-orders",
       "--topic-name", "orders", "-o", "json"},
      // The id spells the segment in other letters: the linked group is used.
      {"eventgrid", "topic", "event-subscription", "list", "--subscription", "sub", "--resource-group", "rg-link",
       "--topic-name", "billing", "-o", "json"},
      {"eventgrid", "system-topic", "list", "--subscription", "sub", "--resource-group", "rg-link", "-o", "json"},
      {"eventgrid", "system-topic", "event-subscription", "list", "--subscription", "sub", "--resource-group",
       "rg-link", "--system-topic-name", "st-1", "-o", "json"},
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].argv, want[i]) << i;
    // Each call starts only after the one before it slept and exited.
    if (i > 0) {
      // Only a lower bound is checked, so a slow machine cannot make this fail.
      EXPECT_GE(calls[i].time - calls[i - 1].time, std::chrono::milliseconds(60)) << i;
    }
  }
}

// Without the topic list there is nothing to go on with, so its error becomes the result of the
// whole fetch, and the single recorded call shows that the system topics were not asked for.
TEST(EventGridFetch, AFailedTopicListingEndsTheFetch) {
  FakeAz az;
  az.reply("", "ERROR: Please run 'az login' to setup account.", 1);
  auto data = fetch_all("sub", "rg");
  ASSERT_FALSE(data.ok());
  EXPECT_EQ(data.error(), AzError::not_logged_in());
  EXPECT_EQ(az.calls().size(), 1u);
}

// After the topic listing, a failure is stored beside the part it belongs to and the fetch goes
// on. The "times" of 1 uses up the denying rule on orders, so billing falls through to the next
// rule with the same arguments and succeeds.
TEST(EventGridFetch, LaterFailuresKeepWhatWasRead) {
  FakeAz az(json::array({
      {{"args", {"eventgrid", "topic", "list", "**"}}, {"stdout", kTopics}},
      {{"args", {"eventgrid", "topic", "event-subscription", "list", "**"}}, {"stderr", "denied"}, {"exit", 1},
       {"times", 1}},
      {{"args", {"eventgrid", "topic", "event-subscription", "list", "**"}}, {"stdout", R"([{"name": "ok"}])"}},
      {{"args", {"eventgrid", "system-topic", "list", "**"}}, {"stderr", "ResourceGroupNotFound"}, {"exit", 3}},
  }));
  auto data = fetch_all("sub", "rg");
  ASSERT_TRUE(data.ok());
  ASSERT_EQ(data->topics.size(), 2u);
  EXPECT_EQ(data->topics[0].error, AzError::other("denied"));
  EXPECT_TRUE(data->topics[0].subscriptions.empty());
  EXPECT_FALSE(data->topics[1].error);
  EXPECT_EQ(data->topics[1].subscriptions.size(), 1u);
  EXPECT_EQ(data->system_topics_error, AzError::other("ResourceGroupNotFound"));
  // The topic list, two subscription lists and the failed system topic list make four; with no
  // system topic names there is no fifth call.
  EXPECT_EQ(az.calls().size(), 4u);
}

}  // namespace
}  // namespace services::eventgrid_check
