// The Service Bus tab's frame: its cells, the toolbar with the filter, the
// create-queue row, the correlation trace, the emulator-only cards and the
// refresh loop of the cloud counters.
#include "components/db_panel/sb_tab.h"

#include <arpa/inet.h>

#include <chrono>
#include <exception>
#include <utility>

#include "components/db_panel/sb_tab_parts.h"
#include "services/sb_emulator_config.h"
#include "platform/rt/blocking.h"
#include "platform/rt/time.h"
#include "platform/text/unicode.h"
#include "platform/ui/hooks.h"
#include "platform/ui/owner.h"
#include "platform/ui/spawn.h"
#include "session/project_session.h"
#include "services/detail/az_job.h"

namespace components::db_panel {
namespace {

using namespace std::chrono_literals;
using services::sb_check::SbQueueInfo;
using sb::CardEnv;
using sb::SbTabState;

// The pause between two rounds, not a fixed period: the time the az calls take comes on top.
constexpr auto kRefreshEvery = 3s;
constexpr const char* kTraceTitle =
    "Trace a message: peeks every queue (read-only) and reports which ones hold a message containing a given id — "
    "for when a message vanished and you don't know where it landed";

// Every queue name of the emulator's Config.json, in file order.
rt::Task<void> load_config_queues(ui::Signal<std::vector<std::string>> cell, std::filesystem::path work) {
  // The first argument is empty, so no names are left out as already known and the whole list
  // comes back. The file is read on the blocking pool to keep the UI thread free.
  auto job = rt::blocking_result([work] { return services::sb_check::emulator_only_queues({}, work); });
  auto queues = co_await std::move(job);
  // A failed read keeps the list from before, so the emulator cards do not vanish while the file
  // cannot be read.
  if (queues) cell.set(std::move(*queues));
}

// Runs while the panel is open on this tab.
rt::Task<void> refresh_loop(SbTabState s) {
  // Has no exit of its own and ends when its owner cancels it. Sleeping comes first, so the first
  // refresh happens about 3 s after the tab is shown, and the continue below cannot spin.
  for (;;) {
    co_await rt::sleep(kRefreshEvery);
    // Copied out of the cell, so the value holds across the awaits of this round. While no
    // resource group is known there is nothing to query and the round is skipped.
    const std::optional<std::string> group = s.resource_group.peek();
    if (!group) continue;
    // The names are copied first because other tasks may change the map while this one is
    // suspended, which could invalidate an iterator. Just the queues that already have a count are
    // refreshed; one that was never counted costs no az call.
    std::vector<std::string> names;
    for (const auto& [name, stats] : s.queue_stats.peek()) names.push_back(name);
    for (const std::string& name : names) {
      // One queue at a time, each awaited before the next. The job runs off the UI thread, so it
      // gets copies of its arguments and touches no cell.
      auto job = services::detail::az_job([rg = *group, ns = s.stats_namespace.peek(), name] {
        return services::azure_cli::sb_queue_stats(rg, ns, name);
      });
      auto stats = co_await std::move(job);
      // A failed call keeps the last good numbers and reports nothing; the next round tries again.
      if (stats) s.queue_stats.update([&](auto& m) { m[name] = *stats; });
    }
  }
}

// The parameters are taken by value because the coroutine outlives the click that started it. The
// click handler has already set creating, so each way out must clear it, or the Create button
// stays disabled.
rt::Task<void> create_task(CardEnv env, std::string name, ui::Signal<std::vector<std::string>> config_queues) {
  auto& s = env.state;
  // Probed before the config file is touched: when the emulator does not answer, nothing is
  // written and the typed name stays in its field.
  if (!co_await sb::emulator_listening(env.amqp.port)) {
    env.status.set(PanelStatus{sb::kNotRunning, true});
    s.creating.set(false);
    co_return;
  }
  auto job = rt::blocking_result([name, work = env.emulator_dir] {
    return services::sb_emulator_config::add_queue_to_emulator_config(name, work);
  });
  auto added = co_await std::move(job);
  // Two layers of result: the outer one says whether the config update worked, the inner bool
  // whether the name was new. False inside a success gives the "already exists" message, which is
  // not an error.
  if (added) {
    services::recorder::record(env.recorder, services::scenario::CreateQueue{name});
    env.status.set(PanelStatus{*added ? "✅ '" + name + "' added — restart SB Emulator to apply."
                                      : "ℹ '" + name + "' already exists.",
                               false});
    // Cleared on success, also when the name already existed. After a failure the text stays,
    // ready for another try.
    s.new_queue_name.set("");
  } else {
    env.status.set(PanelStatus{"Config update failed: " + added.error(), true});
  }
  s.creating.set(false);
  // Reads the list again so that a new queue gets its card. The button is released before this, so
  // it does not wait for the file.
  co_await load_config_queues(config_queues, env.emulator_dir);
}

// The result of the previous trace stays on screen until the new one replaces it. The button is
// disabled while trace_running is set, so two traces do not race for the one result cell.
rt::Task<void> trace_task(SbTabState s, std::vector<std::string> queues, std::string id,
                          services::sb_amqp::AmqpOptions amqp) {
  auto trace = co_await services::sb_testing::trace_correlation(sb::kHost, std::move(queues), std::move(id), amqp);
  s.trace_hits.set(std::move(trace));
  s.trace_running.set(false);
}

// Reads the cell with get(), so the component rendering the field follows each key typed. That is
// what lets the Create and Trace buttons enable and disable as the text changes.
ui::Element text_field(const ui::Signal<std::string>& cell, const char* placeholder) {
  return ui::input()
      .attr("type", "text")
      .cls("db-field-input")
      .style("flex", "1")
      .attr("placeholder", placeholder)
      .value(cell.get())
      .on_input([cell](const ui::Event& e) { cell.set(e.value); });
}

// The colour comes from the value at render, but the click flips the value at that moment, read
// with peek().
ui::Element toggle_button(const ui::Signal<bool>& cell, const char* label, const char* title) {
  return ui::button()
      .cls(cell.get() ? "btn btn-small btn-run" : "btn btn-small")
      .title(title)
      .on_click([cell] { cell.set(!cell.peek()); })(label);
}

// The clear button exists just while the filter has text. The filter is stored as typed;
// lowercasing is left to the tab's render.
ui::Element toolbar(const SbTabState& s) {
  auto filter = s.filter;
  return ui::div().cls("db-create-row")(
      ui::div().cls("log-filter-wrap").style("flex", "1")(
          ui::input()
              .attr("type", "text")
              .cls("log-filter-input")
              .attr("placeholder", "Filter queues…")
              .value(filter.get())
              .on_input([filter](const ui::Event& e) { filter.set(e.value); }),
          filter.get().empty() ? ui::nothing()
                               : ui::button()
                                     .cls("log-filter-clear")
                                     .title("Clear filter")
                                     .on_click([filter] { filter.set(""); })("×")),
      toggle_button(s.show_create, "+", "Add a new queue to the emulator"), toggle_button(s.show_trace, "🔍", kTraceTitle));
}

ui::Element create_row(const CardEnv& env, const ui::Signal<std::vector<std::string>>& config_queues) {
  const auto& s = env.state;
  const bool creating = s.creating.get();
  const std::string& name = s.new_queue_name.get();
  return ui::div().cls("db-create-row db-sb-create").style("margin", "4px 0")(
      text_field(s.new_queue_name, "New queue name (e.g. vek.workflow.error)"),
      ui::button()
          .cls("btn btn-run btn-small")
          .disabled(creating || name.empty())
          .on_click([env, config_queues] {
            // The name is taken at the click and handed to the task, so typing on while the task
            // runs does not change which queue is created. creating is set before the spawn, so
            // the button is already blocked when the task starts.
            std::string typed = env.state.new_queue_name.peek();
            env.state.creating.set(true);
            ui::spawn(create_task(env, std::move(typed), config_queues));
          })(creating ? "Creating..." : "Create"));
}

// Hits and failures can appear together: one hit in "a" with count 2 and an unpeekable "b" give
// "a: 2 message(s)" followed by "Could not peek: b".
ui::Element trace_result(const services::sb_testing::Trace& trace) {
  std::vector<ui::Element> rows;
  for (const auto& hit : trace.hits) {
    rows.push_back(ui::div().cls("db-peek-msg")(ui::span().cls("db-peek-idx")("📬"),
                                                hit.queue + ": " + std::to_string(hit.count) + " message(s)"));
  }
  if (!trace.unpeekable.empty()) {
    std::string names;
    for (const auto& q : trace.unpeekable) names += (names.empty() ? "" : ", ") + q;
    rows.push_back(ui::div().cls("db-queue-err")("Could not peek: " + names));
  } else if (trace.hits.empty()) {
    // Reached just when there are no hits and no failed peeks. With a queue that could not be
    // read, the message might still be there, so the text above is shown instead.
    rows.push_back(
        ui::div().cls("db-peek-empty")("No messages found — already consumed, dead-lettered, or the id is wrong."));
  }
  return ui::div().cls("db-peek-panel").style("margin", "2px 0 8px")(std::move(rows));
}

ui::Element trace_form(const SbTabState& s, std::vector<std::string> queues, const services::sb_amqp::AmqpOptions& amqp) {
  const bool running = s.trace_running.get();
  // Tests the trimmed text, so an id of spaces alone keeps the button disabled.
  const bool blank = text::trim_white_space(s.trace_id.get()).empty();
  // Empty until the first trace has finished; a finished trace without hits is a value and still
  // shows its message.
  const auto& hits = s.trace_hits.get();
  return ui::div().cls("db-trace").style("margin", "4px 0")(
      ui::div().cls("db-create-row")(
          text_field(s.trace_id, "Correlation id to trace across all queues…"),
          ui::button()
              .cls("btn btn-small")
              .title("Peek every queue and count messages containing this id (read-only)")
              .disabled(running || blank)
              .on_click([s, queues = std::move(queues), amqp] {
                // Trimmed like the blank test above and copied into a string, because the trimmed
                // view points into the cell's text. The queue list is copied for each run, which
                // keeps the captured one intact for the next click.
                std::string id(text::trim_white_space(s.trace_id.peek()));
                s.trace_running.set(true);
                ui::spawn(trace_task(s, queues, std::move(id), amqp));
              })(running ? "…" : "Trace")),
      ui::div().cls("dialog-hint").style("margin-top", "3px")(
          "Read-only. Peeks every queue and reports which hold a message containing this id — handy when a message "
          "disappeared and you don't know where it went."),
      hits ? trace_result(*hits) : ui::nothing());
}

// The second argument must already be lowercase; the name is lowered here. "err" passes
// "Orders.Error", and an empty filter passes each name.
bool passes(const std::string& name, const std::string& lowered_filter) {
  return lowered_filter.empty() || text::to_lower(name).find(lowered_filter) != std::string::npos;
}

}  // namespace

bool is_local_namespace(std::string_view sb_namespace) {
  // An owned copy, because inet_pton needs a terminated string and a string_view does not promise
  // one.
  const std::string ns(text::trim_white_space(sb_namespace));
  // The prefix test also accepts short loopback forms such as "127.1", which inet_pton rejects
  // since it wants four parts.
  if (ns == "localhost" || ns.starts_with("127.")) return true;
  // Sized for the larger of the two address kinds: IPv6 fills 16 bytes, IPv4 just 4. The bytes are
  // not used, only whether parsing worked.
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, ns.c_str(), buf) == 1 || inet_pton(AF_INET6, ns.c_str(), buf) == 1;
}

