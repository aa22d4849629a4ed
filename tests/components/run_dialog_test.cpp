/*
 * Drives the run dialog in a test host: it clicks, types and presses keys by CSS selector, then
 * checks the texts and the requests that reach on_run. What the dialog shows follows from the
 * RunRequest in its props, such as its route, container, queue and the notes about routes or kept
 * runs. The fixture holds the props in a signal, so a test can change them while the dialog is
 * mounted and call settle() before it looks again. Callbacks only record what they were given.
 */
#include "components/run_dialog.h"

#include <gtest/gtest.h>

#include "platform/ui/component.h"
#include "platform/ui/reactive.h"
#include "platform/ui/test_host.h"

namespace {

using components::RunDialogProps;
using services::run_request::RunRequest;

// The request the dialog opens with for a trigger of KIND.
RunRequest request_of(std::string kind, std::optional<std::string> container, std::optional<std::string> queue,
                      std::string body = "") {
  RunRequest r;
  r.workflow = "orders";
  // The route is worked out before kind and container are moved away below. Further down,
  // route_for would read strings that have already been moved from.
  r.route = services::run_request::route_for(kind, container.has_value());
  r.trigger_type = std::move(kind);
  r.blob_container = std::move(container);
  r.input_queue = std::move(queue);
  r.body = std::move(body);
  return r;
}

// Carries the signal and not the props themselves, so a mounted dialog can be given new props from
// outside.
struct RunDialogHarness {
  ui::Signal<RunDialogProps> props;
  bool operator==(const RunDialogHarness&) const = default;
};

// Reading the signal inside the render is what links the view to it: after props_.update() the
// dialog renders again with the new request.
ui::Element HarnessView(const RunDialogHarness& h) { return ui::component(components::RunDialog, h.props.get()); }

class RunDialogTest : public ::testing::Test {
 protected:
  void mount(std::string kind, std::optional<std::string> container, std::optional<std::string> queue,
             std::string body = "{\"a\":1}") {
    RunDialogProps p;
    p.request = request_of(std::move(kind), std::move(container), std::move(queue), std::move(body));
    // Neither callback unmounts the dialog, so a test can go on clicking after a cancel or a run.
    p.on_cancel = [this] { ++cancels_; };
    p.on_run = [this](RunRequest r) {
      // The pair is taken before r is moved into last_run_. A missing queue is recorded as "", so
      // runs_ cannot tell it from an empty name; last_run_ keeps the optional.
      runs_.emplace_back(r.input_queue.value_or(""), r.body);
      last_run_ = std::move(r);
    };
    // Set before the mount, so the first render already sees the request.
    props_.set(std::move(p));
    host_.mount(ui::component(HarnessView, RunDialogHarness{props_}));
  }
  // Looked up again on each call, so a test gets the button as it is at that moment and not one
  // found before a later render.
  ui::TestNode run_button() { return host_.find("#run-dialog-footer .btn-run"); }

