#include "platform/text/time.h"

#include <ctime>
#include <cstdio>
#include <vector>

namespace text {
namespace {

using namespace std::chrono;

struct Split {
  time_t seconds;
  long nanos;  // 0 … 999'999'999, also before 1970
};

Split split(TimePoint tp) {
  auto whole = floor<seconds>(tp);
  return {static_cast<time_t>(whole.time_since_epoch().count()),
          static_cast<long>(duration_cast<nanoseconds>(tp - whole).count())};
}

std::string digits(long nanos, int count) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%09ld", nanos);
  return std::string(buf, static_cast<size_t>(count));
}

// The fewest of 3, 6 or 9 digits that show NANOS exactly; empty when zero.
std::string shortest_fraction(long nanos) {
  if (nanos == 0) return "";
  if (nanos % 1'000'000 == 0) return digits(nanos, 3);
  if (nanos % 1'000 == 0) return digits(nanos, 6);
  return digits(nanos, 9);
}

// Expands the fraction conversions strftime does not know; everything else
// (including "%%") is passed through for strftime.
std::string expand_fractions(std::string_view fmt, long nanos) {
  std::string out;
  out.reserve(fmt.size() + 8);
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    std::string_view rest = fmt.substr(i + 1);
    if (rest.substr(0, 1) == "%") {
      out += "%%";
      ++i;
    } else if (rest.substr(0, 2) == ".f") {
      std::string f = shortest_fraction(nanos);
      if (!f.empty()) out += "." + f;
      i += 2;
    } else if (rest.size() >= 3 && rest[0] == '.' && (rest[1] == '3' || rest[1] == '6' || rest[1] == '9') &&
               rest[2] == 'f') {
      out += "." + digits(nanos, rest[1] - '0');
      i += 3;
    } else if (rest.size() >= 2 && (rest[0] == '3' || rest[0] == '6' || rest[0] == '9') && rest[1] == 'f') {
      out += digits(nanos, rest[0] - '0');
      i += 2;
    } else {
      out += '%';
    }
  }
  return out;
}

std::string run_strftime(const std::tm& tm, const std::string& fmt) {
  if (fmt.empty()) return "";
  // A leading blank tells "did not fit" (0) from a legitimately empty result.
  std::string prefixed = " " + fmt;
  std::vector<char> buf(128 + fmt.size() * 4);
  for (;;) {
    size_t n = std::strftime(buf.data(), buf.size(), prefixed.c_str(), &tm);
    if (n > 0) return std::string(buf.data() + 1, n - 1);
    if (buf.size() > (1u << 20)) return "";
    buf.resize(buf.size() * 4);
  }
}

bool read_digits(std::string_view s, size_t& pos, size_t count, int& value) {
  if (pos + count > s.size()) return false;
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool expect(std::string_view s, size_t& pos, char a, char b = '\0') {
  if (pos >= s.size() || (s[pos] != a && (b == '\0' || s[pos] != b))) return false;
  ++pos;
  return true;
}

}  // namespace

std::string format_local(TimePoint tp, std::string_view strftime_fmt) {
  Split parts = split(tp);
  ::tzset();  // localtime_r alone may keep a zone read before TZ changed
  std::tm tm{};
  if (!::localtime_r(&parts.seconds, &tm)) return "";
  return run_strftime(tm, expand_fractions(strftime_fmt, parts.nanos));
}

std::string format_utc(TimePoint tp, std::string_view strftime_fmt) {
  Split parts = split(tp);
  std::tm tm{};
  if (!::gmtime_r(&parts.seconds, &tm)) return "";
  return run_strftime(tm, expand_fractions(strftime_fmt, parts.nanos));
}

std::optional<TimePoint> parse_rfc3339(std::string_view s) {
  size_t pos = 0;
  int y, mo, d, h, mi, sec;
  if (!read_digits(s, pos, 4, y) || !expect(s, pos, '-') || !read_digits(s, pos, 2, mo) || !expect(s, pos, '-') ||
      !read_digits(s, pos, 2, d) || !expect(s, pos, 'T', 't') || !read_digits(s, pos, 2, h) ||
      !expect(s, pos, ':') || !read_digits(s, pos, 2, mi) || !expect(s, pos, ':') || !read_digits(s, pos, 2, sec)) {
    return std::nullopt;
  }
  year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;

  long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t first = pos;
    long scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == first) return std::nullopt;
  }

  int offset_minutes = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!read_digits(s, pos, 2, oh) || !expect(s, pos, ':') || !read_digits(s, pos, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  auto local = sys_days(date) + hours(h) + minutes(mi) + seconds(sec);
  auto utc = local - minutes(offset_minutes);
  return time_point_cast<TimePoint::duration>(utc) + duration_cast<TimePoint::duration>(nanoseconds(nanos));
}

std::string format_rfc3339(TimePoint tp) {
  Split parts = split(tp);
  auto day_start = floor<days>(sys_seconds(seconds(parts.seconds)));
  year_month_day date{day_start};
  hh_mm_ss<seconds> clock{sys_seconds(seconds(parts.seconds)) - day_start};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  std::string out = buf;
  std::string fraction = shortest_fraction(parts.nanos);
  if (!fraction.empty()) out += "." + fraction;
  return out + "+00:00";
}

std::string format_rfc1123(TimePoint tp) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Split parts = split(tp);
  auto day_start = floor<days>(sys_seconds(seconds(parts.seconds)));
  year_month_day date{day_start};
  weekday wd{day_start};
  hh_mm_ss<seconds> clock{sys_seconds(seconds(parts.seconds)) - day_start};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[wd.c_encoding()],
                static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
  return buf;
}

}  // namespace text
