/*
 * Turns raw bytes into a request one piece at a time, with all progress kept in members so a read
 * may end anywhere. feed() walks the phases: blank lines are skipped, the head is gathered until
 * its empty line, then parse_head() checks it and picks counted, chunked or no body. Reaching the
 * end sets Done; a fault goes through fail() and sets Bad. Either state makes feed() take nothing
 * more until reset(), so bytes of a following request stay with the caller.
 */
#include "platform/http/request_parser.h"

#include "platform/http/fields.h"
#include "platform/text/ascii.h"

#include <algorithm>
#include <optional>

namespace http::detail {
namespace {

bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // A string_view leaves out the literal's terminating NUL, so a NUL byte is not taken for a token
  // character.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass and copies a malformed escape unchanged: "%41" gives "A", "%2541" gives
// "%41", and "%4" or "%zz" stay as they are.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_tchar(c)) return false;
  }
  return true;
}

// Chunk framing may add an eighth of the body, or a head's worth to a small one.
RequestParser::RequestParser(std::size_t max_body)
    : max_body_(max_body),
      chunked_body_(ChunkedBody::Bounds{max_body, std::max(RequestParser::kMaxHeadBytes, max_body / 8), 0}) {}

// Assigning a fresh parser puts every flag, counter and phase back to its default at once; only
// the body limit carries over.
void RequestParser::reset() { *this = RequestParser(max_body_); }

std::size_t RequestParser::held() const { return head_.size() + chunked_body_.held() + request_.body.size(); }

// Returns 0 so that feed() can write "used + fail(...)" and parse_head() can discard it. phase_ is
// left alone, so head_done() still tells whether the fault came after the head.
std::size_t RequestParser::fail(int status) {
  state_ = State::Bad;
  status_ = status;
  head_ = std::string();
  request_ = ServerRequest{};
  return 0;
}

std::size_t RequestParser::feed(std::string_view data) {
  std::size_t used = 0;
  // Appends what DATA holds of the body bytes still expected; true once
  // they have all arrived.
  auto take_body = [&]() {
    const std::size_t take = std::min(remaining_, data.size() - used);
    // The bound equals the declared length on every call: with 10 declared and 4 held, 4 + 6 is
    // again 10.
    append_bounded(request_.body, data.substr(used, take), request_.body.size() + remaining_);
    used += take;
    remaining_ -= take;
    return remaining_ == 0;
  };
  while (state_ == State::NeedMore && used < data.size()) {
    switch (phase_) {
      case Phase::Start: {
        // Empty lines before a request line are tolerated; they count as head.
        const char c = data[used];
        // After a CR only an LF may follow, even when the two arrive in separate reads; start_cr_
        // carries that over.
        if (start_cr_ || c == '\r' || c == '\n') {
          if (start_cr_ && c != '\n') return used + fail(400);
          if (skipped_ + 1 > kMaxHeadBytes) return used + fail(431);
          start_cr_ = c == '\r';
          ++used;
          ++skipped_;
          continue;
        }
        phase_ = Phase::Head;
        continue;
      }
      case Phase::Head: {
        // Skipped blank lines use up the same allowance as the head, so padding cannot stretch the
        // limit.
        std::size_t count = skipped_ + head_.size();
        const LineTake line = take_line(data, used, head_, count, kMaxHeadBytes);
        if (line == LineTake::OverLimit) return used + fail(431);
        if (line == LineTake::BareLf) return used + fail(400);
        const bool head_ends = line == LineTake::Whole && head_.size() >= 4 &&
                               head_.compare(head_.size() - 4, 4, "\r\n\r\n") == 0;
        if (head_ends && !parse_head()) return used;
        continue;
      }
      case Phase::Body: {
        if (take_body()) {
          phase_ = Phase::Finished;
          state_ = State::Done;
        }
        continue;
      }
      case Phase::Chunked: {
        used += chunked_body_.feed(data.substr(used), request_.body);
        switch (chunked_body_.state()) {
          case ChunkedBody::State::More:
            break;
          case ChunkedBody::State::Done:
            phase_ = Phase::Finished;
            state_ = State::Done;
            break;
          case ChunkedBody::State::Bad:
            return used + fail(400);
          case ChunkedBody::State::TooLarge:
            return used + fail(413);
          case ChunkedBody::State::TrailersTooLarge:
            return used + fail(431);
        }
        continue;
      }
      // Finished is always set together with Done, which ends the loop first; the case completes
      // the switch.
      case Phase::Finished:
        return used;
    }
  }
  return used;
}