  // Members are destroyed in reverse order, so the host and its mounted view go before the signal
  // they read.
  ui::Signal<RunDialogProps> props_;
  ui::TestHost host_;
  int cancels_ = 0;
  std::vector<std::pair<std::string, std::string>> runs_;
  std::optional<RunRequest> last_run_;
};

// A container decides first, then a queue, and only then the trigger kind. That is why a Request
// trigger with a queue is shown as Service Bus, with a message body and a Send button.
TEST_F(RunDialogTest, VariantDecidesHintEditorAndButton) {
  struct Case {
    std::string kind;
    std::optional<std::string> container;
    std::optional<std::string> queue;
    std::string hint_start;
    std::string label;  // editor label, empty when there is no editor
    std::string button;
  };
  // REQUEST in capitals must match as well. ApiConnection has no hint of its own and takes the
  // general one, but still gets an editor; Recurrence and the blob trigger get none.
  const std::vector<Case> cases = {
      {"ServiceProvider", "inbox", "orders-in", "Blob trigger", "", "👁 Watch"},  // blob wins over queue
      {"Request", std::nullopt, "orders-in", "Service Bus trigger", "Message body (JSON)", "📨 Send"},
      {"REQUEST", std::nullopt, std::nullopt, "HTTP Request trigger", "Request body (JSON)", "▶  Run"},
      {"Recurrence", std::nullopt, std::nullopt, "Recurrence trigger", "", "▶  Run"},
      {"ApiConnection", std::nullopt, std::nullopt, "Trigger will be fired via /run.", "Request body (JSON)",
       "▶  Run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // A new host for each case keeps the state of one dialog out of the next. It runs on the loop
    // that the fixture's host already has.
    ui::TestHost host(host_.loop());
    RunDialogProps p;
    p.request = request_of(c.kind, c.container, c.queue);
    host.mount(ui::component(components::RunDialog, p));
    EXPECT_EQ(host.find("#run-dialog-header h3").text(), "▶  orders");
    // rfind with position 0 can match at the start only, so this is a prefix test; the rest of the
    // hint is left open.
    EXPECT_EQ(host.find(".dialog-hint").text().rfind(c.hint_start, 0), 0u) << host.find(".dialog-hint").text();
    // An empty label marks a variant without an editor, so the textarea must be absent exactly
    // there.
    EXPECT_EQ(bool(host.find("#run-dialog-textarea")), !c.label.empty());
    if (!c.label.empty()) {
      EXPECT_TRUE(host.find("#run-dialog-body .dialog-label", c.label));
      EXPECT_EQ(host.find("#run-dialog-textarea").attr("spellcheck"), "false");
    }
    EXPECT_EQ(host.find("#run-dialog-footer .btn-run").text(), c.button);
  }
}

// With a container and a queue the dialog speaks of the container alone. The queue must reach
// on_run all the same, or the caller would lose a part of the request that was never shown.
TEST_F(RunDialogTest, BlobVariantNamesTheContainerAndStillPassesTheQueue) {
  mount("ServiceProvider", "inbox", "orders-in");
  EXPECT_EQ(host_.find(".dialog-blob-container").text(), "📦 inbox");
  EXPECT_EQ(host_.find(".dialog-blob-instructions strong").text(), "inbox");
  EXPECT_FALSE(host_.find(".dialog-no-body"));
  run_button().click();
  EXPECT_EQ(runs_, (std::vector<std::pair<std::string, std::string>>{{"orders-in", "{\"a\":1}"}}));
  // The request goes on as the dialog opened with it, the body as typed.
  EXPECT_EQ(last_run_, request_of("ServiceProvider", "inbox", "orders-in", "{\"a\":1}"));
}

// "keep me" is not JSON and still runs. Without an editor the body is passed on as it came, while
// a typed body that does not parse is refused.
TEST_F(RunDialogTest, RecurrenceShowsANoteAndRunsTheInitialBodyUnchanged) {
  mount("Recurrence", std::nullopt, std::nullopt, "keep me");
  // text() joins the texts of the child elements with nothing between them, hence no space after
  // "schedule-triggered."
  EXPECT_EQ(host_.find(".dialog-no-body").text(),
            "⏱ This workflow is schedule-triggered.No request body is required — click Run to fire it.");
  run_button().click();
  EXPECT_EQ(runs_, (std::vector<std::pair<std::string, std::string>>{{"", "keep me"}}));
}

// Once the user has typed, the text belongs to the dialog, and a new body in the props does not
// replace it.
TEST_F(RunDialogTest, EditedBodyIsRunAndSurvivesANewInitialBody) {
  mount("Request", std::nullopt, "q1");
  EXPECT_EQ(host_.find("#run-dialog-textarea").value(), "{\"a\":1}");
  // Clearing the field is the hard case: an edit to "" must be told apart from no edit, or the new
  // body from the props would come back.
  host_.find("#run-dialog-textarea").input("");
  props_.update([](RunDialogProps& p) { p.request.body = "{\"b\":2}"; });
  host_.settle();
  EXPECT_EQ(host_.find("#run-dialog-textarea").value(), "");
  run_button().click();
  EXPECT_EQ(runs_, (std::vector<std::pair<std::string, std::string>>{{"q1", ""}}));  // empty goes as empty
}

// The first three clicks land inside the dialog and leave the count at 0. The backdrop, the close
// icon and the Cancel button then add one each, which makes 3.
TEST_F(RunDialogTest, BackdropCloseAndCancelCancelButClicksInsideDoNot) {
  mount("Request", std::nullopt, std::nullopt);
  host_.find("#run-dialog-textarea").click();
  host_.find(".dialog-hint").click();
  host_.find("#run-dialog").click();
  EXPECT_EQ(cancels_, 0);
  host_.find("#dialog-backdrop").click();
  host_.find("#run-dialog-header .btn-icon").click();
  host_.find("#run-dialog-footer .btn", "Cancel").click();
  EXPECT_EQ(cancels_, 3);
  EXPECT_TRUE(runs_.empty());
  EXPECT_TRUE(host_.find("#run-dialog"));  // it never closes itself
}

TEST_F(RunDialogTest, ATriggerWithNoLocalRouteIsNamedAndCannotRun) {
  RunDialogProps p;
  p.request = request_of("ApiConnection", std::nullopt, std::nullopt);
  // Set by hand, because request_of gives an ApiConnection trigger a route that can run. The
  // reason in no_route is repeated in the note and in the button's title.
  p.request.route = services::run_request::TriggerRoute::None;
  p.request.no_route = "its trigger (ApiConnection) is served by a managed API connection in the cloud.";
  p.on_run = [this](RunRequest r) { last_run_ = std::move(r); };
  props_.set(std::move(p));
  host_.mount(ui::component(HarnessView, RunDialogHarness{props_}));
  EXPECT_TRUE(host_.find(".dialog-hint").text().starts_with("No local route")) << host_.find(".dialog-hint").text();
  EXPECT_EQ(host_.find("#run-dialog-no-route").text(),
            "⛔ ApiConnection triggerRun is disabled: its trigger (ApiConnection) is served by a managed API connection "
            "in the cloud.");
  EXPECT_TRUE(run_button().disabled());
  EXPECT_EQ(run_button().attr("title"),
            "Run is disabled: its trigger (ApiConnection) is served by a managed API connection in the cloud.");
  EXPECT_FALSE(host_.find("#run-dialog-textarea"));
  // Ctrl+Enter does not go through the button, so its disabled state alone would not stop a run
  // from the keyboard.
  host_.find("#run-dialog").keydown("Enter", {.ctrl = true});
  EXPECT_FALSE(last_run_);
}

// The trigger names its topic through a setting without a value, so the request has no queue and
// the dialog asks for the name. The topic flag chooses "topic" in the label and the error.
TEST_F(RunDialogTest, AQueueOrTopicNamedByAnEmptySettingIsAskedFor) {
  RunDialogProps p;
  p.request = request_of("ServiceProvider", std::nullopt, std::nullopt, "{}");
  p.request.entity_setting = "FfcServiceBusTopic";
  p.request.topic = true;
  p.on_run = [this](RunRequest r) { last_run_ = std::move(r); };
  props_.set(std::move(p));
  host_.mount(ui::component(HarnessView, RunDialogHarness{props_}));
  EXPECT_EQ(run_button().text(), "📨 Send");
  EXPECT_TRUE(host_.find("#run-dialog-body .dialog-label",
                         "Topic name — FfcServiceBusTopic has no value in local.settings.json"));
  // A run without a name is refused: the error appears and on_run is not called.
  run_button().click();
  EXPECT_FALSE(last_run_);
  EXPECT_EQ(host_.find("#run-dialog-error").text(), "⚠ Type the topic name: FfcServiceBusTopic has no value.");
  host_.find("#run-dialog-queue").input(" ffc-events ");
  run_button().click();
  // An assertion that ends the test, because the next line dereferences last_run_. The blanks
  // typed around the name are trimmed before it becomes input_queue.
  ASSERT_TRUE(last_run_);
  EXPECT_EQ(last_run_->input_queue, "ffc-events");
}

TEST_F(RunDialogTest, KeysAndFocusAnswerAsInAnyDialog) {
  mount("Request", std::nullopt, std::nullopt, "{\"a\":1}");
  // back() on an empty list is undefined, so the test stops here when no script was recorded.
  // Focus is set by a script, and its source is searched for the textarea's id.
  ASSERT_FALSE(host_.scripts().empty());
  EXPECT_NE(host_.scripts().back().source.find("run-dialog-textarea"), std::string::npos) << "focus starts in the body";
  host_.find("#run-dialog-textarea").keydown("Enter");
  EXPECT_TRUE(runs_.empty()) << "a plain Enter is a new line";
  host_.find("#run-dialog-textarea").keydown("Enter", {.ctrl = true});
  EXPECT_EQ(runs_, (std::vector<std::pair<std::string, std::string>>{{"", "{\"a\":1}"}}));
  // The trailing comma makes the body invalid JSON, so the second Ctrl+Enter leaves runs_ at the
  // one entry from before.
  host_.find("#run-dialog-textarea").input("{\"a\":1,}");
  host_.find("#run-dialog-textarea").keydown("Enter", {.ctrl = true});
  EXPECT_EQ(runs_.size(), 1u) << "the refusal holds for the keys too";
  EXPECT_TRUE(host_.find("#run-dialog-error").text().starts_with("⚠ The body is not valid JSON — line 1, "));
  host_.find("#run-dialog-textarea").keydown("Escape");
  EXPECT_EQ(cancels_, 1);
}

// unkept_runs holds the name of the setting that would keep the runs. While it is set, the dialog
// shows the note, and its button reports through on_keep_runs.
TEST_F(RunDialogTest, AStatelessWorkflowWhoseRunsAreNotKeptOffersTheSetting) {
  int kept = 0;
  RunDialogProps p;
  p.request = request_of("Request", std::nullopt, std::nullopt, "{}");
  p.request.unkept_runs = "Workflows.orders.OperationOptions";
  p.on_keep_runs = [&kept] { ++kept; };
  props_.set(std::move(p));
  host_.mount(ui::component(HarnessView, RunDialogHarness{props_}));
  EXPECT_EQ(host_.find("#run-dialog-stateless").text(),
            "Stateless workflow — the host keeps its runs only when Workflows.orders.OperationOptions is "
            "WithStatelessRunHistory in local.settings.json. Without it the response, shown in the console, is the "
            "run's only result. ➕ Keep runs");
  host_.find("#run-dialog-stateless button", "➕ Keep runs").click();
  EXPECT_EQ(kept, 1);
  // Clearing unkept_runs in the props takes the note away.
  props_.update([](RunDialogProps& q) { q.request.unkept_runs.reset(); });
  host_.settle();
  EXPECT_FALSE(host_.find("#run-dialog-stateless"));
}

}  // namespace
