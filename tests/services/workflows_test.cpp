/*
 * Drives the client of the workflow management API against a fake host on a local port. Each test
 * prepares answers on the fake, runs one client coroutine to its end on a test loop, and then
 * checks the result and often the requests that the fake recorded. Waiting is measured on the
 * loop's virtual clock. The last test covers the plain text helpers, which need neither loop nor
 * host.
 */
#include "services/workflows.h"

#include <gtest/gtest.h>

#include "platform/rt/loop.h"
#include "platform/rt/scope.h"
#include "tests/support/fake_management_host.h"
#include "tests/support/free_port.h"
#include "tests/support/test_env.h"

namespace {

using namespace services::workflows;
using namespace std::chrono_literals;
using nlohmann::json;
using peers::CannedResponse;

const std::string kBase = peers::FakeManagementHost::kBasePath;

// Gives each test a fresh loop and fake host, so recorded requests and connections start from
// zero. Tests pass base to the client, and run turns a coroutine into a plain result.
class ManagementClient : public ::testing::Test {
 protected:

  template <class T>
  T run(rt::Task<T> task) {
    // The ten minutes leave ample room for the longest wait tested here, which takes 120 seconds.
    return loop.block_on(std::move(task), std::chrono::minutes(10));
  }
  // The fake host keeps running on its own port; only base is moved to a port where this fixture
  // starts no server.
  void point_at_nothing() { base = "http://127.0.0.1:" + std::to_string(peers::free_port()) + kBase; }

  // The order matters: members are built from top to bottom, so host exists before base asks it
  // for its address.
  rt::TestLoop loop;
  peers::FakeManagementHost host;
  std::string base = host.base_url();
};

// The fields are status, body, content type and extra headers.
CannedResponse text_answer(int status, std::string body) { return {status, std::move(body), "text/plain", {}}; }
CannedResponse json_answer(int status, const json& body) { return {status, body.dump(), "application/json", {}}; }

TEST_F(ManagementClient, NothingListening) {
  point_at_nothing();
  auto listed = run(list_workflows(base));
  ASSERT_FALSE(listed.ok());
  EXPECT_TRUE(listed.error().starts_with("Cannot reach func start: ")) << listed.error();
  // The prefix must be followed by some detail of the failure; its wording is left open.
  EXPECT_GT(listed.error().size(), std::string("Cannot reach func start: ").size());
  // These two calls have no error channel: an unreachable host looks the same as having no runs or
  // no status.
  EXPECT_FALSE(run(check_has_runs(base, "w")));
  EXPECT_FALSE(run(run_status(base, "w", "r")));
  EXPECT_EQ(run(not_found_hints(base, "w")),
            std::vector<std::string>{"  hint: func management API did not respond — is func still running?"});
}

TEST_F(ManagementClient, WorkflowListShapes) {
  // Sorted by lower-cased name, a raw escape character removed before parsing.
  std::string body = R"({"value": [{"name": "beta"}, {"name": "Alpha", "health": {"state": "Healthy"}},)"
                     "{\"name\": \"al\x1bpha\"}, {\"nope\": 1}]}";
  // The second part of the body is an ordinary literal because a raw string would keep the escape
  // as text and not as the byte 1b.
  host.respond("GET", kBase + "/workflows", text_answer(200, body));
  auto listed = run(list_workflows(base));
  ASSERT_TRUE(listed.ok()) << listed.error();
  // Four elements were sent, and the one without a name is dropped.
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].name, "Alpha");
  EXPECT_TRUE((*listed)[0].healthy);
  EXPECT_EQ((*listed)[1].name, "alpha");
  EXPECT_EQ((*listed)[2].name, "beta");

  struct Case {
    std::string body;
    std::string expected_prefix;
  };
  std::string long_name(300, 'x');
  // The first row arrives with status 200, so the wording of the page marks the host as not ready,
  // before any JSON error is reported.
  const Case cases[] = {
      {"<html>Function host is not running.</html>", "host-not-ready"},
      {R"({"items": [], "name": ")" + long_name + R"("})", "Unexpected response shape: {\"items\":[],\"name\":\"xxx"},
      {"{oops", "Parse error: line 1, column 2"},
  };
  for (const auto& c : cases) {
    host.respond("GET", kBase + "/workflows", text_answer(200, c.body));
    auto r = run(list_workflows(base));
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_TRUE(r.error().starts_with(c.expected_prefix)) << r.error();
    if (c.expected_prefix.starts_with("Unexpected")) {
      // The quoted body is cut to 200 bytes here, shorter than the 300 that parse_value_array
      // allows.
      EXPECT_EQ(r.error().size(), std::string("Unexpected response shape: ").size() + 200);
    }
    if (c.expected_prefix.starts_with("Parse")) {
      // The raw body follows the parser's message, so an answer that is not JSON can be
      // recognised.
      EXPECT_TRUE(r.error().ends_with(" — host returned: {oops"));
    }
  }
}