bool RequestParser::parse_head() {
  // Drops the closing CRLF CRLF. The views below point into head_, so it may be cleared only after
  // everything needed has been copied out.
  const std::string_view head(head_.data(), head_.size() - 4);
  const std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two spaces are accepted, so a doubled space or a missing version gives 400.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return fail(400), false;
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!is_token(method) || target.empty()) return fail(400), false;
  // Read as unsigned, bytes from 0x80 up pass; as negative chars they would count as controls.
  for (unsigned char c : target) {
    if (c <= 0x20 || c == 0x7f) return fail(400), false;
  }
  if (version == "HTTP/1.0") {
    http10_ = true;
    keep_alive_ = false;
  } else if (version != "HTTP/1.1") {
    return fail(version.starts_with("HTTP/") ? 505 : 400), false;
  }

  ServerRequest& req = request_;
  req.method = std::string(method);
  req.target = std::string(target);
  // Split before decoding, so an escaped question mark stays in the path: "/a%3Fb?c=%20" gives
  // path "/a?b" and query "c=%20".
  const std::size_t q = target.find('?');
  req.path = percent_decode(target.substr(0, q));
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));

  std::optional<std::size_t> length;
  bool has_te = false;
  while (!rest.empty()) {
    const std::size_t e = rest.find("\r\n");
    std::string_view field = rest.substr(0, e);
    rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
    const std::size_t colon = field.find(':');
    // The token check also refuses an empty name, a space before the colon and a continuation line
    // that starts with a blank.
    if (colon == std::string_view::npos || !is_token(field.substr(0, colon))) return fail(400), false;
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = trim_ows(field.substr(colon + 1));
    for (unsigned char c : value) {
      if ((c < 0x20 && c != '\t') || c == 0x7f) return fail(400), false;
    }
    req.headers.emplace_back(std::string(name), std::string(value));
    if (text::ascii_iequals(name, "Content-Length")) {
      // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the sum below
      // cannot wrap there.
      if (value.empty() || value.size() > 19) return fail(value.size() > 19 ? 413 : 400), false;
      std::size_t n = 0;
      for (char c : value) {
        if (c < '0' || c > '9') return fail(400), false;
        n = n * 10 + static_cast<std::size_t>(c - '0');
      }
      // A repeated length is accepted only if it names the same number.
      if (length && *length != n) return fail(400), false;
      length = n;
    } else if (text::ascii_iequals(name, "Transfer-Encoding")) {
      // Only chunked is understood, and only as the last coding.
      has_te = true;
      // Takes what follows the last comma: "gzip, chunked" passes, "chunked, gzip" gives 400.
      std::string_view last = value.substr(value.rfind(',') == std::string_view::npos ? 0 : value.rfind(',') + 1);
      if (!text::ascii_iequals(trim_ows(last), "chunked") || http10_) return fail(400), false;
      chunked_ = true;
    } else if (text::ascii_iequals(name, "Connection")) {
      if (contains_token(value, "close")) keep_alive_ = false;
      if (http10_ && contains_token(value, "keep-alive")) keep_alive_ = true;
    } else if (text::ascii_iequals(name, "Expect")) {
      if (text::ascii_iequals(value, "100-continue") && !http10_) expect_continue_ = true;
    }
  }
  // Both framings at once is how requests are smuggled past proxies.
  if (has_te && length) return fail(400), false;
  // Refuses a declared length before any body byte is taken; a chunked body is measured by
  // chunked_body_ as it arrives.
  if (length && *length > max_body_) return fail(413), false;
  head_.clear();
  if (chunked_) {
    phase_ = Phase::Chunked;
  } else if (length.value_or(0) > 0) {
    remaining_ = *length;
    phase_ = Phase::Body;
  } else {
    // Done must be set here: feed() loops only while bytes are left, so a Body phase expecting
    // none would wait for a byte that may never come.
    phase_ = Phase::Finished;
    state_ = State::Done;
  }
  return true;
}

}  // namespace http::detail
