/*
 * Checks what is read out of a workflow definition: its trigger, the Service Bus and blob names it
 * reads and writes, stored procedures, HTTP hosts and maps. Small helpers assemble JSON text,
 * analyse turns it into one result, and the tests compare the result's lists in order. Across the
 * tests the same rules return: names are kept once per list, in the order met, and values that are
 * expressions are not taken as literal names. Input that cannot be read gives an empty result
 * instead of an error.
 */
#include "services/workflow_analysis.h"

#include <gtest/gtest.h>

namespace {

using namespace services::workflow_analysis;
using WorkflowAnalysisKind = AnalysisTrigger::Kind;
using Texts = std::vector<std::string>;

// Both arguments are pasted in as raw JSON and have to be valid on their own. The raw strings here
// use the delimiter j because expressions such as "@parameters('q')" contain a parenthesis
// followed by a quote, which would end a plain raw string.
std::string definition(const std::string& triggers, const std::string& actions) {
  return R"j({"definition": {"triggers": )j" + triggers + R"j(, "actions": )j" + actions + "}}";
}

std::string workflow_analysis_sb_action(const std::string& op, const std::string& params) {
  return R"j({"type": "ServiceProvider", "inputs": {"parameters": )j" + params +
         R"j(, "serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/serviceBus", "operationId": ")j" +
         op + R"j("}}})j";
}

// The path goes into a JSON string without escaping, so a double quote inside it has to arrive
// already escaped, as the "dq" case does.
std::string managed(const std::string& path, const std::string& method) {
  return R"j({"type": "ApiConnection", "inputs": {"path": ")j" + path + R"j(", "method": ")j" + method + R"j("}})j";
}

TEST(WorkflowAnalysis, ServiceBusTriggerAndProviderActions) {
  // Dyn1 and Dyn2 use different expressions but both become "(dynamic)", which is listed once.
  // Peek names the queue that the trigger already put into sb_in, and the null queue name of None
  // adds nothing.
  auto a = analyse(definition(
      R"j({"t": {"type": "ServiceProvider", "inputs": {"parameters": {"queueName": "orders-in"},
          "serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/serviceBus"}}}})j",
      "{\"Send\": " + workflow_analysis_sb_action("sendMessage", R"j({"entityName": "orders-out"})j") +
          ", \"Dyn1\": " + workflow_analysis_sb_action("sendMessage", R"j({"queueName": "@parameters('queue')"})j") +
          ", \"Dyn2\": " + workflow_analysis_sb_action("sendMessage", R"j({"queueName": "@parameters('other')"})j") +
          ", \"Peek\": " + workflow_analysis_sb_action("peekMessages", R"j({"queueName": "orders-in"})j") +
          ", \"None\": " + workflow_analysis_sb_action("sendMessage", R"j({"queueName": null})j") + "}"));
  EXPECT_EQ(a.trigger, (AnalysisTrigger{WorkflowAnalysisKind::ServiceBus, "orders-in"}));
  EXPECT_EQ(a.sb_in, Texts{"orders-in"});
  EXPECT_EQ(a.sb_out, (Texts{"orders-out", "(dynamic)"}));
}

TEST(WorkflowAnalysis, ManagedConnectionPaths) {
  // A path ending in /messages/head is a read. A get on plain /messages still counts as a send, so
  // the method alone does not decide the direction. A literal inside encodeURIComponent is
  // unwrapped whether it has single or double quotes, while a parameters() expression adds nothing
  // here, not even "(dynamic)".
  struct Case {
    std::string action;
    Texts in, out;
  };
  Case cases[] = {
      {managed("/queues/@{encodeURIComponent('audit')}/messages", "post"), {}, {"audit"}},
      {managed("/queues/@{encodeURIComponent(\\\"dq\\\")}/messages", "get"), {}, {"dq"}},
      {managed("/queues/audit/messages/head", "get"), {"audit"}, {}},
      {managed("/topics/events/subscriptions/s/messages/head", "get"), {"events"}, {}},
      {managed("/queues/@{parameters('q')}/messages", "post"), {}, {}},
      {managed("/api/other", "post"), {}, {}},
      {R"j({"type": "ServiceBus", "inputs": {"path": "/queues/plain"}})j", {}, {"plain"}},
  };
  for (const auto& c : cases) {
    auto a = analyse(definition("{}", "{\"A\": " + c.action + "}"));
    EXPECT_EQ(a.sb_in, c.in) << c.action;
    EXPECT_EQ(a.sb_out, c.out) << c.action;
  }
}

