/*
 * Turns the panel's log lists into rows. Each tab body takes a paused snapshot if one is set,
 * otherwise the live list, drops lines that fail the filter or a noise rule, and collects RowViews
 * that point into that source. Its own ChunkCache then copies the text into chunks and emits one
 * component per chunk. The views hold only while the source list stays unchanged, so collecting
 * and building happen in the same render. ConsoleBody and FuncNoiseSection share one ConsoleIndex,
 * and each must sync it with the live console before asking about a position.
 */
#include "components/log_panel/log_rows.h"

#include "components/log_panel/azurite_summary.h"
#include "platform/text/unicode.h"
#include "platform/ui/component.h"
#include "platform/ui/hooks.h"

namespace components::log_panel::detail {

namespace {

using services::LogLine;
using services::log_rules::az_split;
using services::log_rules::LineTab;
using services::log_rules::row_class;

// Rows per chunk component; a chunk holds the rows whose keys share key / kChunk.
constexpr std::uint64_t kChunk = 64;

constexpr std::string_view kMutedStyle = "opacity:0.45;font-style:italic";

// Keeps one T per component across renders; the signal merely gives the pointer a lasting slot.
// peek reads it without subscribing, and changing the object behind the pointer does not set the
// signal, so filling a cache while rendering asks for no further render.
template <class T>
std::shared_ptr<T> use_object() {
  return ui::use_signal([] { return std::make_shared<T>(); }).peek();
}

// Borrows time and msg from LINE, so LINE must outlive the row; its sequence number becomes the
// row key.
RowView console_row(const LogLine& line) {
  return RowView{line.seq, line.time, line.msg, services::log_level_class(line.level)};
}

// The class is chosen from the whole line, while the drawn text is only what az_split leaves
// beside the time.
RowView text_row(std::uint64_t key, std::string_view line, LineTab tab) {
  auto [time, rest] = az_split(line);
  return RowView{key, time, rest, row_class(tab, line)};
}

// The lines of a text tab: the snapshot while paused, else the live list.
const services::LineList& source_of(const Lines& lines, const LinesSnapshot& paused) {
  // A snapshot that is set wins even when it holds no lines, so a tab paused while empty stays
  // empty.
  const auto& snapshot = paused.get();
  if (snapshot) return *snapshot;
  return lines.get();
}

}  // namespace

// Tests the message only; level and time play no part.
bool shows_on_console(const LogLine& line) {
  using namespace services::log_rules;
  return !is_sb_noise(line.msg) && !is_stack_frame_noise(line.msg) && !is_mvn_noise(line.msg);
}

// Every func noise line is also hidden, because shows_on_console rejects the same predicate. The
// two counters must match the flags in entries_ at all times, since sync subtracts by those flags
// when a line drops off.
void ConsoleIndex::add(const LogLine& line) {
  const bool func = services::log_rules::is_sb_noise(line.msg);
  const bool hidden = !shows_on_console(line);
  entries_.push_back(Entry{line.seq, func, hidden});
  if (func) ++func_;
  if (!hidden) ++visible_;
}

// The counters are zeroed together with the entries because add only counts upwards.
void ConsoleIndex::rebuild(const std::vector<LogLine>& lines) {
  entries_.clear();
  visible_ = 0;
  func_ = 0;
  for (const LogLine& line : lines) add(line);
}

void ConsoleIndex::sync(const std::vector<LogLine>& lines) {
  // Lines not stamped by the pusher carry no usable sequence: start over.
  if (lines.empty() || lines.back().seq == 0) return rebuild(lines);
  while (!entries_.empty() && entries_.front().seq < lines.front().seq) {
    const Entry& gone = entries_.front();
    if (gone.func_noise) --func_;
    if (!gone.hidden) --visible_;
    entries_.pop_front();
  }
  // The size test comes first because it keeps the index into lines within range. Comparing both
  // ends catches a console that was cleared or replaced; an index emptied by the loop above counts
  // as in step, and every line is then added.
  const bool in_step = entries_.size() <= lines.size() &&
                       (entries_.empty() || (entries_.front().seq == lines.front().seq &&
                                             entries_.back().seq == lines[entries_.size() - 1].seq));
  if (!in_step) return rebuild(lines);
  for (size_t i = entries_.size(); i < lines.size(); ++i) add(lines[i]);
}

LineFilter::LineFilter(const std::string& filter) : needle_(filter.empty() ? std::string() : text::to_lower(filter)) {}

// Ignores case by lowering both sides. Text tabs pass the raw line, so a filter can match its time
// there, while the console bodies pass only the message.
bool LineFilter::keeps(std::string_view text) const {
  if (needle_.empty()) return true;
  return text::to_lower(text).find(needle_) != std::string::npos;
}

ui::Element empty_row(std::string_view text) {
  return ui::div().cls("log-line")(ui::span().attr("class", "log-msg info").attr("style", kMutedStyle)(text));
}

// Draws from the chunk's own copies, never from the source list. The props compare by pointer, so
// handing in the same chunk again counts as no change.
ui::Element ChunkCache::RowChunk(const ChunkProps& props) {
  std::vector<ui::Element> rows;
  rows.reserve(props.chunk->rows.size());
  for (const Row& row : props.chunk->rows) {
    rows.push_back(ui::div().key(std::to_string(row.key)).cls("log-line")(
        ui::span().cls("log-time")(row.time), ui::span().attr("class", row.cls)(row.text)));
  }
  return ui::fragment(std::move(rows));
}

// Rows must come in key order, so that those sharing a chunk id are adjacent. Keys 60 to 130 give
// chunk 0 (60 to 63), chunk 1 (64 to 127) and chunk 2 (128 to 130); when 131 arrives only chunk 2
// is made anew. Grouping by key rather than by position keeps the later chunks intact when the
// oldest rows drop off.
std::vector<ui::Element> ChunkCache::build(const std::vector<RowView>& rows) {
  std::map<std::uint64_t, std::shared_ptr<const Chunk>> next;
  std::vector<ui::Element> out;
  size_t i = 0;
  while (i < rows.size()) {
    const std::uint64_t id = rows[i].key / kChunk;
    size_t end = i;
    while (end < rows.size() && rows[end].key / kChunk == id) ++end;
    std::shared_ptr<const Chunk> chunk;
    // Equal length is checked first, which also keeps rows[i + k] inside this group during the
    // comparison.
    if (auto cached = chunks_.find(id); cached != chunks_.end() && cached->second->rows.size() == end - i) {
      const auto& old = cached->second->rows;
      bool same = true;
      for (size_t k = 0; same && k < old.size(); ++k) {
        const RowView& r = rows[i + k];
        same = old[k].key == r.key && old[k].cls == r.cls && old[k].time == r.time && old[k].text == r.text;
      }
      if (same) chunk = cached->second;
    }
    if (!chunk) {
      auto fresh = std::make_shared<Chunk>();
      fresh->rows.reserve(end - i);
      for (size_t k = i; k < end; ++k) {
        // Time and text are copied because the chunk outlives the list's current contents. The
        // class stays a view, so class names must come from storage that outlives the cache.
        fresh->rows.push_back(Row{rows[k].key, std::string(rows[k].time), std::string(rows[k].text), rows[k].cls});
      }
      chunk = std::move(fresh);
    }
    next.emplace(id, chunk);
    out.push_back(ui::component(RowChunk, ChunkProps{chunk}).key("c" + std::to_string(id)));
    i = end;
  }
  // Replacing the whole map forgets chunks that no longer have rows, so the cache never outgrows
  // the last build.
  chunks_ = std::move(next);
  return out;
}

// While paused, only the text filter is applied, so the snapshot must already be free of the lines
// this tab hides. The index is left alone then and catches up at the next live render.
ui::Element ConsoleBody(const ConsoleBodyProps& props) {
  auto cache = use_object<ChunkCache>();
  const LineFilter filter(props.filter.get());
  std::vector<RowView> rows;
  if (const auto& snapshot = props.paused.get()) {
    rows.reserve(snapshot->size());
    for (const LogLine& line : *snapshot) {
      if (filter.keeps(line.msg)) rows.push_back(console_row(line));
    }
  } else {
    const auto& lines = props.log.get();
    // Must run before hidden(i), which does no bounds check of its own.
    props.index->sync(lines);
    rows.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!props.index->hidden(i) && filter.keeps(lines[i].msg)) rows.push_back(console_row(lines[i]));
    }
  }
  return ui::fragment(cache->build(rows));
}

