// The step executor against real peers: the blob kinds on Azurite (with a
// small listing page), the workflow kinds on the fake management host, and
// the frame's waits, processes and restart on the virtual clock.
#include <gtest/gtest.h>

#include "platform/proc/child.h"
#include "platform/rt/loop.h"
#include "platform/rt/time.h"
#include "services/azurite_client.h"
#include "services/emulator_credentials.h"
#include "services/scenario/exec.h"
#include "services/scenario/run_support.h"
#include "services/workflows.h"
#include "tests/support/amqp_broker.h"
#include "tests/support/azurite.h"
#include "tests/support/cosmosdb_server.h"
#include "tests/support/fake_management_host.h"
#include "tests/support/free_port.h"
#include "tests/support/tds_server.h"
#include "tests/support/test_env.h"

namespace {

using namespace services::scenario;
using namespace std::chrono_literals;
using nlohmann::json;

// Runs steps through exec() with a loop, project folder, context and state that are new for each
// test. Steps within one test share that state, so what one step records (captured vars, last_run,
// consumed_runs, processes) is there for the next step and for the test to inspect. Derived
// fixtures point the context at their peer in their constructors, which works because this base is
// already built by then.
class Exec : public ::testing::Test {
 protected:
  Exec() {
    context.project_dir = project.path();
    // Both starts lie an hour back, so run records stamped now or ten minutes ago fall after them.
    // A test that wants its runs outside the window has to move window_start itself.
    state.scenario_start = state.window_start = std::chrono::system_clock::now() - 1h;
  }
  // The 10min passed to block_on must stay above the longest step run through here, the restart
  // hook that sleeps 5min.
  Result<std::string> run(Step step) { return loop.block_on(exec(std::move(step), context, state), 10min); }
  // Returns the step's text so that callers can compare it. EXPECT is used because gtest's ASSERT
  // macros need a function returning void; after an unexpected failure the empty string is
  // returned instead of reading a value that is not there. The streamed error() is evaluated only
  // when the expectation fails.
  std::string passed(Step step) {
    auto outcome = run(std::move(step));
    EXPECT_TRUE(outcome.ok()) << outcome.error();
    return outcome.ok() ? *outcome : "";
  }
  // Mirror of passed(): *outcome is read only when the step unexpectedly succeeded. The empty
  // string returned then also fails tests that merely ask for a nonempty error.
  std::string failed(Step step) {
    auto outcome = run(std::move(step));
    EXPECT_FALSE(outcome.ok()) << *outcome;
    return outcome.ok() ? "" : outcome.error();
  }

