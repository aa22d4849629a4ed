/*
 * Checks formatting and parsing of times: strftime-like patterns in UTC and local time, RFC 3339
 * in both directions, and HTTP dates. Expected instants are built from UTC calendar fields by
 * at(), and tests that depend on the local zone hold a TimeZone object while they format. Parsing
 * yields a type with a wider range than text::TimePoint, whose time_point() is empty when the
 * instant does not fit the clock.
 */
#include "platform/text/time.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

// Takes its fields as UTC and adds the nanoseconds forward from the whole second, also before
// 1970. Use it only for dates that text::TimePoint can hold.
text::TimePoint at(int y, unsigned m, unsigned d, int h, int mi, int s, long nanos = 0) {
  return time_point_cast<text::TimePoint::duration>(sys_days(year{y} / m / d) + hours(h) + minutes(mi) + seconds(s)) +
         duration_cast<text::TimePoint::duration>(nanoseconds(nanos));
}

// Sets TZ for the length of a scope and puts the former state back at its end. The variable
// belongs to the whole process, so objects must be destroyed in reverse order of creation, as
// nested scopes do.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    // The value is copied at once, since the setenv below may invalidate the pointer from getenv.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
  }
  ~TimeZone() {
    // A variable that was not set is removed again, not left behind as an empty string.
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST(Time, LocalFormattingFollowsTzEvenWhenItChanges) {
  auto tp = at(2024, 5, 1, 13, 45, 0);
  {
    // POSIX zone strings count the offset westward, so the sign looks reversed: XYZ-2 is two hours
    // ahead of UTC and 13:45 shows as 15:45, while ABC+5 below prints as -0500.
    TimeZone tz("XYZ-2");
    EXPECT_EQ(text::format_local(tp, "%Y-%m-%d %H:%M:%S"), "2024-05-01 15:45:00");
  }
  {
    TimeZone tz("ABC+5");
    EXPECT_EQ(text::format_local(tp, "%Y-%m-%d %H:%M:%S %z"), "2024-05-01 08:45:00 -0500");
  }
  EXPECT_EQ(text::format_utc(tp, "%H:%M"), "13:45");
}

TEST(Time, FractionConversionsAndLiteralPercent) {
  auto tp = at(2024, 5, 1, 13, 45, 0, 120'000'000);
  struct Case {
    const char* fmt;
    const char* expected;
  };
  // "%.3f" brings its own dot, so "%S%.3f" needs none between; "%3f" prints the digits alone.
  // "%.f" takes as many digits as the value needs, three here, and prints nothing for a zero
  // fraction. "%%" is consumed first, which leaves ".3f" as plain text.
  const Case cases[] = {
      {"%Y-%m-%dT%H:%M:%S%.3f", "2024-05-01T13:45:00.120"},
      {"%S%.6f", "00.120000"},
      {"%S%.9f", "00.120000000"},
      {"%S%.f", "00.120"},
      {"%3f", "120"},
      {"100%% %.3f", "100% .120"},
      {"%%.3f", "%.3f"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::format_utc(tp, c.fmt), c.expected) << c.fmt;
  EXPECT_EQ(text::format_utc(at(2024, 5, 1, 0, 0, 0), "%S%.f"), "00");
  // Before 1970 the fraction still counts forward from the whole second.
  EXPECT_EQ(text::format_utc(at(1969, 12, 31, 23, 59, 59, 250'000'000), "%H:%M:%S%.3f"), "23:59:59.250");
}

TEST(Time, ParsesStrictRfc3339) {
  struct Case {
    const char* text;
    std::optional<text::TimePoint> expected;
  };
  // The offset is subtracted to reach UTC: 15:45+02:00 is 13:45, and 00:15-01:30 is 01:45. Digits
  // after the ninth are dropped, and second 60 rolls over into the next minute, here into the next
  // year.
  const Case cases[] = {
      {"2024-05-01T13:45:00Z", at(2024, 5, 1, 13, 45, 0)},
      {"2024-05-01t13:45:00z", at(2024, 5, 1, 13, 45, 0)},
      {"2024-05-01T15:45:00+02:00", at(2024, 5, 1, 13, 45, 0)},
      {"2024-05-01T00:15:00-01:30", at(2024, 5, 1, 1, 45, 0)},
      {"2024-05-01T13:45:00.1234567Z", at(2024, 5, 1, 13, 45, 0, 123'456'700)},
      {"2024-05-01T13:45:00.123456789123Z", at(2024, 5, 1, 13, 45, 0, 123'456'789)},
      {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
      {"2016-12-31T23:59:60Z", at(2017, 1, 1, 0, 0, 0)},
      {"2024-05-01T13:45:00", std::nullopt},
      {"2024-05-01 13:45:00Z", std::nullopt},
      {"2024-05-01T13:45Z", std::nullopt},
      {"2024-05-01T13:45:00.Z", std::nullopt},
      {"2024-05-01T13:45:00+0200", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01T13:45:00Z ", std::nullopt},
      {"2024-5-01T13:45:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(text::parse_rfc3339(c.text), c.expected) << c.text;
}

TEST(Time, FormatsRfc3339WithTheShortestExactFraction) {
  struct Case {
    long nanos;
    const char* expected;
  };
  // The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing: 123'400 ns needs nine,
  // because six would drop the 400.
  const Case cases[] = {
      {0, "2024-05-01T13:45:00+00:00"},
      {120'000'000, "2024-05-01T13:45:00.120+00:00"},
      {123'000, "2024-05-01T13:45:00.000123+00:00"},
      {123'400, "2024-05-01T13:45:00.000123400+00:00"},
      {5, "2024-05-01T13:45:00.000000005+00:00"},
  };
  for (const auto& c : cases) {
    auto tp = at(2024, 5, 1, 13, 45, 0, c.nanos);
    EXPECT_EQ(text::format_rfc3339(tp), c.expected);
    EXPECT_EQ(text::parse_rfc3339(text::format_rfc3339(tp)), tp);
  }
}

// Every four-digit year, also those the nanosecond clock cannot hold
// (it ends in 1677 and 2262), reads and prints as written.
TEST(Time, DatesOfEveryFourDigitYear) {
  struct Case {
    const char* text;
    const char* rfc3339;
    const char* local;  // in UTC+1, no daylight saving
    const char* http;
    bool on_the_clock;  // TimePoint holds it
  };
  // The second row shows the conversions: 12:30 at +02:00 is 10:30 UTC and 11:30 in the local
  // zone. The two 2262 rows are one nanosecond apart: the first is the largest signed 64-bit count
  // of nanoseconds since 1970, the second no longer fits.
  const Case cases[] = {
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00+00:00", "0001-01-01 01:00:00", "Mon, 01 Jan 0001 00:00:00 GMT", false},
      {"1600-02-29T12:30:00.5+02:00", "1600-02-29T10:30:00.500+00:00", "1600-02-29 11:30:00",
       "Tue, 29 Feb 1600 10:30:00 GMT", false},
      {"2262-04-11T23:47:16.854775807Z", "2262-04-11T23:47:16.854775807+00:00", "2262-04-12 00:47:16",
       "Fri, 11 Apr 2262 23:47:16 GMT", true},
      {"2262-04-11T23:47:16.854775808Z", "2262-04-11T23:47:16.854775808+00:00", "2262-04-12 00:47:16",
       "Fri, 11 Apr 2262 23:47:16 GMT", false},
      {"2263-01-01T00:00:00Z", "2263-01-01T00:00:00+00:00", "2263-01-01 01:00:00", "Thu, 01 Jan 2263 00:00:00 GMT", false},
      {"4048-05-17T09:41:27Z", "4048-05-17T09:41:27+00:00", "4048-05-17 10:41:27", "Sun, 17 May 4048 09:41:27 GMT", false},
      {"9999-12-31T23:59:59.999999999-00:30", "10000-01-01T00:29:59.999999999+00:00", "10000-01-01 01:29:59",
       "Sat, 01 Jan 10000 00:29:59 GMT", false},
  };
  TimeZone tz("XYZ-1");
  for (const auto& c : cases) {
    // This local hides the helper at() inside the loop.
    auto at = text::parse_rfc3339(c.text);
    ASSERT_TRUE(at) << c.text;
    EXPECT_EQ(text::format_rfc3339(*at), c.rfc3339) << c.text;
    EXPECT_EQ(text::format_local(*at, "%Y-%m-%d %H:%M:%S"), c.local) << c.text;
    EXPECT_EQ(text::format_rfc1123(*at), c.http) << c.text;
    // RFC 3339 has four-digit years only, so the row that prints year 10000 is not read back.
    if (!std::string_view(c.rfc3339).starts_with("10000")) EXPECT_EQ(text::parse_rfc3339(text::format_rfc3339(*at)), at);
    EXPECT_EQ(at->time_point().has_value(), c.on_the_clock) << c.text;
  }
  // Order and distance hold across the whole range.
  const auto first = *text::parse_rfc3339("0001-01-01T00:00:00Z");
  const auto last = *text::parse_rfc3339("9999-12-31T23:59:59.5Z");
  EXPECT_LT(first, last);
  EXPECT_LT(first, text::TimePoint{});
  // The span is 3652059 days less half a second; the cast cuts the fraction, which leaves one
  // second less than the full days.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(last - first).count(), 315537897599);
  EXPECT_EQ(first - std::chrono::seconds(2) + std::chrono::milliseconds(2500), *text::parse_rfc3339("0001-01-01T00:00:00.5Z"));
}

TEST(Time, FormatsHttpDates) {
  // The 999 ms are cut, not rounded up to second 38.
  EXPECT_EQ(text::format_rfc1123(at(1994, 11, 6, 8, 49, 37, 999'000'000)), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(text::format_rfc1123(at(2024, 2, 29, 23, 0, 5)), "Thu, 29 Feb 2024 23:00:05 GMT");
}

}  // namespace
