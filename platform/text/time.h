// Time stamps as the program shows and exchanges them: strftime formats in
// the local zone (TZ is honoured, also when changed at run time), RFC 3339 for
// APIs and stored marks, RFC 1123 for HTTP dates. Thread-safe except that a
// concurrent setenv("TZ") races with the local-time functions, as in libc.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text {

using TimePoint = std::chrono::system_clock::time_point;

// A moment as dates are written: whole seconds since 1970 and the
// nanoseconds into the second, for any year from 1 to 9999 and far beyond
// (the nanosecond clock of TimePoint holds only about 1678 to 2261).
struct Instant {
  std::chrono::sys_seconds seconds{};
  std::int32_t nanos = 0;  // 0 … 999'999'999, also before 1970

  Instant() = default;
  Instant(TimePoint tp);  // NOLINT: every clock reading is an instant
  explicit Instant(std::chrono::sys_seconds s, std::int32_t n = 0) : seconds(s), nanos(n) {}

  // The same moment on the nanosecond clock; nullopt where that clock ends.
  std::optional<TimePoint> time_point() const;

  friend auto operator<=>(const Instant&, const Instant&) = default;
  friend bool operator==(const Instant&, const Instant&) = default;
  friend Instant operator+(Instant at, std::chrono::nanoseconds d);
  friend Instant operator-(Instant at, std::chrono::nanoseconds d) { return at + (-d); }
  // From B to A, to the microsecond: wide enough for any two instants here.
  friend std::chrono::microseconds operator-(const Instant& a, const Instant& b);
};

// strftime in the local time zone. Beyond strftime's conversions, FMT may
// hold fractions of a second: "%.3f", "%.6f", "%.9f" (a dot and 3, 6 or 9
// digits, truncated), "%.f" (the dot and the fewest of 3, 6, 9 digits that
// show it exactly, nothing when whole) and "%3f", "%6f", "%9f" (digits only).
std::string format_local(Instant at, std::string_view strftime_fmt);

// The same in UTC (%z prints +0000, %Z prints GMT).
std::string format_utc(Instant at, std::string_view strftime_fmt);

// UTC in a .NET date and time format with the invariant culture: custom
// patterns ("yyyy-MM-dd HH:mm:ss.fff", quoted or \-escaped literals) and the
// one-letter standard ones ("o", "s", "u", "R", "d", "T", …). Nullopt for a
// pattern .NET refuses: an unknown one-letter format, an open quote, a
// trailing backslash, more than seven f or F.
std::optional<std::string> format_dotnet_utc(Instant at, std::string_view pattern);

// Strict RFC 3339 date-time: "2024-05-01T13:45:00Z", "…T13:45:00.5+02:00".
// The offset is required ('Z' or ±hh:mm); 'T' and 'Z' may be lower case; a
// fraction of any length is allowed (digits beyond nanoseconds are dropped);
// a leap second :60 counts as the next second. Nullopt for anything else,
// including impossible dates such as 2023-02-29.
std::optional<Instant> parse_rfc3339(std::string_view text);

// UTC RFC 3339 with the offset written "+00:00": the date, 'T', the time to
// the second, then a fraction only when it is not zero, in the fewest of 3, 6
// or 9 digits that show it exactly ("2024-05-01T13:45:00.120+00:00").
std::string format_rfc3339(Instant at);

// HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT" (English names whatever the locale).
std::string format_rfc1123(Instant at);

}  // namespace text
