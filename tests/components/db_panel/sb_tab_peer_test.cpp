// The Service Bus tab headless against the Proton test broker (on a free
// port, injected as the emulator's) and a scripted `az`.
#include "components/db_panel/sb_tab.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "tests/components/db_panel/sb_tab_fixture.h"
#include "tests/support/amqp_broker.h"
#include "tests/support/fake_command.h"
#include "tests/support/test_env.h"

namespace components::db_panel {
namespace {

using namespace sb_test;
using namespace std::chrono_literals;
using peers::AmqpBroker;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace scenario = services::scenario;

// Plays a user at the tab with clicks and typed text, and checks both what the cards show and what
// the other side saw. The broker tests start the broker, mount the tab on its port, and wait
// through until or click_for_status, which run the pool jobs that do the AMQP work. The count
// tests mount a cloud namespace instead and read back the recorded az calls. The fixture's status,
// tab and open cells are shared with the mounted tab, so a test can watch the status or hide the
// tab without going through the page.
class SbTabPeer : public SbTabFixture {
 protected:
  // Has to come before mount_with, which asks the broker for its port. The names given are the
  // queues the broker knows; a test mounts a card under another name to provoke an attach failure.
  void start(std::vector<std::string> queues) { broker_ = std::make_unique<AmqpBroker>(std::move(queues)); }
  // The default drain_wait of 1200 ms is how long a flush keeps waiting for more messages. A test
  // that must act while a flush is still waiting passes a longer one.
  void mount_with(std::vector<services::sb_check::SbQueueInfo> queues, std::string ns = "localhost",
                  std::chrono::milliseconds drain_wait = 1200ms) {
    mount(std::move(queues), std::move(ns), broker_->port(), drain_wait);
  }
  // Held by pointer so that a test can destroy the broker while the tab is still using it. As a
  // member of the derived class it is also gone before the fixture's host at teardown.
  std::unique_ptr<AmqpBroker> broker_;
};

TEST_F(SbTabPeer, PeekShowsTenRowsWithDeliveryChipsAndHideSendsNothing) {
  start({"orders"});
  // Delivery counts by message. The first five sit on either side of the chip's limits: the chip
  // shows count + 1, so 1 reads ×2 and 9 reads ×10, while 0 reads "first".
  const uint32_t counts[] = {0, 1, 4, 5, 9, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 12; ++i) {
    broker_->send("orders", {{"body", "{\"n\":" + std::to_string(i) + "}"}, {"delivery_count", counts[i]}, {"body_type", "data"}});
  }
  mount_with({queue("orders")});
  button(card("orders"), "👁 Peek").click();
  // Checked right after the click, before the pool job has been waited for, so the card is still
  // in its loading state. Peek and Flush are both locked then, which keeps two operations from
  // running on one queue.
  EXPECT_TRUE(card("orders").find(".db-peek-loading", "Loading messages…"));
  EXPECT_TRUE(button(card("orders"), "…").disabled());
  EXPECT_TRUE(button(card("orders"), "🧹 Flush").disabled());
  ASSERT_TRUE(until([&] { return !card("orders").find(".db-peek-loading"); }));

  auto rows = card("orders").find_all(".db-peek-msg");
  // Twelve messages were sent and a peek shows ten, so the last row is #9, counted from zero.
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[0].find(".db-peek-idx").text(), "#0");
  EXPECT_EQ(rows[9].find(".db-peek-idx").text(), "#9");
  // A JSON body is shown indented: the text {"n":9} that was sent comes out over three lines.
  EXPECT_EQ(rows[9].find(".db-peek-body").text(), "{\n  \"n\": 9\n}");
  std::vector<std::string> chips;
  for (int i = 0; i < 5; ++i) chips.push_back(rows[i].find(".db-dc-chip").text());
  EXPECT_THAT(chips, ElementsAre("delivery first", "delivery ×2", "delivery ×5", "delivery ×6", "delivery ×10"));
  // Rows 2 and 3 carry counts 4 and 5, so the change from warning to poison lies exactly between
  // them.
  EXPECT_TRUE(rows[2].find(".db-dc-warn"));
  EXPECT_TRUE(rows[3].find(".db-dc-poison"));
  // All twelve are available again, including the ten that were shown: a peek hands back what it
  // received.
  EXPECT_EQ(broker_->depth("orders").available, 12);

