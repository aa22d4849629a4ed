// The queue card: a component per queue that renders from its own entries
// of the tab's cells, so that a change to another queue's entry (a key typed
// in another card) leaves it as it is.
#include "components/db_panel/sb_tab_parts.h"

#include <utility>
#include <vector>

#include "platform/ui/event.h"
#include "platform/ui/hooks.h"

namespace components::db_panel::sb {
namespace {

using services::sb_check::SbQueueInfo;

// A lookup that never inserts, unlike operator[], and so works on the const map a cell hands out.
// The pointer leads into the map itself and holds just as long as that entry does; both helpers
// below copy from it at once.
template <class Map>
const typename Map::mapped_type* entry(const Map& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// A missing entry reads as "", so a field nobody has typed in yet renders empty and shows its
// placeholder.
std::string text_of(const TextMap& map, const std::string& key) {
  const std::string* v = entry(map, key);
  return v ? *v : std::string();
}

// Keeps "no entry" apart from "empty entry", which text_of folds together. The peek panel depends
// on it: no entry in peeked means nothing was loaded, while an empty vector means the queue held
// no messages.
template <class Map>
std::optional<typename Map::mapped_type> copy_of(const Map& map, const std::string& key) {
  const auto* v = entry(map, key);
  return v ? std::optional(*v) : std::nullopt;
}

// What a queue's card shows of the tab's cells.
struct CardSlice {
  bool counting = false;
  bool peeking = false;
  bool send_open = false;
  bool peek_open = false;
  bool flushing = false;
  bool flush_armed = false;
  std::optional<std::string> count_error;
  std::optional<services::azure_cli::SbQueueStats> stats;
  std::string body;
  std::string null_path;
  std::string repeat;
  CheckFields check;
  std::optional<std::vector<PeekRow>> peeked;
  std::optional<CheckResult> check_result;
  // Compares member by member, so a field added to the slice takes part by itself. Equality is how
  // a change to another queue's entry, which yields the same slice, is told from a change to this
  // one.
  bool operator==(const CardSlice&) const = default;
};

struct EmulatorCardSlice {
  bool open = false;
  std::string body;
  bool operator==(const EmulatorCardSlice&) const = default;
};

// Runs inside the memo of QueueCard and reads the cells with get(), so the cells read here are the
// ones the memo follows. A cell the card shows must be read here and not directly in the render
// code, or the card would follow the entries of other queues too.
CardSlice slice_of(const SbTabState& s, const std::string& q) {
  CardSlice v;
  v.counting = s.counting.get().contains(q);
  v.peeking = s.peeking.get().contains(q);
  v.send_open = s.send_open.get().contains(q);
  v.peek_open = s.peek_open.get().contains(q);
  v.flushing = s.flushing.get().contains(q);
  // The cell holds one name for the whole tab, so arming queue B disarms queue A. An empty
  // optional equals no name, which leaves the card unarmed.
  v.flush_armed = s.flush_confirm.get() == q;
  v.count_error = copy_of(s.count_errors.get(), q);
  v.stats = copy_of(s.queue_stats.get(), q);
  // The fields of a form that is closed are not shown.
  if (v.send_open) {
    // The typed text stays in the cells while the form is closed and is back when it opens again,
    // since the toggle changes nothing but send_open.
    v.body = text_of(s.send_bodies.get(), q);
    v.null_path = text_of(s.null_paths.get(), q);
    v.repeat = text_of(s.repeat_counts.get(), q);
  }
  if (v.peek_open) {
    // Without an entry the three check inputs start as empty strings.
    v.check = copy_of(s.checks.get(), q).value_or(CheckFields{});
    v.peeked = copy_of(s.peeked.get(), q);
    v.check_result = copy_of(s.check_results.get(), q);
  }
  return v;
}

// The separator goes before a name once something has been written: {"a", "b"} gives "a, b", and
// an empty list gives "".
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// The letter argument is the visible prefix and the count follows it: "T:" with two workflows
// reads "T:2", their names in the tooltip. Without workflows there is no badge, so "T:0" does not
// appear.
ui::Element badge(const char* kind, const char* letter, const std::vector<std::string>& workflows) {
  if (workflows.empty()) return ui::nothing();
  return ui::span().cls(std::string("tooltip-container db-wf-badge ") + kind)(
      letter + std::to_string(workflows.size()), ui::span().cls("tooltip-text")(joined(workflows)));
}

// Nothing is shown until a count has been stored; a stored count of 0 is shown. The dead-letter
// part appears when it is not zero: active 5 and dlq 2 read "📬 5 DLQ:2", while dlq 0 leaves "📬 5".
ui::Element stats_view(const CardSlice& v) {
  if (!v.stats) return ui::nothing();
  const auto& s = *v.stats;
  return ui::fragment({ui::span().cls("db-sb-stats")("📬 " + std::to_string(s.active)),
                       s.dlq != 0 ? ui::span().cls("db-sb-dlq")(" DLQ:" + std::to_string(s.dlq)) : ui::nothing()});
}

// Two steps guard the deletion: the first button just arms the queue through arm_flush, and the
// re-render that follows swaps it for the confirm and cancel pair. The handlers copy env and q
// because they run after this render has returned.
ui::Element flush_controls(const CardEnv& env, const std::string& q, const CardSlice& v) {
  if (!v.flush_armed) {
    return ui::button()
        .cls("btn btn-small")
        .title("Flush — permanently remove all messages from this queue")
        .disabled(v.flushing || v.peeking)
        .on_click([env, q] { arm_flush(env, q); })(v.flushing ? "🧹 …" : "🧹 Flush");
  }
  // Cancel needs no queue name, because at most one queue is armed at a time.
  return ui::fragment({ui::button()
                           .cls("btn btn-small btn-danger")
                           .title("Confirm — permanently remove ALL messages from this queue")
                           .disabled(v.flushing)
                           .on_click([env, q] { confirm_flush(env, q); })(v.flushing ? "🧹 …" : "🧹 Confirm?"),
                       ui::button().cls("btn btn-small").on_click([env] { cancel_flush(env); })("✗")});
}

// Builds the input handler for each of the three text cells of the form. The cell handle is
// captured by value; copies share the cell, so the handler still reaches it after the render.
ui::Element send_form(const CardEnv& env, const std::string& q, const CardSlice& v) {
  auto store = [q](const ui::Signal<TextMap>& cell) {
    // Writes this queue's entry alone, creating it on the first key. Clearing the input leaves an
    // entry holding "", which text_of reads just like a missing one.
    return [cell, q](const ui::Event& e) { cell.update([&](TextMap& m) { m[q] = e.value; }); };
  };
  // The values are stored as the raw text of the inputs. The min and max attributes do not limit
  // what store writes, so the repeat count has to be parsed and bounded when it is used.
  return ui::div().cls("db-send-form")(
      ui::textarea()
          .cls("db-field-textarea")
          .attr("placeholder", "{ \"key\": \"value\" }")
          .value(v.body)
          .on_input(store(env.state.send_bodies)),
      ui::div().style("display", "flex").style("gap", "8px").style("margin-top", "6px").style("align-items", "center")(
          ui::input()
              .attr("type", "text")
              .cls("db-field-input")
              .style("flex", "1")
              .attr("placeholder", "Null out field (dot path, e.g. data.msg.content.CompanyId)…")
              .title("Before sending, set this field to null — tests missing-field validation branches")
              .value(v.null_path)
              .on_input(store(env.state.null_paths)),
          ui::input()
              .attr("type", "number")
              .attr("min", "1")
              .attr("max", "500")
              .cls("db-field-input")
              .style("width", "70px")
              .attr("placeholder", "×1")
              .title("Send this many copies — tests alert consolidation / burst behavior")
              .value(v.repeat)
              .on_input(store(env.state.repeat_counts))),
      ui::div().style("display", "flex").style("gap", "8px").style("margin-top", "6px")(
          ui::button().cls("btn btn-run btn-small").on_click([env, q] { send_from_card(env, q); })("Send")));
}

// The inputs of the expectation check. What is typed lands in the checks cell, and the button
// passes just the queue name on to run_check.
ui::Element check_row(const CardEnv& env, const std::string& q, const CardSlice& v) {
  // The pointer to member picks which of the three strings a handler writes, so one builder serves
  // them all. m[q] creates the entry when needed with the other two fields empty, and leaves them
  // alone when it exists.
  auto store = [checks = env.state.checks, q](std::string CheckFields::*field) {
    return [checks, q, field](const ui::Event& e) { checks.update([&](auto& m) { m[q].*field = e.value; }); };
  };
  return ui::div().style("display", "flex").style("gap", "6px").style("margin-top", "8px").style("align-items", "center")(
      ui::input()
          .attr("type", "text")
          .cls("db-field-input")
          .style("flex", "2")
          .attr("placeholder", "JSON path (e.g. vek.workflow.error.cp) — empty = any")
          .value(v.check.path)
          .on_input(store(&CheckFields::path)),
      ui::input()
          .attr("type", "text")
          .cls("db-field-input")
          .style("flex", "1")
          .attr("placeholder", "= value")
          .value(v.check.expected)
          .on_input(store(&CheckFields::expected)),
      ui::input()
          .attr("type", "number")
          .attr("min", "1")
          .cls("db-field-input")
          .style("width", "60px")
          .attr("placeholder", ">=1")
          .title("Minimum number of matching messages expected")
          .value(v.check.minimum)
          .on_input(store(&CheckFields::minimum)),
      ui::button()
          .cls("btn btn-small")
          .title("Peek the queue and check the expectation (read-only)")
          .on_click([env, q] { run_check(env, q); })("✓ Check"));
}

// The order of the tests matters: loading comes first, so a refresh hides the old rows, the check
// inputs and the old verdict until it is done.
ui::Element peek_panel(const CardEnv& env, const std::string& q, const CardSlice& v) {
  if (v.peeking) return ui::div().cls("db-peek-panel")(ui::div().cls("db-peek-loading")("Loading messages…"));
  // No stored result is not an empty queue, so the panel stays blank instead of claiming the queue
  // is empty.
  if (!v.peeked) return ui::div().cls("db-peek-panel");
  const auto& rows = *v.peeked;
  std::vector<ui::Element> shown;
  // A failed peek is stored as one error row, so an empty list means the peek worked and found no
  // messages.
  if (rows.empty()) shown.push_back(ui::div().cls("db-peek-empty")("Queue is empty"));
  // The index passed on starts at 0 and follows the order of the stored rows.
  for (size_t i = 0; i < rows.size(); ++i) shown.push_back(PeekRowView(rows[i], i));
  ui::Element verdict = ui::nothing();
  // The verdict comes from its own cell, not from the rows, so rows can be shown without one.
  if (const auto& r = v.check_result) {
    verdict = ui::div()
                  .cls("db-check-result")
                  .attr("style", r->passed ? "color:#107c10;font-size:12px;margin-top:4px"
                                           : "color:#d13438;font-size:12px;margin-top:4px")(
                      (r->passed ? "✅ PASS — " : "❌ FAIL — ") + r->summary);
  }
  return ui::div().cls("db-peek-panel")(
      std::move(shown),
      ui::button().cls("btn btn-small").style("margin-top", "6px").on_click([env, q] { refresh_peek(env, q); })(
          "🔄 Refresh"),
      check_row(env, q, v), std::move(verdict));
}

}  // namespace

// Renders from the memo's slice and the props, and leaves each change to the actions. Stats,
// errors and open forms show up here because an action or the tab's refresh loop wrote the cells.
ui::Element QueueCard(const CardProps& props) {
  const CardEnv& env = props.env;
  const SbQueueInfo& queue = props.queue;
  const std::string& q = queue.name;
  // The card is keyed by its queue, so the name the memo reads stays its own.
  const auto slice = ui::use_memo([s = env.state, q] { return slice_of(s, q); });
  // A reference into the memo, good for this render. The handlers below therefore capture env, q
  // or a cell, never v.
  const CardSlice& v = slice.get();
  // Turns Count off and changes its tooltip, since the counters come from the cloud through az.
  // With "localhost" the button is disabled even when no count is running.
  const bool local = is_local_namespace(env.sb_namespace);

  // A running peek wins over the open state, so an open panel that is loading shows "…" and not "▲
  // Hide".
  const char* peek_label = v.peeking ? "…" : v.peek_open ? "▲ Hide" : "👁 Peek";
  return ui::div().cls("db-card").attr("data-queue", q)(
      ui::div().cls("db-card-header")(
          ui::span().cls("db-card-name")(q),
          ui::div().style("display", "flex").style("gap", "4px")(badge("trigger", "T:", queue.trigger_workflows),
                                                                  badge("action", "A:", queue.action_workflows)),
          ui::div().style("display", "flex").style("gap", "6px").style("margin-left", "auto").style("align-items",
                                                                                                   "center")(
              stats_view(v),
              ui::button()
                  .cls("btn btn-small btn-fetch")
                  .title(local ? "Stats not available for local emulator"
                               : "Fetch active message count (requires az login)")
                  .disabled(v.counting || local)
                  .on_click([env, q] { start_count(env, q); })(v.counting ? "…" : "Count"),
              ui::button()
                  .cls("btn btn-small")
                  .title("Send a test message to this queue")
                  .on_click([open = env.state.send_open, q] { toggle(open, q); })(v.send_open ? "▲ Close" : "📤 Send"),
              ui::button()
                  .cls("btn btn-small")
                  .title("Peek messages in this queue (non-destructive)")
                  .disabled(v.peeking)
                  .on_click([env, q] { toggle_peek(env, q); })(peek_label),
              flush_controls(env, q, v))),
      v.count_error ? ui::div().cls("db-queue-err")("⚠ " + *v.count_error) : ui::nothing(),
      v.send_open ? send_form(env, q, v) : ui::nothing(), v.peek_open ? peek_panel(env, q, v) : ui::nothing());
}

// Uses the same send_open and send_bodies cells as the project cards, keyed by name. This works
// because the tab makes these cards just for names no project queue has, so two cards do not share
// an entry.
ui::Element EmulatorCard(const EmulatorCardProps& props) {
  const CardEnv& env = props.env;
  const std::string& name = props.name;
  const auto slice = ui::use_memo([s = env.state, name] {
    EmulatorCardSlice v;
    v.open = s.send_open.get().contains(name);
    // Read just while the form is open, so the slice of a closed card does not change with the
    // stored text.
    if (v.open) v.body = text_of(s.send_bodies.get(), name);
    return v;
  });
  const EmulatorCardSlice& v = slice.get();
  const auto& s = env.state;
  return ui::div().cls("db-card").attr("data-queue", name)(
      ui::div().cls("db-card-header")(
          ui::span().cls("db-card-name")(name),
          ui::button().cls("btn btn-small").on_click([cell = s.send_open, name] { toggle(cell, name); })(
              v.open ? "▲ Close" : "📤 Send")),
      v.open ? ui::div().cls("db-send-form")(
                   ui::textarea()
                       .cls("db-field-textarea")
                       .attr("placeholder", "{ \"key\": \"value\" }")
                       .value(v.body)
                       .on_input([cell = s.send_bodies, name](const ui::Event& e) {
                         cell.update([&](TextMap& m) { m[name] = e.value; });
                       }),
                   ui::button().cls("btn btn-run btn-small").on_click([env, name] {
                     // Sends through its own action, because this card has no fields for a null
                     // path or a repeat count.
                     send_from_emulator_card(env, name);
                   })("Send"))
             : ui::nothing());
}

}  // namespace components::db_panel::sb