  // Declared first and therefore destroyed last, after the context with its restart hook and the
  // state with its child handles.
  rt::TestLoop loop;
  test_env::TempDir project;
  RunContext context;
  RunState state;
};

// ---- blob storage ----

class BlobExec : public Exec {
 protected:
  // One Azurite serves the whole suite, so containers and blobs outlive a single test. A new test
  // should use its own container name or clear what it counts.
  static void SetUpTestSuite() { azurite_ = new peers::Azurite(); }
  static void TearDownTestSuite() {
    // The client settings live outside the fixture, so they are reset here; otherwise the key and
    // the page size of 2 would stay in force for suites that run later in the same process.
    azurite_client::configure({});
    delete azurite_;
  }
  // Runs again for every test, so a test may overwrite its own blob_port without affecting the
  // next one.
  BlobExec() {
    context.endpoints.blob_port = azurite_->blob_port();
    azurite_client::BlobSettings blob;
    blob.account_key = azurite_->key();
    blob.walk_page_size = 2;
    azurite_client::configure(blob);
  }
  static peers::Azurite* azurite_;
};
peers::Azurite* BlobExec::azurite_ = nullptr;

TEST_F(BlobExec, WritesChecksMovesDownloadsAndClears) {
  EXPECT_EQ(passed(CreateContainer{"inbox"}), "container 'inbox' ready");
  EXPECT_EQ(passed(CreateContainer{"inbox"}), "container 'inbox' ready");
  // The size is in bytes, not characters: "é" takes two bytes in UTF-8.
  EXPECT_EQ(passed(UploadInline{"inbox", "a.json", "é"}), "wrote 'a.json' (2 bytes)");
  project.write("fixtures/order.json", R"({"id": 1})");
  EXPECT_EQ(passed(UploadFile{"inbox", "fixtures/order.json", "in/order.json"}), "uploaded 'in/order.json' to 'inbox'");

  EXPECT_EQ(passed(CheckBlobExists{"inbox", "a.json"}), "'a.json' exists in 'inbox'");
  // Blob names are case-sensitive, so "A.json" is absent although "a.json" was just written. The
  // same name is checked both ways, once expecting absence and once expecting presence.
  CheckBlobExists absent{"inbox", "A.json"};
  absent.exists = false;
  EXPECT_EQ(passed(absent), "'A.json' is absent from 'inbox', as expected");
  EXPECT_EQ(failed(CheckBlobExists{"inbox", "A.json"}), "expected 'A.json' to exist in 'inbox', but it does not");

  // Only blobs under the folder move: "in/order.json" becomes "done/order.json", while "a.json" at
  // the top level stays, hence a count of 1.
  EXPECT_EQ(passed(RenameFolder{"inbox", "in", "done"}), "renamed 'in' → 'done' (1 blob(s) moved)");
  // A relative destination is resolved against project_dir, and the "out" folder, which does not
  // exist yet, is made on the way.
  EXPECT_EQ(passed(DownloadBlob{"inbox", "done/order.json", "out/x.json"}),
            "downloaded 'done/order.json' to " + (project.path() / "out/x.json").string());
  EXPECT_EQ(test_env::read_file(project.path() / "out/x.json"), R"({"id": 1})");

  // The two blobs are "a.json" and "done/order.json". A copy left behind under "in/" by the rename
  // would make it three.
  EXPECT_EQ(passed(ClearContainer{"inbox"}), "cleared 2 blob(s) from 'inbox'");
}

TEST_F(BlobExec, ABlobOnTheSecondListingPageStillCounts) {
  passed(CreateContainer{"paged"});
  // With two names to a page, the five blobs spread over the pages a b, c d and e, so "e" is found
  // only if the listing is followed to its end.
  for (const char* name : {"a", "b", "c", "d", "e"}) passed(UploadInline{"paged", name, "x"});
  CheckBlobExists absent{"paged", "e"};
  absent.exists = false;
  EXPECT_EQ(failed(absent), "expected 'e' to be absent from 'paged', but it exists");
  EXPECT_EQ(passed(CheckBlobExists{"paged", "e"}), "'e' exists in 'paged'");
}

// Nothing listens on the free port, so the listing fails. The step expects absence, which means
// that treating a failed listing as an empty one would wrongly let it pass.
TEST_F(BlobExec, AFailedListingNeverReportsABlobAsAbsent) {
  context.endpoints.blob_port = peers::free_port();
  CheckBlobExists absent{"inbox", "x"};
  absent.exists = false;
  EXPECT_FALSE(run(absent).ok());
}

TEST_F(BlobExec, ADestinationFolderThatCannotBeMadeFailsTheDownload) {
  // A regular file named "blocker" occupies the path where the download would need a directory.
  project.write("blocker", "a file, not a folder");
  EXPECT_FALSE(failed(DownloadBlob{"inbox", "a.json", "blocker/x.json"}).empty());
}

// ---- workflows ----

class WorkflowExec : public Exec {
 protected:
  // Each test has its own host, so the request counts and the last request seen belong to that
  // test alone. The member is declared further down but is already constructed when this body
  // runs.
  WorkflowExec() {
    context.endpoints.management_port = host.port();
    host.set_workflows(json::array({{{"name", "w"}}, {{"name", "empty"}}}));
  }