  // Baseline after the first peek. Hiding must leave this number alone, and opening the panel
  // again must raise it by exactly one, which shows that the rows are fetched anew and not kept
  // from before.
  const int connections = broker_->connections()["accepted"].value("none", 0);
  button(card("orders"), "▲ Hide").click();
  settle();
  EXPECT_FALSE(card("orders").find(".db-peek-panel"));
  EXPECT_EQ(broker_->connections()["accepted"].value("none", 0), connections);
  button(card("orders"), "👁 Peek").click();
  ASSERT_TRUE(until([&] { return bool(card("orders").find(".db-peek-msg")); }));
  EXPECT_EQ(broker_->connections()["accepted"].value("none", 0), connections + 1);
}

TEST_F(SbTabPeer, EmptyQueueAndCheckVerdicts) {
  start({"orders"});
  mount_with({queue("orders")});
  button(card("orders"), "👁 Peek").click();
  ASSERT_TRUE(until([&] { return bool(card("orders").find(".db-peek-empty")); }));
  EXPECT_EQ(card("orders").find(".db-peek-empty").text(), "Queue is empty");
  // These arrive after the panel has shown an empty queue. The check still reports 2/2, so it
  // looks at the queue itself and does not judge the rows on display.
  broker_->send("orders", {{"body", R"({"status": "ok"})"}, {"body_type", "data"}});
  broker_->send("orders", {{"body", R"({"status": "ok"})"}, {"body_type", "data"}});
  auto fields = card("orders").find_all(".db-peek-panel .db-field-input");
  ASSERT_EQ(fields.size(), 3u);
  // The inputs come in the order path, expected value, minimum. The path is trimmed before use,
  // and a minimum of 0 is raised to 1, hence "expected >= 1" in the verdict.
  fields[0].input(" status ");
  fields[1].input("ok");
  fields[2].input("0");
  button(card("orders"), "✓ Check").click();
  ASSERT_TRUE(until([&] { return bool(card("orders").find(".db-check-result")); }));
  EXPECT_EQ(card("orders").find(".db-check-result").text(),
            "✅ PASS — 2/2 messages with status = ok (expected >= 1)");
  // The two matches now fall short of 3. The previous PASS may still be on show after the click,
  // so the wait below is for the verdict's mark to change and not for the element to exist.
  card("orders").find_all(".db-peek-panel .db-field-input")[2].input("3");
  button(card("orders"), "✓ Check").click();
  ASSERT_TRUE(until([&] { return card("orders").find(".db-check-result").text().starts_with("❌"); }));
  EXPECT_EQ(card("orders").find(".db-check-result").text(), "❌ FAIL — 2/2 messages with status = ok (expected >= 3)");
  EXPECT_EQ(broker_->depth("orders").available, 2);
}

// Fewer messages than the peek's credit, as in a queue a developer watches.
TEST_F(SbTabPeer, PeekRefreshAndCheckLeaveTheDeliveryCountsUntouched) {
  start({"orders"});
  for (int i = 0; i < 2; ++i) {
    broker_->send("orders", {{"body", R"({"status": "ok"})"}, {"body_type", "data"}, {"message_id", std::to_string(i)}});
  }
  mount_with({queue("orders")});
  button(card("orders"), "👁 Peek").click();
  ASSERT_TRUE(until([&] { return card("orders").find_all(".db-peek-msg").size() == 2; }));
  // Each refresh is another receive and release of the same two messages. If a look counted as a
  // failed delivery, the chips would climb from "first" to ×2 and on towards poison.
  for (int i = 0; i < 3; ++i) {
    button(card("orders"), "🔄 Refresh").click();
    ASSERT_TRUE(until([&] { return card("orders").find_all(".db-peek-msg").size() == 2; }));
  }
  button(card("orders"), "✓ Check").click();
  ASSERT_TRUE(until([&] { return bool(card("orders").find(".db-check-result")); }));
  EXPECT_EQ(card("orders").find(".db-check-result").text(), "✅ PASS — 2/2 messages (expected >= 1)");

  auto rows = card("orders").find_all(".db-peek-msg");
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    EXPECT_EQ(row.find(".db-dc-chip").text(), "delivery first");
    EXPECT_FALSE(row.find(".db-dc-poison"));
  }
  // The broker's own counters are read as well as the chips, since the rows on screen could date
  // from a peek made before a counter went up.
  for (const auto& m : broker_->messages("orders")) EXPECT_EQ(m.delivery_count, 0) << *m.message_id;
  // In AMQP a message released as modified with delivery-failed false goes back to the queue
  // without raising its delivery count. With the flag true the broker would add one at each look.
  for (const auto& d : broker_->dispositions()) {
    EXPECT_EQ(d.outcome, "modified") << *d.message_id;
    EXPECT_EQ(d.delivery_failed, false);
  }
  // One peek, three refreshes and one check make five looks; two messages each gives 10
  // dispositions, so every received message was settled once.
  EXPECT_EQ(broker_->dispositions().size(), 10u) << "five looks at two messages";
}

