// What the controls of a queue card do, and how a peek row is shown.
#include <unistd.h>

#include <chrono>
#include <exception>
#include <utility>

#include "components/db_panel/sb_tab_parts.h"
#include "platform/rt/blocking.h"
#include "platform/rt/net.h"
#include "platform/text/unicode.h"
#include "platform/ui/spawn.h"
#include "services/detail/az_job.h"
#include "services/payload.h"

namespace components::db_panel::sb {
namespace {

using namespace std::chrono_literals;
namespace amqp_ops = services::sb_amqp;
namespace sbt = services::sb_testing;
namespace az = services::azure_cli;

// The most messages one peek asks for.
constexpr uint32_t kPeekMax = 10;
// The upper bound parse_repeat puts on one click of a send button.
constexpr uint32_t kMaxRepeat = 500;
// The longest the connection probe waits before the emulator counts as not running.
constexpr auto kProbeBound = 2s;

void erase(const ui::Signal<NameSet>& set, const std::string& name) {
  set.update([&](NameSet& s) { s.erase(name); });
}
void insert(const ui::Signal<NameSet>& set, const std::string& name) {
  set.update([&](NameSet& s) { s.insert(name); });
}

// An unsigned decimal: an optional "+", then digits only, within 64 bits.
std::optional<uint64_t> read_count(std::string_view text) {
  text = text::trim_white_space(text);
  // One sign at most: in "++5" the second plus reaches the digit loop and is refused, as is the
  // minus of "-1".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps. With v at 1844674407370955161 a next digit of 5
    // gives exactly UINT64_MAX and passes; a 6 lowers the quotient to 1844674407370955160 and is
    // refused.
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

// Expects the queue to be in the peeking set already and takes it out after success and failure
// alike. Arguments are taken by value because the coroutine goes on after the click handler has
// returned.
rt::Task<void> peek_task(CardEnv env, std::string queue) {
  auto got = co_await amqp_ops::peek_amqp_messages(kHost, queue, kPeekMax, env.amqp);
  std::vector<PeekRow> rows;
  if (got) {
    for (auto& m : *got) rows.push_back({PeekRow::Kind::Msg, std::move(m), {}});
  } else {
    rows.push_back({PeekRow::Kind::Error, {}, "⚠ " + got.error()});
  }
  // Replaces all earlier rows of the queue; a failure becomes a single error row, so the view
  // needs no separate error cell.
  env.state.peeked.update([&](auto& m) { m[queue] = std::move(rows); });
  erase(env.state.peeking, queue);
}

// Empties the queue, then takes it out of the flushing set that confirm_flush put it in. Only a
// drain that succeeded is recorded for the scenario.
rt::Task<void> drain_task(CardEnv env, std::string queue) {
  auto drained = co_await amqp_ops::drain_queue(kHost, queue, env.amqp);
  if (drained) {
    services::recorder::record(env.recorder, services::scenario::DrainQueue{queue});
    env.status.set(PanelStatus{"🧹 " + queue + ": flushed " + std::to_string(*drained) + " message(s)", false});
  } else {
    env.status.set(PanelStatus{"❌ flush " + queue + ": " + drained.error(), true});
  }
  // Dropped after a failure too, since the rows on show may no longer match what is in the queue.
  env.state.peeked.update([&](auto& m) { m.erase(queue); });
  erase(env.state.flushing, queue);
}

// Reads the queue's statistics from Azure, first looking for the resource group when the caller
// has none. Every way out takes the queue out of the counting set, or its card would stay busy.
rt::Task<void> count_task(CardEnv env, std::string queue, std::optional<std::string> group) {
  auto& s = env.state;
  // Captures by reference, which holds across the awaits because env, queue and the lambda all
  // live in the coroutine's frame.
  auto fail = [&](std::string text) {
    s.count_errors.update([&](TextMap& m) { m[queue] = std::move(text); });
    erase(s.counting, queue);
  };
  if (!group) {
    std::optional<std::string> found;
    auto job = services::detail::az_job([ns = env.sb_namespace, sub = env.subscription] { return az::sb_find_rg(ns, sub); });
    auto r = co_await std::move(job);
    if (r) found = *r;
    if (!found) {
      fail("Could not find resource group — check az login");
      co_return;
    }
    // Kept for later counts: start_count hands this cell's value over, so the search is not
    // repeated once it has succeeded.
    s.resource_group.set(found);
    if (s.stats_namespace.peek().empty()) s.stats_namespace.set(env.sb_namespace);
    group = std::move(found);
  }
  auto job = services::detail::az_job(
      [rg = *group, ns = env.sb_namespace, queue] { return az::sb_queue_stats(rg, ns, queue); });
  auto stats = co_await std::move(job);
  if (stats) {
    s.queue_stats.update([&](auto& m) { m[queue] = *stats; });
    s.count_errors.update([&](TextMap& m) { m.erase(queue); });
  } else {
    // The statistics of an earlier successful count are left in place beside the error.
    s.count_errors.update([&](TextMap& m) { m[queue] = az::to_string(stats.error()); });
  }
  erase(s.counting, queue);
}

// The probe, then the consumer's encoding; none (with the status written)
// when the emulator does not answer. A failed scan means raw JSON.
rt::Task<std::optional<sbt::QueueEncoding>> prepare_send(CardEnv env, std::string queue) {
  // The probe comes first, so a stopped emulator is reported without scanning the project.
  if (!co_await emulator_listening(env.amqp.port)) {
    env.status.set(PanelStatus{kNotRunning, true});
    co_return std::nullopt;
  }
  auto job = rt::blocking_result([dir = env.logic_apps_dir, queue] { return sbt::queue_encoding(dir, queue); });
  auto answer = co_await std::move(job);
  co_return std::move(answer).value_or(sbt::QueueEncoding{});
}

// Every kind other than Base64 is labelled as JSON, and this includes the default encoding used
// after a failed scan.
std::string content_type_for(const sbt::QueueEncoding& encoding) {
  return encoding.kind == sbt::QueueEncoding::Kind::Base64 ? "application/octet-stream" : "application/json";
}

// Sends the copies one after another and stops at the first failure. With a repeat of 5 and an
// error on the third, the status reads "Sent 2/5 then failed".
rt::Task<void> send_task(CardEnv env, std::string queue, std::string text, uint32_t repeat, bool unwrapped) {
  auto prepared = co_await prepare_send(env, queue);
  if (!prepared) co_return;
  const sbt::QueueEncoding encoding = *prepared;
  const std::string content_type = content_type_for(encoding);
  uint32_t sent = 0;
  for (uint32_t i = 0; i < repeat; ++i) {
    auto r = co_await amqp_ops::send_amqp_message_with_type(kHost, queue, text, content_type, env.amqp);
    if (!r) {
      env.status.set(PanelStatus{"Sent " + std::to_string(sent) + "/" + std::to_string(repeat) + " then failed: " +
                                     r.error(),
                                 true});
      co_return;
    }
    // Recorded once per delivered copy and only after its send succeeded, so the scenario holds no
    // message that failed.
    services::recorder::record(env.recorder, services::scenario::SendMessage{queue, text, content_type});
    ++sent;
  }
  // parse_repeat gives at least 1, so sent cannot be 0 once the loop has run to its end.
  std::string message = sent == 1 ? "✅ Sent to " + queue + " as " + encoding.describe()
                                  : "✅ Sent " + std::to_string(sent) + "× to " + queue + " as " + encoding.describe();
  if (unwrapped) message += " — auto-unwrapped contentData envelope";
  env.status.set(PanelStatus{std::move(message), false});
}

// The single-message counterpart of send_task. It uses the detected encoding for the content type
// only and does not mention it in the status.
rt::Task<void> emulator_send_task(CardEnv env, std::string queue, std::string text, bool unwrapped) {
  auto prepared = co_await prepare_send(env, queue);
  if (!prepared) co_return;
  const std::string content_type = content_type_for(*prepared);
  auto r = co_await amqp_ops::send_amqp_message_with_type(kHost, queue, text, content_type, env.amqp);
  if (!r) {
    env.status.set(PanelStatus{r.error(), true});
    co_return;
  }
  services::recorder::record(env.recorder, services::scenario::SendMessage{queue, text, content_type});
  env.status.set(PanelStatus{unwrapped ? "✅ Sent to " + queue + " — auto-unwrapped contentData envelope (the SB trigger adds one)"
                                       : "✅ Sent to " + queue,
                             false});
}

// Path and expected text are moved into the check, but the queue name is still needed afterwards
// as the key of the result.
rt::Task<void> check_task(CardEnv env, std::string queue, std::string path, std::string expected, uint64_t minimum) {
  auto r = co_await sbt::check_expectation(kHost, queue, std::move(path), std::move(expected), minimum,
                                               env.amqp);
  // An expectation that was not met and a check that could not be carried out both count as not
  // passed; the "check failed:" prefix tells them apart.
  CheckResult result = r ? CheckResult{r->passed, r->summary} : CheckResult{false, "check failed: " + r.error()};
  env.state.check_results.update([&](auto& m) { m[queue] = std::move(result); });
}

// Matches the exact spelling, so "good" in lower case gets the grey of the last line, like any
// other unlisted word.
const char* accent_of(const std::string& color) {
  if (color == "Good") return "#107c10";
  if (color == "Warning") return "#c19c00";
  if (color == "Attention") return "#d13438";
  return "#8a8886";
}

// The argument counts earlier deliveries and the chip shows the current attempt: 0 reads "first",
// 4 reads "×5" as a warning, and 5 reads "×6" as a poison loop.
ui::Element delivery_chip(uint32_t d) {
  if (d == 0) return ui::span().cls("db-dc-chip").title("First delivery attempt.")("delivery first");
  // Widened before adding 1, so the largest 32-bit count does not wrap to 0.
  const std::string times = "delivery ×" + std::to_string(uint64_t{d} + 1);
  if (d <= 4) {
    return ui::span()
        .cls("db-dc-chip db-dc-warn")
        .title("Message has been re-delivered — workflow either abandoned or timed out previously.")(times);
  }
  return ui::span()
      .cls("db-dc-chip db-dc-poison")
      .title("Poison-loop signature — workflow has abandoned this message many times; it will dead-letter on the "
             "next abandon.")(times);
}

// Gives an empty element when the body yields no preview, so callers can place it without asking
// first.
ui::Element card_preview(const std::string& body) {
  auto preview = sbt::adaptive_card_preview(body);
  if (!preview) return ui::nothing();
  const std::string accent = accent_of(preview->color);
  std::vector<ui::Element> lines;
  lines.push_back(ui::div().attr("style", "font-size:10px;opacity:0.7;margin-bottom:2px")("🃏 Adaptive Card · " +
                                                                                         preview->color));
  for (size_t i = 0; i < preview->texts.size(); ++i) {
    // The first text is set bold, as the heading of the card.
    lines.push_back(ui::div().attr("style", i == 0 ? "font-weight:600" : "")(preview->texts[i]));
  }
  for (const auto& fact : preview->facts) {
    lines.push_back(ui::div().attr("style", "font-size:11px;opacity:0.85")("• " + fact));
  }
  if (!preview->actions.empty()) {
    std::vector<ui::Element> buttons;
    // Plain spans without a click handler: the preview shows the titles of the actions but cannot
    // trigger them.
    for (const auto& title : preview->actions) {
      buttons.push_back(ui::span().attr(
          "style", "border:1px solid " + accent + ";border-radius:3px;padding:1px 8px;font-size:11px")(title));
    }
    lines.push_back(ui::div().attr("style", "margin-top:4px;display:flex;gap:6px")(std::move(buttons)));
  }
  return ui::div()
      .cls("db-card-preview")
      .attr("style", "border-left:4px solid " + accent +
                         ";padding:6px 10px;margin:4px 0;background:rgba(128,128,128,0.08);border-radius:3px;")(
          std::move(lines));
}

}  // namespace

// Opens a TCP connection and closes it again without sending anything, so true means only that
// something accepts connections on the port. A refusal and a timeout both give false. The
// descriptor belongs to this function once connected and must be closed here.
rt::Task<bool> emulator_listening(int port) {
  auto fd = co_await rt::tcp_connect("127.0.0.1", port, kProbeBound);
  if (!fd) co_return false;
  ::close(*fd);
  co_return true;
}

void toggle(const ui::Signal<NameSet>& set, const std::string& name) {
  set.update([&](NameSet& s) {
    // erase returns how many names it removed; 0 means the name was absent, so it is added.
    if (!s.erase(name)) s.insert(name);
  });
}

// One cell serves all the cards, so arming a queue disarms whichever was armed before.
void arm_flush(const CardEnv& env, const std::string& queue) { env.state.flush_confirm.set(queue); }

void cancel_flush(const CardEnv& env) { env.state.flush_confirm.set(std::nullopt); }

// Disarms first, then marks the queue as flushing before the task is spawned, as drain_task only
// removes that mark.
void confirm_flush(const CardEnv& env, const std::string& queue) {
  env.state.flush_confirm.set(std::nullopt);
  insert(env.state.flushing, queue);
  ui::spawn(drain_task(env, queue));
}

// Opening reads the queue anew every time. Closing hides the rows but neither deletes them nor
// stops a peek under way.
void toggle_peek(const CardEnv& env, const std::string& queue) {
  if (env.state.peek_open.peek().contains(queue)) {
    erase(env.state.peek_open, queue);
    return;
  }
  insert(env.state.peek_open, queue);
  refresh_peek(env, queue);
}

void refresh_peek(const CardEnv& env, const std::string& queue) {
  insert(env.state.peeking, queue);
  ui::spawn(peek_task(env, queue));
}

// Clears the last error so that it does not stand beside a running count. The resource group is
// read at the click; none makes the task search for it.
void start_count(const CardEnv& env, const std::string& queue) {
  insert(env.state.counting, queue);
  env.state.count_errors.update([&](TextMap& m) { m.erase(queue); });
  ui::spawn(count_task(env, queue, env.state.resource_group.peek()));
}

void send_from_card(const CardEnv& env, const std::string& queue) {
  const auto& s = env.state;
  // Returns a copy, and an empty string for a queue whose field was never edited.
  auto find = [&](const ui::Signal<TextMap>& cell) {
    auto it = cell.peek().find(queue);
    return it == cell.peek().end() ? std::string() : it->second;
  };
  const uint32_t repeat = parse_repeat(find(s.repeat_counts));
  // Normalised before the null path is applied, so the path is looked up in the body as it will be
  // sent, with any envelope already removed.
  auto [text, unwrapped] = services::payload::normalise_send_body(find(s.send_bodies));
  const std::string path(text::trim_white_space(find(s.null_paths)));
  if (!path.empty()) {
    auto nulled = sbt::null_field(text, path);
    // An error here stops the whole action: nothing is sent and the status gives the reason.
    if (!nulled) {
      env.status.set(PanelStatus{"Null-field: " + nulled.error(), true});
      return;
    }
    text = std::move(*nulled);
  }
  ui::spawn(send_task(env, queue, std::move(text), repeat, unwrapped));
}

// Reads only the body; repeat count and null path play no part in this card.
void send_from_emulator_card(const CardEnv& env, const std::string& queue) {
  const auto& bodies = env.state.send_bodies.peek();
  auto it = bodies.find(queue);
  auto [text, unwrapped] = services::payload::normalise_send_body(it == bodies.end() ? std::string() : it->second);
  ui::spawn(emulator_send_task(env, queue, std::move(text), unwrapped));
}

void run_check(const CardEnv& env, const std::string& queue) {
  const auto& all = env.state.checks.peek();
  auto it = all.find(queue);
  // Copied out of the cell; a queue whose check was never edited gets default fields. The trimmed
  // views below point into this copy and are turned into strings because the task outlives it.
  const CheckFields f = it == all.end() ? CheckFields{} : it->second;
  ui::spawn(check_task(env, queue, std::string(text::trim_white_space(f.path)),
                       std::string(text::trim_white_space(f.expected)), parse_minimum(f.minimum)));
}

// The index is shown as the caller passes it. Error rows carry only their text, message rows also
// the delivery chip and, where the body allows one, a card preview.
ui::Element PeekRowView(const PeekRow& row, size_t index) {
  ui::Element label = ui::span().cls("db-peek-idx")("#" + std::to_string(index));
  switch (row.kind) {
    case PeekRow::Kind::Error:
      return ui::div().cls("db-peek-msg")(std::move(label), ui::pre().cls("db-peek-body")(row.text));
    case PeekRow::Kind::Msg:
      return ui::div().cls("db-peek-msg")(std::move(label), delivery_chip(row.message.delivery_count),
                                          card_preview(row.message.body),
                                          ui::pre().cls("db-peek-body")(row.message.body));
  }
  // Reached only by a kind outside the enumerators handled above.
  return ui::nothing();
}

}  // namespace components::db_panel::sb

namespace components::db_panel {

// Empty, "0" and "abc" all give 1, "20" gives 20 and "9999" gives 500.
uint32_t parse_repeat(std::string_view text) {
  auto n = sb::read_count(text);
  if (!n || *n == 0) return 1;
  // Capped before the narrowing cast, so a number beyond 32 bits becomes 500 and not its low bits.
  return *n > sb::kMaxRepeat ? sb::kMaxRepeat : static_cast<uint32_t>(*n);
}

// Unlike the repeat count it has no upper cap. Text that is no number, or one too large for 64
// bits, counts as 1.
uint64_t parse_minimum(std::string_view text) {
  auto n = sb::read_count(text);
  return !n || *n == 0 ? 1 : *n;
}

}  // namespace components::db_panel