TEST_F(ManagementClient, WaitForWorkflowsCountsAttemptsOnTheVirtualClock) {
  host.respond("GET", kBase + "/workflows", text_answer(503, "Function host is not running."));
  auto start = loop.elapsed();
  auto once = run(wait_for_workflows(base, 4));
  EXPECT_EQ(once.error(), "host-not-ready");
  // Four seconds are less than one interval, yet one attempt is still made.
  EXPECT_EQ(host.count("GET", "/workflows"), 1u);

  auto all = run(wait_for_workflows(base, 120));
  EXPECT_EQ(all.error(), "host-not-ready");
  EXPECT_EQ(host.count("GET", "/workflows"), 25u);
  // 120 seconds give 24 attempts, 25 with the earlier one. At 5 seconds each that is 125, so the
  // wait also follows the last attempt of a call.
  EXPECT_EQ(loop.elapsed() - start, 125s);

  host.respond("GET", kBase + "/workflows", json_answer(200, json::array()));
  auto before = loop.elapsed();
  auto empty = run(wait_for_workflows(base, 120));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // An empty list is already a success and ends the wait without any time passing; only errors are
  // retried.
  EXPECT_EQ(loop.elapsed(), before);
}

TEST_F(ManagementClient, RunListsAndTheWorkflowNotFoundProbe) {
  host.set_workflows(json::array({{{"name", "my flow"}}, {{"name", "w"}}}));
  host.set_runs("my flow", json::array({{{"name", "r1"}, {"properties", {{"status", "Succeeded"}}}}}));
  auto runs = run(list_runs(base, "my flow"));
  ASSERT_TRUE(runs.ok()) << runs.error();
  ASSERT_EQ(runs->size(), 1u);
  // The space in the name is encoded for the path. The last request is read straight after the
  // call, before another one replaces it.
  EXPECT_TRUE(host.requests().back().path.ends_with("/workflows/my%20flow/runs"));
  EXPECT_TRUE(run(check_has_runs(base, "my flow")));
  // One run is enough to answer the question, so no more are asked for.
  EXPECT_EQ(host.requests().back().query, "$top=1");
  EXPECT_FALSE(run(check_has_runs(base, "w")));
  EXPECT_EQ(run(run_status(base, "my flow", "r1")), "Succeeded");

  // The runtime has the definition but no run tables.
  const json not_found = {{"error", {{"code", "WorkflowNotFound"}, {"message", "gone"}}}};
  host.respond("GET", kBase + "/workflows/w/runs", json_answer(404, not_found));
  auto missing_state = run(list_runs(base, "w"));
  ASSERT_FALSE(missing_state.ok());
  // The host's own message, gone, is replaced. The client tells this case from an unknown workflow
  // by whether the host still lists the workflow, and w was registered above.
  EXPECT_TRUE(missing_state.error().starts_with("Workflow is defined but its runtime state is missing"));
  EXPECT_TRUE(missing_state.error().ends_with(std::string(RESET_REMEDY)));
  EXPECT_EQ(run(not_found_hints(base, "w"))[0].rfind("  hint: workflow IS registered", 0), 0u);

  // Neither the runs nor the workflow are known.
  auto unregistered = run(list_runs(base, "ghost"));
  ASSERT_FALSE(unregistered.ok());
  // The fake knows no ghost, so the same kind of failure now leads to the other explanation.
  EXPECT_TRUE(unregistered.error().starts_with("Workflow not in runtime registry")) << unregistered.error();
  EXPECT_EQ(run(not_found_hints(base, "ghost"))[0].rfind("  hint: workflow is NOT in the runtime registry", 0), 0u);

  // A plain-text answer is the JSON reader's error.
  host.respond("GET", kBase + "/workflows/w/runs", text_answer(503, "Function host is not running."));
  auto text = run(list_runs(base, "w"));
  ASSERT_FALSE(text.ok());
  // list_workflows turns this same text into host-not-ready; list_runs does not, and passes on the
  // parser's position.
  EXPECT_TRUE(text.error().starts_with("line 1, column 1")) << text.error();
}

