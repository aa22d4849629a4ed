// The answer side of HTTP/1.1 for the kept connection, apart from its socket
// so that it can be fed bytes as they come (or as a fuzzer cuts them).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/chunked.h"
#include "platform/http/client.h"

namespace http::detail {

// Reads one answer, after any interim (1xx) answers, from bytes as they
// arrive. The outcome depends on the bytes alone, never on how they were
// split into reads; what it holds is bounded by its head and body bounds.
class AnswerReader {
 public:
  enum class State { More, Done, Bad, TooLong };
  // The most a status line with its headers, or a chunk's size line before
  // its CRLF, may take.
  static constexpr std::size_t kHeadBound = 64 * 1024;
  static constexpr std::size_t kSizeLineBound = 1024;

  explicit AnswerReader(std::size_t max_body) : max_body_(max_body) {}

  // Takes bytes from DATA up to the end of the answer or the fault that ends
  // it; returns how many it took. What follows is not this answer's.
  std::size_t feed(std::string_view data);
  // The peer has closed: an answer without a length ends with its input.
  void end_of_input();
  State state() const { return state_; }
  bool closes() const { return closes_; }  // the peer ends the connection after the answer
  Response& response() { return response_; }
  std::size_t held() const { return head_.size() + response_.body.size() + (chunked_ ? chunked_->held() : 0); }

 private:
  enum class Phase { Head, Length, UntilClose, Chunked };
  std::size_t fail(State state);
  void parse_head();

  std::size_t max_body_;
  Phase phase_ = Phase::Head;
  State state_ = State::More;
  std::string head_;  // the head as read so far
  Response response_;
  bool closes_ = false;
  std::size_t remaining_ = 0;  // of a body with a length
  std::optional<ChunkedBody> chunked_;
};

}  // namespace http::detail