TEST_F(SbTabPeer, SendThreeCopiesToABase64ConsumerRecordsEachCopy) {
  start({"b64q", "raw"});
  // The base64ToString call on contentData.$content in this workflow decides the wire format. The
  // queue card names wf-decode as its trigger, and the tab looks up that definition in the project
  // folder it was mounted with.
  project_.write("wf-decode/workflow.json", R"j({"definition": {"triggers": {"t": {"type": "ServiceProvider",
    "inputs": {"parameters": {"queueName": "b64q"},
               "serviceProviderConfiguration": {"serviceProviderId": "/serviceProviders/serviceBus"}}}},
    "actions": {"c": {"type": "Compose", "inputs": "@base64ToString(triggerBody()?['contentData']?['$content'])"}}}})j");
  mount_with({queue("b64q", {"wf-decode"}), queue("raw")});
  start_recording();
  button(card("b64q"), "📤 Send").click();
  // The typed body still has the contentData envelope around it. The send strips that, so
  // {"contentData": {"id": 1}} goes out as the inner {"id": 1}, indented.
  card("b64q").find(".db-field-textarea").input(R"({"contentData": {"id": 1}})");
  card("b64q").find(".db-send-form input[type=number]").input(" 3 ");
  ASSERT_TRUE(click_for_status(card("b64q").find(".db-send-form .btn-run")));
  EXPECT_EQ(status_text(),
            "✅ Sent 3× to b64q as base64-wrapped — wf-decode decodes contentData.$content — auto-unwrapped contentData "
            "envelope");
  EXPECT_FALSE(status()->is_error);
  const auto messages = broker_->messages("b64q");
  ASSERT_EQ(messages.size(), 3u);
  for (const auto& m : messages) {
    EXPECT_EQ(m.content_type, "application/octet-stream");
    EXPECT_EQ(m.body, "{\n  \"id\": 1\n}");
  }
  // A step holds the body and content type as sent, not as typed, and there is one step per copy:
  // three copies give three equal steps rather than one with a count.
  const scenario::Step step = scenario::SendMessage{"b64q", "{\n  \"id\": 1\n}", "application/octet-stream"};
  EXPECT_EQ(recorded(), (std::vector<scenario::Step>{step, step, step}));

  // An untouched body goes out empty, as raw JSON without a consumer.
  button(card("raw"), "📤 Send").click();
  ASSERT_TRUE(click_for_status(card("raw").find(".db-send-form .btn-run")));
  EXPECT_EQ(status_text(), "✅ Sent to raw as raw JSON (no consumer found)");
  ASSERT_EQ(broker_->messages("raw").size(), 1u);
  EXPECT_EQ(broker_->messages("raw")[0].body, "");
  EXPECT_EQ(broker_->messages("raw")[0].content_type, "application/json");
}