TEST(WorkflowAnalysis, BlobSqlHttpAndMapActions) {
  auto blob = [](const std::string& op, const std::string& params) {
    return R"j({"type": "ServiceProvider", "inputs": {"parameters": )j" + params +
           R"j(, "serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/AzureBlob", "operationId": ")j" +
           op + R"j("}}})j";
  };
  auto sql = [](const std::string& params) {
    return R"j({"type": "ServiceProvider", "inputs": {"parameters": )j" + params +
           R"j(, "serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/sql", "operationId": "executeStoredProcedure"}}})j";
  };
  // The H actions cover the ways of writing a host: H1 and H2 both give localhost:8443, with or
  // without a scheme and under either key, and so count once. H3 and H4 have an expression where
  // the host would be and add none. H5 shows that a "?" ends the host just as a slash does.
  std::string actions = "{\"Up\": " + blob("uploadBlob", R"j({"containerName": "archive"})j") +
                        ", \"Read\": " + blob("readBlob", R"j({"containerName": "archive"})j") +
                        ", \"Path\": " + blob("getBlob", R"j({"path": "incoming/file.json"})j") +
                        ", \"Load\": " + sql(R"j({"storedProcedureName": "[dbo].[usp_Load] ",
                             "storedProcedureParameters": {"@Id": 1, "@@Flag": true}})j") +
                        ", \"Again\": " + sql(R"j({"storedProcedureName": "dbo.usp_Load",
                             "storedProcedureParameters": {"Other": 1}})j") +
                        ", \"Query\": " + sql(R"j({"query": "select 1"})j") +
                        R"j(, "H1": {"type": "Http", "inputs": {"uri": "https://localhost:8443/api?x=1"}},
                           "H2": {"type": "Http", "inputs": {"url": "localhost:8443/other"}},
                           "H3": {"type": "Http", "inputs": {"uri": "https://@{parameters('host')}/api"}},
                           "H4": {"type": "Http", "inputs": {"uri": "@{parameters('base')}/api"}},
                           "H5": {"type": "Http", "inputs": {"uri": "http://h.example?q=1"}},
                           "M": {"type": "Liquid", "inputs": {"integrationAccount": {"map": {"name": "order.liquid"}}}}})j";
  auto a = analyse(definition("{}", actions));
  EXPECT_EQ(a.blob_out, Texts{"archive"});
  // archive is in both blob lists because reads and writes are collected apart. An action without
  // a container name is listed by its path.
  EXPECT_EQ(a.blob_in, (Texts{"archive", "incoming/file.json"}));
  // "[dbo].[usp_Load] " loses its brackets and blank and so equals the later "dbo.usp_Load". The
  // first call's parameters stay, and Other is not merged in. All leading @ signs are removed, and
  // the order is that of the document: sorted keys would put @@Flag before @Id.
  EXPECT_EQ(a.sql_sprocs, (std::vector<SqlSproc>{{"dbo.usp_Load", {"Id", "Flag"}}}));
  EXPECT_EQ(a.http_hosts, (Texts{"localhost:8443", "h.example"}));
  EXPECT_EQ(a.maps, Texts{"order.liquid"});
}

