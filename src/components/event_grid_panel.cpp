/*
 * Shows the Event Grid inventory of the subscription and resource group linked to a project
 * folder, and sets two of its custom topics side by side. The state sits in the signals of
 * EventGridCells: start_fetch turns the folder into a link, runs the fetch off the UI thread and
 * writes data, error and loading back, and the panel renders again from what it reads there. A
 * refresh is a bump of a counter that the fetching effect depends on. Compare picks are kept as
 * names and turned into positions at each render. Endpoints are masked before they reach a cell, a
 * tooltip or the overlay.
 */
#include "components/event_grid_panel.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "components/modal_dialog.h"
#include "platform/rt/blocking.h"
#include "platform/text/unicode.h"
#include "platform/ui/hooks.h"
#include "platform/ui/spawn.h"
#include "services/config.h"
#include "services/detail/az_job.h"
#include "services/workflows.h"

namespace components {

namespace {

namespace eg = services::eventgrid_check;
namespace config = services::config;
using eg::EgData;
using eg::EgSubscription;
using event_grid_panel::CompareRow;
using event_grid_panel::parse_index;
using event_grid_panel::shorten;

// Byte limits for the endpoint text in a cell. The uncut masked endpoint stays reachable through
// the tooltip and the overlay, so these can change without losing information.
constexpr size_t kRowEndpointBytes = 60;
constexpr size_t kCompareEndpointBytes = 50;

// A compare pick: the topic by name and resource group, so that a refresh
// that reorders or drops topics never compares other ones.
struct TopicPick {
  std::string name;
  std::string resource_group;
  bool operator==(const TopicPick&) const = default;
};

using Detail = std::optional<std::pair<std::string, std::string>>;

// Handles to the panel's state. Callbacks and the fetch task capture the struct by value, and a
// set through such a copy has to reach the same cell that the render reads.
struct EventGridCells {
  // Set before the fetch task starts and cleared in the batch that delivers its outcome; it also
  // disables the Refresh button in between.
  ui::Signal<bool> loading;
  // Cleared when a fetch starts and again when one succeeds. It can be set while data still holds
  // an earlier inventory.
  ui::Signal<std::optional<std::string>> error;
  // Empty until the first successful fetch. A failed fetch leaves it as it was.
  ui::Signal<std::optional<EgData>> data;
  ui::Signal<std::string> filter;
  // Subscription name and masked endpoint of the open overlay; empty means closed.
  ui::Signal<Detail> detail;
  // Its number carries no meaning; a change of it is what runs the fetch again.
  ui::Signal<uint32_t> refresh;
  ui::Signal<std::optional<TopicPick>> compare_left;
  ui::Signal<std::optional<TopicPick>> compare_right;
};

// Both strings are empty when the folder has no link.
struct LinkValues {
  std::string subscription;
  std::string resource_group;
};

// Loads the configuration anew at each call, so a link edited in the meantime is picked up without
// any notification. An unlinked folder gives two empty strings, which start_fetch takes as nothing
// to fetch.
LinkValues link_values(const std::string& folder) {
  const config::AppConfig cfg = config::load();
  auto it = cfg.workspace_links.find(folder);
  if (it == cfg.workspace_links.end()) return {};
  return {it->second.subscription_id, it->second.resource_group};
}

// Both arguments must be lowered by the caller; nothing is folded here.
bool contains_lowered(std::string_view haystack_lower, std::string_view needle_lower) {
  return haystack_lower.find(needle_lower) != std::string_view::npos;
}

// An empty filter matches any text. Only the text is lowered here, because EventGridPanel lowers
// the filter once per render: the input "ORD" arrives as "ord" and matches "Orders".
bool matches(const std::string& text, const std::string& filter_lower) {
  return filter_lower.empty() || contains_lowered(text::to_lower(text), filter_lower);
}

// The separator goes between parts, never at the ends; no parts give an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// One "label: value" entry per filter. The table passes a newline as separator, the comparison " |
// ".
std::string filter_lines(const EgSubscription& sub, std::string_view separator) {
  std::vector<std::string> lines;
  for (const auto& f : sub.filters) lines.push_back(f.label + ": " + f.value);
  return joined(lines, separator);
}

// Endpoints may carry a signature or code in their query: those values are
// never shown.
std::string shown_endpoint(const std::string& endpoint) { return services::workflows::mask_signature(endpoint); }

// A missing login is replaced by the command that cures it; other errors keep their own text.
std::string error_message(const eg::AzError& error) {
  switch (error.kind) {
    case services::azure_cli::AzErrorKind::NotLoggedIn:
      return "Session expired — run az login";
    case services::azure_cli::AzErrorKind::Other:
      break;
  }
  return error.text;
}

// Turns the given element, a table cell or a div, into a clickable endpoint. Masking comes before
// shortening, and the click captures the masked text, so tooltip, cell and overlay all derive from
// the same masked string.
ui::Element endpoint_opener(ui::Element el, const EgSubscription& sub, const ui::Signal<Detail>& detail,
                            size_t max_bytes) {
  const std::string shown = shown_endpoint(sub.endpoint);
  return std::move(el)
      .cls("eg-endpoint")
      .title(shown)
      .on_click([detail, name = sub.name, shown] { detail.set(std::pair(name, shown)); })(shorten(shown, max_bytes));
}

// Searches the name, the endpoint and the included event types. Filter entries and the
// provisioning state are not searched, so typing "Succeeded" does not select rows by their state.
bool row_passes(const EgSubscription& sub, const std::string& filter_lower) {
  if (filter_lower.empty()) return true;
  if (matches(sub.name, filter_lower) || matches(sub.endpoint, filter_lower)) return true;
  for (const auto& type : sub.included_event_types) {
    if (matches(type, filter_lower)) return true;
  }
  return false;
}

// The failure is tested before emptiness, since a listing that could not be read must not appear
// as "No event subscriptions". When the filter drops each row, the table keeps its heading with an
// empty body.
ui::Element render_subs_table(const std::vector<EgSubscription>& subs, const std::optional<eg::AzError>& failure,
                              const std::string& filter_lower, const ui::Signal<Detail>& detail) {
  if (failure) {
    return ui::div().cls("eg-empty eg-error")("⚠ Subscriptions not readable: " +
                                             services::azure_cli::to_string(*failure));
  }
  if (subs.empty()) return ui::div().cls("eg-empty")("No event subscriptions");
  std::vector<ui::Element> rows;
  for (const auto& sub : subs) {
    if (!row_passes(sub, filter_lower)) continue;
    // Newlines survive in the cell because its pre element uses pre-wrap; the same text serves as
    // the tooltip.
    const std::string filters = sub.filters.empty() ? "—" : filter_lines(sub, "\n");
    rows.push_back(ui::tr()(
        ui::td()(sub.name), ui::td().cls("eg-events")(joined(sub.included_event_types, ", ")),
        ui::td().cls("eg-filters").title(filters)(
            ui::pre().attr("style", "margin:0;white-space:pre-wrap;font-size:11px")(filters)),
        endpoint_opener(ui::td(), sub, detail, kRowEndpointBytes),
        ui::td().cls(sub.provisioning_state == "Succeeded" ? "eg-state-ok" : "eg-state-warn")(
            sub.provisioning_state)));
  }
  std::vector<ui::Element> heads;
  for (const char* h : {"Subscription", "Event Types", "Filters", "Endpoint", "State"}) heads.push_back(ui::th()(h));
  return ui::table().cls("eg-table")(ui::thead()(ui::tr()(std::move(heads))), ui::tbody()(std::move(rows)));
}

// The count comes from the inventory, before filtering, so it can exceed the number of blocks
// shown.
ui::Element section_label(const char* label, size_t count, bool spaced) {
  auto el = ui::div().cls("eg-section-label");
  if (spaced) el.attr("style", "margin-top: 16px");
  return std::move(el)(label, ui::span().cls("eg-count")(" (" + std::to_string(count) + ")"));
}

ui::Element render_eg_data(const EgData& data, const std::string& filter_lower, const ui::Signal<Detail>& detail) {
  std::vector<ui::Element> out;
  out.push_back(section_label("Topics", data.topics.size(), false));
  if (data.topics.empty()) out.push_back(ui::div().cls("eg-empty")("No custom topics in this subscription"));
  for (const auto& entry : data.topics) {
    const auto& t = entry.topic;
    // A custom topic needs a match in its own name or resource group to appear. Its subscriptions
    // are then filtered by their own fields in render_subs_table.
    if (!matches(t.name, filter_lower) && !matches(t.resource_group, filter_lower)) continue;
    out.push_back(ui::div().cls("eg-topic-block")(
        ui::div().cls("eg-topic-name")("📂 " + t.name,
                                       ui::span().cls("eg-topic-type")(" " + t.input_schema + " · " + t.location)),
        ui::div().cls("eg-topic-rg")(t.resource_group),
        ui::div().cls("eg-topic-source")("Endpoint: ",
                                         ui::span().cls("eg-endpoint-inline")(shown_endpoint(t.endpoint))),
        render_subs_table(entry.subscriptions, entry.error, filter_lower, detail)));
  }
  out.push_back(section_label("System Topics", data.system_topics.size(), true));
  // An error takes precedence over the empty notice, for the same reason as in render_subs_table.
  if (data.system_topics_error) {
    out.push_back(ui::div().cls("eg-empty eg-error")("⚠ System topics not readable: " +
                                                     services::azure_cli::to_string(*data.system_topics_error)));
  } else if (data.system_topics.empty()) {
    out.push_back(ui::div().cls("eg-empty")("No system topics in this resource group"));
  }
  // System topics are listed whatever the filter says; it acts on their subscription rows alone.
  for (const auto& entry : data.system_topics) {
    const auto& t = entry.topic;
    out.push_back(ui::div().cls("eg-topic-block")(
        ui::div().cls("eg-topic-name")("📂 " + t.name, ui::span().cls("eg-topic-type")(" (" + t.topic_type + ")")),
        ui::div().cls("eg-topic-source")("Source: " + t.source),
        render_subs_table(entry.subscriptions, entry.error, filter_lower, detail)));
  }
  return ui::fragment(std::move(out));
}

// The position of PICK in the inventory's topics, if it is still there.
std::optional<size_t> index_of(const EgData& data, const std::optional<TopicPick>& pick) {
  // Name and resource group must both match, as topics in different groups may share a name.
  if (!pick) return std::nullopt;
  for (size_t i = 0; i < data.topics.size(); ++i) {
    const auto& t = data.topics[i].topic;
    if (t.name == pick->name && t.resource_group == pick->resource_group) return i;
  }
  return std::nullopt;
}

// The option values are positions in the rendered inventory, but the cell stores a TopicPick. The
// change handler therefore translates the position through the inventory held at that moment.
ui::Element compare_select(const EgData& data, std::optional<size_t> chosen, const char* placeholder,
                           const ui::Signal<std::optional<TopicPick>>& cell,
                           const ui::Signal<std::optional<EgData>>& data_cell) {
  std::vector<ui::Element> options;
  options.push_back(ui::option().attr("value", "")(placeholder));
  for (size_t i = 0; i < data.topics.size(); ++i) {
    const auto& t = data.topics[i].topic;
    options.push_back(ui::option().attr("value", std::to_string(i))(t.name + " — " + t.resource_group));
  }
  // Without a pick, or when the picked topic has left the inventory, the value is empty and
  // selects the placeholder.
  return ui::select()
      .cls("eg-select")
      .value(chosen ? std::to_string(*chosen) : "")
      .on_change([cell, data_cell](const ui::Event& e) {
        const auto index = parse_index(e.value);
        const auto& current = data_cell.peek();
        // The placeholder's empty value does not parse and so clears the pick. The bounds test
        // covers an inventory that has become shorter than the one the options were built from.
        if (!index || !current || *index >= current->topics.size()) {
          cell.set(std::nullopt);
          return;
        }
        const auto& t = current->topics[*index].topic;
        cell.set(TopicPick{t.name, t.resource_group});
      })(std::move(options));
}

// A null subscription means that this side has none of that name. Empty event and filter lists add
// no line, while the endpoint line is always added.
ui::Element render_compare_cell(const EgSubscription* sub, const ui::Signal<Detail>& detail) {
  if (!sub) return ui::span().cls("eg-compare-missing")("—");
  auto cell = ui::div().cls("eg-compare-cell");
  const std::string events = joined(sub->included_event_types, ", ");
  if (!events.empty()) cell(ui::div().cls("eg-compare-events")(events));
  if (!sub->filters.empty()) cell(ui::div().cls("eg-compare-filters")(filter_lines(*sub, " | ")));
  cell(endpoint_opener(ui::div(), *sub, detail, kCompareEndpointBytes));
  return cell;
}

// Shows nothing until two different positions are chosen; picking the same topic on both sides
// counts as not chosen.
ui::Element render_compare(const EgData& data, std::optional<size_t> left, std::optional<size_t> right,
                           const ui::Signal<Detail>& detail) {
  if (!left || !right || *left == *right || *left >= data.topics.size() || *right >= data.topics.size()) {
    return ui::nothing();
  }
  const auto& l = data.topics[*left];
  const auto& r = data.topics[*right];
  std::vector<ui::Element> grid;
  // Empty corner above the name column. The grid is a flat list, so the header and each row must
  // push exactly three cells to keep the columns aligned.
  grid.push_back(ui::div().cls("eg-compare-col-header"));
  grid.push_back(ui::div().cls("eg-compare-col-header eg-compare-left")(
      "📂 " + l.topic.name, ui::div().cls("eg-topic-rg")(l.topic.resource_group)));
  grid.push_back(ui::div().cls("eg-compare-col-header eg-compare-right")(
      "📂 " + r.topic.name, ui::div().cls("eg-topic-rg")(r.topic.resource_group)));
  for (const CompareRow& row : event_grid_panel::compare_rows(l.subscriptions, r.subscriptions)) {
    // There is no row element to carry the mark, so the class goes on each of the three cells.
    const char* row_class = row.differs ? "eg-compare-row eg-compare-diff" : "eg-compare-row";
    grid.push_back(ui::div().cls(row_class).cls("eg-compare-name")(row.name));
    grid.push_back(ui::div().cls(row_class)(render_compare_cell(row.left, detail)));
    grid.push_back(ui::div().cls(row_class)(render_compare_cell(row.right, detail)));
  }
  return ui::div().cls("eg-compare-panel")(ui::div().cls("eg-compare-grid")(std::move(grid)));
}

// Leaves the cells untouched when either half of the link is missing, so an inventory already
// loaded stays. Otherwise loading is set before the task is spawned, which disables Refresh before
// the fetch begins.
void start_fetch(const EventGridCells& c, const std::string& folder) {
  const LinkValues link = link_values(folder);
  if (link.subscription.empty() || link.resource_group.empty()) return;
  c.loading.set(true);
  c.error.set(std::nullopt);
  ui::spawn([c, link]() -> rt::Task<void> {
    auto fetch = [link] { return eg::fetch_all(link.subscription, link.resource_group); };
    auto job = services::detail::az_job(std::move(fetch));
    auto result = co_await std::move(job);
    // Batched so that the result and the end of loading arrive as one update, without a render in
    // between that sees one but not the other.
    ui::batch([&] {
      if (result.ok()) {
        c.data.set(std::move(result.value()));
        c.error.set(std::nullopt);
      } else {
        // The data cell is not cleared here, so after a failed refresh the previous inventory
        // remains below the message.
        c.error.set(error_message(result.error()));
      }
      c.loading.set(false);
    });
  });
}

}  // namespace

namespace event_grid_panel {

// "+12" gives 12, while "", "+", "++1" and "1a" give none. Leading zeros are accepted, so "007"
// gives 7.
std::optional<size_t> parse_index(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  size_t n = 0;
  for (char ch : value) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const size_t digit = static_cast<size_t>(ch - '0');
    // Tested before multiplying, because unsigned arithmetic would wrap silently. With a 64-bit
    // size_t, 1844674407370955161 followed by 5 is exactly the maximum and passes; followed by 6
    // the bound drops to 1844674407370955160 and the value is refused.
    if (n > (std::numeric_limits<size_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// The limit does not include the ellipsis, which takes three bytes in UTF-8: a limit of 60 can
// give up to 63 bytes.
std::string shorten(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  return std::string(text::truncate_utf8(text, max_bytes)) + "…";
}

// Left names a, b and right names b, c give the rows a, b, c, where a and c differ because one
// side is null. The pointers lead into the two argument vectors, so the rows must not outlive
// them.
std::vector<CompareRow> compare_rows(const std::vector<EgSubscription>& left,
                                     const std::vector<EgSubscription>& right) {
  auto first_named = [](const std::vector<EgSubscription>& subs, const std::string& name) -> const EgSubscription* {
    for (const auto& s : subs) {
      if (s.name == name) return &s;
    }
    return nullptr;
  };
  std::vector<CompareRow> rows;
  auto add = [&](const std::string& name) {
    for (const auto& row : rows) {
      if (row.name == name) return;
    }
    CompareRow row{name, first_named(left, name), first_named(right, name), false};
    // The null tests come first, so the dereferences after them are reached with both sides
    // present. Lists compare in order: types A, B against B, A count as different. The raw
    // endpoints are compared, so a row can be marked although its masked and shortened cells look
    // alike.
    row.differs = !row.left || !row.right || row.left->included_event_types != row.right->included_event_types ||
                  row.left->filters != row.right->filters || row.left->endpoint != row.right->endpoint;
    rows.push_back(std::move(row));
  };
  for (const auto& s : left) add(s.name);
  for (const auto& s : right) add(s.name);
  return rows;
}

}  // namespace event_grid_panel

ui::Element EventGridPanel(const EventGridPanelProps& props) {
  const EventGridCells c{ui::use_signal(false),
                ui::use_signal(std::optional<std::string>()),
                ui::use_signal(std::optional<EgData>()),
                ui::use_signal(std::string()),
                ui::use_signal(Detail()),
                ui::use_signal(uint32_t{0}),
                ui::use_signal(std::optional<TopicPick>()),
                ui::use_signal(std::optional<TopicPick>())};
  // Serves the hint in the header; the fetch reads the link again for itself.
  const LinkValues link = link_values(props.logic_apps_dir);

  // Re-run by the refresh counter alone; the link is read afresh each run.
  ui::use_effect([c, folder = props.logic_apps_dir] {
    (void)c.refresh.get();
    // Untracked, so that a signal read inside start_fetch could not become another trigger of this
    // effect.
    ui::untrack([&] { start_fetch(c, folder); });
  });

  const bool loading = c.loading.get();
  const std::string filter_lower = text::to_lower(c.filter.get());
  const auto& data = c.data.get();

  auto header = ui::div().cls("eg-header")(
      ui::div().attr("style", "display:flex;gap:8px;align-items:center;flex-wrap:wrap")(
          ui::h3().attr("style", "margin:0")("⚡ Event Grid"),
          ui::button()
              .cls("btn btn-small")
              .title("Refresh")
              .disabled(loading)
              .on_click([c] { c.refresh.set(c.refresh.peek() + 1); })(loading ? "↻ Loading…" : "↻ Refresh"),
          ui::input()
              .cls("eg-filter")
              .attr("placeholder", "Filter…")
              .value(c.filter.get())
              .on_input([c](const ui::Event& e) { c.filter.set(e.value); })),
      ui::when(link.subscription.empty(), [] {
        return ui::div().cls("eg-hint")("Configure Subscription ID and Resource Group in Local Settings tab first.");
      }));

  auto panel = ui::div().id("event-grid-panel").cls("eg-panel")(std::move(header));
  // Comparing needs two custom topics. The picks are looked up again at each render, so they
  // follow a topic that a refresh has moved.
  if (data && data->topics.size() >= 2) {
    const auto left = index_of(*data, c.compare_left.get());
    const auto right = index_of(*data, c.compare_right.get());
    panel(ui::div().cls("eg-compare-bar")(
              ui::span().cls("eg-compare-label")("Compare"),
              compare_select(*data, left, "— select left —", c.compare_left, c.data),
              ui::span().cls("eg-compare-vs")("↔"),
              compare_select(*data, right, "— select right —", c.compare_right, c.data)),
          render_compare(*data, left, right, c.detail));
  }
  // Error, loading notice and inventory are independent. The notice shows during the first load
  // only; in a later refresh the old inventory stays visible.
  if (const auto& error = c.error.get()) panel(ui::div().cls("settings-status error")(*error));
  if (loading && !data) panel(ui::div().cls("eg-empty")("Fetching Event Grid topics…"));
  if (data) panel(render_eg_data(*data, filter_lower, c.detail));
  if (const auto& detail = c.detail.get()) {
    // Clicks on the backdrop close the overlay. The inner box stops its own clicks, as they would
    // otherwise bubble up and close it while the user selects text.
    auto close = [c] { c.detail.set(std::nullopt); };
    panel(modal_keys(ui::div().cls("env-detail-overlay").on_click(close), close, nullptr)(
        ui::div().cls("env-detail-box").stop("click")(
            ui::div().cls("env-detail-header")(detail->first), ui::pre().cls("env-detail-value")(detail->second),
            ui::div().cls("env-detail-hint")("Esc or click outside to close"))));
  }
  return panel;
}

}  // namespace components
