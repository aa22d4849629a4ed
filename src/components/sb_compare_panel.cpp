/*
 * Compares Service Bus queues by name across the project and up to two Azure namespaces. The
 * environments come from the user configuration and are addressed by their index in that list;
 * writing a side's index starts its listing, whose outcome lands in that side's FetchState. A
 * render joins the local names and both listings into one sorted set of names, and gathers what is
 * known of a name in a RowFacts. The filter and the highlighting both decide from those facts.
 * Local queues are known by name alone, so settings are compared just between the two sides.
 */
#include "components/sb_compare_panel.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <utility>

#include "components/event_grid_panel.h"
#include "platform/rt/blocking.h"
#include "platform/text/unicode.h"
#include "platform/ui/hooks.h"
#include "platform/ui/spawn.h"
#include "services/config.h"
#include "services/detail/az_job.h"
#include "services/sb_check.h"

namespace components {

namespace sb_compare_panel {

namespace {

namespace azure_cli = services::azure_cli;
namespace config = services::config;

// Counts decoded characters and not bytes, so a multi-byte character isn't cut in half. A text
// shorter than the count comes back whole, and a count of 0 gives an empty string.
std::string first_characters(std::string_view text, size_t count) {
  std::string out;
  for (char32_t cp : text::decode_utf8(text)) {
    if (count-- == 0) break;
    text::append_utf8(out, cp);
  }
  return out;
}

const char* flag_text(bool on) { return on ? "true" : "false"; }

}  // namespace

std::vector<SbEnv> discover_envs() {
  const config::AppConfig cfg = config::load();
  std::vector<SbEnv> envs;
  for (const auto& [folder, link] : cfg.workspace_links) {
    // A workspace may be linked without a namespace; there is nothing to list for it.
    if (!link.sb_namespace) continue;
    // The label starts empty because it is built from the resource group and the shortened
    // namespace, which are in place just after this line.
    SbEnv env{"", link.subscription_id, link.resource_group, azure_cli::detail::short_namespace(*link.sb_namespace)};
    env.label = env.resource_group + " / " + env.namespace_;
    // Several folders can link to the same namespace, which should be offered once. The label is
    // left out of the test as it derives from two of the fields compared.
    const bool seen = std::any_of(envs.begin(), envs.end(), [&](const SbEnv& e) {
      return e.subscription_id == env.subscription_id && e.resource_group == env.resource_group &&
             e.namespace_ == env.namespace_;
    });
    if (!seen) envs.push_back(std::move(env));
  }
  // The grouping below depends on this order: it finds equal labels by looking at neighbours. The
  // subscription breaks ties, so the result doesn't hang on the order of the folders.
  std::stable_sort(envs.begin(), envs.end(), [](const SbEnv& a, const SbEnv& b) {
    return std::tie(a.label, a.subscription_id) < std::tie(b.label, b.subscription_id);
  });
  // Equal labels name the same group and namespace in different
  // subscriptions: each run of them gets the shortest subscription prefix, at
  // least 8 characters, that tells all of the run apart.
  for (size_t begin = 0; begin < envs.size();) {
    // The run of equal labels is [begin, end). A run of one is unique already and keeps its plain
    // label.
    size_t end = begin + 1;
    while (end < envs.size() && envs[end].label == envs[begin].label) ++end;
    if (end - begin > 1) {
      // The longest id in bytes is at least its length in characters, so it bounds the search:
      // once the count gets there, whole ids are being compared and a longer prefix can't help.
      size_t longest = 0;
      for (size_t i = begin; i < end; ++i) longest = std::max(longest, envs[i].subscription_id.size());
      size_t count = 8;
      // A set drops duplicates, so it holds as many prefixes as the run has entries just when no
      // two of them coincide. For ids "aaaaaaaa-1x" and "aaaaaaaa-2x", lengths 8 and 9 give one
      // prefix and length 10 gives two, so the search stops at 10.
      auto distinct = [&](size_t n) {
        std::set<std::string> prefixes;
        for (size_t i = begin; i < end; ++i) prefixes.insert(first_characters(envs[i].subscription_id, n));
        return prefixes.size() == end - begin;
      };
      while (count < longest && !distinct(count)) ++count;
      // Labels are changed after the end of the run is known, because finding that end compares
      // them with the first label of the run.
      for (size_t i = begin; i < end; ++i) {
        envs[i].label += " (" + first_characters(envs[i].subscription_id, count) + ")";
      }
    }
    begin = end;
  }
  return envs;
}

// Compares the same seven settings that property_triples lists. The two have to stay in step: a
// setting tested here and missing there would mark a row without showing why. Message counts are
// left out because they change with traffic, not with configuration.
bool queues_differ(const SbQueueDetail& a, const SbQueueDetail& b) {
  return a.requires_session != b.requires_session || a.max_delivery != b.max_delivery ||
         a.max_size != b.max_size || a.lock_duration != b.lock_duration || a.default_ttl != b.default_ttl ||
         a.auto_delete != b.auto_delete || a.status != b.status;
}

// Turns the settings into text so that one loop can compare and print them. The order here is the
// order of the rows on screen.
std::vector<PropTriple> property_triples(const SbQueueDetail& l, const SbQueueDetail& r) {
  return {
      {"maxDelivery", std::to_string(l.max_delivery), std::to_string(r.max_delivery)},
      {"requiresSession", flag_text(l.requires_session), flag_text(r.requires_session)},
      {"maxSize (MB)", std::to_string(l.max_size), std::to_string(r.max_size)},
      {"lockDuration", l.lock_duration, r.lock_duration},
      {"defaultTTL", l.default_ttl, r.default_ttl},
      {"autoDelete", l.auto_delete, r.auto_delete},
      {"status", l.status, r.status},
  };
}

ui::Element render_queue_cell(const std::optional<SbQueueDetail>& queue) {
  if (!queue) return ui::span().cls("env-val-missing")("—");
  const SbQueueDetail& q = *queue;
  auto mark = ui::span()
                  .cls("env-val-local")
                  .title("status=" + q.status + ", maxSize=" + std::to_string(q.max_size) +
                         "MB, maxDelivery=" + std::to_string(q.max_delivery) +
                         ", session=" + flag_text(q.requires_session))(q.requires_session ? "✓ 🔒" : "✓");
  const std::string counts = "active: " + std::to_string(q.msg_count) + ", DLQ: " + std::to_string(q.dlq);
  // Stays an empty element when both counts are 0. Dead letters win over waiting messages: with 5
  // active and 2 dead-lettered the badge reads 💀2, and the tooltip still gives both numbers.
  ui::Element badge;
  if (q.dlq > 0) {
    badge = ui::span().cls("sb-msg-badge sb-dlq").title(counts)("💀" + std::to_string(q.dlq));
  } else if (q.msg_count > 0) {
    badge = ui::span().cls("sb-msg-badge").title(counts)("📨" + std::to_string(q.msg_count));
  }
  return ui::fragment({std::move(mark), std::move(badge)});
}

std::vector<ui::Element> render_prop_diff_rows(const std::vector<PropTriple>& triples, bool show_left,
                                               bool show_right) {
  std::vector<ui::Element> rows;
  for (const auto& [label, left, right] : triples) {
    if (left == right) continue;
    // The empty second cell stands under the Local column, since the project knows a queue's name
    // but not its settings. Without it the values would slide one column to the left of their
    // heads.
    auto row = ui::tr().cls("env-compare-row sb-prop-row")(ui::td().cls("env-col-key sb-prop-key")("  └ " + label),
                                                           ui::td().cls("env-col-val"));
    if (show_left) row(ui::td().cls("env-col-val")(ui::span().cls("env-val-differs")(left)));
    if (show_right) row(ui::td().cls("env-col-val")(ui::span().cls("env-val-differs")(right)));
    rows.push_back(std::move(row));
  }
  return rows;
}

// With both sides loaded they are compared with each other and the local set has no say: a queue
// held alike by both is hidden even if the project doesn't use it. With one side loaded, that side
// is compared with the local set by presence. With none loaded nothing passes, which leaves the
// table empty and brings up the prompt to select environments.
bool passes_diff_filter(const RowFacts& row, bool left_loaded, bool right_loaded) {
  const bool in_left = row.left != nullptr;
  const bool in_right = row.right != nullptr;
  if (left_loaded && right_loaded) {
    return in_left != in_right || (in_left && in_right && queues_differ(*row.left, *row.right));
  }
  if (left_loaded) return in_left != row.in_local;
  if (right_loaded) return in_right != row.in_local;
  return false;
}

// Broader than the filter, because presence in the local set counts for either loaded side. A
// queue that is equal on both sides but absent locally is marked here, though passes_diff_filter
// would hide it. A side that isn't loaded adds nothing: its pointer is null and its flag is false.
bool is_marked(const RowFacts& row, bool left_loaded, bool right_loaded) {
  const bool in_left = row.left != nullptr;
  const bool in_right = row.right != nullptr;
  return (in_left && in_right && queues_differ(*row.left, *row.right)) ||
         (left_loaded && in_left != row.in_local) || (right_loaded && in_right != row.in_local);
}

}  // namespace sb_compare_panel

namespace {

namespace azure_cli = services::azure_cli;
using namespace sb_compare_panel;

enum class FetchKind { Idle, Loading, Loaded, Error };

// The kind tells which other field has meaning. The places that build a state leave the field of
// the other outcome empty.
struct FetchState {
  FetchKind kind = FetchKind::Idle;
  std::vector<SbQueueDetail> queues;  // Loaded
  std::string error;                  // Error
  bool operator==(const FetchState&) const = default;
};

using QueueMap = std::map<std::string, SbQueueDetail>;

// A side that is idle, loading or failed gives an empty map, so lookups on it yield null. If a
// listing held a name twice, the later entry would win.
QueueMap queue_map(const FetchState& state) {
  QueueMap map;
  if (state.kind != FetchKind::Loaded) return map;
  for (const auto& q : state.queues) map.insert_or_assign(q.name, q);
  return map;
}

// The fetch of one side: the effect re-runs when the index is written, and a
// re-run cancels the listing still running for the earlier choice.
void side_effect(ui::Signal<std::optional<size_t>> index, ui::Signal<FetchState> state,
                 ui::Signal<std::vector<SbEnv>> envs) {
  ui::use_effect([index, state, envs] {
    // The index is the one signal read outside untrack, so a new choice is what re-runs the effect
    // and the writes to the state below don't.
    const std::optional<size_t> chosen = index.get();
    ui::untrack([&] {
      if (!chosen) {
        // Going back to the placeholder returns the side to Idle, which removes its column.
        state.set(FetchState{});
        return;
      }
      const auto& all = envs.peek();
      // An index past the end leaves the state as it was.
      if (*chosen >= all.size()) return;
      const SbEnv env = all[*chosen];
      // Set before the listing starts, so the queues of the earlier environment aren't shown under
      // the name of the new one.
      state.set(FetchState{FetchKind::Loading, {}, {}});
      ui::spawn([state, env]() -> rt::Task<void> {
        auto listing = [env] { return azure_cli::sb_list_queues(env.subscription_id, env.resource_group, env.namespace_); };
        // Starts out as a failure; a listing that succeeds replaces it whole, and otherwise just
        // the message has to be filled in.
        FetchState next{FetchKind::Error, {}, {}};
        auto job = services::detail::az_job(std::move(listing));
        auto listed = co_await std::move(job);
        if (listed.ok()) {
          next = FetchState{FetchKind::Loaded, std::move(listed.value()), {}};
        } else {
          next.error = azure_cli::to_string(listed.error());
        }
        state.set(std::move(next));
      });
    });
  });
}

ui::Element env_select(const std::vector<SbEnv>& envs, const std::optional<size_t>& chosen,
                       const ui::Signal<std::optional<size_t>>& index) {
  // Option values are positions in envs written as text, with an empty value for the placeholder.
  // The handler hands the chosen text to parse_index, so the list and the stored index must refer
  // to the same order.
  std::vector<ui::Element> options;
  options.push_back(ui::option().attr("value", "")("— select environment —"));
  for (size_t i = 0; i < envs.size(); ++i) options.push_back(ui::option().attr("value", std::to_string(i))(envs[i].label));
  return ui::select()
      .cls("eg-select")
      .value(chosen ? std::to_string(*chosen) : "")
      .on_change([index](const ui::Event& e) { index.set(event_grid_panel::parse_index(e.value)); })(
          std::move(options));
}

// Gives nothing for a missing or outdated index, and the table head then falls back to "Left" or
// "Right".
std::optional<std::string> header_label(const std::vector<SbEnv>& envs, const std::optional<size_t>& index) {
  if (!index || *index >= envs.size()) return std::nullopt;
  return envs[*index].label;
}

}  // namespace

ui::Element SbComparePanel(const SbComparePanelProps& props) {
  const auto envs = ui::use_signal([] { return discover_envs(); });
  const auto local_queues = ui::use_signal(std::vector<std::string>());
  const auto left_index = ui::use_signal(std::optional<size_t>());
  const auto right_index = ui::use_signal(std::optional<size_t>());
  const auto left_state = ui::use_signal(FetchState{});
  const auto right_state = ui::use_signal(FetchState{});
  const auto only_diffs = ui::use_signal(false);
  const auto filter = ui::use_signal(std::string());

  // The project scan reads files: once per mount, on the pool.
  ui::use_effect([local_queues, folder = props.logic_apps_dir] {
    ui::spawn([local_queues, folder]() -> rt::Task<void> {
      auto scan = [folder] {
        std::vector<std::string> names;
        for (const auto& q : services::sb_check::detect_sb_queues(folder, std::nullopt).second) names.push_back(q.name);
        return names;
      };
      auto job = rt::blocking_result(std::move(scan));
      // The scan never fails; an unexpected error leaves the local set empty.
      auto names = co_await std::move(job);
      if (names) local_queues.set(std::move(*names));
    });
  });
  side_effect(left_index, left_state, envs);
  side_effect(right_index, right_state, envs);

  const auto& all_envs = envs.get();
  const FetchState& left = left_state.get();
  const FetchState& right = right_state.get();
  const bool left_loaded = left.kind == FetchKind::Loaded;
  const bool right_loaded = right.kind == FetchKind::Loaded;
  const bool diffs_only = only_diffs.get();
  // Lowered once here, and each name is lowered in the loop, which makes the filter a
  // case-insensitive substring test: "ORD" finds "sb-orders".
  const std::string filter_lower = text::to_lower(filter.get());

  const QueueMap left_map = queue_map(left);
  const QueueMap right_map = queue_map(right);
  const std::set<std::string> local(local_queues.get().begin(), local_queues.get().end());
  // The union of the three sources, so a queue that exists in a single place still gets a row. The
  // set also gives the rows their order, byte by byte.
  std::set<std::string> names = local;
  for (const auto& [name, q] : left_map) names.insert(name);
  for (const auto& [name, q] : right_map) names.insert(name);

  auto find = [](const QueueMap& map, const std::string& name) -> const SbQueueDetail* {
    auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
  };

  std::vector<ui::Element> rows;
  for (const std::string& name : names) {
    if (!filter_lower.empty() && text::to_lower(name).find(filter_lower) == std::string::npos) continue;
    // The pointers lead into left_map and right_map, which live until the end of this render.
    const RowFacts facts{local.contains(name), find(left_map, name), find(right_map, name)};
    if (diffs_only && !passes_diff_filter(facts, left_loaded, right_loaded)) continue;
    auto row = ui::tr()
                   .cls(is_marked(facts, left_loaded, right_loaded) ? "env-compare-row has-diff" : "env-compare-row")(
                       ui::td().cls("env-col-key")(name),
                       ui::td().cls("env-col-val")(facts.in_local ? ui::span().cls("env-val-local")("✓")
                                                                  : ui::span().cls("env-val-missing")("—")));
    auto cell = [](const SbQueueDetail* q) {
      return ui::td().cls("env-col-val")(render_queue_cell(q ? std::optional(*q) : std::nullopt));
    };
    // Cells are added under the same conditions as the column heads further down. Both must change
    // together or the columns stop lining up.
    if (left_loaded) row(cell(facts.left));
    if (right_loaded) row(cell(facts.right));
    rows.push_back(std::move(row));
    // Setting rows follow directly under their queue. Both pointers being set implies that both
    // sides are loaded, so both value columns exist and can be filled.
    if (facts.left && facts.right && queues_differ(*facts.left, *facts.right)) {
      for (auto& prop : render_prop_diff_rows(property_triples(*facts.left, *facts.right), true, true)) {
        rows.push_back(std::move(prop));
      }
    }
  }

  ui::Element body;
  // With any rows the table is shown, so local queues appear before an environment is chosen. An
  // empty table is explained by whether a side has been loaded yet.
  if (!rows.empty()) {
    auto head = ui::tr()(ui::th().cls("env-th-key")("Queue"), ui::th().cls("env-th-val")("Local"));
    if (left_loaded) head(ui::th().cls("env-th-val")(header_label(all_envs, left_index.get()).value_or("Left")));
    if (right_loaded) head(ui::th().cls("env-th-val")(header_label(all_envs, right_index.get()).value_or("Right")));
    body = ui::table().cls("env-compare-table")(ui::thead()(std::move(head)), ui::tbody()(std::move(rows)));
  } else if (left_loaded || right_loaded) {
    body = ui::div().cls("env-compare-empty")(diffs_only ? "No differences found — all queues match."
                                                         : "No queues found.");
  } else {
    body = ui::div().cls("env-compare-empty")("Select two environments above to compare Service Bus queues.");
  }

  return ui::div().id("sb-compare-panel").cls("eg-panel")(
      ui::div().cls("eg-compare-bar")(
          ui::span().attr("style", "font-weight:600; margin-right:8px;")("Compare Service Bus queues"),
          env_select(all_envs, left_index.get(), left_index), ui::span().attr("style", "opacity:.5;")("vs"),
          env_select(all_envs, right_index.get(), right_index), ui::div().attr("style", "flex:1"),
          ui::input()
              .cls("env-filter-input")
              .attr("placeholder", "Filter queues...")
              .value(filter.get())
              .on_input([filter](const ui::Event& e) { filter.set(e.value); }),
          ui::label().cls("env-diff-toggle")(
              ui::input().attr("type", "checkbox").checked(diffs_only).on_change([only_diffs] {
                // Read with peek since a handler needs the current value, not a subscription to
                // it.
                only_diffs.set(!only_diffs.peek());
              }),
              " Differences only")),
      ui::when(left.kind == FetchKind::Loading || right.kind == FetchKind::Loading,
               [] { return ui::div().cls("eg-loading")("Loading queues..."); }),
      ui::when(left.kind == FetchKind::Error, [&] { return ui::div().cls("az-error")("Left: " + left.error); }),
      ui::when(right.kind == FetchKind::Error, [&] { return ui::div().cls("az-error")("Right: " + right.error); }),
      std::move(body));
}

}  // namespace components