// Splits the filtered emulator lines into rows and a count of internal noise. Five matching lines
// of which three are noise give two rows and a closing note that three are hidden.
ui::Element EmulatorSection(const EmulatorSectionProps& props) {
  auto cache = use_object<ChunkCache>();
  const LineFilter filter(props.filter.get());
  const auto& snapshot = props.paused.get();
  const services::LineList& source = snapshot ? snapshot->first : props.lines.get();
  std::vector<RowView> rows;
  size_t shown = 0;
  size_t noise = 0;
  for (size_t i = 0; i < source.lines.size(); ++i) {
    const std::string& line = source.lines[i];
    if (!filter.keeps(line)) continue;
    // Counted before the noise test, so a list holding nothing but noise shows the hidden-lines
    // note instead of the placeholder.
    ++shown;
    if (services::log_rules::is_sb_emulator_noise(line)) {
      ++noise;
      continue;
    }
    rows.push_back(text_row(source.key(i), line, LineTab::ServiceBus));
  }
  if (shown == 0) return empty_row("SB Emulator not running — start it from the toolbar.");
  std::optional<ui::Element> hidden;
  if (noise > 0) {
    hidden = ui::div().cls("log-line")(
        ui::span().attr("class", "log-msg info").attr("style", "opacity:0.4;font-style:italic")(
            std::to_string(noise) +
            " internal Windows Fabric / SQL Edge lines hidden (expected on Linux — do not affect AMQP)"));
  }
  return ui::fragment({})(cache->build(rows), std::move(hidden));
}

