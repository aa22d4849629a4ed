/*
 * Compares the key-values of one App Configuration store label by label, with a column for each
 * label. AppConfigPanel creates the signals, bundles them in Cells and hands that bundle to the
 * render functions and click handlers, which thus share one state. add_label puts a column into
 * Loading and starts a task; finish_fetch stores the result if the column still waits for that
 * very fetch. The table is derived anew on rendering: shown_keys picks the rows, and value_of
 * treats a column that is not Loaded as having no values. A column's name, state and fetch id are
 * added and dropped in one batch.
 */
#include "components/app_config_panel.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "components/settings_editor.h"
#include "platform/rt/blocking.h"
#include "platform/text/unicode.h"
#include "platform/ui/hooks.h"
#include "platform/ui/spawn.h"
#include "services/detail/az_job.h"

namespace components {

namespace {

namespace app_config = services::app_config;
namespace azure_cli = services::azure_cli;
using app_config::AppConfigRef;
using app_config::KeyValues;
using app_config_panel::FetchKind;
using app_config_panel::FetchState;

constexpr std::string_view kMasked = "••••••";
// Column name used when the label input is blank. It is display text and map key only; the fetch
// for a blank input gets nullopt instead.
constexpr std::string_view kNoLabelColumn = "(none)";

using States = nlohmann::ordered_map<std::string, FetchState>;

// Signals are handles, so the copies of this struct captured by handlers and tasks reach the same
// state as the panel.
struct Cells {
  ui::Signal<KeyValues> values;
  ui::Signal<std::optional<std::string>> selected;
  ui::Signal<std::vector<std::string>> columns;
  // nlohmann's ordered_map keeps its entries in a vector: lookups are linear and an insertion may
  // move entries, so keep no pointer from value_of across an update.
  ui::Signal<States> states;
  // The fetch each column waits for; a result of another fetch is stale.
  ui::Signal<std::map<std::string, uint64_t>> fetch_ids;
  // Not reset when the store changes or a column goes, so two fetches of one panel do not share an
  // id.
  ui::Signal<uint64_t> last_fetch_id;
  ui::Signal<std::string> new_label;
  ui::Signal<std::string> filter;
  ui::Signal<bool> differences_only;
  // Holds key names rather than cells: one entry unmasks that key's row in all columns.
  ui::Signal<std::set<std::string>> revealed;
};

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The columns hold values of the old store, so they go with it. Clearing fetch_ids also cuts off
// fetches still running, because finish_fetch then finds no id for them. Clicking the store that
// is already selected keeps the columns.
void select_store(const Cells& c, const std::string& endpoint) {
  if (c.selected.peek() == endpoint) return;
  ui::batch([&] {
    c.selected.set(endpoint);
    c.columns.set({});
    c.states.set({});
    c.fetch_ids.set({});
  });
}

// The id must go together with the column. If it stayed, a late result would pass the check in
// finish_fetch and put a state back for a column that is no longer there.
void remove_column(const Cells& c, const std::string& name) {
  ui::batch([&] {
    c.columns.update([&](std::vector<std::string>& columns) { std::erase(columns, name); });
    c.states.update([&](States& states) { states.erase(name); });
    c.fetch_ids.update([&](std::map<std::string, uint64_t>& ids) { ids.erase(name); });
  });
}

void finish_fetch(const Cells& c, const std::string& column, const std::string& endpoint, uint64_t id,
                  azure_cli::AzResult<KeyValues> result) {
  if (c.selected.peek() != endpoint) return;
  const auto& ids = c.fetch_ids.peek();
  // The endpoint check alone is not enough. Say "dev" is fetched as id 1 on store A, the user
  // switches to B and back, and adds "dev" again as id 2. When result 1 arrives the endpoint
  // matches, but the column now waits for 2, so it is dropped.
  if (auto it = ids.find(column); it == ids.end() || it->second != id) return;
  FetchState state;
  if (result) {
    state.kind = FetchKind::Loaded;
    state.values = std::move(*result);
  } else {
    // The values stay empty here; value_of skips the column because of its kind, and chip shows
    // the text as a tooltip.
    state.kind = FetchKind::Error;
    state.error = azure_cli::to_string(result.failure());
  }
  c.states.update([&](States& states) { states[column] = std::move(state); });
}

// Typing " dev " gives column "dev" and label "dev"; blank input gives column "(none)" and no
// label. A label that already has a column is not fetched again, whatever its state; to repeat a
// fetch, remove the column and add it anew.
void add_label(const Cells& c) {
  const std::string typed = c.new_label.peek();
  // Done before the duplicate check, so the input empties even when nothing is added.
  c.new_label.set("");
  const std::string label(text::trim_white_space(typed));
  const std::string column = label.empty() ? std::string(kNoLabelColumn) : label;
  if (has(c.columns.peek(), column)) return;
  const std::optional<std::string> endpoint = c.selected.peek();
  // Worked out once up front, since the fetch_ids entry and the task must carry the same number.
  // The entry is written before the task is spawned, so the result finds it.
  const uint64_t id = c.last_fetch_id.peek() + 1;
  ui::batch([&] {
    c.columns.update([&](std::vector<std::string>& columns) { columns.push_back(column); });
    c.states.update([&](States& states) { states[column] = FetchState{FetchKind::Loading, {}, {}}; });
    if (endpoint) {
      c.last_fetch_id.set(id);
      c.fetch_ids.update([&](std::map<std::string, uint64_t>& ids) { ids[column] = id; });
    }
  });
  if (!endpoint) return;
  std::optional<std::string> wanted = label.empty() ? std::nullopt : std::optional(label);
  // Everything is captured by value because the task outlives the click handler and its locals.
  // The captured endpoint and id are compared with the current ones once the result is in.
  ui::spawn([c, column, endpoint = *endpoint, wanted, id]() -> rt::Task<void> {
    auto fetch = [endpoint, wanted] { return app_config::fetch_kv(endpoint, wanted); };
    auto job = services::detail::az_job(std::move(fetch));
    auto result = co_await std::move(job);
    finish_fetch(c, column, endpoint, id, std::move(result));
  });
}

// The distinct endpoints of REFS in order of first appearance.
std::vector<std::string> store_list(const std::vector<AppConfigRef>& refs) {
  std::vector<std::string> stores;
  for (const auto& ref : refs) {
    // References to A, B, A give A, B. The linear search keeps the order, which a sorted set would
    // lose.
    if (!has(stores, ref.endpoint)) stores.push_back(ref.endpoint);
  }
  return stores;
}

ui::Element empty_state() {
  return ui::div().cls("appcfg-empty")(
      ui::h3()("No App Configuration store referenced"),
      ui::p()("This project's ", ui::code()("local.settings.json"), " has no ",
              ui::code()("@Microsoft.AppConfiguration(Endpoint=…)"), " or ",
              ui::code()("AzureAppConfigurationEndpoint"),
              " entry. If the customer uses a centralized App Configuration store, add a reference to ",
              ui::code()("local.settings.json"), " and reopen this tab."),
      ui::p().cls("appcfg-hint")("Application Settings (the per-site key/value pairs) are compared on the ",
                                 ui::el("strong")("Application Settings"), " tab."));
}

// Key and label appear only if the reference has them: setting "Db" with key "db:conn" and no
// label reads "↳ Db / Key=db:conn".
std::string ref_line(const AppConfigRef& ref) {
  std::string line = "↳ " + ref.setting;
  if (ref.key) line += " / Key=" + *ref.key;
  if (ref.label) line += " / Label=" + *ref.label;
  return line;
}

// Groups the references by endpoint: each distinct endpoint gets one button, with a line for every
// reference to it.
ui::Element stores_section(const Cells& c, const std::vector<AppConfigRef>& refs,
                           const std::optional<std::string>& selected) {
  std::vector<ui::Element> buttons;
  for (const auto& endpoint : store_list(refs)) {
    std::string name = endpoint;
    std::vector<ui::Element> lines;
    for (const auto& ref : refs) {
      if (ref.endpoint != endpoint) continue;
      // No lines yet means this is the store's first reference, whose name becomes the button
      // title. The test has to stay ahead of the push_back.
      if (lines.empty()) name = ref.name;
      lines.push_back(ui::div().cls("appcfg-ref")(ref_line(ref)));
    }
    buttons.push_back(ui::button()
                          .key(endpoint)
                          .cls(selected == endpoint ? "appcfg-store active" : "appcfg-store")
                          .on_click([c, endpoint] { select_store(c, endpoint); })(
                              ui::div().cls("appcfg-store-name")("🗂 " + name),
                              ui::div().cls("appcfg-store-endpoint")(endpoint),
                              ui::div().cls("appcfg-store-refs")(std::move(lines))));
  }
  return ui::div().cls("appcfg-stores")(ui::div().cls("appcfg-section-title")("Detected stores"), std::move(buttons));
}

// STATE may be null, which is drawn like Idle. Idle and Loaded share the plain mark; only Error
// adds a badge.
ui::Element chip(const Cells& c, const std::string& column, const FetchState* state) {
  const FetchKind kind = state ? state->kind : FetchKind::Idle;
  std::string_view mark = "•";
  ui::Element badge = ui::nothing();
  switch (kind) {
    case FetchKind::Loading:
      mark = "⟳";
      break;
    case FetchKind::Error:
      mark = "✕";
      // The kind can be Error only if STATE is non-null, so the dereference needs no check of its
      // own.
      badge = ui::div().cls("appcfg-label-err").title(state->error)("error");
      break;
    case FetchKind::Idle:
    case FetchKind::Loaded:
      break;
  }
  return ui::div().key(column).cls("appcfg-label-chip")(
      ui::span().cls("appcfg-label-status")(std::string(mark)), ui::span().cls("appcfg-label-name")(column),
      ui::button()
          .cls("appcfg-label-remove")
          .title("Remove this label column")
          .on_click([c, column] { remove_column(c, column); })("×"),
      std::move(badge));
}

// A column's value for KEY: present only when the column is Loaded and has it.
const std::string* value_of(const States& states, const std::string& column, const std::string& key) {
  auto it = states.find(column);
  if (it == states.end() || it->second.kind != FetchKind::Loaded) return nullptr;
  auto found = it->second.values.find(key);
  // Points into STATES, so it is valid only as long as that map lives unchanged.
  return found == it->second.values.end() ? nullptr : &found->second;
}

// Two absent values are equal; an absent and an empty one are not.
bool same(const std::string* a, const std::string* b) { return (!a && !b) || (a && b && *a == *b); }

// Comparing with the first column is enough: if all the others equal it, they equal each other. A
// column still loading counts as lacking the key, so it differs from one that has it.
bool differs(const States& states, const std::vector<std::string>& columns, const std::string& key) {
  if (columns.size() < 2) return false;
  const std::string* first = value_of(states, columns[0], key);
  for (size_t i = 1; i < columns.size(); ++i) {
    if (!same(first, value_of(states, columns[i], key))) return true;
  }
  return false;
}

// Merges the keys of the loaded columns, each key once, in order of first appearance. With A, C in
// the first column and B, C in the second, the rows are A, C, B.
std::vector<std::string> shown_keys(const States& states, const std::vector<std::string>& columns,
                                    const std::string& filter, bool differences_only) {
  const std::string needle = text::to_lower(filter);
  std::vector<std::string> keys;
  std::set<std::string> seen;
  for (const auto& column : columns) {
    auto it = states.find(column);
    if (it == states.end() || it->second.kind != FetchKind::Loaded) continue;
    for (const auto& [key, value] : it->second.values) {
      // A substring match that ignores case: the filter "DB" finds "app:db:host". An empty filter
      // lets every key through.
      if (!needle.empty() && text::to_lower(key).find(needle) == std::string::npos) continue;
      if (seen.insert(key).second) keys.push_back(key);
    }
  }
  // Runs on the merged list, since whether a key differs depends on all columns and not just the
  // one it was first found in.
  if (differences_only) std::erase_if(keys, [&](const std::string& key) { return !differs(states, columns, key); });
  return keys;
}

ui::Element body_row(const Cells& c, const States& states, const std::vector<std::string>& columns,
                     const std::string& key, bool revealed) {
  // The decision is made for the row: a secret key name, or a single maskable value in one column,
  // masks the values of every column.
  bool maskable = settings_editor::is_secret(key);
  for (const auto& column : columns) {
    if (const std::string* v = value_of(states, column, key); v && settings_editor::maskable(key, *v)) maskable = true;
  }
  const bool masked = maskable && !revealed;
  ui::Element eye = ui::nothing();
  if (maskable) {
    eye = ui::button()
              .cls("appcfg-reveal")
              .title(masked ? "Show" : "Hide")
              .on_click([c, key] {
                // erase returns how many keys it removed, so 0 means the key was hidden and has to
                // be inserted. One handler thus serves both directions.
                c.revealed.update([&](std::set<std::string>& keys) {
                  if (!keys.erase(key)) keys.insert(key);
                });
              })(masked ? "👁" : "🙈");
  }
  std::vector<ui::Element> cells;
  cells.push_back(ui::td().cls("appcfg-td-key")(key, std::move(eye)));
  const std::string* first = columns.empty() ? nullptr : value_of(states, columns[0], key);
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string* value = value_of(states, columns[i], key);
    if (!value) {
      cells.push_back(ui::td().cls("appcfg-td appcfg-td-missing")("—"));
      continue;
    }
    // The first column is the reference and is never marked itself. A value is also marked when
    // the first column lacks the key. The mark is set for masked cells too, so a difference shows
    // without revealing the values.
    const bool diff = i > 0 && !(first && *first == *value);
    cells.push_back(ui::td().cls(diff ? "appcfg-td appcfg-td-diff" : "appcfg-td")(
        masked ? std::string(kMasked) : *value));
  }
  return ui::tr().key(key)(std::move(cells));
}

ui::Element compare_section(const Cells& c, const std::string& endpoint) {
  const auto& columns = c.columns.get();
  const auto& states = c.states.get();
  const bool differences_only = c.differences_only.get();

  std::vector<ui::Element> chips;
  for (const auto& column : columns) {
    auto it = states.find(column);
    chips.push_back(chip(c, column, it == states.end() ? nullptr : &it->second));
  }

  ui::Element table = ui::nothing();
  if (!columns.empty()) {
    std::vector<ui::Element> head;
    head.push_back(ui::th().cls("appcfg-th-key")("Key"));
    for (const auto& column : columns) head.push_back(ui::th().key(column).cls("appcfg-th-col")(column));
    const auto& revealed = c.revealed.get();
    std::vector<ui::Element> rows;
    // The filter and the differences switch only choose rows; the values stay in the states, so
    // changing either needs no new fetch.
    for (const auto& key : shown_keys(states, columns, c.filter.get(), differences_only)) {
      rows.push_back(body_row(c, states, columns, key, revealed.count(key) > 0));
    }
    table = ui::div().cls("appcfg-table-wrap")(
        ui::table().cls("appcfg-table")(ui::thead()(ui::tr()(std::move(head))), ui::tbody()(std::move(rows))));
  }

  return ui::fragment({
      ui::div().cls("appcfg-section-title appcfg-section-title-spaced")(
          "Compare labels — ", ui::span().cls("appcfg-endpoint-inline")(endpoint)),
      ui::div().cls("appcfg-add-row")(
          ui::input()
              .cls("appcfg-label-input")
              .attr("placeholder", "label (e.g. dev, qa, prod — leave blank for no-label)")
              .attr("spellcheck", "false")
              .value(c.new_label.get())
              .on_input([c](const ui::Event& e) { c.new_label.set(e.value); }),
          ui::button().cls("btn btn-small").on_click([c] { add_label(c); })("+ Add label"),
          ui::label().cls("appcfg-only-diff")(
              ui::input()
                  .attr("type", "checkbox")
                  .checked(differences_only)
                  .on_change([c](const ui::Event& e) { c.differences_only.set(e.checked); }),
              " Differences only"),
          ui::input()
              .cls("appcfg-filter")
              .attr("placeholder", "filter keys…")
              .attr("spellcheck", "false")
              .value(c.filter.get())
              .on_input([c](const ui::Event& e) { c.filter.set(e.value); })),
      ui::div().cls("appcfg-label-row")(std::move(chips)),
      std::move(table),
  });
}

}  // namespace