  // Builds one entry of the run listing in the shape the management API uses, with the start time
  // as RFC 3339 text.
  json run_record(const std::string& name, const std::string& status, text::TimePoint start) {
    return {{"name", name}, {"properties", {{"status", status}, {"startTime", text::format_rfc3339(start)}}}};
  }

  peers::FakeManagementHost host;
};

TEST_F(WorkflowExec, TwoRunAndWaitPairsEachMatchTheirOwnRun) {
  // This run has already succeeded and started within the hour-long window, so a wait that
  // accepted just any finished run would return "old" instead of "run-1".
  auto old = std::chrono::system_clock::now() - 10min;
  host.set_runs("w", json::array({run_record("old", "Succeeded", old)}));
  EXPECT_EQ(passed(RunWorkflow{"w"}), "triggered 'w' via 'manual'");
  host.script_run("w", {"run-1", 1, {"Running", "Succeeded"}});
  EXPECT_EQ(passed(WaitForRun{"w"}), "run run-1 Succeeded");
  EXPECT_EQ(state.last_run["w"], "run-1");

  // Builds the second listing from the old run and whatever the host lists now. With run-1 still
  // present, finished and successful, the second wait has to pass over it to reach run-2.
  json runs = json::array({run_record("old", "Succeeded", old)});
  // run-1 stays in the listing, with the start it had.
  auto listed = loop.block_on(services::workflows::list_runs(host.base_url(), "w"));
  // The loop below dereferences the listing, so a failed call must end the test here.
  ASSERT_TRUE(listed.ok());
  for (const auto& item : *listed) {
    runs.push_back(run_record(item.name, item.properties.status, *text::parse_rfc3339(*item.properties.startTime)->time_point()));
  }
  host.set_runs("w", runs);
  EXPECT_EQ(passed(RunWorkflow{"w"}), "triggered 'w' via 'manual'");
  host.script_run("w", {"run-2", 2, {"Running", "Succeeded"}});
  EXPECT_EQ(passed(WaitForRun{"w"}), "run run-2 Succeeded");
  // Each wait consumed exactly the run it matched; "old" was never taken.
  EXPECT_EQ(state.consumed_runs, (std::set<std::string>{"run-1", "run-2"}));
}

TEST_F(WorkflowExec, AFailedRunFailsTheWaitAtOnceWithoutBeingConsumed) {
  passed(RunWorkflow{"w"});
  host.script_run("w", {"run-f", 0, {"Failed"}});
  auto before = loop.elapsed();
  EXPECT_EQ(failed(WaitForRun{"w"}), "run run-f finished Failed, expected Succeeded");
  // The clock is virtual, so exact equality is meaningful: the wait returned on its first check
  // without sleeping once. A failed run also leaves consumed_runs and last_run untouched.
  EXPECT_EQ(loop.elapsed(), before);
  EXPECT_TRUE(state.consumed_runs.empty());
  EXPECT_TRUE(state.last_run.empty());
}

TEST_F(WorkflowExec, AWaitOnAWorkflowWithoutRunsChecksOnceAtALimitOfZero) {
  WaitForRun wait{"empty"};
  // A limit of zero still allows one check, because the wait looks before it considers the
  // deadline.
  wait.timeout_ms = 0;
  EXPECT_EQ(failed(wait),
            "timed out after 0ms — 'empty' has no runs at all — if it is queue-triggered, func likely started before "
            "the Service Bus emulator and attached no listeners; restart func");
  // The single request also shows that the "no runs at all" text comes from the listing already
  // read and not from a second call.
  EXPECT_EQ(host.count("GET", "/workflows/empty/runs"), 1u);
}

TEST_F(WorkflowExec, TheDirectRouteCanExpectItsCallToFail) {
  // expect_trigger_error tolerates a failing call but does not demand one: with the host answering
  // normally, the step passes with its usual text.
  RunWorkflow expecting{"w"};
  expecting.expect_trigger_error = true;
  EXPECT_EQ(passed(expecting), "triggered 'w' via 'manual'");
  // The error text is the "message" inside the JSON error body, so the step reports just "boom".
  // The tolerant step below passes with the same error and puts it in its own text.
  host.set_direct_answer({500, R"({"error": {"code": "X", "message": "boom"}})"});
  EXPECT_EQ(failed(RunWorkflow{"w"}), "boom");
  RunWorkflow tolerant{"w"};
  tolerant.expect_trigger_error = true;
  EXPECT_EQ(passed(tolerant),
            "triggered 'w' via 'manual' — call errored as expected (boom); checking the run itself next");
}

// A recorded run replays by the route the run dialog took: a Request trigger
// through its callback URL (so the body reaches the workflow), any other
// trigger through the direct run.
TEST_F(WorkflowExec, AReplayedRunTakesTheRouteItsTriggerTakesInTheRunDialog) {
  project.write("orders/workflow.json", R"({"definition": {"triggers": {"manual": {"type": "Request", "kind": "Http"}}}})");
  project.write("tick/workflow.json", R"({"definition": {"triggers": {"manual": {"type": "Recurrence"}}}})");
  host.set_workflows(json::array({{{"name", "orders"}}, {{"name", "tick"}}, {{"name", "w"}}}));
  struct Case {
    std::string workflow;
    std::string posted_to;  // the end of the POSTed path
  };
  // The third workflow has no workflow.json in the project, so its trigger type is unknown and it
  // takes the direct run like the Recurrence one.
  const Case cases[] = {
      {"orders", "/api/orders/triggers/manual/invoke"},
      {"tick", "/workflows/tick/triggers/manual/run"},
      {"w", "/workflows/w/triggers/manual/run"},  // no definition on disk
  };
  for (const auto& c : cases) {
    RunWorkflow step{c.workflow};
    step.body = R"({"order": 42})";
    EXPECT_EQ(passed(step), "triggered '" + c.workflow + "' via 'manual'");
    // Only the last request is examined, so the POST to the trigger must be the final call the
    // step makes; lookups before it are allowed.
    auto requests = host.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method, "POST") << c.workflow;
    EXPECT_TRUE(requests.back().path.ends_with(c.posted_to)) << requests.back().path;
    // The body was given as {"order": 42} and arrives without the space, because it is parsed and
    // written out again before it is sent.
    EXPECT_EQ(requests.back().body, R"({"order":42})") << c.workflow;
  }
  // A failing callback is the trigger's error, which the step may expect.
  host.set_callback_answer({500, "bad"});
  RunWorkflow tolerant{"orders"};
  tolerant.expect_trigger_error = true;
  EXPECT_TRUE(passed(tolerant).starts_with("triggered 'orders' via 'manual' — call errored as expected ("));
}

