// What an HTTP peer answers, as the client hands it on: the input is the
// whole response a server writes (status line, headers, body in any framing),
// served on loopback to one request with a small body bound. The client ends
// with a response within the bound or an error; the body then reads as text
// and through the JSON reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/http/client.h"
#include "platform/json/json.h"
#include "tests/support/bytes_peer.h"

namespace {

constexpr std::size_t kMaxBody = 64 * 1024;

void must(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static peers::BytesPeer* peer = new peers::BytesPeer();
  static http::Client* client = new http::Client();
  peer->serve(std::string(reinterpret_cast<const char*>(data), size));
  http::Request request;
  request.url = "http://127.0.0.1:" + std::to_string(peer->port()) + "/answer";
  request.timeout = std::chrono::milliseconds(5000);
  request.max_body = kMaxBody;
  auto response = client->send(request);
  peer->finish();
  if (!response) return 0;
  must(response->body.size() <= kMaxBody);
  (void)response->header("Content-Type");
  (void)response->text();
  (void)jsonio::parse(response->body);
  return 0;
}
