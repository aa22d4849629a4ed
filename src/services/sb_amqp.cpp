/*
 * Sends, peeks at and drains queue messages over AMQP, and probes whether a host answers. Each
 * operation opens its own connection, and all but the probe then begin a session and attach a link
 * before touching messages; nothing is shared between calls. The _sync functions block and do the
 * protocol work, while the coroutines hand them to rt::blocking and await the result. Only sending
 * retries: send_amqp_message_with_type repeats the whole attempt while is_transient recognises the
 * error text.
 */
#include "services/sb_amqp.h"

#include <array>
#include <utility>

#include "platform/json/json.h"
#include "platform/rt/blocking.h"
#include "platform/rt/time.h"
#include "platform/text/escape.h"
#include "platform/text/unicode.h"

namespace services::sb_amqp {
namespace {

// Counts the first try as well, so at most four retries follow it.
constexpr int kAttempts = 5;
constexpr std::chrono::milliseconds kFirstPause{800};

}  // namespace

std::string amqp_url(std::string_view host, int port) {
  const bool ipv6 = host.find(':') != std::string_view::npos;
  std::string h = ipv6 ? "[" + std::string(host) + "]" : std::string(host);
  return "amqp://" + h + ":" + std::to_string(port);
}

// Matches case-sensitive fragments anywhere in the message, so the prefixes that try_send_sync
// adds do no harm. The retry loop depends on these words: an error worded differently is final at
// once.
bool is_transient(std::string_view error) {
  static constexpr std::array<std::string_view, 4> kWords = {"header exchange", "UnexpectedEof",
                                                             "Connection refused", "reset by peer"};
  for (auto word : kWords) {
    if (error.find(word) != std::string_view::npos) return true;
  }
  return false;
}

std::string body_to_string(const amqp::Body& body) {
  std::string text;
  switch (body.kind) {
    case amqp::BodyKind::None: return "";
    // Bytes that are not valid UTF-8 are replaced, so the text is for display and may not
    // reproduce the original body.
    case amqp::BodyKind::Data: text = text::lossy_utf8(body.data); break;
    case amqp::BodyKind::Value:
      text = "AmqpValue(" + (body.text ? text::quote_literal(*body.text) : body.diagnostic) + ")";
      break;
    case amqp::BodyKind::Sequence: text = "AmqpSequence(" + body.diagnostic + ")"; break;
  }
  // Text that parses as JSON is reformatted, so {"a":1} comes back indented. The "AmqpValue(" and
  // "AmqpSequence(" wrappers are not JSON and pass through unchanged.
  if (auto json = jsonio::parse(text); json) return jsonio::pretty(*json);
  return text;
}

Result<void> try_send_sync(const std::string& url, const std::string& queue, const std::string& body,
                           const std::string& content_type, const amqp::Limits& limits) {
  auto conn = amqp::Connection::open(url, "vek-runner", limits);
  if (!conn) return Err("AMQP connect to " + url + ": " + conn.error());
  // A reference into what conn holds, so conn has to stay alive until the last use of c.
  amqp::Connection& c = **conn;
  if (auto r = c.begin_session(); !r) return Err("AMQP session: " + r.error());
  if (auto r = c.attach_sender("vek-runner-sender", queue); !r) {
    return Err("AMQP attach to queue '" + queue + "': " + r.error());
  }
  auto outcome = c.send(amqp::encode_message(content_type, body));
  if (!outcome) return Err("AMQP send: " + outcome.error());
  // A send can complete at the protocol level and still be refused by the peer; only the Accepted
  // outcome counts as success.
  if (outcome->kind != amqp::OutcomeKind::Accepted) return Err("message not accepted: " + outcome->diagnostic);
  c.close();
  return Ok();
}

Result<std::vector<PeekedMessage>> peek_sync(const std::string& host, const std::string& queue, uint32_t max,
                                             const AmqpOptions& options) {
  auto conn = amqp::Connection::open(amqp_url(host, options.port), "vek-runner-peek", options.limits);
  if (!conn) return Err("AMQP connect: " + conn.error());
  amqp::Connection& c = **conn;
  if (auto r = c.begin_session(); !r) return Err("AMQP session: " + r.error());
  // Attached with 0 so that the credit comes only from add_credit below. That caps the deliveries
  // asked for at max, where drain_sync passes 50 to keep messages flowing.
  if (auto r = c.attach_receiver("vek-runner-peek", queue, 0, options.peek_max_message); !r) {
    return Err("AMQP attach receiver on '" + queue + "': " + r.error());
  }
  if (auto r = c.add_credit(max); !r) return Err("set_credit: " + r.error());
  // A peek leaves every message as it found it. The deliveries stay unsettled
  // until the link holds no credit (one given back while credit remains is
  // handed straight back to this link), then each goes back with the modified
  // outcome that does not count as a delivery attempt, and all of them are
  // settled before the link closes (an unsettled one would count as lost).
  std::vector<PeekedMessage> out;
  std::vector<amqp::Received> held;
  auto keep = [&](amqp::Received&& d) {
    // The text and count have to be read before the delivery is moved into held on the next line.
    // A message without a delivery count is reported as 0.
    out.push_back({body_to_string(d.message.body), d.message.delivery_count.value_or(0)});
    held.push_back(std::move(d));
  };
  while (out.size() < max) {
    auto got = c.receive(options.peek_wait);
    if (!got) return Err("AMQP receive: " + got.error());
    // Nothing arrived within peek_wait, so the queue is taken to have no more to offer and the
    // result may be shorter than max.
    if (!*got) break;
    keep(std::move(**got));
  }
  // A peer that does not answer the drain still gets everything back; the
  // peek keeps what it saw.
  (void)c.drain();
  // What arrived before the peer answered the drain was in the queue too.
  for (;;) {
    // A zero wait picks up only what has already been delivered. An error here just ends the
    // collecting, because the messages seen so far are still worth returning.
    auto got = c.receive(std::chrono::milliseconds(0));
    if (!got || !*got) break;
    keep(std::move(**got));
  }
  for (const amqp::Received& d : held) (void)c.settle(d, amqp::Settle::Return);  // a peek must not fail on its give-back
  c.close();
  return out;
}

Result<uint64_t> drain_sync(const std::string& host, const std::string& queue, const AmqpOptions& options) {
  auto conn = amqp::Connection::open(amqp_url(host, options.port), "vek-runner-drain", options.limits);
  if (!conn) return Err("AMQP connect: " + conn.error());
  amqp::Connection& c = **conn;
  if (auto r = c.begin_session(); !r) return Err("AMQP session: " + r.error());
  if (auto r = c.attach_receiver("vek-runner-drain", queue, 50, options.drain_max_message); !r) {
    return Err("AMQP attach receiver on '" + queue + "': " + r.error());
  }
  uint64_t count = 0;
  // The bound ends the loop even when a producer refills the queue as fast as it is emptied. A
  // result equal to kDrainLimit can therefore mean that messages remain.
  while (count < kDrainLimit) {
    auto got = c.receive(options.drain_wait);
    if (!got) {
      // Messages accepted so far are gone for good, so the error tells how many: a failure after
      // the first one reads "1 message was removed before the failure".
      return Err("AMQP receive: " + got.error() + " (" + std::to_string(count) +
                 (count == 1 ? " message was" : " messages were") + " removed before the failure)");
    }
    if (!*got) break;
    // Accepting is what removes the message from the queue, so the count goes up only after it
    // succeeds.
    if (auto r = c.settle(**got, amqp::Settle::Accept); !r) return Err("AMQP accept: " + r.error());
    ++count;
  }
  c.close();
  return count;
}

bool probe_sync(const std::string& host, const AmqpOptions& options) {
  // Works on a copy in which only the connect and open limits are replaced by probe_bound; the
  // caller's options stay as they were. True means that a connection opened, and says nothing
  // about any queue.
  amqp::Limits limits = options.limits;
  limits.connect = options.probe_bound;
  limits.open = options.probe_bound;
  auto conn = amqp::Connection::open(amqp_url(host, options.port), "vek-runner-probe", limits);
  if (!conn) return false;
  (*conn)->close();
  return true;
}

rt::Task<Result<void>> try_send(std::string url, std::string queue, std::string body, std::string content_type,
                                amqp::Limits limits) {
  // The strings are moved into the lambda so that the job owns what it reads on the blocking pool.
  // The same holds for the other jobs below.
  auto job = rt::blocking([url = std::move(url), queue = std::move(queue), body = std::move(body),
                           content_type = std::move(content_type), limits] {
    return try_send_sync(url, queue, body, content_type, limits);
  });
  co_return co_await std::move(job);
}

rt::Task<Result<void>> send_amqp_message_with_type(std::string host, std::string queue, std::string body,
                                                   std::string content_type, AmqpOptions options) {
  const std::string url = amqp_url(host, options.port);
  for (int attempt = 1;; ++attempt) {
    // The arguments are copied, not moved, because a later attempt needs them again.
    Result<void> r = co_await try_send(url, queue, body, content_type, options.limits);
    if (r || attempt == kAttempts || !is_transient(r.error())) co_return r;
    // The pause doubles after each failure: 800, 1600, 3200 and 6400 ms, or 12 seconds of waiting
    // in all before the fifth and last attempt. The coroutine sleeps here without holding a
    // blocking thread.
    co_await rt::sleep(kFirstPause * (1 << (attempt - 1)));
  }
}

rt::Task<Result<void>> send_amqp_message(std::string host, std::string queue, std::string body,
                                         AmqpOptions options) {
  co_return co_await send_amqp_message_with_type(std::move(host), std::move(queue), std::move(body),
                                                 std::string("application/json"), std::move(options));
}

rt::Task<Result<std::vector<PeekedMessage>>> peek_amqp_messages(std::string host, std::string queue, uint32_t max,
                                                                 AmqpOptions options) {
  auto job = rt::blocking([host = std::move(host), queue = std::move(queue), max, options] {
    return peek_sync(host, queue, max, options);
  });
  co_return co_await std::move(job);
}

rt::Task<Result<uint64_t>> drain_queue(std::string host, std::string queue, AmqpOptions options) {
  auto job = rt::blocking(
      [host = std::move(host), queue = std::move(queue), options] { return drain_sync(host, queue, options); });
  co_return co_await std::move(job);
}

rt::Task<bool> probe_amqp(std::string host, AmqpOptions options) {
  auto job = rt::blocking([host = std::move(host), options] { return probe_sync(host, options); });
  co_return co_await std::move(job);
}

}  // namespace services::sb_amqp