TEST(WorkflowAnalysis, TriggerKinds) {
  struct Case {
    std::string triggers;
    AnalysisTrigger expected;
  };
  // When there are several triggers, the last one decides, as the two rows mixing a recurrence
  // with an HTTP trigger show. Types match in any letter case. An interval that is text or
  // negative falls back to 1, so "2" gives "every 1 Hour", and a missing frequency is shown as
  // "?".
  Case cases[] = {
      {R"j({"r": {"type": "Recurrence", "recurrence": {"frequency": "Hour", "interval": 2}}})j",
       {WorkflowAnalysisKind::Recurrence, "every 2 Hour"}},
      {R"j({"r": {"type": "Recurrence", "recurrence": {"frequency": "Hour", "interval": "2"}}})j",
       {WorkflowAnalysisKind::Recurrence, "every 1 Hour"}},
      {R"j({"r": {"type": "recurrence", "recurrence": {"interval": 2}}})j", {WorkflowAnalysisKind::Recurrence, "every 2 ?"}},
      {R"j({"r": {"type": "Recurrence", "recurrence": {"frequency": "Day", "interval": -3}}})j",
       {WorkflowAnalysisKind::Recurrence, "every 1 Day"}},
      {R"j({"h": {"type": "Request"}, "r": {"type": "Recurrence", "recurrence": {"frequency": "Minute", "interval": 5}}})j",
       {WorkflowAnalysisKind::Recurrence, "every 5 Minute"}},
      {R"j({"r": {"type": "Recurrence"}, "h": {"type": "HTTP"}})j", {WorkflowAnalysisKind::Http, ""}},
      {R"j({"s": {"type": "ServiceBusTrigger", "inputs": {"parameters": {"queueName": "@parameters('q')"}}}})j",
       {WorkflowAnalysisKind::ServiceBus, ""}},
      {R"j({"b": {"type": "ServiceProvider", "inputs": {"parameters": {"path": "in/{name}"},
          "serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/AzureBlob"}}}})j",
       {WorkflowAnalysisKind::Blob, "in/{name}"}},
      {R"j({"x": {"type": "ApiConnectionWebhook"}})j", {WorkflowAnalysisKind::Other, ""}},
  };
  for (const auto& c : cases) {
    auto a = analyse(definition(c.triggers, "{}"));
    EXPECT_EQ(a.trigger, c.expected) << c.triggers;
  }
  // Picks rows by position, so a row added before these two shifts the indexes. A trigger queue
  // given as an expression leaves both the trigger's text and sb_in empty.
  auto dynamic = analyse(definition(cases[6].triggers, "{}"));
  EXPECT_TRUE(dynamic.sb_in.empty());
  auto blob = analyse(definition(cases[7].triggers, "{}"));
  EXPECT_EQ(blob.blob_in, Texts{"in/{name}"});
}

TEST(WorkflowAnalysis, NestedActionsAreAnalysedParentsFirst) {
  auto http = [](const char* host) {
    return std::string(R"j({"type": "Http", "inputs": {"uri": "https://)j") + host + R"j(/"}})j";
  };
  // Each host is one letter, so the expected list spells out the visiting order. The If action
  // carries a uri as well, but its type is not Http and "x" is not collected. Scope holds its
  // actions as an array of objects instead of one object, and f must be found there too.
  std::string actions = R"j({"If": {"type": "If", "inputs": {"uri": "x"}, "actions": {"a": )j" + http("a") +
                        R"j(}, "else": {"actions": {"b": )j" + http("b") +
                        R"j(}}}, "Sw": {"type": "Switch", "cases": {"c1": {"actions": {"c": )j" + http("c") +
                        R"j(}}}, "default": {"actions": {"d": )j" + http("d") +
                        R"j(}}}, "Loop": {"type": "Foreach", "actions": {"e": )j" + http("e") +
                        R"j(, "Scope": {"type": "Scope", "actions": [{"f": )j" + http("f") + "}]}}}}";
  auto a = analyse(definition("{}", actions));
  // d comes before c: the default branch of a switch is visited before its cases, although the
  // document has it after them.
  EXPECT_EQ(a.http_hosts, (Texts{"a", "b", "d", "c", "e", "f"}));
}

TEST(WorkflowAnalysis, UnreadableDefinitionsGiveTheEmptyAnalysis) {
  // The three texts fail at different depths: no JSON at all, triggers without the surrounding
  // "definition" object, and members of the wrong kind, such as a number where an action or a type
  // name belongs.
  for (const char* text : {"not json", R"j({"triggers": {"h": {"type": "Request"}}})j",
                           R"j({"definition": {"triggers": [], "actions": {"a": 5, "b": {"type": 7}}}})j"}) {
    EXPECT_EQ(analyse(text), WorkflowAnalysis{}) << text;
  }
  // Only the scheme and the path are cut off; user name and port stay part of the host.
  EXPECT_EQ(extract_host("ftp://user@host:21/x"), "user@host:21");
  // A number is not turned into text: only a JSON string can give a literal.
  EXPECT_EQ(literal_str(Json(3)), std::nullopt);
}

}  // namespace