TEST_F(ManagementClient, TheNewestRunOfEachWorkflowIsAskedForWithTop) {
  host.set_workflows(json::array({{{"name", "w"}}, {{"name", "v"}}}));
  host.set_runs("w", json::array({{{"name", "r2"}, {"properties", {{"status", "Running"}}}},
                                  {{"name", "r1"}, {"properties", {{"status", "Succeeded"}}}}}));
  host.set_runs("v", json::array());
  auto newest = run(list_newest_runs(base, {"w", "ghost", "v"}));
  // Results stand in the order of the names, one for each. The failure of ghost takes its own slot
  // and does not stop v after it.
  ASSERT_EQ(newest.size(), 3u);
  ASSERT_TRUE(newest[0].ok()) << newest[0].error();
  ASSERT_EQ(newest[0]->size(), 1u);
  EXPECT_EQ((*newest[0])[0].name, "r2");
  ASSERT_FALSE(newest[1].ok());
  EXPECT_TRUE(newest[1].error().starts_with("Workflow not in runtime registry")) << newest[1].error();
  ASSERT_TRUE(newest[2].ok()) << newest[2].error();
  EXPECT_TRUE(newest[2]->empty());
  // One request per name: the explanation for ghost costs no second one.
  ASSERT_EQ(host.requests().size(), 3u);
  for (const auto& request : host.requests()) EXPECT_EQ(request.query, "$top=1");
}

TEST_F(ManagementClient, ACancelledPassOfNewestRunsSendsNoFurtherRequest) {
  host.set_workflows(json::array({{{"name", "a"}}, {{"name", "b"}}}));
  // Holding back the answer for a keeps the pass waiting in its first request when it is
  // cancelled.
  host.stall("/workflows/a/runs");
  {
    rt::Scope scope;
    // The arguments are passed by value and not captured: the temporary lambda is gone after this
    // statement, while parameters live in the coroutine's own frame.
    scope.spawn([](std::string base, std::vector<std::string> names) -> rt::Task<void> {
      co_await list_newest_runs(std::move(base), std::move(names));
    }(base, {"a", "b"}));
    // Advancing by zero lets the spawned task start without moving the clock. The request then
    // travels in real time, hence the polling below. Leaving the block cancels the task while that
    // request is still open.
    loop.advance(0ms);
    ASSERT_TRUE(test_env::eventually([&] { return host.count("GET", "/workflows/a/runs") == 1; }));
  }
  // Cancelling does not end the blocked request. It has to finish first, or the check for b would
  // run before the pass had any chance to go on.
  host.release();
  ASSERT_TRUE(loop.run_until([&] { return loop.blocking_in_flight() == 0; }));
  EXPECT_EQ(host.count("GET", "/workflows/b/runs"), 0u);
}

