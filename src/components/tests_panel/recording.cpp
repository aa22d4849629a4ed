// Recording a scenario: the create form that starts the recorder, the live
// list of captured steps, and the review that reorders, edits, removes and
// finally saves or discards them.
#include <utility>

#include "components/tests_panel/tests_panel_parts.h"
#include "platform/rt/blocking.h"
#include "platform/text/unicode.h"
#include "platform/ui/spawn.h"
#include "services/workflows.h"

namespace components::tests_panel {

namespace fs = std::filesystem;
namespace scenario = services::scenario;
using services::recorder::RecorderState;

// The name a recording is saved under: the input without its outer white space, or FALLBACK
// unchanged when nothing is left. "  Intake " gives "Intake", and "   " gives the fallback. The
// review shows the same fallback for a blank input, so what is on screen and what is saved agree
// apart from the outer spaces.
std::string review_name(std::string_view input, const std::string& fallback) {
  const std::string_view trimmed = text::trim_white_space(input);
  return trimmed.empty() ? fallback : std::string(trimmed);
}

// The note beside a step in the review, for the step kinds that need explaining; other kinds get
// an empty text. The view points at string literals, so it stays valid after the step is gone.
std::string_view review_hint(const scenario::Step& step) {
  if (std::holds_alternative<scenario::CreateQueue>(step)) return "applied with one emulator restart before the run";
  if (std::holds_alternative<scenario::Sleep>(step)) {
    return "guessed from the pause while recording — consider a wait or assertion";
  }
  if (std::holds_alternative<scenario::WaitForRun>(step)) return "inserted after the trigger";
  return "";
}

namespace detail {

namespace {

// Starts the recorder under the trimmed name; a blank name does nothing.
void start_recording(const TestsCells& c, const PanelEnv& env) {
  // The Enter key comes here without passing the button's disabled state, so a blank name has to
  // be turned away here as well.
  const std::string name(text::trim_white_space(c.name_input.peek()));
  if (name.empty()) return;
  env.runs.recorder.update([&](RecorderState& r) { r.start(name, env.project.string()); });
  // The trimmed name goes back into the cell because the review later reads its input from there.
  // Closing the form afterwards only hides it, since the form is drawn from the creating flag.
  c.name_input.set(name);
  c.creating.set(false);
}

// The input, the button's disabled state and its tooltip all read the one name cell, so typing the
// first visible character enables the button and changes the tooltip together. Cancel hides the
// form and leaves the typed text in the cell.
ui::Element create_form(const TestsCells& c, const PanelEnv& env) {
  return ui::div().cls("db-section")(
      ui::div().cls("db-create-row")(
          ui::input()
              .cls("db-field-input")
              .attr("style", "flex:1")
              .attr("placeholder", "Scenario name (e.g. Order intake happy path)")
              .value(c.name_input.get())
              .on_input([c](const ui::Event& e) { c.name_input.set(e.value); })
              .on_keydown([c, env](const ui::Event& e) {
                if (e.key == "Enter") start_recording(c, env);
              }),
          ui::button()
              .cls("btn btn-run btn-small")
              .disabled(text::trim_white_space(c.name_input.get()).empty())
              .title(text::trim_white_space(c.name_input.get()).empty() ? "Type a scenario name first"
                                                                         : "Record the steps you take from now on")
              .on_click([c, env] { start_recording(c, env); })("● Start recording"),
          ui::button().cls("btn btn-small").on_click([c] { c.creating.set(false); })("Cancel")),
      ui::div().cls("scenario-desc")(
          "Then just use the app normally — creating a queue, running SQL, uploading a blob or triggering a "
          "workflow is captured as a step. Stop from the toolbar when you're done."));
}

// The list shown while recording is on. It has no controls for changing a step; moving, editing
// and removing are offered in the review, which appears once recording has stopped.
ui::Element live_list(const RecorderState& r) {
  std::vector<ui::Element> rows;
  for (std::size_t i = 0; i < r.steps.size(); ++i) {
    rows.push_back(ui::div().cls("scenario-step ok")(ui::span().cls("scenario-step-num")(std::to_string(i + 1)),
                                                     ui::span().cls("scenario-step-label")(
                                                         scenario::label_of(r.steps[i]))));
  }
  // The hint stands in for the rows while the list is empty. The step container is still drawn
  // then, without children.
  ui::Element empty = ui::nothing();
  if (r.steps.empty()) {
    empty = ui::div().cls("empty-state")(
        "Nothing captured yet. Actions are recorded when they succeed — read-only things like listing blobs or "
        "peeking a queue are deliberately ignored.");
  }
  return ui::div().cls("db-section")(
      ui::div().cls("db-section-title-row")(
          ui::span().cls("db-section-title")("● Recording “" + r.name + "”"),
          ui::span().cls("scenario-count")(std::to_string(r.steps.size()) + " step(s)")),
      std::move(empty), ui::div().cls("scenario-steps")(std::move(rows)));
}

// Changes the captured steps when index I (and its partner) is still in the
// list, and closes the editor; the error line stays.
void edit_steps(const TestsCells& c, const PanelEnv& env, std::function<void(std::vector<scenario::Step>&)> fn) {
  // FN runs inside the recorder's update, so it sees the list as it is now and must check its own
  // indices. The editor is closed even when FN changed nothing: it is tied to an index, and after
  // a swap or removal that index could belong to another step, which Apply would then overwrite.
  env.runs.recorder.update([&](RecorderState& r) { fn(r.steps); });
  c.editing_step.set(std::nullopt);
}

namespace {

// Why a request step's body cannot be kept: it would not be sent. A body
// with placeholders is checked once they are expanded, when the step runs.
std::optional<std::string> request_body_refusal(const scenario::Step& step) {
  // An empty result means the body is acceptable. That covers steps of another kind, for which
  // get_if gives null, and bodies containing "{{" anywhere, as in {"id": "{{x}}"}, which are not
  // checked at this point.
  const auto* run = std::get_if<scenario::RunWorkflow>(&step);
  if (!run || run->body.find("{{") != std::string::npos) return std::nullopt;
  auto sent = services::workflows::request_body(run->body);
  if (sent) return std::nullopt;
  return "The step's body would not be sent: " + sent.error() + ".";
}

}  // namespace

void apply_edit(const TestsCells& c, const PanelEnv& env, std::size_t i) {
  auto parsed = scenario::parse_step(c.edit_text.peek());
  if (!parsed.ok()) {
    c.edit_error.set(parsed.error());
    return;
  }
  if (auto refusal = request_body_refusal(*parsed)) {
    c.edit_error.set(std::move(refusal));
    return;
  }
  env.runs.recorder.update([&](RecorderState& r) {
    // The index dates from when the row was drawn. If the list has become shorter since, the edit
    // is dropped and the editor closes as after a success.
    if (i < r.steps.size()) r.steps[i] = std::move(parsed.value());
  });
  c.edit_error.set(std::nullopt);
  c.editing_step.set(std::nullopt);
}

ui::Element review_row(const TestsCells& c, const PanelEnv& env, const scenario::Step& step, std::size_t i,
                       std::size_t n, bool editing) {
  auto actions = ui::div().cls("scenario-step-actions")(
      ui::button()
          .cls("btn btn-small")
          .title("Move earlier")
          .disabled(i == 0)
          .on_click([c, env, i] {
            edit_steps(c, env, [i](auto& steps) {
              // With i = 2 this swaps steps 1 and 2. The lower bound matters because i is
              // unsigned: for i = 0, i - 1 would wrap to a huge index.
              if (i >= 1 && i < steps.size()) std::swap(steps[i - 1], steps[i]);
            });
          })("▲"),
      ui::button()
          .cls("btn btn-small")
          .title("Move later")
          .disabled(i + 1 >= n)
          .on_click([c, env, i] {
            edit_steps(c, env, [i](auto& steps) {
              // With three steps, i = 1 swaps steps 1 and 2, while i = 2 does nothing because 3 is
              // not below 3. Adding to i rather than subtracting from the size keeps the test
              // right for an empty list too.
              if (i + 1 < steps.size()) std::swap(steps[i], steps[i + 1]);
            });
          })("▼"),
      ui::button()
          .cls("btn btn-small")
          .title("Edit this step's fields as JSON")
          .on_click([c, env, i] {
            // A second press on the same row closes the editor without applying its text. An empty
            // optional equals no index, so a press with no editor open goes on to open one.
            if (c.editing_step.peek() == i) {
              c.editing_step.set(std::nullopt);
              return;
            }
            // The text is made from the step as it stands now, so it includes earlier moves and
            // edits. The old error is cleared because the error line is shared by the whole review
            // and would otherwise seem to belong to this step.
            const auto& steps = env.runs.recorder.peek().steps;
            if (i >= steps.size()) return;
            c.edit_text.set(scenario::step_to_json(steps[i]));
            c.edit_error.set(std::nullopt);
            c.editing_step.set(i);
          })("✎"),
      ui::button()
          .cls("btn btn-small btn-danger")
          .title("Remove this step")
          .on_click([c, env, i] {
            edit_steps(c, env, [i](auto& steps) {
              // Iterator arithmetic takes a signed distance, hence the cast; the bound check
              // before it keeps erase away from the end iterator, where it would be undefined
              // behaviour.
              if (i < steps.size()) steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(i));
            });
          })("✕"));
  ui::Element editor = ui::nothing();
  if (editing) {
    editor = ui::div().cls("scenario-step-editor")(
        ui::textarea()
            .cls("scenario-step-json")
            .attr("rows", "8")
            .attr("spellcheck", "false")
            .value(c.edit_text.get())
            .on_input([c](const ui::Event& e) { c.edit_text.set(e.value); }),
        ui::div().attr("style", "display:flex;gap:6px;margin-top:4px")(
            ui::button().cls("btn btn-run btn-small").on_click([c, env, i] { apply_edit(c, env, i); })("Apply"),
            ui::button()
                .cls("btn btn-small")
                .on_click([c] {
                  // Cancel clears the error along with the index, since the error line is drawn
                  // outside the row and would outlive the editor.
                  c.editing_step.set(std::nullopt);
                  c.edit_error.set(std::nullopt);
                })("Cancel")));
  }
  return ui::div().cls("scenario-review-row")(
      ui::div().cls("scenario-step ok")(ui::span().cls("scenario-step-num")(std::to_string(i + 1)),
                                        ui::span().cls("scenario-step-label")(scenario::label_of(step)),
                                        ui::span().cls("scenario-step-detail")(std::string(review_hint(step))),
                                        std::move(actions)),
      std::move(editor));
}

// Puts the recorder back to its initial state, which drops the steps and so hides the review.
// Called after a successful save and from the confirmed discard. The confirmation flag is cleared
// as well, or the next recording's review would open with the discard already half confirmed.
void reset_recording(const TestsCells& c, const PanelEnv& env) {
  env.runs.recorder.set(RecorderState{});
  c.name_input.set("");
  c.editing_step.set(std::nullopt);
  c.confirm_discard.set(false);
}

void save_recording(const TestsCells& c, const PanelEnv& env, const std::string& recorder_name) {
  // One recording gives one file: a second click while the first save runs
  // would write the same steps under the next free name.
  if (c.saving.peek()) return;
  // Set before the coroutine is spawned, so a further click finds it already true. The same flag
  // disables the Save button.
  c.saving.set(true);
  scenario::Scenario s;
  s.name = review_name(c.name_input.peek(), recorder_name);
  // The steps are copied, not taken out of the recorder, so a failed save leaves them in the
  // review for another attempt.
  s.steps = env.runs.recorder.peek().steps;
  ui::spawn([c, env, s = std::move(s)]() mutable -> rt::Task<void> {
    const fs::path folder = scenario::scenarios_dir(env.project);
    auto job = rt::blocking_result([s, folder]() mutable -> Result<fs::path> {
      // Choosing the free file name and writing the file happen in the same pool job, one right
      // after the other. The path has to be set before save_new, and it is also what the job
      // returns for the status line.
      s.source_path = scenario::unique_in(folder, s.name);
      auto written = scenario::save_new(s);
      if (!written.ok()) return written.failure();
      return s.source_path;
    });
    auto saved = co_await std::move(job);
    // Cleared before the result is looked at, so the button works again after a failure as well as
    // after a success.
    c.saving.set(false);
    if (!saved.ok()) {
      c.status.set(Status{"Save failed: " + saved.error(), true});
      co_return;
    }
    c.status.set(Status{"💾 Saved " + saved->string(), false});
    // Reset only once the file is written. The reload comes last and makes the new scenario appear
    // in the list.
    reset_recording(c, env);
    co_await reload_task(c, env.project);
  });
}

// Discarding takes two presses: the first only sets the flag that swaps the button for a confirm
// and cancel pair, and the confirm press does the reset.
ui::Element discard_control(const TestsCells& c, const PanelEnv& env) {
  if (!c.confirm_discard.get()) {
    return ui::button()
        .cls("btn btn-small btn-danger")
        .title("Throw the recording away")
        .on_click([c] { c.confirm_discard.set(true); })("Discard");
  }
  return ui::fragment({ui::button()
                           .cls("btn btn-small btn-danger")
                           .title("Confirm — throw the captured steps away")
                           .on_click([c, env] { reset_recording(c, env); })("⚠ Confirm"),
                       ui::button().cls("btn btn-small").on_click([c] { c.confirm_discard.set(false); })("✕")});
}

ui::Element review(const TestsCells& c, const PanelEnv& env, const RecorderState& r) {
  const std::string& typed = c.name_input.get();
  // A blank input shows the recorder's name, while other text is shown exactly as typed. Trimming
  // it here would swallow a space as soon as it is typed between two words.
  const std::string shown = text::trim_white_space(typed).empty() ? r.name : typed;
  ui::Element error = ui::nothing();
  // There is one error cell for all rows, so the message is drawn above the steps rather than
  // inside the row being edited.
  if (const auto& text = c.edit_error.get()) error = ui::div().cls("settings-status error")(*text);
  const auto editing = c.editing_step.get();
  std::vector<ui::Element> rows;
  for (std::size_t i = 0; i < r.steps.size(); ++i) {
    // The editor's place is one optional index, so at most one row is drawn as being edited.
    rows.push_back(review_row(c, env, r.steps[i], i, r.steps.size(), editing == i));
  }
  return ui::div().cls("db-section")(
      ui::div().cls("db-section-title-row")(
          ui::span().cls("db-section-title")("Review captured steps"),
          ui::span().cls("scenario-count")(std::to_string(r.steps.size()) + " step(s)")),
      ui::div().cls("scenario-desc")("Drop anything incidental, reorder what's out of sequence, and turn a guessed "
                                     "sleep into a real wait or assertion before saving."),
      ui::div().cls("db-create-row")(
          ui::input()
              .cls("db-field-input")
              .attr("style", "flex:1")
              .attr("placeholder", "Scenario name")
              .value(shown)
              .on_input([c](const ui::Event& e) { c.name_input.set(e.value); }),
          ui::button()
              .cls("btn btn-run btn-small")
              .title("Write the scenario to .vek-runner/scenarios")
              .disabled(c.saving.get())
              .on_click([c, env, name = r.name] { save_recording(c, env, name); })("💾 Save scenario"),
          discard_control(c, env)),
      std::move(error), ui::div().cls("scenario-steps")(std::move(rows)));
}

}  // namespace

// Picks the sections from the state: the create form follows its own flag, the live list shows
// while recording, and the review shows once recording is off and steps exist. A recording stopped
// with no steps shows neither list nor review.
ui::Element recording_sections(const TestsCells& c, const PanelEnv& env) {
  const RecorderState& r = env.runs.recorder.get();
  return ui::fragment({c.creating.get() ? create_form(c, env) : ui::nothing(),
                       r.recording ? live_list(r) : ui::nothing(),
                       !r.recording && !r.steps.empty() ? review(c, env, r) : ui::nothing()});
}

}  // namespace detail

}  // namespace components::tests_panel