// The counterpart of the Console tab: it draws the func noise lines that tab leaves out. A paused
// snapshot's second list is taken as already reduced to such lines, since only the filter is
// applied to it.
ui::Element FuncNoiseSection(const FuncNoiseSectionProps& props) {
  auto cache = use_object<ChunkCache>();
  const LineFilter filter(props.filter.get());
  std::vector<RowView> rows;
  if (const auto& snapshot = props.paused.get()) {
    for (const LogLine& line : snapshot->second) {
      if (filter.keeps(line.msg)) rows.push_back(console_row(line));
    }
  } else {
    const auto& lines = props.log.get();
    props.index->sync(lines);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (props.index->func_noise(i) && filter.keeps(lines[i].msg)) rows.push_back(console_row(lines[i]));
    }
  }
  // Without rows the heading is dropped too.
  if (rows.empty()) return ui::Element();
  return ui::fragment({})(
      ui::div().cls("log-line")(ui::span()
                                    .attr("class", "log-msg warn")
                                    .attr("style", "opacity:0.6;font-style:italic;margin-top:8px")(
                                        "── func Service Bus noise ──")),
      cache->build(rows));
}

namespace {

// Puts a separator before every name but the first, so two queues give three spans.
ui::Element queue_list(const std::vector<std::string>& queues, std::string_view cls) {
  std::vector<ui::Element> out;
  for (size_t i = 0; i < queues.size(); ++i) {
    if (i > 0) out.push_back(ui::span().cls("az-poll-sep")(", "));
    out.push_back(ui::span().attr("class", cls)(queues[i]));
  }
  return ui::fragment(std::move(out));
}

// Gives no row at all when there is nothing to report; otherwise each of the three parts appears
// only if it has content.
std::optional<ui::Element> summary_row(const AzuriteSummary& summary) {
  if (summary.polling.empty() && summary.silent.empty() && summary.hidden == 0) return std::nullopt;
  ui::Element row = ui::div().attr("class", "log-line az-poll-summary");
  if (!summary.polling.empty()) {
    row(ui::span().cls("az-poll-icon")("📡"), ui::span().cls("az-poll-label")("Polling: "),
        queue_list(summary.polling, "az-poll-queue"));
  }
  if (!summary.silent.empty()) {
    row(ui::span().cls("az-poll-icon").attr("style", "margin-left:.75rem")("⚠"),
        ui::span().attr("class", "az-poll-label warn")("Silent: "), queue_list(summary.silent, "az-poll-queue warn"));
  }
  if (summary.hidden > 0) {
    row(ui::span().cls("az-poll-hidden")("(" + std::to_string(summary.hidden) + " noise lines hidden)"));
  }
  return row;
}

}  // namespace