// Creates the cells, starts the background work and then renders. The bundle s is a set of
// handles, so the copies given to cards and tasks share the same cells. The hooks stand outside
// any branch and so run in the same order on each render.
ui::Element SbTab(const SbTabProps& props) {
  SbTabState s;
  s.resource_group = ui::use_signal(std::optional<std::string>());
  s.queue_stats = ui::use_signal(std::map<std::string, services::azure_cli::SbQueueStats>());
  s.counting = ui::use_signal(sb::NameSet());
  s.count_errors = ui::use_signal(sb::TextMap());
  s.send_open = ui::use_signal(sb::NameSet());
  s.send_bodies = ui::use_signal(sb::TextMap());
  s.peek_open = ui::use_signal(sb::NameSet());
  s.peeked = ui::use_signal(std::map<std::string, std::vector<PeekRow>>());
  s.peeking = ui::use_signal(sb::NameSet());
  s.flush_confirm = ui::use_signal(std::optional<std::string>());
  s.flushing = ui::use_signal(sb::NameSet());
  s.new_queue_name = ui::use_signal(std::string());
  s.creating = ui::use_signal(false);
  s.filter = ui::use_signal(std::string());
  s.show_create = ui::use_signal(false);
  s.show_trace = ui::use_signal(false);
  // Either context may be absent, so both are tested before use: without the local services there
  // is no emulator state to follow, and without runs the tab's own recorder is used.
  const auto local = ui::use_context<session::LocalServices>();
  const auto runs = ui::use_context<session::Runs>();
  s.repeat_counts = ui::use_signal(sb::TextMap());
  s.null_paths = ui::use_signal(sb::TextMap());
  s.trace_id = ui::use_signal(std::string());
  s.trace_running = ui::use_signal(false);
  s.trace_hits = ui::use_signal(std::optional<services::sb_testing::Trace>());
  s.checks = ui::use_signal(std::map<std::string, sb::CheckFields>());
  s.check_results = ui::use_signal(std::map<std::string, sb::CheckResult>());
  s.stats_namespace = ui::use_signal(props.sb_namespace);
  // Without a main screen (tests) the recorder is the tab's own, never recording.
  auto own_recorder = ui::use_signal(services::recorder::RecorderState{});
  // Every queue of the emulator's Config.json, read on the pool at mount,
  // after a create and whenever the emulator's state changes.
  auto config_queues = ui::use_signal(std::vector<std::string>());

  auto shown = use_tab_shown(props.panel_open, props.active_tab, "sb");
  // Reading shown ties the effect to it, so the effect runs again when the panel opens or closes
  // or another tab is chosen. A hidden tab starts no loop.
  ui::use_effect([s, shown] {
    if (shown.get()) ui::spawn(refresh_loop(s));
  });
  ui::use_effect([config_queues, sb_state = local ? std::optional(local->sb_state) : std::nullopt,
                  work = props.emulator_dir] {
    // The value is thrown away; the read itself makes the effect run again when the emulator's
    // state changes.
    if (sb_state) (void)sb_state->get();
    ui::spawn(load_config_queues(config_queues, work));
  });

  // What the cards and actions get besides a queue. The subscription is read here as a plain
  // value, so a change re-renders the tab and reaches the cards through their props.
  const CardEnv env{s,
                    props.sb_namespace,
                    props.logic_apps_dir,
                    props.subscription.get(),
                    props.status,
                    runs ? runs->recorder : own_recorder,
                    props.amqp,
                    props.emulator_dir};

  // The configured queues without those the project already has, compared exactly, case included.
  // With a, b, c in the config and b in the project, a and c remain, in file order.
  std::vector<std::string> emulator_only;
  for (const std::string& name : config_queues.get()) {
    bool known = false;
    for (const SbQueueInfo& q : props.queues) known = known || q.name == name;
    if (!known) emulator_only.push_back(name);
  }
  // The trace covers both kinds of queue, project queues first. The list is built before the
  // filter is applied, so hiding cards does not narrow a trace.
  std::vector<std::string> trace_queues;
  for (const SbQueueInfo& q : props.queues) trace_queues.push_back(q.name);
  trace_queues.insert(trace_queues.end(), emulator_only.begin(), emulator_only.end());

  // Lowered once here, as passes expects, instead of once per card.
  const std::string lowered = text::to_lower(s.filter.get());
  std::vector<ui::Element> cards;
  for (const SbQueueInfo& q : props.queues) {
    // The key ties a card to its queue and not to its position, so it stays the same card when the
    // filter removes its neighbours.
    if (passes(q.name, lowered)) cards.push_back(ui::component(sb::QueueCard, sb::CardProps{env, q}).key(q.name));
  }
  std::vector<ui::Element> extra;
  // Looks at the full lists, so a filter that matches nothing leaves the card area blank and does
  // not claim that there are no queues.
  if (props.queues.empty() && emulator_only.empty()) {
    extra.push_back(ui::div().cls("empty-state")(
        "No Service Bus queues — the project's workflows and settings name none, and the emulator's Config.json "
        "has none. Add one to the emulator with + above."));
  }
  // This section does not go through passes, so its cards stay visible whatever the filter says.
  if (!emulator_only.empty()) {
    extra.push_back(ui::div().cls("db-section-sub").style("margin-top", "12px").style("opacity", "0.7")(
        "📋 Emulator-only queues"));
    for (const std::string& name : emulator_only) {
      // The prefix keeps these keys apart from those of the project cards: a queue "a" is keyed
      // "emulator:a" here and "a" above.
      extra.push_back(ui::component(sb::EmulatorCard, sb::EmulatorCardProps{env, name}).key("emulator:" + name));
    }
  }
  return ui::div().cls("db-sb-tab")(toolbar(s), s.show_create.get() ? create_row(env, config_queues) : ui::nothing(),
                                    s.show_trace.get() ? trace_form(s, std::move(trace_queues), props.amqp)
                                                       : ui::nothing(),
                                    std::move(cards), std::move(extra));
}

}  // namespace components::db_panel
