/*
 * Draws the log panel: a header with tabs, filter, pause and clear, above six scroll areas of
 * which the active one is visible. LogPanel creates the signals, gathers them with the caller's
 * line lists in one Cells value and hands that to the header, whose handlers keep copies of it.
 * Pausing a tab stores a snapshot of its lines while the live list goes on growing; the tab is
 * live again when the snapshot is emptied. Effects scroll live areas to their end and start the
 * tail of the Azurite log.
 */
#include "components/log_panel/log_panel.h"

#include <array>
#include <memory>

#include "components/log_panel/log_rows.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"
#include "platform/ui/script.h"
#include "platform/ui/spawn.h"

namespace components {

namespace {

using namespace log_panel::detail;
using services::LineList;
using services::LogLine;

// The values double as indexes into kTabs (see toggle_pause), so both must keep the same order.
enum class TabKind { Console, Azurite, ServiceBus, Java, SqlDev, Mock };

// The key is what the tab signal holds; scroll_id must equal the element id that LogPanel gives
// the tab's area, or scrolling finds nothing.
struct TabInfo {
  TabKind kind;
  std::string_view key;
  std::string_view label;
  std::string_view scroll_id;
  std::string_view placeholder;
};

// In header order.
constexpr std::array<TabInfo, 6> kTabs = {{
    {TabKind::Console, "console", "Console", "log-scroll", "Filter console…"},
    {TabKind::Azurite, "azurite", "Azurite", "az-log-scroll", "Filter Azurite…"},
    {TabKind::ServiceBus, "servicebus", "Service Bus", "sb-log-scroll", "Filter Service Bus…"},
    {TabKind::Java, "java", "Java", "java-log-scroll", "Filter Java…"},
    {TabKind::SqlDev, "sqldev", "SQL Dev", "sql-log-scroll", "Filter SQL Dev…"},
    {TabKind::Mock, "mock", "Mock", "mock-log-scroll", "Filter Mock…"},
}};

// An unknown key falls back to the Console entry, so the header has an active tab in any case.
const TabInfo& info_of(std::string_view key) {
  for (const TabInfo& t : kTabs) {
    if (t.key == key) return t;
  }
  return kTabs[0];
}

// The script does nothing when the element is not on the page. The id goes into a quoted literal
// unchanged, so it must not contain a quote.
std::string scroll_script(std::string_view id) {
  return "var e=document.getElementById('" + std::string(id) + "'); if(e) e.scrollTop=e.scrollHeight;";
}

// Everything the header, the handlers and the effects share.
struct Cells {
  Console log;
  Lines azurite_lines, sb_lines, java_lines, sql_lines, mock_lines;
  ui::Callback<> on_clear;
  ui::Signal<std::string> tab;
  // An empty optional means live, a value means paused, even if the snapshot holds no lines. Each
  // tab has its own, so one can be paused while the others run on.
  ConsoleSnapshot console_paused;
  LinesSnapshot azurite_paused, java_paused, sql_paused, mock_paused;
  SbSnapshot sb_paused;
  ui::Signal<std::string> console_filter, azurite_filter, sb_filter, java_filter, sql_filter, mock_filter;
  // Shared by the header's counts, the console body and the func noise section, so that they work
  // on one index of the console log.
  std::shared_ptr<ConsoleIndex> index;
  // The scroll area a tab click asked to scroll; scrolled by an effect, after
  // the render that shows the area (a hidden area cannot scroll).
  ui::Signal<std::string> pending_scroll;
  // The index is compared by pointer: two copies that share it stay equal in this field after it
  // has taken in new lines.
  bool operator==(const Cells&) const = default;

