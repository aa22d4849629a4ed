// The chunked transfer coding of HTTP/1.1, decoded as its bytes arrive: the
// one reader of it for requests to the server and answers to the client
// side, so that both accept and refuse the same framing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace http {

// Appends BYTES to BODY, growing it by doubling but never past MOST: memory
// follows the bytes that arrived, never a length announced ahead of them.
void append_bounded(std::string& body, std::string_view bytes, std::size_t most);

class ChunkedBody {
 public:
  enum class State {
    More,
    Done,
    Bad,               // not the chunked coding: a bare LF, a size that is not hex, a chunk without its CRLF
    TooLarge,          // the body or the framing around it passes its bound
    TrailersTooLarge,  // the trailer section passes kMaxTrailerBytes
  };
  struct Bounds {
    std::size_t body = 0;
    std::size_t framing = 0;    // size lines and chunk ends together; 0: no bound of its own
    std::size_t size_line = 0;  // one size line, its CRLF included; 0: no bound of its own
  };
  static constexpr std::size_t kMaxTrailerBytes = 64 * 1024;
  // A size of more hex digits could overflow; no body within a bound needs it.
  static constexpr std::size_t kMaxSizeDigits = 15;

  explicit ChunkedBody(Bounds bounds) : bounds_(bounds) {}

  // Takes bytes of DATA up to the end of the body (trailers included) or the
  // fault that ends it, appending the chunks' bytes to BODY (what it holds
  // counts against the body bound); returns how many it took. The outcome depends on the bytes alone, never on how they are cut.
  std::size_t feed(std::string_view data, std::string& body);
  State state() const { return state_; }
  std::size_t held() const { return line_.size(); }  // of a size or trailer line being read

 private:
  enum class Phase { SizeLine, Data, DataEnd, Trailers };
  std::size_t fail(State state);

  Bounds bounds_;
  Phase phase_ = Phase::SizeLine;
  State state_ = State::More;
  std::string line_;           // the size or trailer line being read
  std::size_t framing_ = 0;    // size lines and chunk ends so far
  std::size_t trailers_ = 0;   // trailer section so far
  std::size_t remaining_ = 0;  // bytes of the chunk still to come
  std::size_t data_end_ = 0;   // bytes of the CRLF after a chunk seen
};

}  // namespace http
