#include "components/workflow_list.h"

#include <algorithm>
#include <array>
#include <utility>

#include "components/tooltip.h"
#include "platform/text/unicode.h"
#include "platform/ui/hooks.h"
#include "platform/ui/script.h"
#include "services/detail/setup_io.h"

namespace components {

namespace {

using services::workflows::WorkflowItem;

// Connector icons a row shows one by one; more collapse into one badge.
constexpr std::size_t kMaxConnectorIcons = 2;

constexpr std::string_view kScrollSelectedIntoView =
    "var el = document.querySelector('#workflow-list .workflow-item.selected');"
    "if (el) el.scrollIntoView({ block: 'nearest', behavior: 'instant' });";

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
  if (!item.healthy) return "Unhealthy — connection reference broken";
  if (item.disabled) return "Workflow is disabled";
  return "Run workflow";
}

ui::Element chip(std::string tip, std::string icon, bool active, std::function<void()> on_click) {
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
      return "The Functions host is not running — start it with ▶ Functions in the toolbar";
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

ui::Element row(const Row& r, const WorkflowListProps& props) {
  const WorkflowItem& item = *r.item;
  const std::string name = item.name;
  const std::string host_down = host_down_reason(props.host_state, props.listing);
  const bool runnable = item.healthy && !item.disabled && host_down.empty();

  ui::Element connectors = ui::nothing();
  if (auto found = props.connectors.find(name); found != props.connectors.end() && !found->second.empty()) {
    const auto& kinds = found->second;
    std::vector<ui::Element> chips;
    if (kinds.size() > kMaxConnectorIcons) {
      // Many icons would squeeze the name: one badge names them all.
      std::vector<std::string> labels;
      for (auto kind : kinds) labels.emplace_back(connector_kind::label(kind));
      chips.push_back(tooltip(services::detail::join(labels, ", "),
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
  if (r.running) {
    run_state = ui::span().cls("wf-spinner").title("Running…");
  } else if (props.workflows_with_runs.count(name)) {
    run_state = ui::span().cls("wf-trace-dot").title("Has run history — click to view");
  }

  auto on_select = props.on_select;
  auto on_run = props.on_run;
  return ui::div()
      .key(name)
      .cls("workflow-item")
      .cls("selected", props.selected == name)
      .on_click([on_select, name] { on_select(name); })(
          host_down.empty() ? ui::span().cls(item.healthy ? "wf-dot healthy" : "wf-dot unhealthy")
                            : ui::span().cls("wf-dot idle").title(host_down),
          ui::span()
              .cls("wf-trigger-icon")
              .title(trigger_category::label(r.category))(std::string(trigger_category::icon(r.category))),
          std::move(connectors),
          ui::span().cls("workflow-name").cls("disabled", item.disabled).title(name)(name),
          ui::when(props.sql_workflows.count(name) > 0,
                   [] { return ui::span().cls("wf-sql-icon").title("Uses SQL connection"); }),
          ui::when(props.msi_trigger_workflows.count(name) > 0,
                   [] { return ui::span().cls("wf-msi-warn").title(kMsiWarning)("⚠ MSI"); }),
          std::move(run_state),
          ui::button()
              .cls("btn btn-run btn-small")
              .title(host_down.empty() ? run_button_title(item) : host_down)
              .disabled(!runnable)
              .stop("click")
              .on_click([on_run, runnable, name, trigger = item.trigger_name, type = item.trigger_type] {
                if (runnable) on_run(name, trigger, type);
              })("▶"));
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

  const FilterMode current = mode.get();
  const std::vector<Row> rows = sorted_rows(props, filter_terms(filter.get()), current);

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
    chips.push_back(chip(std::string(trigger_category::label(category)) + " (" + std::to_string(count) + ")",
                         std::string(trigger_category::icon(category)), active,
                         [mode, category] { mode.set(FilterMode{FilterModeKind::Category, category}); }));
  }
  if (unhealthy > 0) {
    chips.push_back(chip("Unhealthy / broken (" + std::to_string(unhealthy) + ")", "🔴",
                         current.kind == FilterModeKind::Unhealthy,
                         [mode] { mode.set(FilterMode{FilterModeKind::Unhealthy}); }));
  }
  chips.push_back(chip("All (" + std::to_string(total) + ")", "·", current.kind == FilterModeKind::All,
                       [mode] { mode.set(FilterMode{}); }));

  std::string heading = "Workflows (";
  if (current.kind != FilterModeKind::All) heading += std::to_string(rows.size()) + "/";
  heading += std::to_string(total) + ")";

  std::vector<ui::Element> items;
  std::vector<std::string> names;
  if (props.workflows.empty() && props.services_ready) {
    items.push_back(ui::div().key("listing").cls("empty-state")(listing_note(props.listing)));
  } else if (props.workflows.empty()) {
    items.push_back(ui::div().key("empty").cls("empty-state")(ui::div()("No workflows found."),
                                                               ui::div().cls("empty-state-hint")("Is func start running?")));
  } else if (rows.empty()) {
    items.push_back(ui::div().key("no-match").cls("empty-state")("No match"));
  }
  for (const auto& r : rows) {
    names.push_back(r.item->name);
    items.push_back(row(r, props));
  }

  auto on_select = props.on_select;
  auto selected = props.selected;
  return ui::div()
      .id("workflows")
      .attr("tabindex", "0")
      .on_keydown([on_select, names = std::move(names), selected](const ui::Event& e) {
        if (auto target = arrow_target(e.key, names, selected)) on_select(*target);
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
         ui::div().id("workflow-list")(std::move(items)));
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
