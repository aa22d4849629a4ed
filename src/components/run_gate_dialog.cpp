/*
 * Turns a readiness report into the markup of a modal dialog, afresh on each call and with no
 * state of its own. The report's lists are walked in a fixed order, from what can be filled in
 * automatically to what the developer has to settle by hand, and a list with entries becomes a
 * titled section. Setting keys and values pass through mask_key_material on their way into a row,
 * so key material is masked before it reaches an element. The finished sections are moved into the
 * dialog body, and the two callbacks are wired to the buttons, the backdrop and the keyboard.
 */
#include "components/run_gate_dialog.h"

#include <utility>
#include <vector>

#include "components/modal_dialog.h"

namespace components {

namespace {

ui::Element strong(std::string s) { return ui::el("strong")(std::move(s)); }
ui::Element code(std::string s) { return ui::code()(std::move(s)); }
ui::Element dim(std::string s) { return ui::span().cls("dialog-dim")(std::move(s)); }

// Takes the rows by value so that a caller can move its finished list in. An empty list would
// still give a title with nothing under it, which is why the callers test for entries first.
ui::Element section(std::string_view title, std::vector<ui::Element> rows) {
  return ui::div().cls("gate-section")(ui::div().cls("dialog-label")(std::string(title)),
                                       ui::ul().cls("gate-list")(std::move(rows)));
}

}  // namespace

ui::Element RunGateDialog(const RunGateDialogProps& props) {
  const auto& r = props.readiness;
  std::vector<ui::Element> sections;

  if (!r.fills.empty()) {
    std::vector<ui::Element> rows;
    for (const auto& f : r.fills) {
      rows.push_back(ui::li()(strong(mask_key_material(f.key)), " → ", code(mask_key_material(f.value)),
                              dim("  (connection ‘" + f.connection + "’)")));
    }
    sections.push_back(section("vek-runner will fill these with local defaults", std::move(rows)));
  }
  if (!r.redirects.empty()) {
    std::vector<ui::Element> rows;
    for (const auto& d : r.redirects) {
      // The cloud value is struck through and the local one follows the arrow, so the row reads as
      // before and after. The replaced value is masked too, since striking it through leaves it
      // readable.
      rows.push_back(ui::li()(strong(mask_key_material(d.key)), ": ", ui::el("s").cls("dialog-dim")(mask_key_material(d.cloud_value)),
                              " → ", code(mask_key_material(d.local_value))));
    }
    sections.push_back(section("vek-runner will redirect these off the cloud → local", std::move(rows)));
  }
  if (!r.misfits.empty()) {
    std::vector<ui::Element> rows;
    for (const auto& m : r.misfits) {
      rows.push_back(ui::li()(strong(mask_key_material(m.key)), ": ", ui::el("s").cls("dialog-dim")(mask_key_material(m.value)),
                              " → ", code(mask_key_material(m.local_value)),
                              dim("  (connection ‘" + mask_key_material(m.connection) + "’)")));
    }
    sections.push_back(section("vek-runner will replace these values, which can't serve their connection → local",
                               std::move(rows)));
  }
  if (!r.unresolved.empty()) {
    std::vector<ui::Element> rows;
    for (const auto& u : r.unresolved) {
      const std::string key = mask_key_material(u.key);
      const std::string where = "  (connection ‘" + mask_key_material(u.connection) + "’)";
      // The kind decides which file the row sends the developer to: local.settings.json for a
      // Setting, connections.json for the other two. There is no default, so a new kind needs a
      // case here or its entry adds no row.
      switch (u.kind) {
        case services::run_readiness::UnresolvedKind::Setting:
          rows.push_back(ui::li()(strong(key), " in ", code("local.settings.json"), dim(where)));
          break;
        case services::run_readiness::UnresolvedKind::CloudLiteral:
          rows.push_back(ui::li()(strong(key), " in ", code("connections.json"), " holds a cloud address itself",
                                  dim(where)));
          break;
        case services::run_readiness::UnresolvedKind::Expression:
          rows.push_back(ui::li()(strong(key), " in ", code("connections.json"),
                                  " is an expression, not an @appsetting('…') reference", dim(where)));
          break;
      }
    }
    sections.push_back(
        section("Point these at a local emulator or the mock server (never a cloud value)", std::move(rows)));
  }
  if (!r.missing_connections.empty()) {
    std::vector<ui::Element> rows;
    for (const auto& name : r.missing_connections) rows.push_back(ui::li()(code(name)));
    sections.push_back(section("Connections used but missing from connections.json", std::move(rows)));
  }

  // Copied out of props because the click handlers outlive this call, while props is a reference
  // that need not.
  auto on_cancel = props.on_cancel;
  auto on_fix = props.on_fix;
  // The backdrop is a sibling of the dialog box and not its parent, so a click inside the box
  // doesn't count as a click outside it. modal_keys gets the same two callbacks as the buttons,
  // which keeps keyboard and mouse on one path to the owner.
  return ui::div().cls("dialog-layer")(
      ui::div().id("dialog-backdrop").on_click([on_cancel] { on_cancel(); }),
      modal_keys(ui::div().id("run-dialog").cls("run-gate-dialog").attr("role", "dialog").attr("aria-modal", "true"),
                 on_cancel, on_fix)(
          ui::div().id("run-dialog-header")(
              ui::div().cls("run-dialog-titles")(
                  ui::h3()("⚠  '" + r.workflow + "' isn't ready to run locally"),
                  ui::div().cls("dialog-hint")(
                      "vek-runner runs workflows only against local emulators — never the cloud. Some of this "
                      "workflow's connections aren't local yet, so the run is blocked.")),
              ui::button().cls("btn-icon").title("Close").on_click([on_cancel] { on_cancel(); })("×")),
          ui::div().id("run-dialog-body")(
              std::move(sections),
              ui::div().cls("dialog-notice")(
                  ui::div()(strong("This will modify local files in your repo:")),
                  ui::div()("• ", code("local.settings.json"),
                            " — fill local defaults and redirect cloud endpoints to the emulators/mock."),
                  ui::div()("• ", code("connections.local.json"),
                            " — created (gitignored) for persistent local overrides."),
                  ui::div().cls("dialog-dim")("Your committed ", code("connections.json"),
                                              " is left unchanged. These edits are required to run locally."))),
          ui::div().id("run-dialog-footer")(
              ui::button().cls("btn btn-small").on_click([on_cancel] { on_cancel(); })("Cancel"),
              ui::button().cls("btn btn-run btn-small").on_click([on_fix] { on_fix(); })("Set up local files"))));
}

}  // namespace components