  const ui::Signal<std::string>& filter_of(TabKind kind) const {
    switch (kind) {
      case TabKind::Console: return console_filter;
      case TabKind::Azurite: return azurite_filter;
      case TabKind::ServiceBus: return sb_filter;
      case TabKind::Java: return java_filter;
      case TabKind::SqlDev: return sql_filter;
      case TabKind::Mock: return mock_filter;
    }
    return console_filter;
  }
  // A text tab's list and snapshot (not Console or Service Bus).
  std::pair<Lines, LinesSnapshot> text_tab(TabKind kind) const {
    switch (kind) {
      case TabKind::Azurite: return {azurite_lines, azurite_paused};
      case TabKind::Java: return {java_lines, java_paused};
      case TabKind::SqlDev: return {sql_lines, sql_paused};
      // Console and Service Bus would get the Mock pair here, so callers must sort these two out
      // first, as the switches in this file do.
      case TabKind::Mock:
      case TabKind::Console:
      case TabKind::ServiceBus: break;
    }
    return {mock_lines, mock_paused};
  }
  bool paused(TabKind kind) const {
    switch (kind) {
      case TabKind::Console: return console_paused.get().has_value();
      case TabKind::ServiceBus: return sb_paused.get().has_value();
      case TabKind::Azurite:
      case TabKind::Java:
      case TabKind::SqlDev:
      case TabKind::Mock: return text_tab(kind).second.get().has_value();
    }
    return false;
  }
  // The index must be brought up to the current log before it is asked, or the count would be that
  // of an earlier sync. Although the method is const, it changes the shared index.
  size_t console_visible() const {
    index->sync(log.get());
    return index->visible_count();
  }
  size_t func_noise() const {
    index->sync(log.get());
    return index->func_noise_count();
  }
};

// Builds the console's snapshot. Its size is later set against the index's visible count, so both
// must pick lines by the same rule or the number of new lines is wrong.
std::vector<LogLine> visible_console(const std::vector<LogLine>& lines) {
  std::vector<LogLine> out;
  for (const LogLine& l : lines) {
    if (shows_on_console(l)) out.push_back(l);
  }
  return out;
}

// Picks from the console log the lines that the Service Bus tab shows besides the emulator's own;
// they form the second half of that tab's snapshot.
std::vector<LogLine> func_noise_lines(const std::vector<LogLine>& lines) {
  std::vector<LogLine> out;
  for (const LogLine& l : lines) {
    if (services::log_rules::is_sb_noise(l.msg)) out.push_back(l);
  }
  return out;
}

// The label count of a tab (Service Bus, Java, SQL Dev, Mock): the live
// lines, without pause or filter.
std::optional<size_t> label_count(const Cells& c, TabKind kind) {
  switch (kind) {
    case TabKind::Console:
    case TabKind::Azurite: return std::nullopt;
    // The tab has two sections with separate sources: 3 emulator lines and 2 func noise lines give
    // 5.
    case TabKind::ServiceBus: return c.sb_lines.get().size() + c.func_noise();
    case TabKind::Java: return c.java_lines.get().size();
    case TabKind::SqlDev: return c.sql_lines.get().size();
    case TabKind::Mock: return c.mock_lines.get().size();
  }
  return std::nullopt;
}

// Lines that arrived since the active tab was paused; 0 when not paused.
size_t new_line_count(const Cells& c, TabKind kind) {
  // The live list can be shorter than the snapshot, for instance after old lines were dropped, and
  // an unsigned difference would wrap round. 120 live against 100 kept gives 20, 80 against 100
  // gives 0.
  auto minus = [](size_t live, size_t kept) { return live > kept ? live - kept : 0; };
  switch (kind) {
    case TabKind::Console: {
      const auto& snap = c.console_paused.get();
      return snap ? minus(c.console_visible(), snap->size()) : 0;
    }
    case TabKind::ServiceBus: {
      const auto& snap = c.sb_paused.get();
      // Both sides add up the same two sources, emulator lines and func noise, so the difference
      // covers the whole tab.
      return snap ? minus(c.sb_lines.get().size() + c.func_noise(), snap->first.size() + snap->second.size()) : 0;
    }
    case TabKind::Azurite:
    case TabKind::Java:
    case TabKind::SqlDev:
    case TabKind::Mock: {
      auto [lines, paused] = c.text_tab(kind);
      const auto& snap = paused.get();
      return snap ? minus(lines.get().size(), snap->size()) : 0;
    }
  }
  return 0;
}

// Switches between live and frozen. Resuming empties the snapshot and scrolls to the end; pausing
// copies the lines of the moment and leaves the scroll position alone.
void toggle_pause(const Cells& c, TabKind kind) {
  const TabInfo& info = kTabs[static_cast<size_t>(kind)];
  if (c.paused(kind)) {
    switch (kind) {
      case TabKind::Console: c.console_paused.set(std::nullopt); break;
      case TabKind::ServiceBus: c.sb_paused.set(std::nullopt); break;
      case TabKind::Azurite:
      case TabKind::Java:
      case TabKind::SqlDev:
      case TabKind::Mock: c.text_tab(kind).second.set(std::nullopt); break;
    }
    ui::run_script(scroll_script(info.scroll_id));
    return;
  }
  switch (kind) {
    // Only the visible lines are kept, not the whole log, because new_line_count compares this
    // size with the visible count.
    case TabKind::Console: c.console_paused.set(visible_console(c.log.peek())); break;
    case TabKind::ServiceBus:
      // Both halves are taken in the same click, so the two sections of the tab freeze at the same
      // moment.
      c.sb_paused.set(std::make_pair(c.sb_lines.peek(), func_noise_lines(c.log.peek())));
      break;
    case TabKind::Azurite:
    case TabKind::Java:
    case TabKind::SqlDev:
    case TabKind::Mock: {
      auto [lines, paused] = c.text_tab(kind);
      paused.set(lines.peek());
      break;
    }
  }
}

// Each branch empties the snapshot as well; otherwise a paused tab would go on showing the frozen
// lines after its live list was cleared.
void clear_tab(const Cells& c, TabKind kind) {
  switch (kind) {
    case TabKind::Console:
      c.console_paused.set(std::nullopt);
      // The console log belongs to the caller, so clearing it is left to the caller's callback.
      c.on_clear();
      return;
    case TabKind::ServiceBus: {
      c.sb_paused.set(std::nullopt);
      // The emulator's lines all go, whatever the filter says; the filter only limits which func
      // noise lines are taken out of the console log.
      c.sb_lines.update([](LineList& l) { l.clear(); });
      // Only the func noise lines this tab shows leave the console.
      const LineFilter filter(c.sb_filter.peek());
      const auto& lines = c.log.peek();
      // Looks first, so that the console log is not written when there is nothing to remove. The
      // test must stay the same as the one in the erase below.
      const bool any = std::any_of(lines.begin(), lines.end(), [&](const LogLine& l) {
        return services::log_rules::is_sb_noise(l.msg) && filter.keeps(l.msg);
      });
      if (any) {
        c.log.update([&](std::vector<LogLine>& v) {
          std::erase_if(v, [&](const LogLine& l) {
            return services::log_rules::is_sb_noise(l.msg) && filter.keeps(l.msg);
          });
        });
      }
      return;
    }
    case TabKind::Azurite:
    case TabKind::Java:
    case TabKind::SqlDev:
    case TabKind::Mock: {
      auto [lines, paused] = c.text_tab(kind);
      paused.set(std::nullopt);
      // Clearing Azurite empties only the list. The tail keeps its file position, so the next poll
      // adds what was written since and does not bring the cleared lines back.
      lines.update([](LineList& l) { l.clear(); });
      return;
    }
  }
}

// Builds the tab buttons and the controls of the active tab. The handlers capture the kind at
// render time, so a click on pause or clear acts on the tab for which the button was drawn.
ui::Element LogHeader(const Cells& c) {
  const std::string active_key = c.tab.get();
  const TabInfo& active = info_of(active_key);
  std::vector<ui::Element> tabs;
  for (const TabInfo& t : kTabs) {
    const bool is_active = t.key == active.key;
    std::string label(t.label);
    // Only tabs in the background carry a count, and only above zero, as in "Java (12)".
    if (!is_active) {
      if (auto n = label_count(c, t.kind); n && *n > 0) label += " (" + std::to_string(*n) + ")";
    }
    // The handler copies Cells and the key; the scroll id may stay a view because it points to a
    // literal in kTabs. A paused tab asks for no scroll, so that its frozen view is not moved to
    // the end.
    tabs.push_back(ui::button()
                       .attr("class", is_active ? "log-tab active" : "log-tab")
                       .on_click([c, kind = t.kind, key = std::string(t.key), id = t.scroll_id] {
                         c.tab.set(key);
                         if (!c.paused(kind)) c.pending_scroll.set(std::string(id));
                       })(label, c.paused(t.kind) ? std::optional<ui::Element>(ui::span().cls("log-paused-badge")("⏸"))
                                                  : std::nullopt));
  }

  // The reference points into this render's Cells, but the lambdas below capture the signal itself
  // by value and so may outlive the render.
  const ui::Signal<std::string>& filter = c.filter_of(active.kind);
  const std::string& filter_text = filter.get();
  std::optional<ui::Element> clear_filter;
  if (!filter_text.empty()) {
    clear_filter = ui::button()
                       .cls("log-filter-clear")
                       .title("Clear filter")
                       .on_click([filter] { filter.set(std::string()); })("×");
  }
  ui::Element filter_box = ui::div().cls("log-filter-wrap")(
      ui::input()
          .cls("log-filter-input")
          .attr("type", "text")
          .attr("placeholder", active.placeholder)
          .value(filter_text)
          .on_input([filter](const ui::Event& e) { filter.set(e.value); }),
      std::move(clear_filter));

  const bool paused = c.paused(active.kind);
  ui::Element pause = ui::button()
                          .attr("class", paused ? "btn btn-small log-pause-btn paused" : "btn btn-small log-pause-btn")
                          .title(paused ? "Resume — scroll to live tail" : "Pause — freeze display here")
                          .on_click([c, kind = active.kind] { toggle_pause(c, kind); })(paused ? "▶" : "⏸");
  std::optional<ui::Element> new_count;
  // The badge needs a paused tab and at least one new line: 7 lines since the pause show as "+7".
  if (paused) {
    if (size_t n = new_line_count(c, active.kind); n > 0) {
      new_count = ui::span().cls("log-new-count")("+" + std::to_string(n));
    }
  }
  ui::Element clear = ui::button()
                          .attr("class", "btn btn-small")
                          .attr("style", "background:#21262d;color:#8b949e")
                          .on_click([c, kind = active.kind] { clear_tab(c, kind); })("Clear");

  return ui::div().id("log-header")(
      ui::div().cls("log-tabs-left")(std::move(tabs)),
      ui::div().cls("log-controls-right")(std::move(filter_box), std::move(pause), std::move(new_count),
                                          std::move(clear)));
}

// Keeps an area at its end while its tab is live. The effect holds copies of both signals and a
// finished script, so nothing in it refers to the caller's arguments.
template <class List, class Snapshot>
void use_scroll_effect(const List& list, const Snapshot& paused, std::string_view id) {
  // The list is read only to make the effect depend on it, so that it runs again when lines
  // arrive. The read comes before the pause test and thus happens for a paused tab too.
  ui::use_effect([list, paused, script = scroll_script(id)] {
    (void)list.get();
    if (!paused.get()) ui::run_script(script);
  });
}

}  // namespace

// Sets up the panel's state and effects, then lays out the header and the six areas. The line
// lists come from the caller except for the Mock list, which starts empty here.
ui::Element LogPanel(const LogPanelProps& props) {
  // Designated initialisers must follow the order in which Cells declares its fields, so a new
  // field has to be put at the same place in both.
  Cells c{
      .log = props.log,
      .azurite_lines = props.azurite_lines,
      .sb_lines = props.sb_lines,
      .java_lines = props.java_lines,
      .sql_lines = props.sql_lines,
      .mock_lines = ui::use_signal(LineList{}),
      .on_clear = props.on_clear,
      .tab = ui::use_signal("console"),
      .console_paused = ui::use_signal(std::optional<std::vector<LogLine>>{}),
      .azurite_paused = ui::use_signal(std::optional<LineList>{}),
      .java_paused = ui::use_signal(std::optional<LineList>{}),
      .sql_paused = ui::use_signal(std::optional<LineList>{}),
      .mock_paused = ui::use_signal(std::optional<LineList>{}),
      .sb_paused = ui::use_signal(std::optional<std::pair<LineList, std::vector<LogLine>>>{}),
      .console_filter = ui::use_signal(""),
      .azurite_filter = ui::use_signal(""),
      .sb_filter = ui::use_signal(""),
      .java_filter = ui::use_signal(""),
      .sql_filter = ui::use_signal(""),
      .mock_filter = ui::use_signal(""),
      .index = ui::use_signal([] { return std::make_shared<ConsoleIndex>(); }).peek(),
      .pending_scroll = ui::use_signal(""),
  };
  auto scan_status = ui::use_signal("");
  auto scanning = ui::use_signal(false);

  // The tail polls without end until it is cancelled. It does not depend on the active tab, so the
  // Azurite list fills while another tab is open.
  ui::use_effect([lines = props.azurite_lines, log = props.azurite_log] {
    ui::spawn(log_panel::follow_azurite_log(lines, log));
  });
  ui::use_effect([pending = c.pending_scroll] {
    const std::string& id = pending.get();
    // The empty id is the starting state, before a tab click has asked for a scroll.
    if (!id.empty()) ui::run_script(scroll_script(id));
  });
  // One effect for each area, hidden ones included. The ids repeat those of kTabs and of the areas
  // below, so a renamed id must be changed in all three places.
  use_scroll_effect(c.log, c.console_paused, "log-scroll");
  use_scroll_effect(c.azurite_lines, c.azurite_paused, "az-log-scroll");
  use_scroll_effect(c.sb_lines, c.sb_paused, "sb-log-scroll");
  use_scroll_effect(c.java_lines, c.java_paused, "java-log-scroll");
  use_scroll_effect(c.sql_lines, c.sql_paused, "sql-log-scroll");
  use_scroll_effect(c.mock_lines, c.mock_paused, "mock-log-scroll");

  const std::string& tab = c.tab.get();
  // Areas of inactive tabs are hidden by style and not left out, so their elements stay on the
  // page and can be found by id.
  auto area = [&](std::string_view key, std::string_view id, auto&&... body) {
    return ui::div().cls("log-tab-scroll").id(id).attr("style", tab == key ? "" : "display:none")(
        std::forward<decltype(body)>(body)...);
  };
  using services::log_rules::LineTab;
  // The areas need not follow the header's order, since only one shows at a time. The snapshot and
  // filter of Service Bus go to both of its sections, so they pause and filter together.
  return ui::div().id("log-panel")(
      ui::component(LogHeader, c),
      area("console", "log-scroll", ui::component(ConsoleBody, ConsoleBodyProps{c.log, c.console_paused,
                                                                                 c.console_filter, c.index})),
      area("azurite", "az-log-scroll",
           ui::component(TextBody, TextBodyProps{c.azurite_lines, c.azurite_paused, c.azurite_filter,
                                                 LineTab::Azurite, "Waiting for Azurite debug.log…"})),
      area("servicebus", "sb-log-scroll",
           ui::component(EmulatorSection, EmulatorSectionProps{c.sb_lines, c.sb_paused, c.sb_filter}),
           ui::component(FuncNoiseSection, FuncNoiseSectionProps{c.log, c.sb_paused, c.sb_filter, c.index})),
      area("sqldev", "sql-log-scroll",
           ui::component(TextBody, TextBodyProps{c.sql_lines, c.sql_paused, c.sql_filter, LineTab::SqlDev,
                                                 "No SQL Dev activity yet — use SQL Dev Console in Connectors."})),
      area("java", "java-log-scroll",
           ui::component(TextBody, TextBodyProps{c.java_lines, c.java_paused, c.java_filter, LineTab::Java,
                                                 "Java Functions not running — start them from the toolbar."})),
      area("mock", "mock-log-scroll",
           ui::component(MockBody, MockBodyProps{c.mock_lines, c.mock_paused, c.mock_filter, scan_status, scanning,
                                                 props.logic_apps_dir, props.scan})));
}

}  // namespace components