// A body that does not parse fails its step with the parse error and sends
// nothing, on either route, even when the step expects the call to fail.
TEST_F(WorkflowExec, ABodyThatDoesNotParseFailsTheStepUnsent) {
  project.write("orders/workflow.json", R"({"definition": {"triggers": {"manual": {"type": "Request", "kind": "Http"}}}})");
  host.set_workflows(json::array({{{"name", "orders"}}, {{"name", "w"}}}));
  // The comma before the closing brace is what makes this text invalid JSON.
  const std::string broken = "{\"orderId\": \"REC-1\",}";
  // The expected text is taken from the parser itself, so the test pins how the step wraps the
  // error and not the parser's wording. The prefix check makes sure there really is an error with
  // a position.
  const std::string error = jsonio::parse(broken).error();
  ASSERT_TRUE(error.starts_with("line 1, column ")) << error;
  // Covers the callback route ("orders") and the direct route ("w"), each with and without
  // tolerance for a failing call. A bad body is the step's own fault, so tolerance does not apply
  // to it.
  for (const std::string workflow : {"orders", "w"}) {
    for (const bool tolerant : {false, true}) {
      RunWorkflow step{workflow};
      step.body = broken;
      step.expect_trigger_error = tolerant;
      EXPECT_EQ(failed(step), "the body is not valid JSON (" + error + ") — nothing was sent") << workflow;
    }
  }
  EXPECT_EQ(host.count("POST", ""), 0u);
}