TEST_F(SbTabPeer, SendFailuresNameWhatWasSent) {
  start({"orders"});
  // The card is for a queue the broker was not started with, so the connection succeeds and the
  // attach to 'nope' is what fails. "0/1" reads as none sent out of one asked for.
  mount_with({queue("nope")});
  button(card("nope"), "📤 Send").click();
  ASSERT_TRUE(click_for_status(card("nope").find(".db-send-form .btn-run")));
  EXPECT_THAT(status_text(), StartsWith("Sent 0/1 then failed: AMQP attach to queue 'nope': "));
  EXPECT_TRUE(status()->is_error);

  // A broker that accepts TCP and never answers: the probe passes, the send
  // ends in its bounded connect error.
  broker_->set_fault(peers::FaultMode::Silent);
  // The form is still open after the first failure, so the same button is used. click_for_status
  // clears the status beforehand, which keeps the earlier attach error from passing for this
  // result.
  ASSERT_TRUE(click_for_status(card("nope").find(".db-send-form .btn-run")));
  EXPECT_THAT(status_text(), StartsWith("Sent 0/1 then failed: AMQP connect to "));
  EXPECT_TRUE(status()->is_error);
}

TEST_F(SbTabPeer, FlushRecordsTheDrainAndADroppedConnectionIsAnError) {
  start({"orders"});
  for (int i = 0; i < 3; ++i) broker_->send("orders", {{"body", "x"}});
  // The drain waits long after the last message, so the broker can go meanwhile.
  mount_with({queue("orders")}, "localhost", 60s);
  start_recording();
  button(card("orders"), "👁 Peek").click();
  ASSERT_TRUE(until([&] { return card("orders").find_all(".db-peek-msg").size() == 3; }));

  // The first click arms the flush and the second, on the danger button, confirms it. The busy
  // label is read straight afterwards, while the drain is still waiting on the pool.
  button(card("orders"), "🧹 Flush").click();
  card("orders").find(".btn-danger").click();
  EXPECT_EQ(button(card("orders"), "🧹 …").attr("title"), "Flush — permanently remove all messages from this queue");
  // Wait (on the test thread; the drain runs on the pool) until all three
  // are accepted, then take the broker away under the waiting drain.
  ASSERT_TRUE(test_env::eventually([&] {
    // A message handed out but not yet accepted counts as in flight, so available alone would
    // reach zero too early. The sum is zero once all three have been accepted.
    const auto depth = broker_->depth("orders");
    return depth.available + depth.in_flight == 0;
  }));
  // Destroying the broker drops the connection during the 60 s wait. The pointer is null from here
  // on, so nothing below may ask the broker for anything.
  broker_.reset();
  ASSERT_TRUE(until([&] { return status().has_value(); }));
  EXPECT_THAT(status_text(), StartsWith("❌ flush orders: "));
  EXPECT_TRUE(status()->is_error);
  // The peek rows go although the flush failed, because the messages they showed may already have
  // been removed, as they were here.
  EXPECT_FALSE(card("orders").find(".db-peek-msg"));
  EXPECT_TRUE(button(card("orders"), "🧹 Flush"));
  // Recording was on, yet no step was written: a drain is recorded once it has succeeded, even if
  // messages had already left the queue.
  EXPECT_TRUE(recorded().empty());
}

TEST_F(SbTabPeer, FlushDrainsTheQueueAndRecordsAStep) {
  start({"orders"});
  for (int i = 0; i < 2; ++i) broker_->send("orders", {{"body", "x"}});
  mount_with({queue("orders")});
  start_recording();
  button(card("orders"), "🧹 Flush").click();
  // The drain ends when no further message arrives within drain_wait, and it then reports how many
  // it removed.
  ASSERT_TRUE(click_for_status(card("orders").find(".btn-danger")));
  EXPECT_EQ(status_text(), "🧹 orders: flushed 2 message(s)");
  // One step for the whole queue, whatever the number of messages removed.
  EXPECT_EQ(recorded(), (std::vector<scenario::Step>{scenario::DrainQueue{"orders"}}));
  EXPECT_EQ(broker_->depth("orders").available, 0);
}

