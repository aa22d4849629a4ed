/*
 * Decodes the chunked coding by cycling through size line, data and closing CRLF until a size of
 * zero leads to the trailers and their empty line. Whatever a read can cut in half is kept in
 * members, so the next feed() resumes mid-line, mid-chunk or between CR and LF. Chunk bytes go
 * straight into the caller's string, which must be the same one on each call because its size is
 * what the body bound is checked against.
 */
#include "platform/http/chunked.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "platform/http/fields.h"

namespace http {
namespace {

constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

std::size_t or_unbounded(std::size_t bound) { return bound == 0 ? kUnbounded : bound; }

}  // namespace

// The caller must have checked that the result fits in MOST. With 100 bytes in a capacity of 100,
// 10 more and a MOST of 150, it reserves 150 rather than the doubled 200.
void append_bounded(std::string& body, std::string_view bytes, std::size_t most) {
  // A fresh string gets exactly what it reserves; growing one in place may
  // double past the bound.
  if (body.size() + bytes.size() > body.capacity()) {
    std::string grown;
    grown.reserve(std::min(most, std::max(body.size() + bytes.size(), 2 * body.capacity())));
    grown.append(body);
    body.swap(grown);
  }
  body.append(bytes);
}

// Chunk bytes already appended stay in the caller's string.
std::size_t ChunkedBody::fail(State state) {
  state_ = state;
  line_ = std::string();
  return 0;
}

std::size_t ChunkedBody::feed(std::string_view data, std::string& body) {
  std::size_t used = 0;
  // Reads the next line into line_, charging COUNT against LIMIT (OVER
  // beyond it); true once the whole line is in, nothing once it failed.
  auto next_line = [&](std::size_t& count, std::size_t limit, State over) -> std::optional<bool> {
    switch (take_line(data, used, line_, count, limit)) {
      case LineTake::Part:
        return false;
      case LineTake::Whole:
        return true;
      case LineTake::OverLimit:
        return fail(over), std::nullopt;
      case LineTake::BareLf:
        break;
    }
    return fail(State::Bad), std::nullopt;
  };
  const std::size_t framing_bound = or_unbounded(bounds_.framing);

  while (state_ == State::More && used < data.size()) {
    switch (phase_) {
      case Phase::SizeLine: {
        auto line = next_line(framing_, framing_bound, State::TooLarge);
        if (!line) return used;
        // Checked before asking whether the line is whole, so an endless size line is refused
        // while it is still arriving.
        if (line_.size() > or_unbounded(bounds_.size_line)) return used + fail(State::Bad);
        if (!*line) continue;
        // The size, without its extensions, which are not understood.
        std::string_view size = std::string_view(line_).substr(0, line_.size() - 2);
        size = trim_ows(size.substr(0, size.find(';')));
        // Leading zeros count as digits too, so a small size padded to 16 digits is refused.
        if (size.empty() || size.size() > kMaxSizeDigits) return used + fail(State::Bad);
        std::size_t n = 0;
        const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), n, 16);
        // The whole text must be hex: "1A" gives 26, while "0x1A" stops at the x and is refused.
        if (error != std::errc{} || end != size.data() + size.size()) return used + fail(State::Bad);
        line_.clear();
        if (n == 0) {
          // Refuses the chunk on its announced size, before any of its data: with a bound of 100
          // and 90 held, 11 is too many. The min keeps the subtraction from wrapping if BODY came
          // in already over the bound.
          phase_ = Phase::Trailers;
        } else if (n > bounds_.body - std::min(bounds_.body, body.size())) {
          return used + fail(State::TooLarge);
        } else {
          remaining_ = n;
          phase_ = Phase::Data;
        }
        continue;
      }
      case Phase::Data: {
        const std::size_t take = std::min(remaining_, data.size() - used);
        append_bounded(body, data.substr(used, take), bounds_.body);
        used += take;
        remaining_ -= take;
        if (remaining_ == 0) {
          phase_ = Phase::DataEnd;
          data_end_ = 0;
        }
        continue;
      }
      case Phase::DataEnd: {
        // Takes one byte per round, as CR and LF may come in separate reads; each is charged to
        // the framing.
        if (framing_ + 1 > framing_bound) return used + fail(State::TooLarge);
        if (data[used] != "\r\n"[data_end_]) return used + fail(State::Bad);
        ++used;
        ++framing_;
        if (++data_end_ == 2) phase_ = Phase::SizeLine;
        continue;
      }
      case Phase::Trailers: {
        // Trailer fields, up to an empty line; they are not kept.
        auto line = next_line(trailers_, kMaxTrailerBytes, State::TrailersTooLarge);
        if (!line) return used;
        if (!*line) continue;
        // Two bytes are the CRLF alone, the empty line that ends the body. Bytes after it are left
        // untaken for the caller.
        const bool last = line_.size() == 2;
        line_.clear();
        if (last) {
          line_.shrink_to_fit();
          state_ = State::Done;
        }
        continue;
      }
    }
  }
  return used;
}

}  // namespace http