TEST_F(WorkflowExec, TheCallbackRouteCapturesTheWholeResponseAndPostsNoBodyForAnEmptyOne) {
  // The step's text shows the first line trimmed and counts the remaining lines that are not
  // blank, here only "second". The variable receives the response untouched, with its leading
  // spaces and newlines.
  host.set_callback_answer({200, "  first\n\nsecond\n"});
  // A value set beforehand shows that the capture overwrites a variable of the same name.
  state.vars["ANSWER"] = "from the scenario";
  RunWorkflow step{"w"};
  // "w" has no definition on disk and would normally take the direct run; asking for a capture
  // sends it through the callback URL, whose response is the thing captured.
  step.capture = "ANSWER";
  EXPECT_EQ(passed(step), "first (+1 more lines)");
  EXPECT_EQ(state.vars["ANSWER"], "  first\n\nsecond\n");
  auto posts = host.requests();
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts.back().method, "POST");
  EXPECT_EQ(posts.back().body, "");

  host.set_callback_answer({500, "bad"});
  EXPECT_EQ(failed(step), "HTTP 500 Internal Server Error: bad");
}

TEST_F(WorkflowExec, ExpectActionReadsTheRunTheWaitMatched) {
  auto now = std::chrono::system_clock::now();
  // The newer run is listed first, but last_run names "matched", so the action must be read from
  // that one and not from the latest run.
  host.set_runs("w", json::array({run_record("newer", "Running", now + 1min), run_record("matched", "Succeeded", now)}));
  host.set_actions("w", "matched",
                   json::array({{{"name", "Send"},
                                 {"properties", {{"status", "Succeeded"}, {"outputs", {{"body", "order 42"}}}}}}}));
  state.last_run["w"] = "matched";
  EXPECT_EQ(passed(ExpectAction{"w", "Send"}), "action 'Send' Succeeded");
  ExpectAction contains{"w", "Send"};
  // The quotes are part of the search text, and it still matches: the search runs over the inputs
  // and outputs as JSON text, not over bare string values.
  contains.contains = "\"order 42\"";
  EXPECT_EQ(passed(contains), "action 'Send' Succeeded, and contains '\"order 42\"'");
  contains.contains = "order 43";
  EXPECT_EQ(failed(contains), "action 'Send' is Succeeded but its inputs/outputs do not contain 'order 43'");
}

TEST_F(WorkflowExec, ExpectActionOnARunningActionFailsAtTheFirstReading) {
  auto now = std::chrono::system_clock::now();
  host.set_runs("w", json::array({run_record("r", "Running", now)}));
  host.set_actions("w", "r", json::array({{{"name", "Send"}, {"properties", {{"status", "Running"}}}}}));
  // The error has no "timed out" lead: an action that is present with another status decides the
  // step at once instead of being polled until it changes.
  EXPECT_EQ(failed(ExpectAction{"w", "Send"}), "action 'Send' in run r is Running, expected Succeeded");
}

TEST_F(WorkflowExec, ExpectActionOnASkippedBranchTimesOutWithTheRunsStatus) {
  auto now = std::chrono::system_clock::now();
  host.set_runs("w", json::array({run_record("r", "Succeeded", now)}));
  // The action is listed without a status although its run has finished. The step therefore waits
  // out its limit and then explains itself with the run's own status.
  host.set_actions("w", "r", json::array({{{"name", "Else"}, {"properties", json::object()}}}));
  ExpectAction step{"w", "Else"};
  step.timeout_ms = 1000;
  EXPECT_EQ(failed(step),
            "timed out after 1000ms — run r finished as Succeeded without reaching action 'Else' — it was skipped, or "
            "its branch was not taken");
}