TEST_F(SbTabPeer, TraceCountsHitsAndNamesQueuesItCouldNotPeek) {
  start({"a", "b"});
  broker_->send("a", {{"body", R"({"cid": "X-1"})"}, {"body_type", "data"}});
  broker_->send("a", {{"body", R"({"cid": "X-1"})"}, {"body_type", "data"}});
  broker_->send("b", {{"body", R"({"cid": "other"})"}, {"body_type", "data"}});
  // Three outcomes in one trace: "a" holds the id twice, "b" is readable without it, and "ghost"
  // is unknown to the broker and cannot be peeked.
  mount_with({queue("a"), queue("b"), queue("ghost")});
  host_.find("button", "🔍").click();
  host_.find(".db-trace .db-field-input").input("X-1");
  host_.find(".db-trace button").click();
  EXPECT_EQ(host_.find(".db-trace button").text(), "…");
  // The button shows "…" while the trace runs, so the return of its label marks the end. Waiting
  // for a hit instead could let the checks run before the last queue was looked at.
  ASSERT_TRUE(until([&] { return host_.find(".db-trace button").text() == "Trace"; }));
  auto hits = host_.find_all(".db-trace .db-peek-msg");
  // Hits are grouped by queue: the two matching messages in "a" give one row with a count, and "b"
  // gives none.
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].text(), "📬a: 2 message(s)");
  EXPECT_EQ(host_.find(".db-trace .db-queue-err").text(), "Could not peek: ghost");

  // An unreachable queue is never reported as one without the id.
  host_.find(".db-trace .db-field-input").input("nowhere");
  host_.find(".db-trace button").click();
  ASSERT_TRUE(until([&] { return !host_.find(".db-trace .db-peek-msg"); }));
  EXPECT_EQ(host_.find(".db-trace .db-queue-err").text(), "Could not peek: ghost");
  EXPECT_FALSE(host_.find(".db-trace .db-peek-empty"));
}

TEST_F(SbTabPeer, TraceOfAnIdInNoQueueSaysSo) {
  start({"a", "b"});
  broker_->send("a", {{"body", R"({"cid": "X-1"})"}, {"body_type", "data"}});
  // Both queues can be read, so an absent id is a real answer here and the text may say so. With
  // an unreadable queue among them the tab names that queue instead.
  mount_with({queue("a"), queue("b")});
  host_.find("button", "🔍").click();
  host_.find(".db-trace .db-field-input").input("nowhere");
  host_.find(".db-trace button").click();
  ASSERT_TRUE(until([&] { return bool(host_.find(".db-trace .db-peek-empty")); }));
  EXPECT_EQ(host_.find(".db-trace .db-peek-empty").text(),
            "No messages found — already consumed, dead-lettered, or the id is wrong.");
  EXPECT_FALSE(host_.find(".db-trace .db-peek-msg"));
  EXPECT_FALSE(host_.find(".db-trace .db-queue-err"));
}

TEST_F(SbTabPeer, CreateAddsReportsExistingAndRejectsSpaces) {
  start({"a"});
  // Written before the mount so that "a" is already declared when the tab adds to the file. It
  // lands in the isolated HOME that the fixture cleans before each test.
  write_emulator_config({"a"});
  mount_with({queue("a")});
  start_recording();
  host_.find("button[title='Add a new queue to the emulator']").click();
  // The field and the button are looked up anew at each use, so every check sees the page as it is
  // after the last action.
  auto field = [&] { return host_.find(".db-sb-create .db-field-input"); };
  auto create = [&] { return host_.find(".db-sb-create .btn-run"); };

  // Spaces are enough to enable the button; the name is trimmed and refused later, which is why
  // the error quotes ''. A refused name stays in the field for editing and leaves no step.
  field().input("   ");
  EXPECT_FALSE(create().disabled());
  ASSERT_TRUE(click_for_status(create()));
  EXPECT_THAT(status_text(), StartsWith("Config update failed: Invalid queue name '': "));
  EXPECT_EQ(field().value(), "   ");
  EXPECT_TRUE(recorded().empty());

  field().input("a");
  EXPECT_FALSE(create().disabled());
  ASSERT_TRUE(click_for_status(create()));
  // An existing name is information, not a failure: the field is cleared, and the step is recorded
  // just as for a new queue, as the list further down shows.
  EXPECT_EQ(status_text(), "ℹ 'a' already exists.");
  EXPECT_EQ(field().value(), "");

  field().input(" new.q ");
  ASSERT_TRUE(click_for_status(create()));
  // The status and the recorded step keep the name as typed, with its spaces, while the
  // configuration file receives the trimmed "new.q".
  EXPECT_EQ(status_text(), "✅ ' new.q ' added — restart SB Emulator to apply.");
  EXPECT_THAT(emulator_config_text(), HasSubstr("\"new.q\""));
  EXPECT_EQ(recorded(), (std::vector<scenario::Step>{scenario::CreateQueue{"a"}, scenario::CreateQueue{" new.q "}}));
  // The new queue is not among those the tab was mounted with, so its card comes from reading the
  // emulator's configuration again.
  ASSERT_TRUE(until([&] { return bool(card("new.q")); }));
  EXPECT_TRUE(host_.find(".db-section-sub"));
}