TEST_F(ManagementClient, RepeatedRequestsReuseOneKeptAliveConnection) {
  host.set_workflows(json::array({{{"name", "w"}}}));
  host.set_runs("w", json::array({{{"name", "r1"}, {"properties", {{"status", "Succeeded"}}}}}));
  host.set_actions("w", "r1", json::array());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(run(list_runs(base, "w")).ok());
    ASSERT_TRUE(run(list_actions(base, "w", "r1")).ok());
  }
  EXPECT_EQ(host.requests().size(), 6u);
  // Two different calls, three times each, make 6 requests over one connection, so it survives
  // from one run of the loop to the next.
  EXPECT_EQ(host.connections(), 1u);
}

TEST_F(ManagementClient, ActionDetailFillsLinksFromTheHostOnly) {
  host.set_workflows(json::array({{{"name", "w"}}}));
  host.set_runs("w", json::array({{{"name", "r"}, {"properties", {{"status", "Failed"}}}}}));
  // Only the port differs from the fake host, which is enough to make a link foreign.
  const std::string foreign = "http://127.0.0.1:" + std::to_string(peers::free_port()) + "/contents/x";
  host.set_actions("w", "r",
                   json::array({
                       {{"name", "plain"}, {"properties", {{"status", "Succeeded"}}}},
                       {{"name", "linked"},
                        {"properties",
                         {{"status", "Failed"},
                          {"inputs", "old"},
                          {"inputsLink", {{"uri", host.content_link("in")}}},
                          {"outputsLink", {{"uri", host.content_link("out")}}}}}},
                       {{"name", "elsewhere"},
                        {"properties", {{"status", "Succeeded"}, {"inputsLink", {{"uri", foreign}}}}}},
                       {{"name", "looped"}},
                   }));
  host.set_content("in", json_answer(200, {{"a", 1}}));
  host.set_content("out", text_answer(200, "not json"));

  auto plain = run(get_action_detail(base, "w", "r", "plain"));
  ASSERT_TRUE(plain.ok());
  // Without links the detail is passed through, and no empty inputs or outputs are added.
  EXPECT_EQ(plain->dump(), R"({"name":"plain","properties":{"status":"Succeeded"}})");

  auto linked = run(get_action_detail(base, "w", "r", "linked"));
  ASSERT_TRUE(linked.ok()) << linked.error();
  // The linked content replaces the inline text old. Content that is not JSON, as for the outputs,
  // is stored as a string.
  EXPECT_EQ((*linked)["properties"]["inputs"], Json({{"a", 1}}));
  EXPECT_EQ((*linked)["properties"]["outputs"], "not json");
  std::vector<std::string> keys;  // the host sends its keys sorted; inputs replaced in place, outputs appended
  for (const auto& [k, v] : linked->at("properties").items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"inputs", "inputsLink", "outputsLink", "status", "outputs"}));

  auto elsewhere = run(get_action_detail(base, "w", "r", "elsewhere"));
  ASSERT_TRUE(elsewhere.ok());
  // A foreign link spoils only its own field. The text names the link as the reason, not a failed
  // connection, and the call itself succeeds.
  EXPECT_EQ((*elsewhere)["properties"]["inputs"], "<fetch error: link is not on the management host>");

  // A 404 is an error of the fetch, named by the host's message, never a detail.
  auto absent = run(get_action_detail(base, "w", "r", "nope"));
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error(), "HTTP 404 Not Found: The action 'nope' could not be found.");
  host.respond("GET", kBase + "/workflows/w/runs/r/actions/broken", text_answer(500, " boom "));
  // The answer's text is trimmed before it is appended to the status line.
  EXPECT_EQ(run(get_action_detail(base, "w", "r", "broken")).error(), "HTTP 500 Internal Server Error: boom");

  auto payload = run(action_payload(base, "w", "r", "linked"));
  ASSERT_TRUE(payload.ok());
  EXPECT_EQ(payload->status, "Failed");
  // Inputs come before outputs, each as compact JSON with a line break, so the text is shown with
  // its quotes.
  EXPECT_EQ(payload->text, "{\"a\":1}\n\"not json\"\n");

  // Without inputs and outputs the repetitions' links are read, inputs first.
  host.set_repetitions("w", "r", "looped",
                       json::array({{{"name", "000"},
                                     {"properties",
                                      {{"inputsLink", {{"uri", host.content_link("rin")}}},
                                       {"outputsLink", {{"uri", host.content_link("rout")}}}}}},
                                    {{"name", "001"}, {"properties", {{"outputsLink", {{"uri", foreign}}}}}}}));
  host.set_content("rin", text_answer(200, "in-0"));
  host.set_content("rout", text_answer(200, "out-0"));
  auto looped = run(action_payload(base, "w", "r", "looped"));
  ASSERT_TRUE(looped.ok());
  // The action has no status member, which reads as Unknown.
  EXPECT_EQ(looped->status, "Unknown");
  // Repetition contents are written raw, without the quotes seen above. The foreign link of
  // repetition 001 adds no line.
  EXPECT_EQ(looped->text, "in-0\nout-0\n");
}

