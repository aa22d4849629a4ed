/*
 * Turns the raw bytes of an HTTP/1.x answer into a Response with a resumable state machine. feed()
 * collects the head up to its blank line, then parse_head() chooses how the body ends: by a
 * declared length, by chunks passed to ChunkedBody, or by the connection closing. The same loop
 * then carries on in that phase, so one read may hold head and body together. Once state_ leaves
 * More, feed() takes nothing further. Only an answer that runs until the close needs
 * end_of_input() to finish.
 */
#include "platform/http/answer_reader.h"

#include <algorithm>
#include <charconv>

#include "platform/http/fields.h"
#include "platform/text/ascii.h"

namespace http::detail {
namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Accepts digits only, over the whole of TEXT: "12a" stops short of the end, and "-1", an empty
// text or a number too big for size_t is an error. OUT may be written even when this returns
// false, so use it only on true.
bool parse_decimal(std::string_view text, std::size_t& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

// Drops everything read so far, so held() falls to zero and no half-read answer is left in
// response(). The 0 it returns lets feed() set the state and report its count in one expression.
std::size_t AnswerReader::fail(State state) {
  state_ = state;
  head_ = std::string();
  response_ = Response{};
  chunked_.reset();
  return 0;
}

std::size_t AnswerReader::feed(std::string_view data) {
  std::size_t used = 0;
  while (state_ == State::More && used < data.size()) {
    switch (phase_) {
      case Phase::Head: {
        // The end may straddle two reads: look again from just before them.
        const std::size_t before = head_.size();
        const std::string_view taken = data.substr(used, kHeadBound + kHeadEnd.size());
        head_.append(taken);
        const std::size_t end = head_.find(kHeadEnd, before < kHeadEnd.size() ? 0 : before - (kHeadEnd.size() - 1));
        if (end == std::string::npos) {
          used += taken.size();
          // Its last bytes may yet begin the end; the rest is head.
          if (head_.size() > kHeadBound + kHeadEnd.size() - 1) return used + fail(State::Bad);
          continue;
        }
        // head_ may now hold bytes past the head. Only those up to the terminator count as used,
        // so the body is read from DATA again. With 10 bytes held before and the terminator at 8,
        // this read gives 8 + 4 - 10 = 2.
        used += end + kHeadEnd.size() - before;
        if (end > kHeadBound) return used + fail(State::Bad);
        head_.resize(end);
        parse_head();
        continue;
      }
      case Phase::Length: {
        const std::size_t take = std::min(remaining_, data.size() - used);
        // The sum stays equal to the declared length as the body fills (4 read and 6 to come make
        // 10), so the buffer is never reserved beyond it.
        append_bounded(response_.body, data.substr(used, take), response_.body.size() + remaining_);
        used += take;
        remaining_ -= take;
        if (remaining_ == 0) state_ = State::Done;
        continue;
      }
      case Phase::UntilClose: {
        const std::size_t take = data.size() - used;
        // The body never exceeds max_body_, so the subtraction cannot wrap. An oversized piece is
        // refused whole, before any of it is stored.
        if (take > max_body_ - response_.body.size()) return used + fail(State::TooLong);
        append_bounded(response_.body, data.substr(used), max_body_);
        used += take;
        continue;
      }
      case Phase::Chunked: {
        used += chunked_->feed(data.substr(used), response_.body);
        switch (chunked_->state()) {
          case ChunkedBody::State::More:
            break;
          case ChunkedBody::State::Done:
            state_ = State::Done;
            break;
          case ChunkedBody::State::TooLarge:
            return used + fail(State::TooLong);
          case ChunkedBody::State::Bad:
          case ChunkedBody::State::TrailersTooLarge:
            return used + fail(State::Bad);
        }
        continue;
      }
    }
  }
  return used;
}

void AnswerReader::end_of_input() {
  // In any other phase a close leaves the state at More, which tells the caller that the answer
  // was cut short.
  if (state_ != State::More || phase_ != Phase::UntilClose) return;
  state_ = State::Done;
  closes_ = true;
}

void AnswerReader::parse_head() {
  std::string_view head = head_;
  const std::size_t line_end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, line_end);
  head = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
  std::size_t status = 0;
  // "HTTP/1.1 200" is the shortest form taken: a space at index 8, the code at 9 to 11, then the
  // end or another space.
  if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12 || status_line[8] != ' ' ||
      (status_line.size() > 12 && status_line[12] != ' ') || !parse_decimal(status_line.substr(9, 3), status) ||
      status < 100) {
    fail(State::Bad);
    return;
  }
  Response response;
  response.status = static_cast<long>(status);
  std::optional<std::size_t> length;
  bool chunked = false;
  bool closes = status_line.starts_with("HTTP/1.0");
  while (!head.empty()) {
    const std::size_t end = head.find("\r\n");
    const std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      fail(State::Bad);
      return;
    }
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_ows(line.substr(colon + 1));
    if (text::ascii_iequals(name, "content-length")) {
      std::size_t n = 0;
      // A repeated length is accepted only when it agrees with the first, as two different ones
      // would leave the body's end ambiguous.
      if (!parse_decimal(value, n) || (length && *length != n)) {
        fail(State::Bad);
        return;
      }
      length = n;
    } else if (text::ascii_iequals(name, "transfer-encoding")) {
      chunked = contains_token(value, "chunked");
    } else if (text::ascii_iequals(name, "connection")) {
      if (contains_token(value, "close")) closes = true;
      if (contains_token(value, "keep-alive")) closes = false;
    }
    response.headers.emplace_back(std::string(name), std::string(value));
  }
  head_.clear();
  // Phase and state are unchanged, so the loop reads the next head from the start, with a fresh
  // bound.
  if (status < 200) return;  // interim: the answer follows
  head_.shrink_to_fit();
  response_ = std::move(response);
  closes_ = closes;
  if (status == 204 || status == 304) {
    state_ = State::Done;
  } else if (chunked) {
    // A chunked coding takes precedence over a declared length. The size-line bound here includes
    // the CRLF that kSizeLineBound leaves out, hence the 2.
    chunked_.emplace(ChunkedBody::Bounds{max_body_, 0, kSizeLineBound + 2});
    phase_ = Phase::Chunked;
  } else if (length) {
    if (*length > max_body_) {
      fail(State::TooLong);
    } else if (*length == 0) {
      // Finished here because feed() only acts when it has bytes: left to the Length phase, an
      // empty body would wait for input that may not come.
      state_ = State::Done;
    } else {
      remaining_ = *length;
      phase_ = Phase::Length;
    }
  } else {
    phase_ = Phase::UntilClose;
  }
}

}  // namespace http::detail