TEST_F(WorkflowExec, ExpectActionNamesAnActionTheDefinitionLacks) {
  host.set_runs("w", json::array({run_record("r", "Succeeded", std::chrono::system_clock::now())}));
  project.write("w/workflow.json", R"({"definition": {"actions": {"Compose": {"type": "Compose"}}}})");
  project.write("other/workflow.json", R"({"definition": {"actions": {"Send": {"type": "Http"}}}})");
  // The definitions in the project folder supply this answer: w/workflow.json lacks "Send" and
  // other/workflow.json has it.
  EXPECT_EQ(failed(ExpectAction{"w", "Send"}), "workflow 'w' has no action named 'Send' — it exists in other");
  // Moving the window's start past the run's start hides the run. "Compose" does exist in the
  // definition, so the error is now about the missing run and not about the action.
  state.window_start = std::chrono::system_clock::now() + 1h;
  EXPECT_EQ(failed(ExpectAction{"w", "Compose"}), "no run of 'w' found since the scenario started");
}

// ---- queues, SQL and Cosmos DB ----

class QueueExec : public Exec {
 protected:
  QueueExec() {
    context.endpoints.sb_port = broker.port();
    context.sb_host = "127.0.0.1";
  }
  peers::AmqpBroker broker{{"orders"}};
};

TEST_F(QueueExec, SendsChecksWaitsAndDrains) {
  // The default minimum is 1, as the later texts show, so an empty queue passes only with
  // min_count set to 0. The texts read matching/total.
  Expect empty{"orders"};
  empty.min_count = 0;
  EXPECT_EQ(passed(empty), "0/0 messages (expected >= 0)");
  // {"id": 7} is nine bytes long, counting the space.
  EXPECT_EQ(passed(SendMessage{"orders", R"({"id": 7})"}), "sent 9 bytes to 'orders' as application/json");
  // The expected value is text while the body holds the number 7, and they match. Checks and waits
  // leave the message in the queue, which is why the drain at the end still finds one.
  EXPECT_EQ(passed(Expect{"orders", "id", "7"}), "1/1 messages with id = 7 (expected >= 1)");
  EXPECT_EQ(failed(Expect{"orders", "id", "8"}), "0/1 messages with id = 8 (expected >= 1)");
  EXPECT_EQ(passed(WaitForMessage{"orders", "id", "7"}), "1/1 messages with id = 7 (expected >= 1)");
  WaitForMessage never{"orders", "id", "8"};
  never.timeout_ms = 1000;
  EXPECT_EQ(failed(never), "timed out after 1000ms — 0/1 messages with id = 8 (expected >= 1)");
  EXPECT_EQ(passed(DrainQueue{"orders"}), "drained 1 message(s) from 'orders'");
  EXPECT_EQ(broker.depth("orders").available, 0);
}

class SqlExec : public Exec {
 protected:
  // The server is held by pointer because its options must be filled in before it is constructed.
  SqlExec() {
    peers::TdsServer::Options options;
    options.databases = {"shop"};
    server = std::make_unique<peers::TdsServer>(options);
    context.endpoints.sql_port = server->port();
  }
  std::unique_ptr<peers::TdsServer> server;
};

TEST_F(SqlExec, RunsCapturesWaitsAndDrops) {
  RunSql select{"shop", "SELECT 42"};
  select.capture = "ANSWER";
  EXPECT_EQ(passed(select), "42");
  EXPECT_EQ(state.vars["ANSWER"], "42");
  EXPECT_EQ(passed(WaitForSql{"shop", "SELECT 1"}), "1 row(s) (expected >= 1)");
  WaitForSql more{"shop", "SELECT 1"};
  // The query keeps returning one row, so a minimum of two can only run into the limit; the error
  // then carries the last count seen.
  more.min_rows = 2;
  more.timeout_ms = 600;
  EXPECT_EQ(failed(more), "timed out after 600ms — 1 row(s) (expected >= 2)");
  EXPECT_EQ(passed(CreateSqlDatabase{"orders"}), "✅ Database [orders] ready.");
  EXPECT_EQ(passed(DropSqlDatabase{"orders"}), "dropped database 'orders'");
}

