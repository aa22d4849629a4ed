/*
 * Compares a project folder's local settings with the app settings of its linked Azure app and
 * with Azure DevOps variable groups, and marks the values that differ. The state sits in the
 * signals of Cells, which EnvComparePanel creates and the handlers capture; slow calls run in
 * spawned tasks that write their results back to those signals. On each render of the settings
 * tab, settings_view points a Sources at the loaded maps, key_list picks the keys and
 * compare_table draws the rows. Local values are the baseline for the cells, so the local map must
 * be there before the table is built.
 */
#include "components/env_compare_panel.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <tuple>
#include <utility>

#include "components/app_config_panel.h"
#include "platform/rt/blocking.h"
#include "platform/rt/time.h"
#include "platform/text/unicode.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/spawn.h"
#include "platform/web/clipboard.h"
#include "services/cloud_domains.h"
#include "services/config.h"
#include "services/detail/az_job.h"

namespace components {

namespace env_compare_panel {

namespace {

// Returns a pointer into the map, so callers can tell an absent key (null) from an empty value.
// The pointer holds only as long as the map lives and the entry stays in it.
const std::string* find(const SettingsValues& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

const std::string* find(const std::map<std::string, std::string>& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// Folds an absent key into an empty value. The difference checks rely on this: a key that is empty
// locally and missing remotely does not count as a difference.
std::string value_or_empty(const std::string* value) { return value ? *value : std::string(); }

// Only the key is lowered here, so the caller must pass a filter that is already in lower case.
// The filter "db_" finds "MyDB_Host", but "DB_" would find nothing.
bool passes_text_filter(const std::string& key, const std::string& lower_filter) {
  return lower_filter.empty() || text::to_lower(key).find(lower_filter) != std::string::npos;
}

}  // namespace

// Takes the union of the keys from the loaded sources, then applies the text filter and, if
// diff_active is set, the difference filter. A key that exists in just one source is listed too,
// and that is how settings missing locally come to light. The result is sorted and free of
// duplicates.
std::vector<std::string> key_list(const Sources& sources, std::string_view filter, bool diff_active,
                                  const std::set<std::string>& shown) {
  // The keys are unique, so only which keys appear matters: a set sorts them.
  std::set<std::string> keys;
  if (sources.local) {
    for (const auto& [key, value] : *sources.local) keys.insert(key);
  }
  if (sources.app) {
    for (const auto& [key, value] : *sources.app) keys.insert(key);
  }
  for (const Column& column : sources.columns) {
    // Null variables mean that the column was chosen but its group is not in the current listing.
    // Such a column adds no keys.
    if (!column.variables) continue;
    for (const auto& [key, value] : *column.variables) keys.insert(key);
  }
  const std::string lower_filter = text::to_lower(filter);
  std::vector<std::string> out;
  for (const std::string& key : keys) {
    if (!passes_text_filter(key, lower_filter)) continue;
    if (diff_active && !passes_diff_filter(sources, key, shown)) continue;
    out.push_back(key);
  }
  return out;
}

// Works in two modes, depending on whether "local" is ticked. If it is, a key passes when some
// ticked and loaded source differs from the local value. If not, the ticked sources are compared
// with each other. With local "a", app "b" and one column "b", all ticked, the key passes; untick
// "local" and it does not, because "b" equals "b".
bool passes_diff_filter(const Sources& sources, const std::string& key, const std::set<std::string>& shown) {
  const std::string local = sources.local ? value_or_empty(find(*sources.local, key)) : std::string();
  if (shown.contains("local")) {
    if (shown.contains("azure") && sources.app && value_or_empty(find(*sources.app, key)) != local) return true;
    return std::any_of(sources.columns.begin(), sources.columns.end(), [&](const Column& c) {
      return shown.contains(c.name) && c.variables && value_or_empty(find(*c.variables, key)) != local;
    });
  }
  std::vector<std::string> values;
  if (shown.contains("azure")) values.push_back(sources.app ? value_or_empty(find(*sources.app, key)) : "");
  for (const Column& c : sources.columns) {
    if (shown.contains(c.name)) values.push_back(c.variables ? value_or_empty(find(*c.variables, key)) : "");
  }
  // Comparing with the first value is enough: if none differs from it, they are all equal. With
  // fewer than two ticked sources there is nothing to compare, so the key is dropped.
  return values.size() >= 2 &&
         std::any_of(values.begin(), values.end(), [&](const std::string& v) { return v != values.front(); });
}

// Decides the row highlight, not the filter. It ignores the ticks and checks each loaded source
// against local, so a row can be highlighted because of a column that is not ticked.
bool row_has_diff(const Sources& sources, const std::string& key) {
  const std::string local = sources.local ? value_or_empty(find(*sources.local, key)) : std::string();
  if (sources.app && value_or_empty(find(*sources.app, key)) != local) return true;
  return std::any_of(sources.columns.begin(), sources.columns.end(), [&](const Column& c) {
    return c.variables && value_or_empty(find(*c.variables, key)) != local;
  });
}

// The mask comes before the empty check, so a hidden row does not give away that its local value
// is empty.
ui::Element render_local(const std::string& value, bool masked, bool secret) {
  if (masked) return ui::span().cls("env-secret")("•••");
  if (value.empty()) return ui::span().cls("env-val-empty")("—");
  auto span = ui::span().cls("env-val-local");
  // The tooltip would show the full text on hover, so a secret gets none, even once it is
  // revealed.
  if (!secret) span.title(value);
  return std::move(span)(trunc(value, 45));
}

// The order of the checks matters. Absence and equality are shown even for a masked value, as
// neither sign prints the value itself. Only an absent key gives "—" here; a key that is present
// but empty gives "≡" if local is empty too, and "≠" if it is not.
ui::Element render_diff(const std::string& local, const std::optional<std::string>& env, bool masked, bool secret) {
  if (!env) return ui::span().cls("env-val-missing").title("Key not present in this environment")("—");
  if (*env == local) return ui::span().cls("env-val-same")("≡");
  if (masked) return ui::span().cls("env-val-differs").title("Value differs")("≠ •••");
  auto span = ui::span().cls("env-val-differs");
  // Even a revealed secret keeps its full value out of the tooltip; only the shortened text in the
  // cell shows it.
  span.title(secret ? std::string("Value differs") : *env);
  return std::move(span)("≠ " + trunc(*env, 38));
}

}  // namespace env_compare_panel

namespace {

using namespace env_compare_panel;
namespace azure_cli = services::azure_cli;
namespace cloud = services::cloud_domains;
namespace config = services::config;
namespace env = services::env_compare;

using Detail = std::optional<std::tuple<std::string, std::string, std::string>>;

// Captured by value in handlers and tasks, which still reach the same state through the signals.
// EnvComparePanel fills the fields by position, so their order here is part of the contract.
struct Cells {
  ui::Signal<std::string> ado_url;
  // The last listing for the current URL. Columns store only group names and look up their
  // variables here, so clearing this empties them without removing them.
  ui::Signal<std::vector<VarGroup>> groups;
  ui::Signal<bool> groups_loading;
  ui::Signal<std::string> groups_error;
  ui::Signal<bool> browser_open;
  // Names of the added groups, in the order in which their columns appear.
  ui::Signal<std::vector<std::string>> columns;
  ui::Signal<FetchState> app_settings;
  ui::Signal<std::string> filter;
  ui::Signal<bool> diff_only;
  // Holds "local", "azure" and group names. It ticks the header boxes and steers the difference
  // filter; an unticked column still stays in the table.
  ui::Signal<std::set<std::string>> shown_columns;
  // Setting keys whose secrets are shown. A key stands for its whole row, so one click reveals the
  // local and the remote values together.
  ui::Signal<std::set<std::string>> revealed;
  // Id of the cell that was just copied, built as key plus "::" plus a column number.
  ui::Signal<std::optional<std::string>> copied;
  // Key, source label and value for the overlay; empty while it is closed.
  ui::Signal<Detail> detail;
  ui::Signal<std::string> sub_tab;
};

// The linked Function App of the project folder, read anew at each render.
struct Link {
  std::string subscription;
  std::string resource_group;
  // Empty when the folder has no link or the link names no app. settings_view then leaves out the
  // Azure chip, and with it the way to fetch.
  std::string app;
};

Link link_of(const std::string& folder) {
  const config::AppConfig cfg = config::load();
  auto it = cfg.workspace_links.find(folder);
  if (it == cfg.workspace_links.end()) return {};
  return Link{it->second.subscription_id, it->second.resource_group, it->second.logic_app_name.value_or("")};
}

template <class T>
void toggle(const ui::Signal<std::set<T>>& set, const T& member) {
  // Erase returns the number of removed members, so zero means that the member was absent and has
  // to be added.
  set.update([&](std::set<T>& s) {
    if (!s.erase(member)) s.insert(member);
  });
}

void detect_on_mount(const Cells& c, const std::string& folder) {
  ui::use_effect([c, folder] {
    ui::spawn([c, folder]() -> rt::Task<void> {
      auto job = rt::blocking_result([folder] { return env::detect_ado_url(folder); });
      // A failed detection leaves the field as it is.
      auto answer = co_await std::move(job);
      // A failed call and a call that found no URL end up as the same empty optional, so one check
      // covers both.
      const auto found = std::move(answer).value_or(std::nullopt);
      // What the user typed meanwhile stays.
      if (found && c.ado_url.peek().empty()) c.ado_url.set(*found);
    });
  });
}

// Lists the variable groups for the URL in the field and opens the dropdown on success. The URL is
// copied first, so that the task can tell on return whether the field still holds the one it asked
// about.
void list_groups(const Cells& c) {
  const std::string url = c.ado_url.peek();
  if (url.empty()) return;
  c.groups_loading.set(true);
  c.groups_error.set("");
  c.browser_open.set(false);
  ui::spawn([c, url]() -> rt::Task<void> {
    auto job = rt::blocking_result([url] { return env::list_ado_variable_groups(url); });
    auto listed = co_await std::move(job);
    // Cleared before the stale check, because the early return would otherwise leave the button
    // disabled for good.
    c.groups_loading.set(false);
    // A listing for a URL the user has since changed is stale.
    if (c.ado_url.peek() != url) co_return;
    if (listed.ok()) {
      c.groups.set(std::move(listed.value()));
      c.browser_open.set(true);
    } else {
      // On failure the earlier groups stay as they are, so columns that were already filled keep
      // their values.
      c.groups_error.set(listed.error());
    }
  });
}

void fetch_app_settings(const Cells& c, const Link& link) {
  // Loading also drops the settings held so far, so during a refresh the Azure column leaves the
  // table until the answer is in.
  c.app_settings.set(FetchState{FetchKind::Loading, {}, {}});
  ui::spawn([c, link]() -> rt::Task<void> {
    auto job = services::detail::az_job(
        [link] { return env::fetch_azure_app_settings(link.subscription, link.resource_group, link.app); });
    auto fetched = co_await std::move(job);
    // Starts out as an error and is replaced only on success, so a failure just has to fill in its
    // text.
    FetchState next{FetchKind::Error, {}, {}};
    if (fetched.ok()) {
      next = FetchState{FetchKind::Loaded, std::move(fetched.value()), {}};
    } else {
      next.error = azure_cli::to_string(fetched.error());
    }
    // Read before next is moved into the signal, as next should not be relied on afterwards.
    const bool loaded = next.kind == FetchKind::Loaded;
    c.app_settings.set(std::move(next));
    // The Azure column is ticked once its data has arrived. A refresh ticks it again if the user
    // had unticked it.
    if (loaded) c.shown_columns.update([](std::set<std::string>& s) { s.insert("azure"); });
  });
}

// The click on a value cell: an empty value (masked, missing) does nothing.
void copy_cell(const Cells& c, const std::string& id, const std::string& value, const std::string& key,
               const std::string& label) {
  if (value.empty()) return;
  c.detail.set(std::make_tuple(key, label, value));
  // GTK's clipboard belongs to the UI thread; a failed write is dropped.
  web::clipboard_write(value);
  c.copied.set(id);
  ui::spawn([c, id]() -> rt::Task<void> {
    co_await rt::sleep(std::chrono::milliseconds(1200));
    // Clears the mark only if it still belongs to this cell. Copy A at 0 ms and B at 500 ms: A's
    // timer fires at 1200 ms, finds B and leaves it, and B's own timer clears it at about 1700 ms.
    if (c.copied.peek() == id) c.copied.set(std::nullopt);
  });
}

ui::Element top_bar(const Cells& c) {
  const bool loading = c.groups_loading.get();
  const std::string& url = c.ado_url.get();
  auto ado_row = ui::div().cls("env-ado-row")(
      ui::span().cls("env-ado-label")("Azure DevOps"),
      ui::input()
          .cls("env-ado-input")
          .attr("placeholder", std::string(cloud::kDevOpsBaseUrl) + "org/project")
          .value(url)
          .on_input([c](const ui::Event& e) {
            // A new URL makes the listing obsolete, so the dropdown closes and the groups are
            // cleared. The chosen columns keep their names and fill again once a listing has
            // groups with those names.
            c.ado_url.set(e.value);
            c.browser_open.set(false);
            c.groups.set({});
          }),
      ui::button()
          .cls("btn btn-small btn-fetch")
          .title("List variable groups in this DevOps project")
          .disabled(loading || url.empty())
          .on_click([c] { list_groups(c); })(loading ? "…" : "⊕ Browse Groups"));
  if (const std::string& error = c.groups_error.get(); !error.empty()) {
    ado_row(ui::span().cls("env-source-err").title(error)("⚠ " + error));
  }
  auto bar = ui::div().cls("env-compare-topbar")(std::move(ado_row));

  const auto& groups = c.groups.get();
  const auto& columns = c.columns.get();
  // Both conditions are needed: a successful listing sets browser_open even if it holds no groups.
  if (c.browser_open.get() && !groups.empty()) {
    auto dropdown = ui::div().cls("env-vg-dropdown")(ui::div().cls("env-vg-dropdown-header")(
        "Click a group to add it as a column",
        ui::button().cls("btn-icon").attr("style", "float:right").on_click([c] { c.browser_open.set(false); })("×")));
    for (const VarGroup& g : groups) {
      const bool added = std::find(columns.begin(), columns.end(), g.name) != columns.end();
      auto option = ui::div()
                        .cls(added ? "env-vg-option env-vg-added" : "env-vg-option")
                        .on_click([c, name = g.name] {
                          // Groups that are already added stay clickable, so the click checks for
                          // itself. It looks at the columns as they are at that moment, which
                          // keeps a name from being entered twice.
                          if (std::find(c.columns.peek().begin(), c.columns.peek().end(), name) != c.columns.peek().end()) {
                            return;
                          }
                          c.columns.update([&](auto& v) { v.push_back(name); });
                          // A new column starts out ticked, so it takes part in the difference
                          // filter at once.
                          c.shown_columns.update([&](auto& s) { s.insert(name); });
                          c.browser_open.set(false);
                        })(ui::span().cls("env-vg-name")(g.name),
                           ui::span().cls("env-vg-count")(std::to_string(g.variables.size()) + " vars"));
      if (added) option(ui::span().cls("env-vg-check")("✓"));
      dropdown(std::move(option));
    }
    bar(std::move(dropdown));
  }

  auto chips = ui::div().cls("env-col-chips");
  if (columns.empty()) {
    chips(ui::span().attr("style", "color:#9ca3af;font-size:12px;font-style:italic")(
        "No environment selected — click ⊕ Browse Groups to add one."));
  }
  for (const std::string& name : columns) {
    auto chip = ui::div().cls("env-chip");
    auto group = std::find_if(groups.begin(), groups.end(), [&](const VarGroup& g) { return g.name == name; });
    // The count needs the loaded group; without it the chip shows only the name and the remove
    // button.
    if (group != groups.end()) chip(ui::span()(std::to_string(group->variables.size()) + " keys"));
    // Removal touches only the list of columns. A tick left in shown_columns does no harm, since
    // the difference filter walks the existing columns and merely looks their names up there.
    chip(ui::span().cls("env-chip-label")(name),
         ui::button()
             .cls("btn-icon")
             .attr("style", "font-size:9px;opacity:.7")
             .title("Remove column")
             .on_click([c, name] { c.columns.update([&](auto& v) { std::erase(v, name); }); })("×"));
    chips(std::move(chip));
  }
  bar(std::move(chips));
  return bar;
}

ui::Element sub_tabs(const Cells& c, const std::string& current) {
  // The value strings must match those tested in EnvComparePanel; one it does not know would show
  // the settings view.
  auto tab = [&](const char* label, const char* title, const char* value) {
    return ui::button()
        .cls(current == value ? "settings-tab active" : "settings-tab")
        .title(title)
        .on_click([c, value = std::string(value)] { c.sub_tab.set(value); })(label);
  };
  return ui::div().cls("settings-tabs").attr("style", "border-bottom:1px solid #2a2f3a;margin-bottom:6px")(
      tab("⚙ Application Settings", "Per-site key/value pairs on the Function App (az webapp config appsettings list)",
          "settings"),
      tab("🗂 App Configuration", "Azure App Configuration stores (Microsoft.AppConfiguration/configurationStores)",
          "appconfig"),
      tab("🔐 Security", "Identity, RBAC and network rules", "security"));
}

// The set of ticks is the source of truth: the box is drawn from it, and a change flips the member
// instead of reading the event.
ui::Element header_check(const Cells& c, const std::string& member, const std::string& label, bool ticked) {
  return ui::th().cls("env-th-val")(ui::label().cls("env-th-check")(
      ui::input().attr("type", "checkbox").checked(ticked).on_change([c, member] { toggle(c.shown_columns, member); }),
      label));
}

// One value cell of a remote source.
ui::Element remote_cell(const Cells& c, const std::string& id, const std::string& key, const std::string& label,
                        const std::string& local, const std::string* value, bool masked, bool secret,
                        const std::optional<std::string>& copied) {
  const std::string cell_value = value ? *value : std::string();
  const bool copyable = !cell_value.empty() && !masked;
  // The copied mark wins over the copyable look, so the cell changes visibly until copy_cell's
  // timer clears the mark.
  const char* cls = copied == id ? "env-col-val env-cell-copied" : copyable ? "env-col-val env-cell-copyable" : "env-col-val";
  return ui::td()
      .cls(cls)
      .title(copyable ? "Click to copy" : "")
      .on_click([c, id, key, label, copied_value = masked ? std::string() : cell_value] {
        // A masked cell passes an empty string, at which copy_cell returns early. A hidden value
        // therefore reaches neither the clipboard nor the overlay.
        copy_cell(c, id, copied_value, key, label);
      })(render_diff(local, value ? std::optional(*value) : std::nullopt, masked, secret));
}

// Draws the header and one row for each key. The local map must not be null, since it is followed
// unchecked below. Head and rows apply the same tests for loaded sources in the same order, which
// keeps the cells under their headers.
ui::Element compare_table(const Cells& c, const Sources& sources, const std::vector<std::string>& keys,
                          const std::string& link_app) {
  const auto& shown = c.shown_columns.get();
  const auto& revealed = c.revealed.get();
  const auto& copied = c.copied.get();
  const std::string azure_label = "☁ " + link_app;

  auto head = ui::tr()(ui::th().cls("env-th-key")("Key"), header_check(c, "local", "Local", shown.contains("local")));
  if (sources.app) head(header_check(c, "azure", azure_label, shown.contains("azure")));
  // A column whose group is not loaded gets no header cell and no row cells.
  for (const Column& column : sources.columns) {
    if (column.variables) head(header_check(c, column.name, column.name, shown.contains(column.name)));
  }

  std::vector<ui::Element> rows;
  for (const std::string& key : keys) {
    const std::string local = value_or_empty(find(*sources.local, key));
    const std::string* app_value = sources.app ? find(*sources.app, key) : nullptr;
    // Masked: the name says secret, or some value carries key material.
    bool secret = settings_editor::maskable(key, local) || (app_value && settings_editor::maskable(key, *app_value));
    for (const Column& column : sources.columns) {
      if (!column.variables) continue;
      // One maskable value is enough to hide the whole row. Otherwise a secret recognised by its
      // content in one column could be read in another.
      if (const std::string* v = find(*column.variables, key)) secret = secret || settings_editor::maskable(key, *v);
    }
    const bool is_revealed = revealed.contains(key);
    const bool masked = secret && !is_revealed;

    auto key_cell = ui::td().cls("env-col-key")(ui::span().title(key)(key));
    if (secret) {
      key_cell(ui::button()
                   .cls("btn-icon env-secret-tog")
                   .title(is_revealed ? "Hide" : "Reveal")
                   .on_click([c, key] { toggle(c.revealed, key); })(is_revealed ? "🙈" : "👁"));
    }
    // Cell ids number the sources: 0 is local, 1 is Azure and columns start at 2, so the second
    // column of key DB is "DB::3". The loop index also counts columns that are not loaded, so an
    // id does not shift when a group loads.
    const std::string local_id = key + "::0";
    auto row = ui::tr().cls(row_has_diff(sources, key) ? "env-compare-row has-diff" : "env-compare-row")(
        std::move(key_cell),
        ui::td()
            .cls(copied == local_id ? "env-col-val env-cell-copied" : "env-col-val env-cell-copyable")
            .title(masked ? "Reveal to copy" : "Click to copy")
            .on_click([c, local_id, key, value = masked ? std::string() : local] {
              copy_cell(c, local_id, value, key, "Local");
            })(render_local(local, masked, secret)));
    if (sources.app) row(remote_cell(c, key + "::1", key, azure_label, local, app_value, masked, secret, copied));
    for (size_t i = 0; i < sources.columns.size(); ++i) {
      const Column& column = sources.columns[i];
      if (!column.variables) continue;
      row(remote_cell(c, key + "::" + std::to_string(i + 2), key, column.name, local, find(*column.variables, key),
                      masked, secret, copied));
    }
    rows.push_back(std::move(row));
  }
  return ui::table().cls("env-compare-table")(ui::thead()(std::move(head)), ui::tbody()(std::move(rows)));
}

ui::Element settings_view(const Cells& c, const SettingsValues& local, const Link& link) {
  const FetchState& app = c.app_settings.get();
  const auto& groups = c.groups.get();
  const auto& columns = c.columns.get();

  // Sources only borrows: it points at the local map and at values held in the signals. It serves
  // this one render and must not be captured by a handler.
  Sources sources{&local, app.kind == FetchKind::Loaded ? &app.settings : nullptr, {}};
  bool group_loaded = false;
  for (const std::string& name : columns) {
    auto g = std::find_if(groups.begin(), groups.end(), [&](const VarGroup& v) { return v.name == name; });
    // A name without a loaded group stays in the list with null variables, which keeps the column
    // positions in step with c.columns.
    sources.columns.push_back(Column{name, g != groups.end() ? &g->variables : nullptr});
    group_loaded = group_loaded || g != groups.end();
  }
  // With nothing to compare against, the difference filter would drop every key, so the checkbox
  // has no effect until there are app settings or at least one column.
  const bool diff_active = c.diff_only.get() && (sources.app || !columns.empty());
  const std::vector<std::string> keys = key_list(sources, c.filter.get(), diff_active, c.shown_columns.get());

  auto chips = ui::div().cls("env-col-chips")(ui::div().cls("env-chip env-chip-fixed")(
      ui::span()(std::to_string(local.size()) + " keys"), ui::span().cls("env-chip-label")("Local")));
  if (!link.app.empty()) {
    const bool loading = app.kind == FetchKind::Loading;
    // The button is off while a fetch runs, which prevents a second one from the same chip. Its
    // sign follows the state: "…" while loading, "⟳" to refresh, "↓" for a first fetch or a retry
    // after an error.
    auto chip = ui::div().cls("env-chip env-chip-fixed")(
        ui::button()
            .cls("btn btn-small btn-fetch")
            .disabled(loading)
            .on_click([c, link] { fetch_app_settings(c, link); })(loading                          ? "…"
                                                                  : app.kind == FetchKind::Loaded ? "⟳"
                                                                                                  : "↓"));
    if (app.kind == FetchKind::Loaded) chip(ui::span()(std::to_string(app.settings.size()) + " keys"));
    if (app.kind == FetchKind::Error) chip(ui::span().cls("env-source-err").title(app.error)("⚠"));
    chip(ui::span().cls("env-chip-label")("☁ " + link.app));
    chips(std::move(chip));
  }
  chips(ui::div().attr("style", "flex:1"),
        ui::input()
            .cls("env-filter-input")
            .attr("placeholder", "Filter keys…")
            .value(c.filter.get())
            .on_input([c](const ui::Event& e) { c.filter.set(e.value); }),
        ui::label().cls("env-diff-toggle")(
            ui::input().attr("type", "checkbox").checked(c.diff_only.get()).on_change([c] {
              c.diff_only.set(!c.diff_only.peek());
            }),
            " Differences only"));

  ui::Element body;
  if (!keys.empty()) {
    body = compare_table(c, sources, keys, link.app);
  } else {
    const bool source_present = sources.app || group_loaded;
    body = ui::div().cls("env-compare-empty")(source_present
                                                  ? "No differences found — all values match local settings."
                                                  : "Browse a variable group and click ↓ on Azure to start comparing.");
  }
  std::vector<ui::Element> view;
  view.push_back(ui::div().cls("env-compare-topbar")(std::move(chips)));
  view.push_back(ui::div().cls("env-compare-scroll")(std::move(body)));
  // The overlay is added after the table and outside its scroll container. Closing it empties the
  // signal, so the next render leaves it out.
  if (const Detail& detail = c.detail.get()) {
    const auto& [key, label, value] = *detail;
    view.push_back(security_compare_panel::detail_overlay("env-detail-overlay", key, label, value,
                                                          [c] { c.detail.set(std::nullopt); }));
  }
  return ui::fragment(std::move(view));
}

}  // namespace

ui::Element EnvComparePanel(const EnvComparePanelProps& props) {
  // The values are matched to the fields of Cells by position. Several signals share a type, so
  // two swapped lines would still compile and mix up their state. Only "local" is ticked at first,
  // as no other source is loaded yet.
  const Cells c{ui::use_signal(std::string()),
                ui::use_signal(std::vector<VarGroup>{}),
                ui::use_signal(false),
                ui::use_signal(std::string()),
                ui::use_signal(false),
                ui::use_signal(std::vector<std::string>{}),
                ui::use_signal(FetchState{}),
                ui::use_signal(std::string()),
                ui::use_signal(false),
                ui::use_signal(std::set<std::string>{"local"}),
                ui::use_signal(std::set<std::string>{}),
                ui::use_signal(std::optional<std::string>{}),
                ui::use_signal(Detail{}),
                ui::use_signal(std::string("settings"))};
  detect_on_mount(c, props.logic_apps_dir);

  const Link link = link_of(props.logic_apps_dir);
  // A copy that lives until the end of this render, long enough for the pointer settings_view
  // takes to it.
  const SettingsValues local = props.values.get();
  const std::string tab = c.sub_tab.get();

  ui::Element content;
  if (tab == "security") {
    // Hands over the signals themselves, so the security view works with the groups and columns
    // chosen in the top bar, which stays visible on each tab.
    content = ui::component(SecurityComparePanel, SecurityComparePanelProps{c.groups, c.columns});
  } else if (tab == "appconfig") {
    content = ui::component(AppConfigPanel, AppConfigPanelProps{props.values});
  } else {
    content = settings_view(c, local, link);
  }
  return ui::div().id("env-compare-panel").cls("env-compare-panel")(top_bar(c), sub_tabs(c, tab), std::move(content));
}

}  // namespace components
