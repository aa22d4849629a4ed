/*
 * Draws the dialog that starts a workflow and hands the finished request to its caller. The
 * request is first reduced to a variant, which picks the hint, the button label, the section in
 * the middle and the checks made before running. The input fields and the run action share three
 * signals: the body, the queue name and one refusal message. Running either sets that message and
 * stops, or passes a completed copy of the request to on_run; typing in a field clears the
 * message.
 */
#include "components/run_dialog.h"

#include <utility>

#include "components/modal_dialog.h"
#include "platform/json/json.h"
#include "platform/text/unicode.h"
#include "platform/ui/hooks.h"
#include "services/control_names.h"
#include "services/workflows.h"

namespace components {

namespace {

namespace names = services::control_names;

// Both views point at string literals, so they stay valid after texts returns.
struct VariantText {
  std::string_view hint;
  std::string_view run_label;
};

VariantText texts(RunDialogVariant variant) {
  switch (variant) {
    case RunDialogVariant::Blob:
      return {"Blob trigger — upload a file to the container, then click Watch to poll for the run.", "👁 Watch"};
    case RunDialogVariant::Queue:
      return {"Service Bus trigger — body will be sent as a message to the input queue.", "📨 Send"};
    case RunDialogVariant::Request:
      return {"HTTP Request trigger — body will be POSTed to the callback URL.", "▶  Run"};
    case RunDialogVariant::Chat:
      return {"Agent chat trigger — the chat message below will be POSTed to the trigger's callback URL.", "▶  Run"};
    case RunDialogVariant::NoRoute:
      return {"No local route — this trigger cannot be fired on this machine.", "▶  Run"};
    case RunDialogVariant::Schedule:
      return {"Recurrence trigger — runs on a schedule, no body is consumed by this workflow.", "▶  Run"};
    case RunDialogVariant::Other:
      return {"Trigger will be fired via /run. Body is passed as query input.", "▶  Run"};
  }
  // Each enumerator returns above; this serves a value outside the enumeration.
  return {"", "▶  Run"};
}

// Why the run button refuses BODY: the request and other routes send the
// body as JSON, and one that does not parse is not sent at all. Nothing when
// it may be sent (an empty body goes as no body).
std::optional<std::string> body_refusal(RunDialogVariant variant, const std::string& body) {
  // A queue message is not checked here, and the blob, schedule and no-route variants show no
  // editor whose text could be corrected.
  if (variant != RunDialogVariant::Request && variant != RunDialogVariant::Chat && variant != RunDialogVariant::Other) {
    return std::nullopt;
  }
  if (services::workflows::request_body(body)) return std::nullopt;
  // Reading error() relies on the parse failing, so whatever request_body refuses must be refused
  // by jsonio::parse too.
  return "⚠ The body is not valid JSON — " + jsonio::parse(body).error() +
         ". Nothing was sent: correct it, or empty it to send no body.";
}

// Draws the text area bound to the body signal, with the refusal message under it. This is the
// only place where the message is shown, so a variant that can set an error has to include the
// editor.
ui::Element editor(const ui::Signal<std::string>& body, const ui::Signal<std::optional<std::string>>& error,
                   std::string_view label) {
  // The input handler outlives this call, so it captures copies of the signals and not the
  // reference parameters; a copy still writes to the same cell.
  auto cell = body;
  auto refusal = error;
  ui::Element message = ui::nothing();
  if (const auto& text = error.get()) message = ui::div().id("run-dialog-error").cls("dialog-error")(*text);
  return ui::fragment({
      ui::div().cls("dialog-label")(std::string(label)),
      ui::textarea()
          .id("run-dialog-textarea")
          .attr("spellcheck", "false")
          .value(body.get())
          .on_input([cell, refusal](const ui::Event& e) {
            cell.set(e.value);
            // Writes only when there is a message to clear, not on each keystroke.
            if (refusal.peek()) refusal.set(std::nullopt);
          }),
      std::move(message),
  });
}

// The queue or topic a Service Bus trigger reads: its name, or a field for it
// when the setting it comes from has no value.
ui::Element entity_section(const services::run_request::RunRequest& request, const ui::Signal<std::string>& queue,
                           const ui::Signal<std::optional<std::string>>& error) {
  const std::string entity = request.topic ? "topic" : "queue";
  // A known name is shown as plain text, not as a field: "orders" taken from the setting
  // OrdersQueue reads "📨 orders  (from OrdersQueue)". Only without a name does the input below
  // appear, and what is typed there goes to the queue signal that the run action reads.
  if (request.input_queue) {
    std::string shown = "📨 " + *request.input_queue;
    if (request.entity_setting) shown += "  (from " + *request.entity_setting + ")";
    return ui::div().cls("dialog-blob-info")(ui::div().cls("dialog-label")(request.topic ? "Input topic" : "Input queue"),
                                             ui::div().cls("dialog-blob-container")(std::move(shown)));
  }
  auto cell = queue;
  auto refusal = error;
  return ui::div().cls("dialog-blob-info")(
      ui::div().cls("dialog-label")((request.topic ? "Topic name — " : "Queue name — ") +
                                    request.entity_setting.value_or("its setting") +
                                    " has no value in local.settings.json"),
      ui::input()
          .id("run-dialog-queue")
          .attr("placeholder", "the " + entity + " to send to")
          .value(queue.get())
          .on_input([cell, refusal](const ui::Event& e) {
            cell.set(e.value);
            if (refusal.peek()) refusal.set(std::nullopt);
          }));
}

ui::Element body_section(RunDialogVariant variant, const RunDialogProps& props, const ui::Signal<std::string>& body,
                         const ui::Signal<std::string>& queue, const ui::Signal<std::optional<std::string>>& error) {
  switch (variant) {
    case RunDialogVariant::Blob: {
      // Without a container name the texts below are still drawn, with an empty name.
      const std::string container = props.request.blob_container.value_or("");
      return ui::fragment({
          ui::div().cls("dialog-blob-info")(ui::div().cls("dialog-label")("Trigger container"),
                                            ui::div().cls("dialog-blob-container")("📦 " + container)),
          ui::div().cls("dialog-blob-instructions")(
              "Upload a file to ", ui::el("strong")(container), " in " + std::string(names::kConnectors) + " → " +
                                                                     std::string(names::kBlobTab) +
                                                                     ", then click Watch. vek-runner will poll until the workflow run appears."),
      });
    }
    case RunDialogVariant::Queue:
      // The editor also shows the refusal of an empty queue name, since entity_section draws no
      // message itself.
      return ui::fragment({
          entity_section(props.request, queue, error),
          editor(body, error, "Message body (JSON)"),
      });
    case RunDialogVariant::Request:
    case RunDialogVariant::Other: return editor(body, error, "Request body (JSON)");
    case RunDialogVariant::Chat: return editor(body, error, "Chat message (JSON)");
    case RunDialogVariant::NoRoute:
      return ui::div().id("run-dialog-no-route").cls("dialog-no-body")(
          ui::div()("⛔ " + props.request.trigger_type + " trigger"), ui::div()("Run is disabled: " + props.request.no_route));
    case RunDialogVariant::Schedule:
      return ui::div().cls("dialog-no-body")(ui::div()("⏱ This workflow is schedule-triggered."),
                                             ui::div()("No request body is required — click Run to fire it."));
  }
  return ui::nothing();
}

// The note of a stateless workflow whose runs the host does not keep, with
// the control that adds the setting which keeps them.
ui::Element unkept_runs_notice(const RunDialogProps& props) {
  // The optional holds the name of the setting to add; when it is empty the notice takes no place
  // in the dialog.
  const auto& setting = props.request.unkept_runs;
  if (!setting) return ui::nothing();
  // Over HTTP the caller still gets a response to look at, so only the other routes are told that
  // there is nothing to follow.
  const bool http = props.request.route == services::run_request::TriggerRoute::Http;
  auto on_keep = props.on_keep_runs;
  return ui::div().id("run-dialog-stateless").cls("dialog-note")(
      "Stateless workflow — the host keeps its runs only when ", ui::el("code")(*setting), " is ",
      ui::el("code")(std::string(services::run_request::kStatelessRunHistory)), " in local.settings.json. ",
      http ? "Without it the response, shown in the console, is the run's only result. "
           : "Without it there is no run to follow. ",
      ui::button()
          .cls("btn btn-small")
          .title("Add " + *setting + " to local.settings.json")
          .on_click([on_keep] { on_keep(); })(std::string(names::kKeepRuns)));
}

}  // namespace

// The order of the tests decides. No route and blob come first, so a queue name cannot override
// them, while a name on any other route, even HTTP, gives Queue.
RunDialogVariant run_dialog_variant(const RunDialogProps& props) {
  using services::run_request::TriggerRoute;
  const TriggerRoute route = props.request.route;
  if (route == TriggerRoute::None) return RunDialogVariant::NoRoute;
  if (route == TriggerRoute::Blob) return RunDialogVariant::Blob;
  // A Service Bus request with only a setting is still Queue, and the dialog then asks for the
  // name. One with neither name nor setting falls through to Other.
  if (props.request.input_queue || (route == TriggerRoute::ServiceBus && props.request.entity_setting)) {
    return RunDialogVariant::Queue;
  }
  if (route == TriggerRoute::Http) return props.request.chat ? RunDialogVariant::Chat : RunDialogVariant::Request;
  if (route == TriggerRoute::Schedule) return RunDialogVariant::Schedule;
  return RunDialogVariant::Other;
}

// Recomputes the variant on each render, while the signals keep what was typed. The run button and
// modal_keys receive the same run_now, so both ways of running pass the same checks.
ui::Element RunDialog(const RunDialogProps& props) {
  // Created once per opening: later changes of the prop do not reset an edit.
  auto body = ui::use_signal(props.request.body);
  auto error = ui::use_signal(std::optional<std::string>());
  auto queue = ui::use_signal(std::string());
  const RunDialogVariant variant = run_dialog_variant(props);
  const VariantText t = texts(variant);

  auto on_cancel = props.on_cancel;
  auto on_run = props.on_run;
  // A copy, because run_now is called after this render, when the props reference may be gone.
  const services::run_request::RunRequest request = props.request;
  auto run_now = [on_run, body, queue, error, request, variant] {
    // The button is disabled for this variant, but modal_keys also holds run_now, so the refusal
    // has to be here too.
    if (variant == RunDialogVariant::NoRoute) return;
    // Works on a copy so that the captured request stays intact: after a refusal or a finished
    // run, the next attempt starts from the same values.
    auto typed = request;
    if (variant == RunDialogVariant::Queue && !typed.input_queue) {
      // Surrounding white space does not count: "  orders " is sent as "orders", and a name of
      // spaces only is refused like an empty one.
      const std::string_view typed_queue = text::trim_white_space(queue.peek());
      if (typed_queue.empty()) {
        error.set("⚠ Type the " + std::string(request.topic ? "topic" : "queue") + " name: " +
                  request.entity_setting.value_or("its setting") + " has no value.");
        return;
      }
      typed.input_queue = std::string(typed_queue);
    }
    // For Queue this gives nothing, so one attempt sets at most one message, either the missing
    // name or the bad body.
    if (auto refusal = body_refusal(variant, body.peek())) {
      error.set(std::move(refusal));
      return;
    }
    // The text is passed on as typed. Where no editor is shown, this is still the body the request
    // came with.
    typed.body = body.peek();
    on_run(std::move(typed));
  };
  // The backdrop is a sibling of the dialog and not its parent, so a click inside the dialog does
  // not bubble to it and cancel.
  return ui::div().cls("dialog-layer")(
      ui::div().id("dialog-backdrop").on_click([on_cancel] { on_cancel(); }),
      // The body takes the focus when the dialog opens, before the queue field.
      modal_keys(ui::div().id("run-dialog").attr("role", "dialog").attr("aria-modal", "true"), on_cancel, run_now,
                 {"#run-dialog-textarea", "#run-dialog-queue"})(ui::div().id("run-dialog-header")(
                 ui::div().cls("run-dialog-titles")(ui::h3()("▶  " + props.request.workflow),
                                                    ui::div().cls("dialog-hint")(std::string(t.hint))),
                 ui::button().cls("btn-icon").title("Close (Esc)").on_click([on_cancel] { on_cancel(); })("×")),
             unkept_runs_notice(props),
             ui::div().id("run-dialog-body")(body_section(variant, props, body, queue, error)),
             ui::div().id("run-dialog-footer")(
                 ui::button().cls("btn btn-small").on_click([on_cancel] { on_cancel(); })("Cancel"),
                 ui::button()
                     .cls("btn btn-run btn-small")
                     .title(variant == RunDialogVariant::NoRoute ? "Run is disabled: " + props.request.no_route
                                                                 : std::string("Ctrl+Enter"))
                     .disabled(variant == RunDialogVariant::NoRoute)
                     .on_click(run_now)(std::string(t.run_label)))));
}

}  // namespace components
