// What an AMQP peer sends, read by the client: the input is everything a
// broker writes on one connection (protocol header, frames), served on
// loopback while the client opens, begins a session, attaches a receiver and
// takes and settles what arrives; the same bytes are also read as one
// message's sections. Whatever they hold, the client ends with a value or
// an error, and no delivery it keeps is larger than its bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/amqp/connection.h"
#include "platform/amqp/message.h"
#include "tests/support/bytes_peer.h"

namespace {

constexpr uint64_t kMaxMessage = 64 * 1024;
constexpr int kMaxReceives = 64;

void must(bool holds) {
  if (!holds) std::abort();
}

void read_as_peer(peers::BytesPeer& peer, std::string_view bytes) {
  peer.serve(std::string(bytes));
  // The peer's stream ends right after its bytes, so no bound is waited out;
  // short ones keep a wrong wait from slowing the run.
  amqp::Limits limits;
  limits.connect = limits.open = limits.begin = limits.attach = limits.send = limits.settle = limits.close =
      amqp::milliseconds(2000);
  {
    auto conn = amqp::Connection::open("amqp://127.0.0.1:" + std::to_string(peer.port()), "fuzz", limits);
    if (conn && (*conn)->begin_session() && (*conn)->attach_receiver("fuzz-receiver", "q", 10, kMaxMessage)) {
      for (int i = 0; i < kMaxReceives; ++i) {
        auto got = (*conn)->receive(amqp::milliseconds(2000));
        if (!got || !*got) break;
        must((*got)->message.body.data.size() <= kMaxMessage);
        if (!(*conn)->settle(**got, i % 2 ? amqp::Settle::Accept : amqp::Settle::Return)) break;
      }
      (*conn)->close();
    }
  }
  peer.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static peers::BytesPeer* peer = new peers::BytesPeer();
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto message = amqp::decode_message(bytes)) {
    must(message->body.data.size() <= bytes.size());
  }
  read_as_peer(*peer, bytes);
  return 0;
}