// Java, SQL Dev and Mock lines go straight to rows, while Azurite lines first pass through
// process_azurite_lines. That runs on the filtered lines, so its queues and noise count describe
// what the filter left, not the whole list.
ui::Element TextBody(const TextBodyProps& props) {
  auto cache = use_object<ChunkCache>();
  const LineFilter filter(props.filter.get());
  const services::LineList& source = source_of(props.lines, props.paused);
  std::vector<size_t> kept;
  kept.reserve(source.lines.size());
  for (size_t i = 0; i < source.lines.size(); ++i) {
    if (filter.keeps(source.lines[i])) kept.push_back(i);
  }
  if (kept.empty()) return empty_row(props.empty_text);
  std::vector<RowView> rows;
  rows.reserve(kept.size());
  if (props.tab != LineTab::Azurite) {
    for (size_t i : kept) rows.push_back(text_row(source.key(i), source.lines[i], props.tab));
    return ui::fragment(cache->build(rows));
  }
  std::vector<std::string> view;
  view.reserve(kept.size());
  for (size_t i : kept) view.push_back(source.lines[i]);
  const AzuriteSummary summary = process_azurite_lines(view);
  // The shown lines are a subsequence of the view: walk both to find their keys.
  size_t at = 0;
  // With kept texts a, b, a and shown b, a, the walk skips the first a, takes b, then the last a.
  // Moving on after each match gives repeated texts different keys. The rows point into the
  // source, not into the summary's strings.
  for (const std::string& line : summary.shown) {
    while (at < kept.size() && source.lines[kept[at]] != line) ++at;
    // A shown line without a match ends the walk here, before kept is indexed past its end.
    if (at == kept.size()) break;
    rows.push_back(text_row(source.key(kept[at]), source.lines[kept[at]], LineTab::Azurite));
    ++at;
  }
  return ui::fragment({})(summary_row(summary), cache->build(rows));
}

// Draws the button bar and leaves the lines to a TextBody child, which reads the list itself. The
// handler copies the signals, folder and scan function, so it does not depend on these props
// staying alive.
ui::Element MockBody(const MockBodyProps& props) {
  const bool scanning = props.scanning.get();
  MockScanCells cells{props.lines, props.status, props.scanning};
  ui::Element bar =
      ui::div()
          .cls("log-line")
          .attr("style", "padding-bottom:6px;border-bottom:1px solid #21262d;margin-bottom:6px")(
              ui::button()
                  .attr("class", "btn btn-small")
                  .attr("style", "margin-right:6px")
                  .disabled(scanning)
                  .on_click([cells, dir = props.project_dir, scan = props.scan] { start_mock_scan(dir, cells, scan); })(
                      "▶ Scan workspace"),
              ui::span().attr("style", "margin-left:8px;opacity:0.7;font-size:0.85em")(props.status.get()));
  return ui::fragment({})(
      std::move(bar), ui::component(TextBody, TextBodyProps{props.lines, props.paused, props.filter, LineTab::Mock,
                                                            "Click \"▶ Scan workspace\" to discover external HTTP "
                                                            "dependencies. Results cached under .vek-cache/."}));
}

}  // namespace components::log_panel::detail