TEST_F(ManagementClient, CallbackUrlAnswerShapes) {
  host.set_workflows(json::array({{{"name", "w"}}}));
  auto url = run(get_callback_url(base, "w", "manual"));
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(*url, host.callback_url("w", "manual"));
  EXPECT_EQ(host.requests().back().method, "POST");
  // The address is asked for with a POST that carries no body.
  EXPECT_EQ(host.requests().back().body, "");

  struct Case {
    json body;
    bool ok;
    std::string text;
  };
  // All rows are answered with status 400, so the shape of the body decides: a bare string is
  // taken as the address, an error needs a message to be quoted, and a code alone is an unexpected
  // shape.
  const Case cases[] = {
      {"http://x/cb", true, "http://x/cb"},
      {{{"error", {{"code", "Bad"}, {"message", "no such trigger"}}}}, false, "no such trigger"},
      {{{"error", {{"code", "Bad"}}}}, false, R"(Unexpected callbackUrl shape: {"error":{"code":"Bad"}})"},
      {json::object(), false, "Unexpected callbackUrl shape: {}"},
  };
  const std::string target = kBase + "/workflows/w/triggers/manual/listCallbackUrl";
  for (const auto& c : cases) {
    host.respond("POST", target, json_answer(400, c.body));
    auto r = run(get_callback_url(base, "w", "manual"));
    EXPECT_EQ(r.ok(), c.ok) << c.body.dump();
    EXPECT_EQ(r.ok() ? *r : r.error(), c.text);
  }
}

