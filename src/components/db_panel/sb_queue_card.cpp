// The queue card: a stateless render of one queue from the tab's cells.
#include "components/db_panel/sb_tab_parts.h"

#include <utility>
#include <vector>

#include "platform/ui/event.h"

namespace components::db_panel::sb {
namespace {

using services::sb_check::SbQueueInfo;

template <class Map>
const typename Map::mapped_type* entry(const Map& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

std::string text_of(const TextMap& map, const std::string& key) {
  const std::string* v = entry(map, key);
  return v ? *v : std::string();
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

ui::Element badge(const char* kind, const char* letter, const std::vector<std::string>& workflows) {
  if (workflows.empty()) return ui::nothing();
  return ui::span().cls(std::string("tooltip-container db-wf-badge ") + kind)(
      letter + std::to_string(workflows.size()), ui::span().cls("tooltip-text")(joined(workflows)));
}

ui::Element stats_view(const CardEnv& env, const std::string& q) {
  const auto& stats = env.state.queue_stats.get();
  const auto* s = entry(stats, q);
  if (!s) return ui::nothing();
  return ui::fragment({ui::span().cls("db-sb-stats")("📬 " + std::to_string(s->active)),
                       s->dlq != 0 ? ui::span().cls("db-sb-dlq")(" DLQ:" + std::to_string(s->dlq)) : ui::nothing()});
}

ui::Element flush_controls(const CardEnv& env, const std::string& q, bool peeking) {
  const bool flushing = env.state.flushing.get().contains(q);
  const auto& armed = env.state.flush_confirm.get();
  if (armed != q) {
    return ui::button()
        .cls("btn btn-small")
        .title("Flush — permanently remove all messages from this queue")
        .disabled(flushing || peeking)
        .on_click([env, q] { arm_flush(env, q); })(flushing ? "🧹 …" : "🧹 Flush");
  }
  return ui::fragment({ui::button()
                           .cls("btn btn-small btn-danger")
                           .title("Confirm — permanently remove ALL messages from this queue")
                           .disabled(flushing)
                           .on_click([env, q] { confirm_flush(env, q); })(flushing ? "🧹 …" : "🧹 Confirm?"),
                       ui::button().cls("btn btn-small").on_click([env] { cancel_flush(env); })("✗")});
}

ui::Element send_form(const CardEnv& env, const std::string& q) {
  auto bodies = env.state.send_bodies;
  auto paths = env.state.null_paths;
  auto repeats = env.state.repeat_counts;
  auto store = [q](const ui::Signal<TextMap>& cell) {
    return [cell, q](const ui::Event& e) { cell.update([&](TextMap& m) { m[q] = e.value; }); };
  };
  return ui::div().cls("db-send-form")(
      ui::textarea()
          .cls("db-field-textarea")
          .attr("placeholder", "{ \"key\": \"value\" }")
          .value(text_of(bodies.get(), q))
          .on_input(store(bodies)),
      ui::div().style("display", "flex").style("gap", "8px").style("margin-top", "6px").style("align-items", "center")(
          ui::input()
              .attr("type", "text")
              .cls("db-field-input")
              .style("flex", "1")
              .attr("placeholder", "Null out field (dot path, e.g. data.msg.content.CompanyId)…")
              .title("Before sending, set this field to null — tests missing-field validation branches")
              .value(text_of(paths.get(), q))
              .on_input(store(paths)),
          ui::input()
              .attr("type", "number")
              .attr("min", "1")
              .attr("max", "500")
              .cls("db-field-input")
              .style("width", "70px")
              .attr("placeholder", "×1")
              .title("Send this many copies — tests alert consolidation / burst behavior")
              .value(text_of(repeats.get(), q))
              .on_input(store(repeats))),
      ui::div().style("display", "flex").style("gap", "8px").style("margin-top", "6px")(
          ui::button().cls("btn btn-run btn-small").on_click([env, q] { send_from_card(env, q); })("Send")));
}

ui::Element check_row(const CardEnv& env, const std::string& q) {
  auto checks = env.state.checks;
  const auto& all = checks.get();
  const CheckFields* f = entry(all, q);
  const CheckFields fields = f ? *f : CheckFields{};
  auto store = [checks, q](std::string CheckFields::*field) {
    return [checks, q, field](const ui::Event& e) { checks.update([&](auto& m) { m[q].*field = e.value; }); };
  };
  return ui::div().style("display", "flex").style("gap", "6px").style("margin-top", "8px").style("align-items", "center")(
      ui::input()
          .attr("type", "text")
          .cls("db-field-input")
          .style("flex", "2")
          .attr("placeholder", "JSON path (e.g. vek.workflow.error.cp) — empty = any")
          .value(fields.path)
          .on_input(store(&CheckFields::path)),
      ui::input()
          .attr("type", "text")
          .cls("db-field-input")
          .style("flex", "1")
          .attr("placeholder", "= value")
          .value(fields.expected)
          .on_input(store(&CheckFields::expected)),
      ui::input()
          .attr("type", "number")
          .attr("min", "1")
          .cls("db-field-input")
          .style("width", "60px")
          .attr("placeholder", ">=1")
          .title("Minimum number of matching messages expected")
          .value(fields.minimum)
          .on_input(store(&CheckFields::minimum)),
      ui::button()
          .cls("btn btn-small")
          .title("Peek the queue and check the expectation (read-only)")
          .on_click([env, q] { run_check(env, q); })("✓ Check"));
}

ui::Element peek_panel(const CardEnv& env, const std::string& q, bool peeking) {
  if (peeking) return ui::div().cls("db-peek-panel")(ui::div().cls("db-peek-loading")("Loading messages…"));
  const auto& all = env.state.peeked.get();
  const auto* rows = entry(all, q);
  if (!rows) return ui::div().cls("db-peek-panel");
  std::vector<ui::Element> shown;
  if (rows->empty()) shown.push_back(ui::div().cls("db-peek-empty")("Queue is empty"));
  for (size_t i = 0; i < rows->size(); ++i) shown.push_back(PeekRowView((*rows)[i], i));
  const auto& results = env.state.check_results.get();
  const CheckResult* r = entry(results, q);
  ui::Element verdict = ui::nothing();
  if (r) {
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
      check_row(env, q), std::move(verdict));
}

}  // namespace

ui::Element QueueCard(const CardEnv& env, const SbQueueInfo& queue) {
  const std::string& q = queue.name;
  const bool counting = env.state.counting.get().contains(q);
  const bool peeking = env.state.peeking.get().contains(q);
  const bool send_open = env.state.send_open.get().contains(q);
  const bool peek_open = env.state.peek_open.get().contains(q);
  const bool local = is_local_namespace(env.sb_namespace);
  const auto& errors = env.state.count_errors.get();
  const std::string* count_error = entry(errors, q);

  const char* peek_label = peeking ? "…" : peek_open ? "▲ Hide" : "👁 Peek";
  return ui::div().cls("db-card").attr("data-queue", q)(
      ui::div().cls("db-card-header")(
          ui::span().cls("db-card-name")(q),
          ui::div().style("display", "flex").style("gap", "4px")(badge("trigger", "T:", queue.trigger_workflows),
                                                                  badge("action", "A:", queue.action_workflows)),
          ui::div().style("display", "flex").style("gap", "6px").style("margin-left", "auto").style("align-items",
                                                                                                   "center")(
              stats_view(env, q),
              ui::button()
                  .cls("btn btn-small btn-fetch")
                  .title(local ? "Stats not available for local emulator"
                               : "Fetch active message count (requires az login)")
                  .disabled(counting || local)
                  .on_click([env, q] { start_count(env, q); })(counting ? "…" : "Count"),
              ui::button()
                  .cls("btn btn-small")
                  .title("Send a test message to this queue")
                  .on_click([open = env.state.send_open, q] { toggle(open, q); })(send_open ? "▲ Close" : "📤 Send"),
              ui::button()
                  .cls("btn btn-small")
                  .title("Peek messages in this queue (non-destructive)")
                  .disabled(peeking)
                  .on_click([env, q] { toggle_peek(env, q); })(peek_label),
              flush_controls(env, q, peeking))),
      count_error ? ui::div().cls("db-queue-err")("⚠ " + *count_error) : ui::nothing(),
      send_open ? send_form(env, q) : ui::nothing(), peek_open ? peek_panel(env, q, peeking) : ui::nothing());
}

}  // namespace components::db_panel::sb