TEST_F(SqlExec, AnUnreachableServerFailsTheStepWithTheRunnersText) {
  // Nothing listens on this port, so the connection itself fails and its error must reach the
  // step.
  context.endpoints.sql_port = peers::free_port();
  EXPECT_FALSE(failed(RunSql{"shop", "SELECT 1"}).empty());
}

class CosmosExec : public Exec {
 protected:
  CosmosExec() {
    context.cosmos_endpoint = server.endpoint();
    context.cosmos_key = services::emulator_credentials::current().cosmos_key;
  }
  peers::CosmosDbServer server{false};
};

TEST_F(CosmosExec, CreatesUpsertsAndQueries) {
  EXPECT_EQ(passed(CreateCosmosDatabase{"shop"}), "created database 'shop'");
  // Creating what already exists passes, for databases and containers alike, and only the text
  // differs. A scenario can therefore be run again without clearing up first.
  EXPECT_EQ(passed(CreateCosmosDatabase{"shop"}), "database 'shop' already existed");
  EXPECT_EQ(passed(CreateCosmosContainer{"shop", "orders"}), "created container 'orders' (pk /id)");
  EXPECT_EQ(passed(CreateCosmosContainer{"shop", "orders"}), "container 'orders' already existed");
  EXPECT_EQ(passed(UpsertCosmosDocument{"shop", "orders", json{{"id", "1"}, {"total", 5}}}),
            "upserted document into 'shop/orders'");
  RunCosmosQuery query{"shop", "orders", "SELECT * FROM c"};
  query.capture = "DOCS";
  EXPECT_EQ(passed(query), "query returned 1 document(s)");
  // The capture holds the whole query response, with the rows under "Documents". Indexing a
  // missing key would yield null, so the array check has to come before element 0 is read.
  auto captured = json::parse(state.vars["DOCS"]);
  ASSERT_TRUE(captured["Documents"].is_array());
  EXPECT_EQ(captured["Documents"][0]["total"], 5);
}

// ---- the frame ----

TEST_F(Exec, SleepsOnTheVirtualClock) {
  EXPECT_EQ(passed(Sleep{0}), "slept 0ms");
  auto before = loop.elapsed();
  EXPECT_EQ(passed(Sleep{90000}), "slept 90000ms");
  // The full minute and a half passes on the virtual clock alone, so the difference is exact and
  // the test does not really wait.
  EXPECT_EQ(loop.elapsed() - before, 90000ms);
}

TEST_F(Exec, AWaitChecksAtOnceAndThenEvery500ms) {
  int checks = 0;
  // The counter goes to the inner coroutine as a parameter, not as a capture. A lambda's captures
  // live in the lambda object, which is gone once this call returns, whereas parameters are kept
  // in the coroutine's frame until it ends.
  Check never = [&checks]() -> rt::Task<Poll> { return [](int& n) -> rt::Task<Poll> {
                                                   ++n;
                                                   co_return Poll{std::nullopt, "seen " + std::to_string(n)};
                                                 }(checks); };
  auto outcome = loop.block_on(poll_until(1200, never));
  ASSERT_FALSE(outcome.ok());
  // The four checks are those at 0, 500 and 1000ms and a last one once the 1200ms limit is
  // reached. The error ends with the detail from that last check.
  EXPECT_EQ(outcome.error(), "timed out after 1200ms — seen 4");
  EXPECT_EQ(checks, 4);
}

