#include "components/run_dialog.h"

#include <utility>

#include "platform/json/json.h"
#include "platform/text/unicode.h"
#include "platform/ui/hooks.h"

namespace components {

namespace {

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
    case RunDialogVariant::Schedule:
      return {"Recurrence trigger — runs on a schedule, no body is consumed by this workflow.", "▶  Run"};
    case RunDialogVariant::Other:
      return {"Trigger will be fired via /run. Body is passed as query input.", "▶  Run"};
  }
  return {"", "▶  Run"};
}

// Why the run button refuses BODY: the request and other routes POST the body
// as JSON, and a text that does not parse would go as null without a word.
// Nothing when it may be sent (an empty body included).
std::optional<std::string> body_refusal(RunDialogVariant variant, const std::string& body) {
  if (variant != RunDialogVariant::Request && variant != RunDialogVariant::Other) return std::nullopt;
  if (text::trim_white_space(body).empty()) return std::nullopt;
  auto parsed = jsonio::parse(body);
  if (parsed) return std::nullopt;
  return "⚠ The body is not valid JSON — " + parsed.error() + ". Nothing was sent: correct it, or empty it to send no body.";
}

ui::Element editor(const ui::Signal<std::string>& body, const ui::Signal<std::optional<std::string>>& error,
                   std::string_view label) {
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
            if (refusal.peek()) refusal.set(std::nullopt);
          }),
      std::move(message),
  });
}

ui::Element body_section(RunDialogVariant variant, const RunDialogProps& props, const ui::Signal<std::string>& body,
                         const ui::Signal<std::optional<std::string>>& error) {
  switch (variant) {
    case RunDialogVariant::Blob: {
      const std::string container = props.request.blob_container.value_or("");
      return ui::fragment({
          ui::div().cls("dialog-blob-info")(ui::div().cls("dialog-label")("Trigger container"),
                                            ui::div().cls("dialog-blob-container")("📦 " + container)),
          ui::div().cls("dialog-blob-instructions")(
              "Upload a file to ", ui::el("strong")(container),
              " via the DB panel → Blobs tab, then click Watch. vek-runner will poll until the workflow run appears."),
      });
    }
    case RunDialogVariant::Queue:
      return ui::fragment({
          ui::div().cls("dialog-blob-info")(
              ui::div().cls("dialog-label")("Input queue"),
              ui::div().cls("dialog-blob-container")("📨 " + props.request.input_queue.value_or(""))),
          editor(body, error, "Message body (JSON)"),
      });
    case RunDialogVariant::Request:
    case RunDialogVariant::Other: return editor(body, error, "Request body (JSON)");
    case RunDialogVariant::Schedule:
      return ui::div().cls("dialog-no-body")(ui::div()("⏱ This workflow is schedule-triggered."),
                                             ui::div()("No request body is required — click Run to fire it."));
  }
  return ui::nothing();
}

}  // namespace

RunDialogVariant run_dialog_variant(const RunDialogProps& props) {
  using services::run_request::TriggerRoute;
  const TriggerRoute route = props.request.route;
  if (route == TriggerRoute::Blob) return RunDialogVariant::Blob;
  if (props.request.input_queue) return RunDialogVariant::Queue;
  if (route == TriggerRoute::Http) return RunDialogVariant::Request;
  if (route == TriggerRoute::Schedule) return RunDialogVariant::Schedule;
  return RunDialogVariant::Other;
}

ui::Element RunDialog(const RunDialogProps& props) {
  // Created once per opening: later changes of the prop do not reset an edit.
  auto body = ui::use_signal(props.request.body);
  auto error = ui::use_signal(std::optional<std::string>());
  const RunDialogVariant variant = run_dialog_variant(props);
  const VariantText t = texts(variant);

  auto on_cancel = props.on_cancel;
  auto on_run = props.on_run;
  const services::run_request::RunRequest request = props.request;
  return ui::div().cls("dialog-layer")(
      ui::div().id("dialog-backdrop").on_click([on_cancel] { on_cancel(); }),
      ui::div().id("run-dialog").attr("role", "dialog").attr("aria-modal", "true")(
          ui::div().id("run-dialog-header")(
              ui::div().cls("run-dialog-titles")(ui::h3()("▶  " + props.request.workflow),
                                                 ui::div().cls("dialog-hint")(std::string(t.hint))),
              ui::button().cls("btn-icon").title("Close").on_click([on_cancel] { on_cancel(); })("×")),
          ui::div().id("run-dialog-body")(body_section(variant, props, body, error)),
          ui::div().id("run-dialog-footer")(
              ui::button().cls("btn btn-small").on_click([on_cancel] { on_cancel(); })("Cancel"),
              ui::button().cls("btn btn-run btn-small").on_click([on_run, body, error, request, variant] {
                if (auto refusal = body_refusal(variant, body.peek())) {
                  error.set(std::move(refusal));
                  return;
                }
                auto typed = request;
                typed.body = body.peek();
                on_run(std::move(typed));
              })(std::string(t.run_label)))));
}

}  // namespace components