// --- Count, with a scripted az ---------------------------------------------

const char* kHappyAz = R"([
    {"args": ["resource", "list", "**"], "stdout": "rg-bus\n"},
    {"args": ["servicebus", "queue", "show", "**"], "stdout": "{\"active\": 5, \"dlq\": 2, \"size\": 10}"}])";

class SbTabCount : public SbTabFixture {
 protected:
  void mount_cloud(std::vector<services::sb_check::SbQueueInfo> queues) {
    // The cloud host name is what enables the Count button. The port is a filler, because counts
    // go through the az command and not through AMQP.
    mount(std::move(queues), "bus.servicebus.windows.net", 1);
  }
  // Counts the recorded az calls by their first two arguments, so ("servicebus", "queue") matches
  // "servicebus queue show". Calls with fewer than two arguments are skipped before they are
  // indexed.
  size_t calls(const std::string& first, const std::string& second) {
    size_t n = 0;
    for (const auto& c : fakes_.calls("az")) n += c.argv.size() > 1 && c.argv[0] == first && c.argv[1] == second;
    return n;
  }
  void count(const std::string& q) {
    button(card(q), "Count").click();
    settle();
  }
  peers::FakeCommands fakes_;
};

TEST_F(SbTabCount, OneLookupServesEveryCountAndStatsShowTheDeadLetters) {
  fakes_.add("az", kHappyAz);
  subscription_.set("sub-1");
  mount_cloud({queue("a"), queue("b")});
  // The first count makes two az calls: one to find the resource group and one for the queue's
  // numbers. The later ones reuse the group, so three counts end as one lookup and three queries.
  count("a");
  EXPECT_EQ(card("a").find(".db-sb-stats").text(), "📬 5");
  EXPECT_EQ(card("a").find(".db-sb-dlq").text(), " DLQ:2");
  count("b");
  count("a");
  EXPECT_EQ(calls("resource", "list"), 1u);
  EXPECT_EQ(calls("servicebus", "queue"), 3u);
  EXPECT_THAT(fakes_.calls("az")[0].argv, ::testing::Contains("sub-1"));
  EXPECT_FALSE(card("a").find(".db-queue-err"));
}

