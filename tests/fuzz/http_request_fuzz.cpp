// The request parser of the event-driven server: the same bytes give the
// same requests and the same refusal however they are cut into reads, and a
// request never holds more than its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/request_parser.h"

namespace {

using http::detail::RequestParser;

constexpr std::size_t kMaxBody = 4096;
// Head, trailers, body and the chunk line being read.
constexpr std::size_t kMaxHeld = 2 * RequestParser::kMaxHeadBytes + kMaxBody + 64 * 1024;

// The requests read from BYTES delivered in pieces of the given sizes (the
// last piece takes the rest), one line per request and one for the refusal.
std::string outcomes(std::string_view bytes, const std::vector<std::size_t>& pieces) {
  RequestParser parser(kMaxBody);
  std::string out, in;
  std::size_t pos = 0;
  for (std::size_t i = 0; i <= pieces.size() && pos <= bytes.size(); ++i) {
    const std::size_t n = i < pieces.size() ? std::min(pieces[i], bytes.size() - pos) : bytes.size() - pos;
    in.append(bytes.substr(pos, n));
    pos += n;
    for (;;) {
      in.erase(0, parser.feed(in));
      if (parser.held() > kMaxHeld) std::abort();
      if (parser.state() == RequestParser::State::Bad) return out + "bad " + std::to_string(parser.status()) + "\n";
      if (parser.state() != RequestParser::State::Done) break;
      const auto& req = parser.request();
      out += req.method + " " + req.target + " " + std::to_string(req.headers.size()) + " " + req.body + "\n";
      parser.reset();
    }
    if (pos == bytes.size()) break;
  }
  return out + (parser.head_done() ? "in body" : "in head");
}

}  // namespace

// The first byte sets the size of the pieces; the rest is the byte stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string whole = outcomes(bytes, {});
  std::vector<std::size_t> pieces;
  const std::size_t step = 1 + data[0] % 17;
  for (std::size_t at = 0; at < bytes.size(); at += step) pieces.push_back(step);
  if (outcomes(bytes, pieces) != whole) std::abort();
  // One byte at a time, the worst split.
  if (bytes.size() < 4096 && outcomes(bytes, std::vector<std::size_t>(bytes.size(), 1)) != whole) std::abort();
  return 0;
}
