#include "components/workflow_list.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "components/tooltip.h"
#include "platform/text/strings.h"
#include "platform/text/unicode.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/script.h"
#include "platform/ui/spawn.h"
#include "services/detail/setup_io.h"

namespace components {

namespace {

using services::workflows::WorkflowItem;

// Connector icons a row shows one by one; more collapse into one badge.
constexpr std::size_t kMaxConnectorIcons = 2;

constexpr std::string_view kScrollSelectedIntoView =
    "var el = document.querySelector('#workflow-list .workflow-item.selected');"
    "if (el) el.scrollIntoView({ block: 'nearest', behavior: 'instant' });";

// Brings the row at `data.index` of `data.count` into the list's view by the
// rows' one height, whether or not the row is rendered yet.
constexpr std::string_view kScrollRowIntoView =
    "var list = document.getElementById('workflow-list');"
    "if (!list) return;"
    "var pad = parseFloat(getComputedStyle(list).paddingTop) || 0;"
    "var top = pad + data.index * data.pitch, bottom = top + data.pitch;"
    "if (data.index === 0) list.scrollTop = 0;"
    "else if (data.index + 1 === data.count) list.scrollTop = list.scrollHeight;"
    "else if (top < list.scrollTop) list.scrollTop = top - pad;"
    "else if (bottom > list.scrollTop + list.clientHeight) list.scrollTop = bottom - list.clientHeight;";

// Every row has one height (the stylesheet's, from --wf-row-pitch), so the
// list lays out only the rows near its view: those in view, kMarginRows on
// each side and at least kMinRows, with two spacers holding the height of the
// rest. While the list scrolls, the side it moves toward gets kAheadRows of
// the margins and the other side kBehindRows. The rendered stretch moves in
// steps of kStepRows, and the page tells the program of a scroll only once
// its view comes within a step less than a side's margin of that end
// (kScrollFilter): a wheel moves the stretch every step or so, and the rows
// ahead hold the frames the program takes to answer.
constexpr int kRowPitch = 33;  // px from one row's top to the next
constexpr size_t kMarginRows = 24;
constexpr size_t kAheadRows = 32;
constexpr size_t kBehindRows = 2 * kMarginRows - kAheadRows;
constexpr size_t kMinRows = 80;
constexpr size_t kStepRows = 8;
static_assert(kBehindRows > kStepRows, "a moved stretch leaves the view outside both leads");
// The list's view is never higher than the screen; until the page said how
// high that is, a tall screen's.
constexpr double kUnknownScreenHeight = 1440;
constexpr std::string_view kScreenHeight = "return Math.max(screen.height || 0, window.innerHeight || 0);";

// A scroll event reaches the program only when the list's view came within
// a side's lead of that end of the rendered rows (the list's data-rows:
// begin, end, count, lead above, lead below); the others stay in the page, so
// no frame of a scroll waits on the program while there are rows to show.
// Installed once per page; runs before the page runtime's own listener.
constexpr std::string_view kScrollFilter =
    "if (window.__vekListScrollFilter) return;"
    "window.__vekListScrollFilter = true;"
    "window.addEventListener('scroll', function (event) {"
    "  var list = event.target;"
    "  if (!list || list.id !== 'workflow-list') return;"
    "  var at = (list.getAttribute('data-rows') || '').split(' ').map(Number);"
    "  if (at.length !== 5) return;"
    "  var pitch = parseFloat(getComputedStyle(list).getPropertyValue('--wf-row-pitch')) || 0;"
    "  if (pitch <= 0) return;"
    "  var first = Math.floor(list.scrollTop / pitch), last = Math.ceil((list.scrollTop + list.clientHeight) / pitch);"
    "  if ((at[0] > 0 && first < at[0] + at[3]) || (at[1] < at[2] && last > at[1] - at[4])) return;"
    "  event.stopImmediatePropagation();"
    "}, true);";

// Which way the list last scrolled.
enum class Heading { Still, Down, Up };

// Where the page's list is scrolled (as its scroll events say), the most its
// view can show, and which way it moves.
struct ListView {
  double top = 0;
  double height = kUnknownScreenHeight;
  Heading heading = Heading::Still;
  bool operator==(const ListView&) const = default;
};

ListView scrolled_to(ListView v, double top) {
  if (top != v.top) v.heading = top > v.top ? Heading::Down : Heading::Up;
  v.top = top;
  return v;
}

// The rows kept above and below the view.
struct Margins {
  size_t above = kMarginRows;
  size_t below = kMarginRows;
  bool operator==(const Margins&) const = default;
};

Margins margins_of(Heading heading) {
  switch (heading) {
    case Heading::Still: break;
    case Heading::Down: return {kBehindRows, kAheadRows};
    case Heading::Up: return {kAheadRows, kBehindRows};
  }
  return {};
}

// The rows rendered, [begin, end) in the sorted order, and how near each
// end the view may come before the program hears of a scroll.
struct RowStretch {
  size_t begin = 0;
  size_t end = 0;
  Margins leads;
  bool operator==(const RowStretch&) const = default;
};

// The stretch around the view, before it is cut to the rows there are.
RowStretch stretch_around(const ListView& v) {
  const size_t first = v.top > 0 ? static_cast<size_t>(v.top / kRowPitch) : 0;
  const size_t in_view = static_cast<size_t>(std::ceil(v.height / kRowPitch)) + 1;
  const Margins m = margins_of(v.heading);
  size_t begin = first > m.above ? first - m.above : 0;
  begin -= begin % kStepRows;
  size_t end = std::max(begin + kMinRows, first + in_view + m.below);
  end += (kStepRows - end % kStepRows) % kStepRows;
  return {begin, end, {m.above - kStepRows, m.below - kStepRows}};
}

// What the page's scroll filter reads.
std::string rows_attribute(const RowStretch& shown, size_t rows) {
  return std::to_string(shown.begin) + " " + std::to_string(shown.end) + " " + std::to_string(rows) + " " +
         std::to_string(shown.leads.above) + " " + std::to_string(shown.leads.below);
}

RowStretch cut_to(RowStretch stretch, size_t rows) {
  stretch.end = std::min(stretch.end, rows);
  if (stretch.begin + kMinRows > stretch.end) stretch.begin = stretch.end > kMinRows ? stretch.end - kMinRows : 0;
  return stretch;
}

// A scroll position that shows row `index`, near `top`: the stretch around
// it holds the row however high the view turns out to be.
double top_showing_row(double top, size_t index) {
  const double row_top = static_cast<double>(index) * kRowPitch;
  const double reach = static_cast<double>(kBehindRows) * kRowPitch;
  if (row_top < top) return row_top;
  if (row_top + kRowPitch > top + reach) return row_top + kRowPitch - reach;
  return top;
}

// A request to bring one row into view; `seq` tells two equal requests apart.
struct RowJump {
  uint64_t seq = 0;
  size_t index = 0;
  size_t count = 0;
  bool operator==(const RowJump&) const = default;
};

ui::Element spacer(std::string key, size_t rows) {
  return ui::div().key(std::move(key)).cls("wf-spacer").style("height", std::to_string(rows * kRowPitch) + "px");
}

constexpr std::string_view kMsiWarning =
    "Trigger uses Managed Identity auth against Azurite — trigger will never fire locally. Fix: change "
    "connections.json to parameterSetName: connectionString and add <Name>_connectionString = "
    "UseDevelopmentStorage=true";

// Byte length of the Unicode white-space character that starts at S[I] in
// valid UTF-8, or 0.
size_t space_length(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned c0 = at(0);
  if (c0 == 0x20 || (c0 >= 0x09 && c0 <= 0x0D)) return 1;
  if (c0 == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c0 == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (c0 == 0xE2 && at(1) == 0x80) {
    const unsigned c2 = at(2);
    if ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) return 3;  // U+2000–200A, 2028, 2029, 202F
  }
  if (c0 == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (c0 == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

bool matches_terms(const std::string& lower_name, const std::vector<std::string>& terms) {
  if (terms.empty()) return true;
  return std::any_of(terms.begin(), terms.end(),
                     [&](const std::string& term) { return lower_name.find(term) != std::string::npos; });
}

bool passes_mode(const FilterMode& mode, TriggerCategory category, bool healthy) {
  switch (mode.kind) {
    case FilterModeKind::All: return true;
    case FilterModeKind::Category: return healthy && category == mode.category;
    case FilterModeKind::Unhealthy: return !healthy;
  }
  return true;
}

struct Row {
  const WorkflowItem* item;
  TriggerCategory category;
  std::string lower_name;
  bool running;
  std::uint64_t epoch;
};

std::vector<Row> sorted_rows(const WorkflowListProps& props, const std::vector<std::string>& terms,
                             const FilterMode& mode) {
  std::vector<Row> rows;
  for (const auto& item : props.workflows) {
    const TriggerCategory category = trigger_category::from(item.trigger_type, item.service_provider_id);
    std::string lower = text::to_lower(item.name);
    if (!matches_terms(lower, terms) || !passes_mode(mode, category, item.healthy)) continue;
    const auto epoch = props.trigger_epochs.find(item.name);
    rows.push_back(Row{&item, category, std::move(lower), props.running_workflows.count(item.name) > 0,
                       epoch == props.trigger_epochs.end() ? 0 : epoch->second});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.running != b.running) return a.running;
    if (a.epoch != b.epoch) return a.epoch > b.epoch;
    return a.lower_name < b.lower_name;
  });
  return rows;
}

// The name the arrow key moves the selection to; nothing for other keys or
// an empty list.
std::optional<std::string> arrow_target(const std::string& key, const std::vector<std::string>& names,
                                        const std::optional<std::string>& selected) {
  if (names.empty() || (key != "ArrowDown" && key != "ArrowUp")) return std::nullopt;
  auto at = selected ? std::find(names.begin(), names.end(), *selected) : names.end();
  if (key == "ArrowDown") {
    if (at == names.end() || at + 1 == names.end()) return names.front();
    return *(at + 1);
  }
  if (at == names.end() || at == names.begin()) return names.back();
  return *(at - 1);
}

std::string run_button_title(const WorkflowItem& item) {
  if (!item.healthy) return item.health_error ? "Unhealthy — " + *item.health_error : "Unhealthy — connection reference broken";
  if (item.disabled) return "Workflow is disabled";
  return "Run workflow";
}

ui::Element list_chip(std::string tip, std::string icon, bool active, std::function<void()> on_click) {
  return tooltip(std::move(tip),
                 ui::button().cls("btn-filter").cls("active", active).on_click(std::move(on_click))(std::move(icon)),
                 "bottom");
}

constexpr std::string_view kNotListed =
    "The Functions host did not list its workflows — see the console for why, then restart it";

// Why the run buttons are off until the host has listed since its start;
// empty once it has.
std::string host_down_reason(services::process::ServiceState state, services::workflows::WorkflowListing listing) {
  switch (state) {
    case services::process::ServiceState::Stopped:
      return "The Functions host is not running — click func start in the toolbar to start it";
    case services::process::ServiceState::Starting:
      return "The Functions host is starting…";
    case services::process::ServiceState::Running:
      break;
  }
  switch (listing) {
    case services::workflows::WorkflowListing::Waiting: return "The Functions host is loading its workflows…";
    case services::workflows::WorkflowListing::Failed: return std::string(kNotListed);
    case services::workflows::WorkflowListing::Listed: return {};
  }
  return {};
}

// One row's inputs: a row re-renders only when one of them changed, so one
// new run mark touches its row and no others. The selection is the list's
// cell, which each row reads through a memo of its own: a new selection
// re-renders the two rows whose answer changed.
struct WorkflowRowProps {
  WorkflowItem item;
  TriggerCategory category = TriggerCategory::Unknown;
  std::vector<services::workflows::ConnectorKind> connectors;
  std::string host_down;  // why the run button is off while the host has not listed
  ui::Signal<std::optional<std::string>> selection;
  bool running = false;
  bool has_runs = false;
  bool sql = false;
  bool msi = false;
  ui::Callback<std::string> on_select;
  ui::Callback<std::string, std::string, std::string> on_run;
  bool operator==(const WorkflowRowProps&) const = default;
};

ui::Element WorkflowRow(const WorkflowRowProps& p) {
  const WorkflowItem& item = p.item;
  const std::string& name = item.name;
  const bool runnable = item.healthy && !item.disabled && p.host_down.empty();
  // Rows are keyed by name and the list keeps its cell, so the first render's
  // name and cell are this row's for good.
  auto selected = ui::use_memo([selection = p.selection, name] { return selection.get() == name; });

  ui::Element connectors = ui::nothing();
  if (!p.connectors.empty()) {
    const auto& kinds = p.connectors;
    std::vector<ui::Element> chips;
    if (kinds.size() > kMaxConnectorIcons) {
      // Many icons would squeeze the name: one badge names them all.
      std::vector<std::string> labels;
      for (auto kind : kinds) labels.emplace_back(connector_kind::label(kind));
      chips.push_back(tooltip(text::join(labels, ", "),
                              ui::span().cls("wf-conn-icon wf-conn-badge")(std::string(connector_kind::icon(kinds.front())) +
                                                                           "+" + std::to_string(kinds.size() - 1)),
                              "right"));
    } else {
      for (auto kind : kinds) {
        chips.push_back(tooltip(std::string(connector_kind::label(kind)),
                                ui::span().cls("wf-conn-icon")(std::string(connector_kind::icon(kind))), "right"));
      }
    }
    connectors = ui::div().cls("wf-connectors")(std::move(chips));
  }

  ui::Element run_state = ui::nothing();
  if (p.running) {
    run_state = ui::span().cls("wf-spinner").title("Running…");
  } else if (p.has_runs) {
    run_state = ui::span().cls("wf-trace-dot").title("Has run history — click to view");
  }

  // A definition that cannot be read or parsed is named whether the host
  // runs or not.
  const bool named_error = !item.healthy && item.health_error;
  ui::Element dot = ui::span().cls("wf-dot idle").title(p.host_down);
  if (p.host_down.empty() || named_error) {
    dot = ui::span().cls(item.healthy ? "wf-dot healthy" : "wf-dot unhealthy");
    if (named_error) dot.title(*item.health_error);
  }

  return ui::div()
      .cls("workflow-item")
      .cls("selected", selected.get())
      .on_click([on_select = p.on_select, name] { on_select(name); })(
          std::move(dot),
          ui::span()
              .cls("wf-trigger-icon")
              .title(trigger_category::label(p.category))(std::string(trigger_category::icon(p.category))),
          std::move(connectors),
          ui::span().cls("workflow-name").cls("disabled", item.disabled).title(name)(name),
          ui::when(p.sql, [] { return ui::span().cls("wf-sql-icon").title("Uses SQL connection"); }),
          ui::when(p.msi, [] { return ui::span().cls("wf-msi-warn").title(kMsiWarning)("⚠ MSI"); }),
          std::move(run_state),
          ui::button()
              .cls("btn btn-run btn-small")
              .title(p.host_down.empty() ? run_button_title(item) : p.host_down)
              .disabled(!runnable)
              .stop("click")
              .on_click([on_run = p.on_run, runnable, name, trigger = item.trigger_name, type = item.trigger_type] {
                if (runnable) on_run(name, trigger, type);
              })("▶"));
}

ui::Element row(const Row& r, const WorkflowListProps& props, const std::string& host_down) {
  const WorkflowItem& item = *r.item;
  WorkflowRowProps p;
  p.item = item;
  p.category = r.category;
  if (auto found = props.connectors.find(item.name); found != props.connectors.end()) p.connectors = found->second;
  p.host_down = host_down;
  p.selection = props.selected;
  p.running = r.running;
  p.has_runs = !r.running && props.workflows_with_runs.count(item.name) > 0;
  p.sql = props.sql_workflows.count(item.name) > 0;
  p.msi = props.msi_trigger_workflows.count(item.name) > 0;
  p.on_select = props.on_select;
  p.on_run = props.on_run;
  return ui::component(WorkflowRow, std::move(p)).key(item.name);
}

}  // namespace

std::vector<std::string> filter_terms(std::string_view filter_text) {
  const std::string lower = text::to_lower(filter_text);
  std::vector<std::string> terms;
  size_t start = 0;
  size_t i = 0;
  while (i < lower.size()) {
    if (size_t n = space_length(lower, i)) {
      if (i > start) terms.push_back(lower.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < lower.size()) terms.push_back(lower.substr(start));
  return terms;
}

std::vector<std::string> visible_workflows(const WorkflowListProps& props, const std::vector<std::string>& terms,
                                           const FilterMode& mode) {
  std::vector<std::string> names;
  for (const auto& r : sorted_rows(props, terms, mode)) names.push_back(r.item->name);
  return names;
}

ui::Element WorkflowList(const WorkflowListProps& props) {
  auto filter = ui::use_signal(std::string());
  auto mode = ui::use_signal(FilterMode{});
  ui::use_effect([] { ui::run_script(std::string(kScrollSelectedIntoView)); });
  ui::use_effect([] { ui::run_script(std::string(kScrollFilter)); });

  const FilterMode current = mode.get();
  const std::vector<Row> rows = sorted_rows(props, filter_terms(filter.get()), current);

  // A list first shown with a selection far down renders the stretch around
  // it, so that the scroll above finds the row.
  auto view = ui::use_signal([&] {
    const auto at = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return props.selected.peek() == r.item->name; });
    return ListView{at == rows.end() ? 0 : top_showing_row(0, static_cast<size_t>(at - rows.begin()))};
  });
  ui::use_effect([view] {
    ui::spawn([view, page = ui::use_page()]() -> rt::Task<void> {
      auto height = co_await page.eval(std::string(kScreenHeight));
      if (!height.ok() || !height->is_number() || height->get<double>() <= 0) co_return;
      ListView next = view.peek();
      next.height = height->get<double>();
      view.set(next);
    });
  });
  auto around = ui::use_memo([view] { return stretch_around(view.get()); });
  auto jump = ui::use_signal(RowJump{});
  ui::use_effect([jump] {
    const RowJump& j = jump.get();
    if (j.seq == 0) return;
    ui::run_script(std::string(kScrollRowIntoView),
                   Json{{"index", j.index}, {"count", j.count}, {"pitch", kRowPitch}});
  });

  std::array<size_t, std::size(kAllTriggerCategories)> healthy_per_category{};
  size_t unhealthy = 0;
  for (const auto& item : props.workflows) {
    if (!item.healthy) {
      ++unhealthy;
      continue;
    }
    ++healthy_per_category[static_cast<size_t>(trigger_category::from(item.trigger_type, item.service_provider_id))];
  }
  const size_t total = props.workflows.size();

  std::vector<ui::Element> chips;
  for (auto category : kAllTriggerCategories) {
    const size_t count = healthy_per_category[static_cast<size_t>(category)];
    if (count == 0) continue;
    const bool active = current.kind == FilterModeKind::Category && current.category == category;
    chips.push_back(list_chip(std::string(trigger_category::label(category)) + " (" + std::to_string(count) + ")",
                         std::string(trigger_category::icon(category)), active,
                         [mode, category] { mode.set(FilterMode{FilterModeKind::Category, category}); }));
  }
  if (unhealthy > 0) {
    chips.push_back(list_chip("Unhealthy / broken (" + std::to_string(unhealthy) + ")", "🔴",
                         current.kind == FilterModeKind::Unhealthy,
                         [mode] { mode.set(FilterMode{FilterModeKind::Unhealthy}); }));
  }
  chips.push_back(list_chip("All (" + std::to_string(total) + ")", "·", current.kind == FilterModeKind::All,
                       [mode] { mode.set(FilterMode{}); }));

  std::string heading = "Workflows (";
  if (current.kind != FilterModeKind::All) heading += std::to_string(rows.size()) + "/";
  heading += std::to_string(total) + ")";

  std::vector<ui::Element> items;
  if (props.workflows.empty() && props.services_ready) {
    items.push_back(ui::div().key("listing").cls("empty-state")(listing_note(props.listing)));
  } else if (props.workflows.empty()) {
    items.push_back(ui::div().key("empty").cls("empty-state")(ui::div()("No workflows found."),
                                                               ui::div().cls("empty-state-hint")("Is func start running?")));
  } else if (rows.empty()) {
    items.push_back(ui::div().key("no-match").cls("empty-state")("No match"));
  }
  const std::string host_down = host_down_reason(props.host_state, props.listing);
  const RowStretch shown = cut_to(around.get(), rows.size());
  // Spacer keys hold a "/", which no workflow's (folder) name does.
  if (shown.begin > 0) items.push_back(spacer("/above", shown.begin));
  for (size_t i = shown.begin; i < shown.end; ++i) items.push_back(row(rows[i], props, host_down));
  if (shown.end < rows.size()) items.push_back(spacer("/below", rows.size() - shown.end));
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (const auto& r : rows) names.push_back(r.item->name);

  auto on_select = props.on_select;
  auto selected = props.selected;
  return ui::div()
      .id("workflows")
      .attr("tabindex", "0")
      .on_keydown([on_select, names = std::move(names), selected, view, jump](const ui::Event& e) {
        auto target = arrow_target(e.key, names, selected.peek());
        if (!target) return;
        const auto index = static_cast<size_t>(std::find(names.begin(), names.end(), *target) - names.begin());
        on_select(*target);
        ListView next = view.peek();
        next.top = top_showing_row(next.top, index);
        view.set(next);
        jump.set(RowJump{jump.peek().seq + 1, index, names.size()});
      })(ui::div().id("wf-header")(
             ui::div().id("wf-title-row")(ui::h2()(std::move(heading)),
                                          ui::div().cls("wf-filter-group")(std::move(chips))),
             ui::input()
                 .id("wf-filter")
                 .attr("type", "text")
                 .attr("placeholder", "Filter… (space = or, e.g. check talmek)")
                 .attr("spellcheck", "false")
                 .value(filter.get())
                 .on_input([filter](const ui::Event& e) { filter.set(e.value); })),
         ui::div()
             .id("workflow-list")
             .style("--wf-row-pitch", std::to_string(kRowPitch) + "px")
             .attr("data-rows", rows_attribute(shown, rows.size()))
             .on_scroll([view](const ui::Event& e) { view.set(scrolled_to(view.peek(), e.scroll_top)); })(
                 std::move(items)));
}

ui::Element listing_note(services::workflows::WorkflowListing listing) {
  switch (listing) {
    case services::workflows::WorkflowListing::Waiting:
      return ui::fragment({ui::span().cls("az-spinner")("⟳"), ui::text(" Loading workflows…")});
    case services::workflows::WorkflowListing::Failed:
      return ui::fragment({ui::div()("No workflows found."),
                           ui::div().cls("empty-state-hint")(std::string(kNotListed) + ".")});
    case services::workflows::WorkflowListing::Listed:
      break;
  }
  return ui::fragment({ui::div()("No workflows found."),
                       ui::div().cls("empty-state-hint")("The Functions host registered none — see the console.")});
}

}  // namespace components