TEST_F(ManagementClient, CallbackPostAnswers) {
  const std::string cb = host.callback_url("w", "manual");
  struct Case {
    CannedResponse answer;
    std::string payload;
    std::string sent;
    bool ok;
    std::string text;
  };
  // A run id header means success even with status 500. Without it a 2xx status gives unknown, and
  // any other status gives an error; an empty answer leaves out the colon.
  const Case cases[] = {
      {{202, "", "application/json", {{"x-ms-workflow-run-id", "08584-1"}}}, "", "", true, "08584-1"},
      {{500, "", "application/json", {{"x-ms-workflow-run-id", "08584-2"}}}, " {\"a\": 1} ", R"({"a":1})", true,
       "08584-2"},
      {{200, "ok", "text/plain", {}}, " \n", "", true, "unknown"},
      {{500, " boom ", "text/plain", {}}, "[]", "[]", false, "HTTP 500 Internal Server Error: boom"},
      {{404, "", "text/plain", {}}, "1", "1", false, "HTTP 404 Not Found"},
  };
  for (const auto& c : cases) {
    host.set_callback_answer(c.answer);
    auto r = run(trigger_workflow(cb, c.payload));
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    EXPECT_EQ(r.ok() ? *r : r.error(), c.text);
    const auto sent = host.requests().back();
    // The payload is parsed and written again in compact form, so spaces vanish, and a payload of
    // blanks only is sent as an empty body.
    EXPECT_EQ(sent.body, c.sent);
    bool json_type = false;
    for (const auto& [k, v] : sent.headers) json_type |= (k == "Content-Type" && v == "application/json");
    // The JSON content type is sent even when the body is empty.
    EXPECT_TRUE(json_type);
  }
  // A payload that does not parse is not sent at all.
  const std::size_t posts = host.requests().size();
  // The parser's own message is inserted, so its wording is not fixed here. The unchanged request
  // count proves that the check comes before sending.
  EXPECT_EQ(run(trigger_workflow(cb, "not json")).error(),
            "the body is not valid JSON (" + jsonio::parse("not json").error() + ") — nothing was sent");
  EXPECT_EQ(host.requests().size(), posts);

  host.set_callback_answer({201, "{\"id\":1}", "application/json", {}});
  // This variant returns the answer's body where the other returns the run id.
  EXPECT_EQ(*run(trigger_workflow_capture_body(cb, "{}")), "{\"id\":1}");
  host.set_callback_answer({502, "upstream", "text/plain", {}});
  EXPECT_EQ(run(trigger_workflow_capture_body(cb, "{}")).error(), "HTTP 502 Bad Gateway: upstream");
}

TEST_F(ManagementClient, DirectTrigger) {
  host.set_workflows(json::array({{{"name", "w"}}}));
  EXPECT_TRUE(run(run_trigger_direct(base, "w", "Recurrence", "")).ok());
  EXPECT_EQ(host.requests().back().path, kBase + "/workflows/w/triggers/Recurrence/run");
  // An empty payload is sent as an empty body and not replaced by an empty object.
  EXPECT_EQ(host.requests().back().body, "");

  auto unknown = run(run_trigger_direct(base, "ghost", "Recurrence", "{}"));
  // For an unknown workflow the host's message is kept and a hint about storage is added; the
  // error code Other below gets no such hint.
  EXPECT_EQ(unknown.error(),
            "The workflow 'ghost' could not be found. — if all workflows fail, check AzureWebJobsStorage in "
            "🔌 Connectors → 🗄 Blob (set to 'UseDevelopmentStorage=true' for Azurite) and restart func");

  host.set_direct_answer({500, "", "text/plain", {}});
  EXPECT_EQ(run(run_trigger_direct(base, "w", "Recurrence", "{}")).error(), "HTTP 500 Internal Server Error");
  host.set_direct_answer(json_answer(400, {{"error", {{"code", "Other"}, {"message", "bad input"}}}}));
  EXPECT_EQ(run(run_trigger_direct(base, "w", "Recurrence", "{}")).error(), "bad input");
}

TEST(ManagementText, SegmentsAndMasking) {
  // Letters, the hyphen, the underscore and the dot pass unchanged.
  EXPECT_EQ(segment("a-b_c.d"), "a-b_c.d");
  // The slash is encoded too, so a name cannot split into two parts of the path.
  EXPECT_EQ(segment("my flow/x"), "my%20flow%2Fx");
  // Only the value is replaced, up to the next & or #, so the other parameters and the fragment
  // stay readable.
  EXPECT_EQ(mask_signature("http://h/api/w/invoke?api-version=1&sig=abc%2F&sv=1.0#f"),
            "http://h/api/w/invoke?api-version=1&sig=***&sv=1.0#f");
  // The value of code is hidden as well, and parameter names match in either case.
  EXPECT_EQ(mask_signature("http://h/x?code=k&SIG=z"), "http://h/x?code=***&SIG=***");
  EXPECT_EQ(mask_signature("http://h/x"), "http://h/x");
}

}  // namespace
