/*
 * Lists the settings a project lacks and lets the user add keys. In MissingSettingsPanel a counter
 * drives everything: the effect reads it and scans, and both a refresh and a successful stub raise
 * it to scan again. File work runs in blocking jobs, and their results reach the signals only
 * after the co_await. AddKeyRow is independent of this and edits only the working copy it is
 * given.
 */
#include "components/missing_settings_panel.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "components/settings_working_copy.h"
#include "platform/rt/blocking.h"
#include "platform/text/strings.h"
#include "platform/ui/hooks.h"
#include "platform/ui/spawn.h"
#include "services/detail/setup_io.h"
#include "services/missing_settings.h"
#include "services/settings_file.h"
#include "services/setup_manager.h"

namespace components::settings_editor {

namespace {

using services::missing_settings::MissingSetting;
using MissingList = std::vector<MissingSetting>;

constexpr std::string_view kStubTitle =
    "Add an empty entry to local.settings.json for every missing key — value left blank for you to fill in.";

// Stubs KEYS and reads back the values the file then holds for them.
Result<SettingsValues> stub_and_read(const std::string& project, const std::vector<std::string>& keys) {
  // A failed stub ends here with its error. Once the stub has succeeded, a failed read still
  // counts as success and returns an empty map, because the file has already been changed.
  if (auto stubbed = services::setup_manager::stub_missing_keys(project, keys); !stubbed) return stubbed.failure();
  SettingsValues stubbed;
  auto text = services::settings_file::read_local_settings(project);
  if (!text) return stubbed;
  const SettingsValues now = load_values(*text).values;
  for (const auto& key : keys) {
    // The value comes from the file, not assumed blank; a key the file does not hold is left out
    // of the result.
    if (auto it = now.find(key); it != now.end()) stubbed[key] = it->second;
  }
  return stubbed;
}

// The tooltip repeats the joined source list in full.
ui::Element missing_row(const MissingSetting& setting) {
  const std::string by = text::join(setting.sources, ", ");
  return ui::div().key(setting.key).cls("missing-settings-row")(
      ui::span().cls("missing-settings-key")(setting.key),
      ui::span().cls("missing-settings-by").title(by)("referenced by: " + by));
}

}  // namespace

// Has three faces: nothing before the first result, a single confirming line when the list is
// empty, and otherwise the header with its actions and, if expanded, the rows.
ui::Element MissingSettingsPanel(const MissingSettingsPanelProps& props) {
  auto refresh = ui::use_signal(std::uint32_t{0});
  auto status = ui::use_signal(std::optional<std::string>{});
  auto expanded = ui::use_signal(true);
  auto missing = ui::use_signal(std::optional<MissingList>{});
  auto stubbing = ui::use_signal(false);
  const std::string project = props.logic_apps_dir;

  // Each change of the counter starts a scan; the effect's next run cancels
  // the one before, so only the newest result lands.
  ui::use_effect([refresh, missing, project] {
    // get subscribes the effect to the counter, so raising it runs the effect again. The number
    // read here marks which scan the result belongs to.
    const std::uint32_t round = refresh.get();
    // The lambda is passed on uncalled: a coroutine lambda's captures live in the lambda object,
    // not in the coroutine frame, so that object has to last as long as the task.
    ui::spawn([refresh, missing, project, round]() -> rt::Task<void> {
      auto job = rt::blocking_result([project] { return services::missing_settings::scan(project); });
      auto found = co_await std::move(job);
      // A failed scan leaves the previous list on screen, or nothing if there was none.
      if (!found) co_return;
      // A result from round 3 is dropped if the counter has moved to 4 in the meantime. peek is
      // enough, as nothing here needs to follow the counter.
      if (refresh.peek() == round) missing.set(std::move(*found));
    });
  });

  const auto& list = missing.get();
  if (!list) return ui::nothing();
  if (list->empty()) {
    return ui::div().cls("missing-settings-ok")("✓ All @appsetting references resolve in local.settings.json.");
  }

  const bool open = expanded.get();
  std::vector<std::string> keys;
  for (const auto& setting : *list) keys.push_back(setting.key);
  auto on_stubbed = props.on_stubbed;

  // Copies the project and the keys of this render, so the job works on the list the user saw even
  // if a newer scan replaces it.
  const auto stub_all = [=] {
    // Catches a second click that arrives before the button is drawn as disabled.
    if (stubbing.peek()) return;
    stubbing.set(true);
    ui::spawn([=]() -> rt::Task<void> {
      auto job = rt::blocking_result([project, keys] { return stub_and_read(project, keys); });
      auto result = co_await std::move(job);
      // Cleared before the result is examined, so the button comes back after a failure as well.
      stubbing.set(false);
      if (!result.ok()) {
        status.set("⚠ " + result.error());
        co_return;
      }
      // Counts the keys asked for, not those read back from the file.
      status.set("✓ Stubbed " + std::to_string(keys.size()) + " key(s) — fill in the values then save.");
      on_stubbed(std::move(result.value()));
      // Rescans only after the owner has received the values; the stubbed keys leave this list
      // when the new result lands, not before.
      refresh.update([](std::uint32_t& n) { ++n; });
    });
  };

  std::vector<ui::Element> rows;
  if (open) {
    for (const auto& setting : *list) rows.push_back(missing_row(setting));
  }
  const auto& line = status.get();
  return ui::div().cls("missing-settings-panel")(
      ui::div().cls("missing-settings-header")(
          ui::button()
              .cls("missing-settings-toggle")
              .on_click([expanded, open] { expanded.set(!open); })(
                  ui::span().cls("missing-settings-chevron")(open ? "▾" : "▸"),
                  "⚠ " + std::to_string(list->size()) + " app setting(s) referenced but missing from local.settings.json"),
          ui::div().cls("missing-settings-actions")(
              ui::button()
                  .cls("btn btn-small")
                  .title(kStubTitle)
                  .disabled(stubbing.get())
                  .on_click(stub_all)("Auto-stub all"),
              ui::button()
                  .cls("btn btn-small")
                  .style("margin-left", "6px")
                  .on_click([refresh, status] {
                    // Clears the message of an earlier stub, which would otherwise stay beside the
                    // new result.
                    status.set(std::nullopt);
                    refresh.update([](std::uint32_t& n) { ++n; });
                  })("↻ Refresh"))),
      line ? ui::div().cls("missing-settings-status")(*line) : ui::nothing(),
      open ? ui::div().cls("missing-settings-list")(std::move(rows)) : ui::nothing());
}

ui::Element AddKeyRow(const AddKeyRowProps& props) {
  auto new_key = ui::use_signal(std::string());
  auto new_value = ui::use_signal(std::string());
  auto values = props.values;

  // A key typed as " Foo " is stored as "Foo". A key of only spaces enables the button, which
  // tests the raw text, but add returns here and leaves both fields as typed. An empty value is
  // accepted.
  const auto add = [values, new_key, new_value] {
    const std::string key(text::trim(new_key.peek()));
    if (key.empty()) return;
    const std::string value(text::trim(new_value.peek()));
    // Assignment by key replaces the value of a key that already exists instead of adding a second
    // entry.
    values.update([&](SettingsValues& map) { map[key] = value; });
    new_key.set("");
    new_value.set("");
  };

  return ui::div().cls("settings-add-row")(
      ui::input()
          .cls("settings-add-key")
          .attr("placeholder", "New key…")
          .value(new_key.get())
          .on_input([new_key](const ui::Event& e) { new_key.set(e.value); }),
      ui::input()
          .cls("settings-add-val")
          .attr("placeholder", "Value…")
          .value(new_value.get())
          .on_input([new_value](const ui::Event& e) { new_value.set(e.value); }),
      ui::button().cls("btn btn-small btn-start").disabled(new_key.get().empty()).on_click(add)("+ Add"));
}

}  // namespace components::settings_editor
