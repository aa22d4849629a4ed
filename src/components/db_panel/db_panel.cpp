/*
 * Draws the connectors panel and saves the edits made in its tabs. The panel owns the edit cells
 * and hands them to the tabs, which fill them in; Save takes a snapshot of them, and a blocking
 * job reads the local settings, merges the edits in and writes the text back. A status cell shared
 * with several tabs carries the result to the line above the panes. Effects look up the
 * subscription, count the local overrides and clear success messages. The panes are all rendered
 * together, and the active tab only decides which one is visible.
 */
#include "components/db_panel/db_panel.h"

#include <chrono>

#include "components/db_panel/blob_tab.h"
#include "components/db_panel/cosmos_tab.h"
#include "components/db_panel/maps_tab.h"
#include "components/db_panel/sb_tab.h"
#include "components/db_panel/sftp_tab.h"
#include "components/db_panel/sql_tab.h"
#include "platform/json/json.h"
#include "platform/rt/blocking.h"
#include "platform/rt/time.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/owner.h"
#include "platform/ui/spawn.h"
#include "services/azure_account.h"
#include "services/connections_local.h"
#include "services/settings_file.h"
#include "services/workflow_scan.h"
#include "services/control_names.h"
#include "session/project_session.h"
#include "utils/utils.h"

namespace components::db_panel {

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kSuccessShownFor = 3s;
constexpr const char* kSavedStatus = "Saved — restart func start to apply.";
// Goes to the on_saved callback, whereas kSavedStatus is shown inside the panel.
constexpr const char* kSavedMessage = "⚠ Settings saved — stop and restart func start to apply changes.";

// A narrow panel shows the tabs by name only (the stylesheet hides the icon).
struct TabDef {
  // The value active_tab holds. It must equal the key given to a pane in DbPanel, or choosing the
  // tab would leave every pane hidden.
  const char* key;
  const char* icon;  // with the space before the name
  const char* name;
};
// The order here is the order of the buttons; it does not decide the tab shown first, which is the
// initial value of active_tab.
constexpr TabDef kTabs[] = {{"blob", "🗄 ", "Blob"},     {"sb", "📨 ", "Service Bus"}, {"sql", "🛢 ", "SQL"},
                            {"cosmos", "🌌 ", "Cosmos"}, {"sftp", "📡 ", "SFTP"},      {"maps", "🔄 ", "Maps"}};

// The number of developer-local overrides, or none when there is no usable
// override file (missing, blank, unreadable, invalid).
std::optional<size_t> count_overrides(const fs::path& folder) {
  auto loaded = services::connections_local::load_overrides(folder);
  if (!loaded.ok() || !*loaded) return std::nullopt;
  // Adds up the entries of both objects: two service provider and one managed API connection give
  // 3. A member that is absent or not an object adds nothing, so a usable file with neither gives
  // 0, which is different from none.
  size_t count = 0;
  for (const char* member : {"serviceProviderConnections", "managedApiConnections"}) {
    const auto found = (*loaded)->find(member);
    if (found != (*loaded)->end() && found->is_object()) count += found->size();
  }
  return count;
}

// Takes the cell and the folder by value, because the coroutine is suspended while the file is
// read and a reference could outlive its target.
rt::Task<void> refresh_overrides(ui::Signal<std::optional<size_t>> cell, fs::path folder) {
  auto job = rt::blocking_result([folder] { return count_overrides(folder); });
  auto answer = co_await std::move(job);
  // A job that yields no value is treated like a folder without a usable override file.
  cell.set(std::move(answer).value_or(std::nullopt));
}

// Overwrites or adds the edited names and leaves the rest of the values alone. An edit without a
// name is skipped, as it would create an entry under "". An empty value is still written.
void merge_into(Json& values, const SettingEdits& edits) {
  for (const auto& [name, value] : edits) {
    if (name.empty()) continue;
    values[name] = value;
  }
}

}  // namespace

// Works on text alone and touches no file. An error comes back in place of the text, so the caller
// has nothing half-merged to write.
Result<std::string> merge_settings(const std::string& text, const SaveEdits& edits) {
  auto parsed = jsonio::parse(text);
  if (!parsed.ok()) return Err("Parse error: " + parsed.error());
  Json doc = std::move(parsed.value());
  if (!doc.is_object()) return Err("Parse error: local.settings.json must hold a JSON object");
  auto values = doc.find("Values");
  // A file without "Values" gets an empty object. The lookup is repeated because the earlier
  // iterator is the end position and does not point to the new member.
  if (values == doc.end()) {
    doc["Values"] = Json::object();
    values = doc.find("Values");
  }
  // A "Values" member of another kind, such as null or a list, is reported and not replaced, so
  // its content is not lost.
  if (!values->is_object()) return Err("Parse error: \"Values\" must be a JSON object");
  // The order of the merges matters when a name occurs in more than one group: a later group
  // overwrites an earlier one.
  merge_into(*values, edits.sql);
  merge_into(*values, edits.blob);
  // An empty storage edit counts as no edit and keeps the stored value, unlike the groups handled
  // by merge_into, where an empty value is written.
  if (edits.webjobs && !edits.webjobs->empty()) (*values)["AzureWebJobsStorage"] = *edits.webjobs;
  merge_into(*values, edits.cosmos);
  // Runs after the whole-value edits, so pieces are applied to the string as those edits left it.
  for (const auto& [name, pieces] : edits.cosmos_pieces) {
    if (name.empty()) continue;
    const auto stored = values->find(name);
    // A setting that is missing or not a string starts as an empty string, to which the pieces are
    // then applied.
    std::string text = stored != values->end() && stored->is_string() ? stored->get<std::string>() : std::string();
    for (const auto& [prefix, value] : pieces) {
      // Each replacement works on the result of the one before, so an edited endpoint and an
      // edited key of one connection string both end up in the same value.
      text = services::cosmos_check::replace_connection_string_piece(text, prefix, value);
    }
    (*values)[name] = std::move(text);
  }
  return jsonio::pretty(doc);
}