TEST_F(SbTabCount, AFailedLookupIsTriedAgainAndQueryErrorsShowTheirDiagnosticForm) {
  // An entry with "times": 1 serves one call and then gives way to the next that matches. The four
  // counts therefore meet a failed lookup, a login error, an unknown error and a success, in that
  // order.
  fakes_.add("az", R"([
    {"args": ["resource", "list", "**"], "stderr": "ERROR: boom", "exit": 1, "times": 1},
    {"args": ["resource", "list", "**"], "stdout": "rg-bus"},
    {"args": ["servicebus", "queue", "show", "**"], "stderr": "Please run 'az login' to setup account.", "exit": 1, "times": 1},
    {"args": ["servicebus", "queue", "show", "**"], "stderr": "ERROR: \"quoted\"", "exit": 1, "times": 1},
    {"args": ["servicebus", "queue", "show", "**"], "stdout": "{\"active\": 0, \"dlq\": 0}"}])");
  mount_cloud({queue("a")});
  count("a");
  EXPECT_EQ(card("a").find(".db-queue-err").text(), "⚠ Could not find resource group — check az login");
  count("a");
  EXPECT_EQ(card("a").find(".db-queue-err").text(), "⚠ NotLoggedIn");
  count("a");
  // Unrecognised error text is shown quoted and escaped, so the quotes inside it appear with
  // backslashes.
  EXPECT_EQ(card("a").find(".db-queue-err").text(), "⚠ Other(\"ERROR: \\\"quoted\\\"\")");
  count("a");
  EXPECT_FALSE(card("a").find(".db-queue-err"));
  EXPECT_EQ(card("a").find(".db-sb-stats").text(), "📬 0");
  // With no dead letters the DLQ part is left out, while an active count of 0 is still shown.
  EXPECT_FALSE(card("a").find(".db-sb-dlq"));
  // The failed lookup was not kept, so the second count asked again. The group found then survived
  // the two failed queries that followed, which makes two lookups for four counts.
  EXPECT_EQ(calls("resource", "list"), 2u);
}

TEST_F(SbTabCount, RefreshRunsEveryThreeSecondsOnlyWhileTheTabIsShown) {
  fakes_.add("az", kHappyAz);
  mount_cloud({queue("a"), queue("b")});
  // Moves virtual time by one refresh period, lets the started jobs finish, and returns the
  // running total of queries, not the number made in this tick.
  auto tick = [&] {
    host_.advance(3s);
    settle();
    return calls("servicebus", "queue");
  };
  EXPECT_EQ(tick(), 0u) << "nothing counted yet";
  count("a");
  EXPECT_EQ(calls("servicebus", "queue"), 1u);
  // One query from the click and one from the refresh. Had "b" been refreshed as well, the total
  // would be 3.
  EXPECT_EQ(tick(), 2u) << "only the counted queue";
  tab_.set("blob");
  EXPECT_EQ(tick(), 2u);
  // The tab is selected again but the panel is closed, so the two conditions are tested apart:
  // either one alone stops the refresh.
  tab_.set("sb");
  open_.set(false);
  EXPECT_EQ(tick(), 2u);
  open_.set(true);
  EXPECT_EQ(tick(), 3u);
  EXPECT_EQ(calls("resource", "list"), 1u);
}

struct LiveProps {
  session::LocalServices local;
  session::Runs runs;
  SbTabProps tab;
  // Stands for a value that the panel learns late. It replaces the namespace in tab on each
  // render.
  ui::Signal<std::string> sb_namespace;
};

ui::Element Live(const LiveProps& p) {
  ui::provide_context(p.local);
  ui::provide_context(p.runs);
  SbTabProps tab = p.tab;
  // Reading the signal during the render ties this component to it, so a later set renders it
  // again and hands the tab the new namespace.
  tab.sb_namespace = p.sb_namespace.get();
  return ui::component(SbTab, tab);
}

TEST_F(SbTabCount, ATabMountedBeforeItsNamespaceWasKnownRefreshesWithTheCountedOne) {
  fakes_.add("az", kHappyAz);
  ui::Signal<std::string> ns{std::string()};
  SbTabProps tab{{queue("a")}, "", project_.path().string(), subscription_, open_, tab_, status_};
  tab.amqp.port = 1;
  host_.mount(ui::component(Live, LiveProps{ctx_.local, ctx_.runs, tab, ns}));
  settle();
  // The panel's detection fills the namespace in later.
  ns.set("bus.servicebus.windows.net");
  host_.settle();
  // The count runs with the namespace now known. The refresh loop began at the mount, when it was
  // still empty, so it has to pick up the current value.
  count("a");
  host_.advance(3s);
  settle();
  const auto calls = fakes_.calls("az");
  // A lookup, the counted query and the refresh's query. The third is the refresh, and "bus" in
  // its arguments is the first label of the host name; a loop holding on to the mount's value
  // would pass an empty name.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_THAT(calls[2].argv, ::testing::Contains("bus"));
}

}  // namespace
}  // namespace components::db_panel
