// The request side of HTTP/1.1 for the event-driven server, apart from any
// socket so that it can be fed bytes as they come (or as a fuzzer cuts them).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/http/chunked.h"
#include "platform/http/message.h"

namespace http::detail {

bool is_token(std::string_view s);                     // an HTTP token: a method or a field name

// Reads one HTTP/1.1 request at a time from bytes as they arrive. The answer
// depends on the bytes alone, never on how they were split into reads, and
// what a request may hold is bounded: head and trailers (431 beyond), body
// and chunk framing (413 beyond).
class RequestParser {
 public:
  enum class State { NeedMore, Done, Bad };
  static constexpr std::size_t kMaxHeadBytes = 64 * 1024;

  explicit RequestParser(std::size_t max_body);

  // Takes bytes from DATA up to the end of the request or the fault that
  // ends it; returns how many it took. The rest belongs to the next request.
  std::size_t feed(std::string_view data);
  State state() const { return state_; }
  int status() const { return status_; }  // of a Bad request: 400, 413, 431 or 505
  bool head_done() const { return phase_ > Phase::Head; }  // true from the end of the head on
  bool keep_alive() const { return keep_alive_; }
  bool http10() const { return http10_; }
  bool expect_continue() const { return expect_continue_; }
  ServerRequest& request() { return request_; }
  // Bytes the request holds now: its head, body and the line being read.
  std::size_t held() const;
  // Ready for the next request; whatever this one held is dropped.
  void reset();

 private:
  enum class Phase { Start, Head, Body, Chunked, Finished };
  std::size_t fail(int status);
  bool parse_head();

  std::size_t max_body_;
  Phase phase_ = Phase::Start;
  State state_ = State::NeedMore;
  int status_ = 0;
  bool start_cr_ = false;        // a CR before the request line awaits its LF
  std::size_t skipped_ = 0;      // bytes of empty lines before the request line
  std::string head_;             // the head as read so far
  ChunkedBody chunked_body_;
  std::size_t remaining_ = 0;    // body bytes still to come
  bool keep_alive_ = true;
  bool http10_ = false;
  bool expect_continue_ = false;
  bool chunked_ = false;
  ServerRequest request_;
};

}  // namespace http::detail
