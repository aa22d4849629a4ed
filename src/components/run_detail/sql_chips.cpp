/*
 * Builds two pieces of interface around stub DDL: a chip for a stored procedure, which can open a
 * popover, and a hint for a missing table or procedure. The chip makes its stub from the name and
 * parameters each time it renders, while the hint shows the one its props bring. In both, the copy
 * button sends that text to copy_in_page and then flashes a signal that the button's label reads.
 */
#include "components/run_detail/sql_chips.h"

#include <chrono>

#include "components/run_detail/parts.h"
#include "platform/ui/hooks.h"

namespace components::run_detail {

using namespace std::chrono_literals;

// The optional is tested before its value: one that holds false counts as present, so it passes
// the first test and gives the red "MISSING" dot, while an empty one gives the grey "Probing" dot.
SprocDot sproc_dot(const std::optional<bool>& exists, const std::string& name) {
  if (!exists) return {"#8b949e", "Probing local SQL for: " + name};
  if (!*exists) return {"#f85149", "MISSING in local SQL: " + name};
  return {"#3fb950", "Found in local SQL: " + name};
}

ui::Element SqlSprocChip(const SqlSprocChipProps& props) {
  auto popover_open = ui::use_signal(false);
  auto copied = ui::use_signal(false);
  const std::string stub = services::sql_hint::stub_sproc_with_params(props.name, props.params);
  const SprocDot dot = sproc_dot(props.exists, props.name);

  ui::Element chip = ui::span().cls("wf-chip wf-chip-sql").title("Calls stored procedure: " + props.name)(
      ui::span()
          .attr("style", "display:inline-block;width:7px;height:7px;border-radius:50%;background:" + dot.colour +
                             ";margin-right:5px;vertical-align:middle")
          .title(dot.title),
      ui::span().cls("wf-type")("SP"), ui::span().cls("wf-name")(props.name),
      ui::button().cls("wf-chip-payload-btn").title("Show stub DDL").stop("click").on_click([popover_open] {
        // Reads the signal at the moment of the click, so the toggle does not depend on a value
        // captured when the button was drawn.
        popover_open.set(!popover_open.peek());
      })("📋"));
  ui::Element popover = ui::nothing();
  if (popover_open.get()) {
    popover = ui::div().cls("wf-payload-popover")(
        ui::div().cls("wf-payload-popover-header")(
            ui::span()("Stub DDL — " + props.name),
            ui::div().attr("style", "display:flex;gap:6px;align-items:center")(
                ui::button().cls("wf-payload-copy-btn").on_click([copied, stub] {
                  // The stub is captured by value because the handler runs after this function has
                  // returned.
                  copy_in_page(stub);
                  flash(copied, 2000ms);
                })(copied.get() ? "✅ Copied" : "📋 Copy"),
                ui::button().cls("btn-icon").on_click([popover_open] { popover_open.set(false); })("×"))),
        ui::el("pre").cls("wf-payload-code")(stub));
  }
  // The popover is a sibling of the chip, not its child, so clicks inside it do not bubble through
  // the chip.
  return ui::fragment({std::move(chip), std::move(popover)});
}

ui::Element SqlMissingHint(const SqlMissingHintProps& props) {
  auto copied = ui::use_signal(false);
  const auto& missing = props.missing;
  const bool table = missing.kind == services::sql_hint::SqlMissingKind::Table;
  const std::string stub = missing.stub_sql;
  // The style's last declaration overrides the left side of the padding shorthand before it: an
  // indent of 24 gives 36px, and 0 gives the shorthand's own 12px.
  return ui::div()
      .cls("sql-missing-hint")
      .attr("style",
            "margin:6px 0; padding:10px 12px; background:rgba(210,153,34,0.12); border-left:3px solid #d29922; "
            "border-radius:4px; font-size:13px; padding-left:" +
                std::to_string(props.indent + 12) + "px;")(
          ui::div().attr("style", "display:flex;justify-content:space-between;align-items:center;gap:10px")(
              ui::div()(ui::el("strong")(std::string("⚠ Missing ") + (table ? "table" : "stored procedure") +
                                         " locally: "),
                        ui::el("code").attr("style", "background:rgba(0,0,0,0.25); padding:1px 6px; border-radius:3px")(
                            missing.name),
                        ui::div().attr("style", "opacity:0.8; margin-top:4px; font-size:12px")(missing.message)),
              ui::button().cls("wf-payload-copy-btn").on_click([copied, stub] {
                copy_in_page(stub);
                flash(copied, 2000ms);
              })(copied.get() ? "✅ Copied DDL" : "📋 Copy stub DDL")),
          ui::el("pre")
              .attr("style",
                    "margin-top:8px; padding:8px; background:rgba(0,0,0,0.35); border-radius:4px; font-size:11px; "
                    "overflow-x:auto; white-space:pre")(stub));
}

}  // namespace components::run_detail