ui::Memo<bool> use_tab_shown(ui::Signal<bool> panel_open, ui::Signal<std::string> active_tab, std::string key) {
  // True only while the panel is open and KEY is the active tab: with the panel closed, the tab
  // that was active last gives false. KEY is moved into the closure, which outlives this call.
  return ui::use_memo([panel_open, active_tab, key = std::move(key)] { return panel_open.get() && active_tab.get() == key; });
}

ui::Element DbPanel(const DbPanelProps& props) {
  // The folder every file of the panel lives in, resolved once.
  const std::string dir = ui::use_signal([&] {
                            return services::workflows::resolve_logic_apps_dir(props.logic_apps_dir).string();
                          }).peek();
  auto sql_edits = ui::use_signal(SettingEdits{});
  auto blob_edits = ui::use_signal(SettingEdits{});
  // None means the storage setting has not been edited.
  auto webjobs_edit = ui::use_signal(std::optional<std::string>());
  auto cosmos_edits = ui::use_signal(SettingEdits{});
  auto cosmos_pieces = ui::use_signal(PieceEdits{});
  auto subscription = ui::use_signal(std::optional<std::string>());
  auto active_tab = ui::use_signal(std::string("blob"));
  auto panel_status = ui::use_signal(std::optional<PanelStatus>());
  auto overrides = ui::use_signal(std::optional<size_t>());
  auto saving = ui::use_signal(false);
  const auto azure = ui::use_context<session::Azure>();
  const auto ep = ui::use_context<services::LocalEndpoints>();
  // Without endpoints in the context the defaults apply, so the lines below need no further check.
  const services::LocalEndpoints endpoints = ep ? *ep : services::LocalEndpoints{};
  services::sb_amqp::AmqpOptions sb_amqp;
  sb_amqp.port = endpoints.sb_port;

  ui::use_effect([subscription, dir, azure] {
    std::map<std::string, services::config::WorkspaceLink> links;
    // Copies the links before the task starts, so the blocking job works on its own map and not on
    // the session's configuration. Without a session the map is empty and detection still runs.
    if (azure) links.insert(azure->config.peek().workspace_links.begin(), azure->config.peek().workspace_links.end());
    ui::spawn([subscription, dir, links]() -> rt::Task<void> {
      auto job = rt::blocking_result([dir, links] { return services::azure_cli::detect_subscription(dir, links); });
      auto found = co_await std::move(job);
      if (found) subscription.set(std::move(*found));
    });
  });
  // The override file is read again each time the panel is shown.
  ui::use_effect([overrides, dir, open = props.panel_open] {
    // Skips the read when the panel is closed and a count is known; with no count it reads even
    // while closed. The count is taken with peek, so the refresh that sets it does not set off
    // this effect again.
    if (!open.get() && overrides.peek()) return;
    ui::spawn(refresh_overrides(overrides, dir));
  });
  // A success clears itself after a while; an error stays until replaced.
  ui::use_effect([panel_status] {
    const auto& status = panel_status.get();
    if (!status || status->is_error) return;
    ui::spawn([panel_status]() -> rt::Task<void> {
      co_await rt::sleep(kSuccessShownFor);
      // Looks again after the wait, since an error may have replaced the success in the meantime
      // and must not be wiped by its timer.
      if (panel_status.peek() && !panel_status.peek()->is_error) panel_status.set(std::nullopt);
    });
  });

  auto on_save = [=, on_saved = props.on_saved] {
    // Drops a press while a save is running, so two jobs do not read and write the settings file
    // at once.
    if (saving.peek()) return;
    saving.set(true);
    // Fixes the edits at the moment of the press. This covers all tabs, not just the active one;
    // what is typed during the write waits for the next save.
    SaveEdits edits{sql_edits.peek(), blob_edits.peek(), webjobs_edit.peek(), cosmos_edits.peek(),
                    cosmos_pieces.peek()};
    ui::spawn([=]() -> rt::Task<void> {
      auto job = rt::blocking_result([dir, edits]() -> Result<void> {
        // The file is read at save time, not when the panel opens, so settings changed elsewhere
        // in between are kept unless they were edited here too. If reading or merging fails, the
        // job returns before anything is written.
        auto text = services::settings_file::read_local_settings(dir);
        if (!text.ok()) return text.failure();
        auto merged = merge_settings(*text, edits);
        if (!merged.ok()) return merged.failure();
        return services::settings_file::edit_local_settings(dir, *merged);
      });
      auto written = co_await std::move(job);
      // Cleared ahead of the error check, so the button comes back after a failure as well as
      // after a success.
      saving.set(false);
      if (!written.ok()) {
        panel_status.set(PanelStatus{written.error(), true});
        co_return;
      }
      panel_status.set(PanelStatus{kSavedStatus, false});
      on_saved(kSavedMessage);
    });
  };

  const std::string active = active_tab.get();
  const auto count = overrides.get();
  // Tests whether a count exists, not whether it is above zero: a usable file with no entries
  // shows the badge with 0, and only none offers the setup button.
  ui::Element override_element =
      count ? ui::span()
                  .cls("db-auth-badge cs db-override-badge")
                  .style("margin-left", "10px")
                  .style("font-size", "11px")
                  .style("cursor", "pointer")
                  .title("connections.local.json overrides are applied at func start. Click to open.")
                  .on_click([dir] {
                    utils::open_in_editor((fs::path(dir) / services::connections_local::kOverrideFile).string());
                  })("📌 " + std::to_string(*count) + " local override(s)")
            : ui::button()
                  .cls("btn btn-small db-override-setup")
                  .style("margin-left", "10px")
                  .style("font-size", "11px")
                  .title("Create connections.local.json next to connections.json, add it to .gitignore, and open it.")
                  .on_click([dir, overrides] {
                    ui::spawn([dir, overrides]() -> rt::Task<void> {
                      auto job = rt::blocking_result([dir] {
                        auto made = services::connections_local::scaffold_override_file(dir);
                        // The editor opens only when the scaffold call returned a path.
                        if (made.ok()) utils::open_in_editor(made->string());
                      });
                      (void)co_await std::move(job);
                      // Reads the file again once the job is done, so the setup button gives way
                      // to the badge when a usable override file is now there.
                      co_await refresh_overrides(overrides, dir);
                    });
                  })("📌 Setup local override");

  // Save is hidden only on the blob tab, and only when there are no blob connections.
  const bool show_save = active != "blob" || !props.blob_connections.empty();
  std::vector<ui::Element> tab_buttons;
  for (const auto& tab : kTabs) {
    tab_buttons.push_back(ui::button()
                              .cls(active == tab.key ? "db-tab active" : "db-tab")
                              .attr("data-tab", tab.key)
                              .on_click([active_tab, key = std::string(tab.key)] { active_tab.set(key); })(
                                  ui::span().cls("db-tab-icon")(tab.icon), tab.name));
  }
  auto pane = [&](const char* key, ui::Element content) {
    // Inactive panes are hidden by class instead of being left out, so their components stay in
    // place when the user switches tabs.
    return ui::div().cls(active == key ? "tab-pane" : "tab-pane hidden").attr("data-pane", key)(std::move(content));
  };
  const auto& status = panel_status.get();
  return ui::div().cls("db-panel")(
      ui::div().cls("db-panel-header")(
          ui::span().cls("db-panel-title")(std::string(services::control_names::kConnectors)), std::move(override_element),
          ui::div().style("display", "flex").style("gap", "8px").style("align-items", "center").style(
              "margin-left", "auto")(
              show_save ? ui::button().cls("btn btn-run btn-small db-save").disabled(saving.get()).on_click(on_save)(
                              "💾 Save")
                        : ui::nothing(),
              ui::button().cls("btn-icon db-close").on_click([open = props.panel_open] { open.set(false); })("×"))),
      ui::div().cls("db-tabs")(std::move(tab_buttons)),
      status ? ui::div().cls(status->is_error ? "settings-status error" : "settings-status ok")(status->text)
             : ui::nothing(),
      ui::div().cls("db-panel-body")(
          pane("sql", ui::component(SqlTab, SqlTabProps{props.sql_connections, sql_edits, panel_status,
                                                       props.panel_open, active_tab})),
          pane("cosmos", ui::component(CosmosTab, CosmosTabProps{props.cosmos_connections, cosmos_edits,
                                                                 cosmos_pieces, panel_status})),
          pane("sb", ui::component(SbTab, SbTabProps{props.sb_queues, props.sb_namespace, dir, subscription,
                                                     props.panel_open, active_tab, panel_status, sb_amqp,
                                                     endpoints.sb_emulator_dir})),
          pane("blob", ui::component(BlobTab, BlobTabProps{dir, blob_edits, webjobs_edit,
                                                           props.webjobs_storage, props.panel_open, active_tab,
                                                           panel_status, props.azurite_running})),
          pane("sftp", ui::component(SftpTab, SftpTabProps{props.sftp_connections, dir})),
          pane("maps", ui::component(MapsTab, MapsTabProps{dir}))));
}

}  // namespace components::db_panel