ui::Element AppConfigPanel(const AppConfigPanelProps& props) {
  Cells c;
  c.values = props.values;
  // Starts on the first detected store, or on none if the settings name none. After that only
  // select_store changes the selection.
  c.selected = ui::use_signal([&]() -> std::optional<std::string> {
    const auto refs = app_config::detect_stores(props.values.peek());
    if (refs.empty()) return std::nullopt;
    return refs.front().endpoint;
  });
  c.columns = ui::use_signal(std::vector<std::string>{});
  c.states = ui::use_signal(States{});
  c.fetch_ids = ui::use_signal(std::map<std::string, uint64_t>{});
  c.last_fetch_id = ui::use_signal(uint64_t{0});
  c.new_label = ui::use_signal(std::string());
  c.filter = ui::use_signal(std::string());
  c.differences_only = ui::use_signal(false);
  c.revealed = ui::use_signal(std::set<std::string>{});

  const std::vector<AppConfigRef> refs = app_config::detect_stores(props.values.get());
  // Must stay below the use_signal calls: returning earlier would make the sequence of hook calls
  // depend on the settings.
  if (refs.empty()) return empty_state();
  const std::optional<std::string>& selected = c.selected.get();
  // A reference may carry an empty endpoint; with that one selected only the store list is drawn.
  return ui::div().cls("appcfg-panel")(stores_section(c, refs, selected),
                                       selected && !selected->empty() ? compare_section(c, *selected) : ui::nothing());
}

}  // namespace components