TEST_F(Exec, ACheckStillRunningAtTheDeadlineEndsTheWait) {
  Check slow = []() -> rt::Task<Poll> {
    return []() -> rt::Task<Poll> {
      co_await rt::sleep(60s);
      co_return Poll{Result<std::string>("late"), ""};
    }();
  };
  // The check needs 60s and the limit is zero, so the wait has to abandon it midway. No check has
  // produced a detail yet, hence the separate text.
  auto outcome = loop.block_on(poll_until(0, slow), 5min);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "timed out after 0ms — the check did not answer in time");
  // A huge limit saturates instead of overflowing.
  Check done = []() -> rt::Task<Poll> {
    return []() -> rt::Task<Poll> { co_return Poll{Result<std::string>("ok"), ""}; }();
  };
  // UINT64_MAX milliseconds is far beyond what a signed 64-bit count of nanoseconds can hold, so a
  // plain conversion would give a wrong deadline.
  EXPECT_EQ(*loop.block_on(poll_until(UINT64_MAX, done)), "ok");
}

TEST_F(Exec, RestartFuncNeedsAHookAndIsBoundedByItsLimit) {
  EXPECT_EQ(failed(RestartFunc{}),
            "this environment can't restart func — restart_func requires running from the Tests view");
  // The hook takes 5min of virtual time: too long for the 1000ms limit, well within the one of an
  // hour.
  context.restart_hook = std::make_shared<const std::function<rt::Task<Result<std::string>>()>>(
      []() -> rt::Task<Result<std::string>> {
        co_await rt::sleep(5min);
        co_return std::string("restarted");
      });
  RestartFunc step;
  step.timeout_ms = 1000;
  EXPECT_EQ(failed(step), "func did not finish restarting within 1000ms");
  step.timeout_ms = 3600000;
  EXPECT_EQ(passed(step), "restarted");
}

TEST_F(Exec, AProcessThatExitsBeforeBindingIsStillRegistered) {
  int port = peers::free_port();
  // The shell exits at once and never opens the port, so the step ends with the exit status
  // instead of waiting for its limit.
  RunProcess step{"sh", {"-c", "exit 2"}};
  step.wait_for_port = static_cast<uint16_t>(port);
  EXPECT_EQ(failed(step), "process exited before binding port " + std::to_string(port) + " (exit status: 2)");
  // The process stays in the state although its step failed, so the cleanup at the end of a run
  // still accounts for it. Its label is the command and its arguments joined by spaces.
  ASSERT_EQ(state.processes.size(), 1u);
  EXPECT_EQ(state.processes[0].label, "sh -c exit 2");
  EXPECT_TRUE(state.processes[0].stop_at_end);

  // Without a port to wait for, the step passes as soon as the program has started.
  RunProcess plain{"sleep", {"30"}};
  plain.stop_at_end = false;
  EXPECT_EQ(passed(plain), "started 'sleep 30'");
  ASSERT_EQ(state.processes.size(), 2u);
  // The handle is taken before stop_processes receives the state, so the child can still be
  // queried afterwards whatever happens to the list.
  auto kept = state.processes[1].child;
  auto lines = loop.block_on(stop_processes(state));
  // Only the process with stop_at_end set gets a line; the other is neither stopped nor mentioned.
  EXPECT_EQ(lines, std::vector<std::string>{"sh -c exit 2 (already exited: exit status: 2)"});
  EXPECT_TRUE(kept->running());
  // This is a real process, so the test ends it itself instead of leaving it behind for 30
  // seconds.
  kept->stop(100ms);
}

TEST_F(Exec, AMissingProgramIsNotRegistered) {
  EXPECT_EQ(failed(RunProcess{"/nonexistent/helper"}),
            "could not start '/nonexistent/helper': No such file or directory");
  // Unlike a program that started and then exited, one that never started leaves nothing to stop.
  EXPECT_TRUE(state.processes.empty());
}

}  // namespace
