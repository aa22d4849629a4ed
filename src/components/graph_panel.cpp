/*
 * Shows the workflow graph and its controls, with the slow work kept on the blocking pool. One
 * effect loads: it reads the stored preferences the first time, builds the graph data and
 * publishes it in graph_state. A second effect turns that data, the chosen chain and the hidden
 * nodes into a script and runs it in the page, and a third stores the choice. Toolbar and popup
 * handlers just set signals, which start the effects and the render again. Jobs may finish in a
 * different order than they started, so each takes a number from JobCounters, and an outdated one
 * drops its result.
 */
#include "components/graph_panel.h"

#include <algorithm>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "components/graph_filter.h"
#include "components/graph_script.h"
#include "platform/rt/blocking.h"
#include "platform/text/unicode.h"
#include "platform/ui/hooks.h"
#include "platform/ui/script.h"
#include "platform/ui/spawn.h"
#include "services/config.h"

namespace components {
namespace {

namespace config = services::config;

// STYLE with each "{}" replaced by the next of COLOURS.
std::string styled(std::string_view style, std::initializer_list<std::string_view> colours) {
  // The text is copied piece by piece between placeholders, and inserted colours are not searched
  // for "{}" again. With kDotSwatch and two colours, the first lands in the background and the
  // second in the border.
  std::string out;
  auto next = colours.begin();
  size_t pos = 0;
  for (size_t open; (open = style.find("{}", pos)) != std::string_view::npos; pos = open + 2) {
    out.append(style.substr(pos, open - pos));
    // When the colours run out, the remaining placeholders are dropped from the text; surplus
    // colours are ignored.
    if (next != colours.end()) out.append(*next++);
  }
  out.append(style.substr(pos));
  return out;
}

// Guards hook_slot(), which is set from one thread and read by pool jobs.
std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

std::function<void(std::uint64_t)>& hook_slot() {
  // Allocated once and not deleted, so no destructor runs at exit while a pool job may still read
  // the hook. Callers hold hook_mutex() while they touch it.
  static auto* hook = new std::function<void(std::uint64_t)>();
  return *hook;
}

// Called on a pool thread with the drawing's number, before its script is built, so a hook that
// waits holds that drawing back.
void run_drawing_hook(std::uint64_t seq) {
  std::function<void(std::uint64_t)> hook;
  {
    // The hook is copied under the lock and called after its release. Calling it under the lock
    // would deadlock a hook that calls set_graph_drawing_hook, and a slow hook would block other
    // drawings.
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  if (hook) hook(seq);
}

// Sequence numbers of the panel's jobs. The drawing counter lives on the UI
// thread; the preference counter is read by pool jobs under config's lock.
struct JobCounters {
  // Number of the newest drawing started; draw_graph compares its own with it before touching the
  // page.
  std::uint64_t drawing = 0;
  // Number of the newest build started; load_graph compares its own with it before publishing.
  std::uint64_t build = 0;
  // Raised on the UI thread for each save, so the numbers follow the order in which the choices
  // were made, not the order in which the pool runs them.
  std::uint64_t prefs_started = 0;
  // Highest save number applied so far. It has its own shared pointer because save jobs need this
  // count alone, and may outlive the panel.
  std::shared_ptr<std::uint64_t> prefs_saved = std::make_shared<std::uint64_t>(0);
};

// Takes the groups that graph_data assigns. "generic" and "broken" both fall through to the muted
// colour. The views point at literals, so they stay valid for as long as a caller keeps them.
std::string_view dot_colour(const std::string& group) {
  if (group == "http") return "var(--green)";
  if (group == "queue") return "var(--graph-accent)";
  if (group == "blob") return "var(--graph-yellow)";
  if (group == "recurrence") return "var(--graph-purple)";
  return "var(--graph-muted)";
}

// The colours of a toolbar pill (border, background, text), ON when it is
// the chosen one.
std::string pill_style(std::string_view style, bool on) {
  return styled(style, {on ? "var(--graph-accent)" : "var(--graph-border)",
                        on ? "var(--graph-accent)" : "var(--graph-surface)",
                        on ? "var(--graph-on-accent)" : "var(--graph-muted)"});
}

// The placeholders stand in the order pill_style passes its colours; moving one in the text means
// changing the order there too.
constexpr std::string_view kPill =
    "padding:2px 9px; font-size:11px; font-weight:500; border:1px solid {}; background:{}; color:{}; cursor:pointer; "
    "border-radius:10px; font-family:inherit; line-height:1.3;";
// Filled by styled directly instead of pill_style, because this button keeps the same border
// colour whether active or not.
constexpr std::string_view kFilterPill =
    "padding:2px 9px; font-size:11px; font-weight:500; border:1px solid {}; background:{}; color:{}; cursor:pointer; "
    "border-radius:10px; font-family:inherit; line-height:1.3; flex-shrink:0;";
constexpr std::string_view kChainPill =
    "padding:2px 8px; font-size:10px; font-weight:400; border:1px solid {}; background:{}; color:{}; cursor:pointer; "
    "border-radius:10px; font-family:inherit; line-height:1.3; max-width:170px; overflow:hidden; "
    "text-overflow:ellipsis; white-space:nowrap;";
constexpr std::string_view kMorePill =
    "padding:2px 8px; font-size:10px; font-weight:500; border:1px solid var(--graph-border); background:transparent; "
    "color:var(--graph-accent); cursor:pointer; border-radius:10px; font-family:inherit; line-height:1.3;";
constexpr std::string_view kLinkButton =
    "font-size:10px; color:{}; background:none; border:none; cursor:pointer; padding:0; font-family:inherit;";
constexpr std::string_view kDotSwatch =
    "width:12px; height:12px; border-radius:50%; display:inline-block; background:{}; border:2px solid {}; "
    "box-sizing:border-box;";
// Kept as a named string because styled takes views. Rows get their height from it and spacers
// from the same constant, so the two must agree or the list would jump while scrolling.
const std::string kRowPitchText = std::to_string(kFilterRowPitch);
constexpr std::string_view kLineSwatch = "width:24px; height:2px; display:inline-block; background:{};";


// Stores the panel's choice under PROJECT_DIR. Runs under config's lock, so a
// job that lost the race to a newer one does not put the older choice back.
rt::Task<void> save_prefs(std::uint64_t seq, std::shared_ptr<std::uint64_t> saved, std::string project_dir,
                          std::string chain, std::set<std::string> hidden) {
  // The job owns copies of its values, since it runs on another thread after the effect that
  // started it has returned.
  auto job = rt::blocking([seq, saved, project_dir, chain, hidden] {
    config::update([&](config::AppConfig& c) {
      // If saves 1 and 2 start in that order but 2 gets the lock first, saved becomes 2 and save 1
      // returns here without changing the configuration.
      if (seq <= *saved) return;
      *saved = seq;
      config::GraphPrefs prefs;
      // The "all chains" choice is stored as no chain; load_graph turns a missing one back into
      // kAllChains.
      if (chain != kAllChains) prefs.selected_chain = chain;
      prefs.excluded_nodes.insert(hidden.begin(), hidden.end());
      c.set_graph_prefs(project_dir, std::move(prefs));
    });
  });
  co_await std::move(job);
}

// The signals the loader writes. They are handed over by value because the coroutine goes on after
// the effect that started it has ended.
struct LoadCells {
  ui::Signal<GraphLoadState> graph_state;
  ui::Signal<std::string> selected_chain;
  ui::Signal<std::set<std::string>> excluded_nodes;
  ui::Signal<bool> prefs_loaded;
};

// Reads the stored preferences first when NEED_PREFS, then builds the data;
// only the newest build (SEQ) is shown.
rt::Task<void> load_graph(LoadCells cells, std::shared_ptr<JobCounters> jobs, std::uint64_t seq, bool need_prefs,
                          std::string project_dir) {
  if (need_prefs) {
    auto load = rt::blocking([project_dir] { return config::load().get_graph_prefs(project_dir); });
    const config::GraphPrefs stored = co_await std::move(load);
    // The choice, the hidden nodes and the flag change as one step. The flag lets the preference
    // writer run, so it must not be seen as true while the other two still hold their defaults.
    ui::batch([&] {
      cells.selected_chain.set(stored.selected_chain.value_or(kAllChains));
      cells.excluded_nodes.set(std::set<std::string>(stored.excluded_nodes.begin(), stored.excluded_nodes.end()));
      cells.prefs_loaded.set(true);
    });
  }
  auto build = rt::blocking([project_dir] { return build_graph_data(project_dir); });
  std::optional<GraphData> data = co_await std::move(build);
  // Checked after the wait, as another build may have started during it. If a re-scan starts build
  // 2 while build 1 is reading files, build 1 finds 2 here and leaves graph_state to build 2.
  if (seq != jobs->build) co_return;
  if (data) {
    // The data is constant and shared, so the render, the drawing job, the filter's search and the
    // click handlers use one copy, and a re-scan replaces the pointer without disturbing those
    // still reading the old build.
    cells.graph_state.set(GraphLoadState{GraphLoadKind::Ready, std::make_shared<const GraphData>(std::move(*data))});
  } else {
    cells.graph_state.set(GraphLoadState{GraphLoadKind::Empty, nullptr});
  }
}

// Prepares the drawing off the UI thread and runs it in PAGE, unless a newer
// drawing (a later SEQ) started meanwhile. A failed job draws nothing new.
rt::Task<void> draw_graph(ui::Page page, std::shared_ptr<JobCounters> jobs, std::uint64_t seq,
                          std::shared_ptr<const GraphData> data, std::string chain, std::set<std::string> hidden) {
  // The captured pointer keeps this build alive while the pool reads it, even if a re-scan
  // replaces it meanwhile. A failure comes back as a value and becomes an empty script below.
  auto job = rt::blocking_result([seq, data, chain, hidden] {
    run_drawing_hook(seq);
    return drawing_script(*data, chain, hidden);
  });
  auto answer = co_await std::move(job);
  std::string script = std::move(answer).value_or({});
  // Three quick clicks can start drawings 1, 2 and 3; whichever order they finish in, 1 and 2 find
  // a higher number here and leave the page alone.
  if (seq != jobs->drawing) co_return;
  page.run_script(std::move(script));
}

}  // namespace

namespace detail {
void set_graph_drawing_hook(std::function<void(std::uint64_t)> hook) {
  // Passing an empty function turns the hook off. A drawing that has already copied the earlier
  // hook still calls it.
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}
}  // namespace detail

std::string drawing_script(const GraphData& data, const std::string& selected_chain,
                           const std::set<std::string>& excluded) {
  // Stays null both for "all chains" and for a name that starts no chain of this build, such as a
  // stored choice whose workflow has since gone. In either case no chain limits what is drawn.
  const ChainInfo* chosen = nullptr;
  if (selected_chain != kAllChains) {
    for (const auto& c : data.chains) {
      if (c.start == selected_chain) {
        chosen = &c;
        break;
      }
    }
  }
  // Hiding applies on top of the chain: a hidden node stays out even when the chosen chain
  // contains it.
  auto shown = [&](const std::string& name) {
    return (!chosen || chosen->nodes.contains(name)) && !excluded.contains(name);
  };

  // Views of the ids inside data.nodes, which outlive this call. The set decides below which edges
  // can be drawn.
  std::unordered_set<std::string_view> drawn;
  // Counted apart from the set because an id listed twice is one entry there but two objects in
  // the array.
  size_t drawn_count = 0;
  size_t left_out = 0;
  std::string nodes = "[";
  for (const auto& n : data.nodes) {
    if (!shown(n.id)) continue;
    // Past the limit the loop goes on just to count. With kDrawnNodes + 5 nodes to show, the last
    // five raise left_out to 5 and the note names that number. Hidden nodes and those outside the
    // chain were skipped earlier and are not counted.
    if (drawn_count == kDrawnNodes) {
      ++left_out;
      continue;
    }
    ++drawn_count;
    drawn.insert(n.id);
    // A size above 1 means that something follows the opening bracket, so a comma is needed. With
    // no nodes the result is "[]".
    if (nodes.size() > 1) nodes += ",";
    nodes += n.json;
  }
  nodes += "]";
  std::string edges = "[";
  for (const auto& e : data.edges) {
    // Both ends must be in the node array. An edge to a node that is hidden, outside the chain or
    // past the limit would name an end the script was never given.
    if (!drawn.contains(e.source) || !drawn.contains(e.target)) continue;
    if (edges.size() > 1) edges += ",";
    edges += e.json;
  }
  edges += "]";
  std::string more;
  if (left_out > 0) {
    more = "The first " + std::to_string(kDrawnNodes) + " nodes … and " + std::to_string(left_out) +
           " more: choose a chain or hide nodes to see the others";
  }
  return build_d3_script(nodes, edges, more);
}

ui::Element GraphPanel(const GraphPanelProps& props) {
  // The hooks below all come before the early return, so a render that shows "Loading graph…"
  // calls the same ones as a full render.
  auto graph_state = ui::use_signal(GraphLoadState{});
  auto selected_chain = ui::use_signal(std::string(kAllChains));
  auto chains_expanded = ui::use_signal(false);
  auto excluded_nodes = ui::use_signal(std::set<std::string>{});
  auto filter_open = ui::use_signal(false);
  auto node_search = ui::use_signal(std::string());
  auto reload_tick = ui::use_signal(std::uint32_t{0});
  // The stored preferences are read off the UI thread with the first build;
  // nothing is written back before they arrived.
  auto prefs_loaded = ui::use_signal(false);
  // One set of counters for the life of the panel. It is read with peek and changed through the
  // pointer, so raising a number does not render again.
  auto jobs = ui::use_signal([] { return std::make_shared<JobCounters>(); }).peek();
  // The filter's search, started again when the text or the data changes;
  // its later slices bump scan_progress. Read only while the popup is open.
  auto scan_progress = ui::use_signal(std::uint64_t{0});
  auto node_scan = ui::use_memo([graph_state, node_search, scan_progress] {
    const GraphLoadState& s = graph_state.get();
    // The list holds lower-cased names, so the typed text must be lowered too for the search to
    // ignore case.
    const std::string needle = text::to_lower(node_search.get());
    // scan_progress is passed on but not read here; reading it would restart the search at each
    // slice. Replacing the result releases the old scan, and its posted slices stop once they can
    // no longer lock it.
    return s.data ? start_filter_scan(s.data, needle, scan_progress) : std::shared_ptr<FilterScan>();
  });
  // The first row the filter list renders, from where the page scrolled it.
  auto filter_begin = ui::use_signal(std::size_t{0});

  const std::string project_dir = props.project_dir;
  const ui::Signal<bool> light_theme = props.light_theme;

  // Preference writer.
  ui::use_effect([selected_chain, excluded_nodes, prefs_loaded, jobs, project_dir] {
    std::string chain = selected_chain.get();
    std::set<std::string> hidden = excluded_nodes.get();
    // Until the stored values arrive, the signals hold "all chains" and no hidden nodes, and
    // saving those would overwrite the user's choice. The flag is read with get, so its change
    // runs this effect again.
    if (!prefs_loaded.get()) return;
    ui::spawn(save_prefs(++jobs->prefs_started, jobs->prefs_saved, project_dir, std::move(chain), std::move(hidden)));
  });

  // Loader. The page loads D3 meanwhile, off the path to the first drawing.
  ui::use_effect([graph_state, selected_chain, excluded_nodes, prefs_loaded, reload_tick, jobs, project_dir] {
    // The value is not used; reading it makes the re-scan button run this effect again.
    reload_tick.get();
    ui::use_page().run_script(d3_preload_script());
    // Puts the panel back to "Loading graph…" until the new build arrives. This effect does not
    // read graph_state, so the change does not start it again.
    graph_state.set(GraphLoadState{});
    LoadCells cells{graph_state, selected_chain, excluded_nodes, prefs_loaded};
    // The flag is read with peek, because subscribing to it would start a second build as soon as
    // the first one delivered the preferences. On a re-scan it is already true, so the current
    // choice is kept and not read from storage again.
    ui::spawn(load_graph(cells, jobs, ++jobs->build, !prefs_loaded.peek(), project_dir));
  });

  // Drawer. The drawing reads the theme's colours from the page when it runs,
  // so a theme change draws again.
  ui::use_effect([graph_state, selected_chain, excluded_nodes, light_theme, jobs] {
    // All four signals are read before the early return, so the effect is subscribed to each of
    // them even while there is nothing to draw.
    const GraphLoadState& state = graph_state.get();
    std::string chain = selected_chain.get();
    std::set<std::string> hidden = excluded_nodes.get();
    light_theme.get();
    if (state.kind != GraphLoadKind::Ready || !state.data || state.data->nodes.empty()) return;
    ui::spawn(draw_graph(ui::use_page(), jobs, ++jobs->drawing, state.data, std::move(chain), std::move(hidden)));
  });

  const GraphLoadState& state = graph_state.get();
  // Covers a running build, a build without workflows and data without nodes. Past this point data
  // is present and has at least one node.
  if (state.kind == GraphLoadKind::Loading || !state.data || state.data->nodes.empty()) {
    return ui::div()
        .id("graph-panel")
        .attr("style", "display:flex; align-items:center; justify-content:center; flex:1; color:var(--graph-muted);")(
            state.kind == GraphLoadKind::Loading ? "Loading graph…" : "No workflows found");
  }
  const GraphData& data = *state.data;
  const std::string& chain = selected_chain.get();
  const std::set<std::string>& hidden = excluded_nodes.get();
  const bool open = filter_open.get();
  const bool expanded = chains_expanded.get();
  const size_t hidden_count = hidden.size();

  // Toolbar.
  const bool filter_active = open || hidden_count > 0;
  std::vector<ui::Element> bar;
  const bool all = chain == kAllChains;
  bar.push_back(ui::button()
                    .attr("style", pill_style(kPill, all))
                    .on_click([selected_chain] { selected_chain.set(kAllChains); })("All"));
  const size_t total_chains = data.chains.size();
  // With three chains more than kChainBarSize, the bar shows the first kChainBarSize and a "+3
  // more" pill until it is expanded.
  const bool collapsed = !expanded && total_chains > kChainBarSize;
  const size_t shown = collapsed ? kChainBarSize : total_chains;
  for (size_t i = 0; i < shown; ++i) {
    const ChainInfo& c = data.chains[i];
    const bool on = chain == c.start;
    const std::string length = std::to_string(c.length);
    // The click handler keeps its own copy of the start name, since a re-scan may free the data
    // that c refers to.
    bar.push_back(ui::button()
                      .key(c.start)
                      .title(c.start + " — " + length + " workflows")
                      .attr("style", pill_style(kChainPill, on))
                      .on_click([selected_chain, start = c.start] { selected_chain.set(start); })(
                          c.start + " (" + length + ")"));
  }
  if (collapsed) {
    bar.push_back(ui::button()
                      .attr("style", kMorePill)
                      .on_click([chains_expanded] { chains_expanded.set(true); })(
                          "+" + std::to_string(total_chains - kChainBarSize) + " more"));
  }
  // The length is tested again because expanded survives a re-scan: if fewer chains remain, there
  // is nothing to collapse and no pill is shown.
  if (expanded && total_chains > kChainBarSize) {
    bar.push_back(ui::button()
                      .attr("style", kMorePill)
                      .on_click([chains_expanded] { chains_expanded.set(false); })("less"));
  }
  ui::Element toolbar =
      ui::div().attr("style",
                     "display:flex; align-items:center; gap:8px; padding:10px 16px 8px 16px; z-index:6; "
                     "position:relative; flex-shrink:0;")(
          ui::span().attr("style", "color:var(--graph-accent); font-size:14px; font-weight:600; white-space:nowrap; "
                                   "margin-right:4px;")("Workflow chains"),
          ui::button()
              .title("Re-scan workflows")
              .attr("style", "padding:2px 7px; font-size:11px; border:1px solid var(--graph-border); "
                             "background:transparent; color:var(--graph-muted); cursor:pointer; border-radius:10px; "
                             "font-family:inherit; line-height:1.3; flex-shrink:0;")
              .on_click([reload_tick] { reload_tick.set(reload_tick.peek() + 1); })("⟳"),
          ui::button()
              .title("Show / hide nodes")
              .attr("style", styled(kFilterPill,
                                    {"var(--graph-border)", filter_active ? "var(--graph-accent)" : "transparent",
                                     filter_active ? "var(--graph-on-accent)" : "var(--graph-muted)"}))
              .on_click([filter_open] { filter_open.set(!filter_open.peek()); })(
                  hidden_count > 0 ? "⊞ Filter (" + std::to_string(hidden_count) + " hidden)" : std::string("⊞ Filter")),
          ui::div().attr("style", "display:flex; flex-wrap:wrap; gap:5px; align-items:center;")(std::move(bar)));

  // A links file that was there but refused: its links are missing from the
  // drawing, and this says why.
  ui::Element links_note;
  if (!data.links_refused.empty()) {
    links_note = ui::div()
                     .id("graph-links-refused")
                     .attr("style", "margin:0 16px 6px 16px; padding:5px 10px; border:1px solid var(--graph-yellow); "
                                    "border-radius:6px; background:var(--graph-surface); color:var(--graph-text); "
                                    "font-size:11px; z-index:6; position:relative; flex-shrink:0; "
                                    "overflow-wrap:anywhere;")("⚠ " + data.links_refused + " — its links are not drawn.");
  }

  // Legend.
  struct LegendRow {
    const char* text;
    // Owns its text because styled returns a temporary string, which a plain pointer would
    // outlive.
    std::string swatch;
  };
  const LegendRow legend_rows[] = {
      {"HTTP trigger", styled(kDotSwatch, {"var(--graph-http-fill)", "var(--green)"})},
      {"Queue trigger", styled(kDotSwatch, {"var(--graph-queue-fill)", "var(--graph-accent)"})},
      {"Blob trigger", styled(kDotSwatch, {"var(--graph-blob-fill)", "var(--graph-yellow)"})},
      {"Recurrence", styled(kDotSwatch, {"var(--graph-recurrence-fill)", "var(--graph-purple)"})},
      {"Queue link", styled(kLineSwatch, {"var(--graph-queue-edge)"})},
      {"EventGrid", styled(kLineSwatch, {"var(--graph-eventgrid-edge)"})},
      {"Invoke (child)", "width:24px; height:2px; display:inline-block; background:var(--graph-invoke-edge); "
                         "opacity:0.5;"},
  };
  std::vector<ui::Element> legend_items;
  for (const auto& row : legend_rows) {
    legend_items.push_back(ui::div().attr("style", "margin:4px 0; display:flex; align-items:center; gap:8px;")(
        ui::span().attr("style", row.swatch), ui::span()(row.text)));
  }
  ui::Element legend = ui::div().id("graph-legend").attr(
      "style", "position:absolute; bottom:16px; left:16px; background:var(--graph-surface); "
               "border:1px solid var(--graph-border); border-radius:8px; padding:12px 16px; color:var(--graph-muted); "
               "font-size:11px; z-index:5;")(std::move(legend_items));

  // Node filter popup.
  ui::Element popup;
  if (open) {
    const size_t node_count = data.filter_names.size();
    // Subscribes the render to the search's later slices. They add to the same scan object, so
    // node_scan itself does not change and would not cause a render.
    scan_progress.get();
    const std::shared_ptr<FilterScan>& scan = node_scan.get();
    const size_t matches = scan ? scan->found().size() : 0;
    // The scroll position may belong to a longer list, so the stretch is fitted to the matches.
    // Scrolled to 2100 px, row 100 is on top and begin is 80, giving rows 80 to 149 of 1000. If
    // typing cuts the matches to 100, the stretch moves back to rows 30 to 99; with 40 matches it
    // is the whole list.
    const FilterRows stretch = filter_rows(filter_begin.get(), matches);
    std::vector<ui::Element> rows;
    // A row keyed like a spacer is a label, not a div: the two never mix.
    auto spacer = [](std::string key, size_t count) {
      return ui::div().key(std::move(key)).cls("graph-filter-spacer").style("height", std::to_string(count * kFilterRowPitch) + "px");
    };
    // Stands in for the rows above, so the scroll bar keeps its size and place: with begin at 80
    // it is 80 * 21 = 1680 px high.
    if (stretch.begin > 0) rows.push_back(spacer("/above", stretch.begin));
    for (size_t i = stretch.begin; i < stretch.end; ++i) {
      const std::string& name = scan->name(i).name;
      const std::string& group = scan->name(i).group;
      const bool is_hidden = hidden.contains(name);
      const std::string_view row_bg = is_hidden ? "var(--graph-hidden-row)" : "transparent";
      rows.push_back(
          ui::label()
              .key(name)
              .attr("style", styled("display:flex; align-items:center; gap:8px; padding:4px 12px; cursor:pointer; "
                                    "background:{}; user-select:none; height:{}px; box-sizing:border-box;",
                                    {row_bg, kRowPitchText}))(
                  ui::input()
                      .attr("type", "checkbox")
                      .attr("style", "cursor:pointer; flex-shrink:0;")
                      .checked(!is_hidden)
                      .on_change([excluded_nodes, name](const ui::Event& e) {
                        // A ticked box means shown, so ticking removes the name from the hidden
                        // set. Changing the set also runs the drawer and the preference writer.
                        excluded_nodes.update([&](std::set<std::string>& set) {
                          if (e.checked) {
                            set.erase(name);
                          } else {
                            set.insert(name);
                          }
                        });
                      }),
                  ui::span().attr("style", styled("width:8px; height:8px; border-radius:50%; background:{}; "
                                                  "flex-shrink:0;",
                                                  {dot_colour(group)})),
                  ui::span().attr("style", styled("font-size:11px; color:var(--graph-text); opacity:{}; "
                                                  "overflow:hidden; text-overflow:ellipsis; white-space:nowrap;",
                                                  {is_hidden ? "0.4" : "1"}))(name)));
    }
    if (stretch.end < matches) rows.push_back(spacer("/below", matches - stretch.end));
    // Waits for the end of the search. With 40000 names and a single match at index 35000, the
    // first two slices of 16384 find nothing, and the message would be wrong until the third has
    // run.
    if (rows.empty() && (!scan || scan->done())) {
      rows.push_back(ui::div().attr("style", "padding:12px; font-size:11px; color:var(--graph-muted); "
                                             "text-align:center;")("No matches"));
    }
    // Counts the whole list, not the matches of the current search.
    std::string heading = std::to_string(node_count) + " nodes";
    if (hidden_count > 0) heading += " · " + std::to_string(hidden_count) + " hidden";
    popup = ui::div().attr(
        "style", "position:absolute; top:44px; left:16px; z-index:20; background:var(--graph-surface); "
                 "border:1px solid var(--graph-border); border-radius:10px; width:260px; "
                 "max-height:min(420px, calc(100% - 60px)); display:flex; flex-direction:column; "
                 "box-shadow: 0 4px 24px rgba(0,0,0,0.25);")(
        ui::div().attr("style", "padding:10px 12px 8px; border-bottom:1px solid var(--graph-border); display:flex; "
                                "align-items:center; justify-content:space-between; flex-shrink:0;")(
            ui::span().attr("style", "font-size:12px; font-weight:600; color:var(--graph-text);")(heading),
            ui::div().attr("style", "display:flex; gap:6px;")(
                ui::when(hidden_count > 0,
                         [&] {
                           return ui::button()
                               .attr("style", styled(kLinkButton, {"var(--graph-accent)"}))
                               .on_click([excluded_nodes] { excluded_nodes.set({}); })("Show all");
                         }),
                ui::button()
                    .attr("style", styled(kLinkButton, {"var(--graph-muted)"}))
                    .on_click([excluded_nodes, data = state.data] {
                      // Works on all names of the build, whatever the search shows. The handler
                      // holds the shared pointer, so the names stay valid until the click, and it
                      // reads the hidden set as it is at that moment.
                      const auto& names = data->filter_names;
                      if (excluded_nodes.peek().size() != names.size()) {
                        std::set<std::string> all;
                        // The names are unique and sorted by bytes, the set's own order, so the
                        // end is the right hint each time and filling the set takes linear time.
                        for (const auto& n : names) all.insert(all.end(), n.name);
                        excluded_nodes.set(std::move(all));
                      } else {
                        excluded_nodes.set({});
                      }
                    })(hidden_count == node_count ? "Show all" : "Hide all"))),
        ui::div().attr("style", "padding:7px 10px; flex-shrink:0;")(
            ui::input()
                .attr("placeholder", "Search nodes…")
                .attr("style", "width:100%; box-sizing:border-box; background:var(--graph-bg); "
                               "border:1px solid var(--graph-border); border-radius:6px; padding:4px 8px; "
                               "font-size:11px; color:var(--graph-text); font-family:inherit; outline:none;")
                .value(node_search.get())
                .on_input([node_search](const ui::Event& e) { node_search.set(e.value); })),
        ui::div()
            .id("graph-filter-list")
            .attr("style", "overflow-y:auto; flex:1; padding:4px 0;")
            .on_scroll([filter_begin](const ui::Event& e) { filter_begin.set(filter_rows_begin(e.scroll_top)); })(
                std::move(rows)));
  }

  // The root is positioned so that the legend and popup can be placed by offsets within it. The
  // svg has no children here, since the drawing is made in the page by the script that draw_graph
  // runs.
  return ui::div()
      .id("graph-panel")
      .attr("style", "display:flex; flex:1; flex-direction:column; position:relative; background:var(--graph-bg); "
                     "overflow:hidden;")(
          std::move(toolbar), std::move(links_note), std::move(legend), std::move(popup),
          ui::el("svg").id("graph-svg").attr("style", "width:100%; height:100%;"),
          ui::div().id("graph-tooltip").attr(
              "style", "position:fixed; background:var(--graph-surface); border:1px solid var(--graph-border); "
                       "color:var(--graph-text); padding:8px 12px; border-radius:6px; font-size:12px; "
                       "pointer-events:none; z-index:10; display:none;"));
}

}  // namespace components
