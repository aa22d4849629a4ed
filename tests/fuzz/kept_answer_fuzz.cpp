// What a peer answers to a kept connection: the input is the whole answer
// (after a first byte that sets how it is cut), read by the answer reader
// in pieces and at once, and served on loopback to one GET. Every way ends
// the same, within the body bound, and the reader holds no more than its
// bounds whatever the cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/answer_reader.h"
#include "platform/http/kept_connection.h"
#include "tests/support/bytes_peer.h"

namespace {

using http::detail::AnswerReader;

constexpr std::size_t kMaxBody = 4096;
// The head (with the bytes that may begin its end), or the body with the
// trailer line being read.
constexpr std::size_t kMaxHeld = AnswerReader::kHeadBound + 3 + http::ChunkedBody::kMaxTrailerBytes + kMaxBody;

void must(bool holds) {
  if (!holds) std::abort();
}

// The outcome of reading BYTES cut into pieces of PIECE bytes.
std::string read_in_pieces(std::string_view bytes, std::size_t piece) {
  AnswerReader reader(kMaxBody);
  for (std::size_t at = 0; at < bytes.size() && reader.state() == AnswerReader::State::More; at += piece) {
    const std::string_view part = bytes.substr(at, piece);
    const std::size_t took = reader.feed(part);
    must(took <= part.size());
    must(took == part.size() || reader.state() != AnswerReader::State::More);
    must(reader.held() <= kMaxHeld);
  }
  reader.end_of_input();
  switch (reader.state()) {
    case AnswerReader::State::Done: {
      must(reader.response().body.size() <= kMaxBody);
      std::string out = std::to_string(reader.response().status) + " " + reader.response().body;
      for (const auto& [name, value] : reader.response().headers) out += "\n" + name + ": " + value;
      return out;
    }
    case AnswerReader::State::Bad:
      return "not HTTP";
    case AnswerReader::State::TooLong:
      return "too long";
    case AnswerReader::State::More:
      break;
  }
  return "closed";
}

// The same outcome from the kept connection itself, over a socket.
std::string read_from_peer(std::string_view bytes) {
  static peers::BytesPeer* peer = new peers::BytesPeer();
  peer->serve(std::string(bytes));
  std::vector<Result<http::Response>> answers;
  {
    http::KeptConnection gets;
    answers = gets.get_each({"http://127.0.0.1:" + std::to_string(peer->port()) + "/a"},
                            std::chrono::milliseconds(5000), kMaxBody);
  }
  peer->finish();
  must(answers.size() == 1);
  if (answers[0].ok()) {
    std::string out = std::to_string(answers[0]->status) + " " + answers[0]->body;
    for (const auto& [name, value] : answers[0]->headers) out += "\n" + name + ": " + value;
    return out;
  }
  const std::string& error = answers[0].error();
  if (error.ends_with(" is not HTTP")) return "not HTTP";
  if (error.find(" is larger than ") != std::string::npos) return "too long";
  if (error.ends_with(" closed before its answer")) return "closed";
  return error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string whole = read_in_pieces(bytes, bytes.size() + 1);
  must(read_in_pieces(bytes, 1 + data[0] % 17) == whole);
  if (bytes.size() < 4096) must(read_in_pieces(bytes, 1) == whole);
  must(read_from_peer(bytes) == whole);
  return 0;
}
