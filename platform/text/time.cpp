/*
 * Converts moments between text and whole seconds plus nanoseconds. format_local() and
 * format_utc() expand the fraction conversions and "%Y" themselves, then hand the rest to
 * strftime. The RFC 3339, RFC 1123 and .NET formatters split the seconds into day and clock with
 * chrono's calendar instead, and take any names from fixed English tables, so the C locale does
 * not touch them. Both ways rely on nanoseconds counting forward from the floored second, which is
 * why dates before 1970 need no special case.
 */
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

Split split(const Instant& at) { return {static_cast<time_t>(at.seconds.time_since_epoch().count()), at.nanos}; }

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Writes NANOS as nine zero-padded digits and keeps the first COUNT (at most 9), so it truncates
// and does not round: 5'000'000 with 3 gives "005", 1'999'999 gives "001".
std::string digits(long nanos, int count) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%09ld", nanos);
  return std::string(buf, static_cast<size_t>(count));
}

// The fewest of 3, 6 or 9 digits that show NANOS exactly; empty when zero.
std::string shortest_fraction(long nanos) {
  // 120'000'000 is a multiple of 1'000'000 and gives "120"; 1'500 is not even a multiple of 1'000,
  // so it takes all nine digits, "000001500".
  if (nanos == 0) return "";
  if (nanos % 1'000'000 == 0) return digits(nanos, 3);
  if (nanos % 1'000 == 0) return digits(nanos, 6);
  return digits(nanos, 9);
}

// Expands the fraction conversions strftime does not know, and "%Y" to four
// digits at least (strftime writes the year 1 as "1"); everything else
// (including "%%") is passed through for strftime.
std::string expand_fractions(std::string_view fmt, long nanos, int year) {
  std::string out;
  out.reserve(fmt.size() + 8);
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    std::string_view rest = fmt.substr(i + 1);
    if (rest.substr(0, 1) == "%") {
      // The pair goes through together. Otherwise its second '%' would start a conversion, and
      // "%%Y" would print a year instead of the literal "%Y".
      out += "%%";
      ++i;
    } else if (rest.substr(0, 1) == "Y") {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d", year);
      out += buf;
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
      // Only the '%' is written here; the next round copies the letter, so "%H" reaches strftime
      // unchanged.
      out += '%';
    }
  }
  return out;
}

std::string run_strftime(const std::tm& tm, const std::string& fmt) {
  if (fmt.empty()) return "";
  // A leading blank tells "did not fit" (0) from a legitimately empty result.
  std::string prefixed = " " + fmt;
  // A first guess, as a short conversion can grow into a long name. Each miss makes the buffer
  // four times larger; once a buffer above 1 MiB has failed too, the result is empty text, so the
  // loop ends.
  std::vector<char> buf(128 + fmt.size() * 4);
  for (;;) {
    size_t n = std::strftime(buf.data(), buf.size(), prefixed.c_str(), &tm);
    if (n > 0) return std::string(buf.data() + 1, n - 1);
    if (buf.size() > (1u << 20)) return "";
    buf.resize(buf.size() * 4);
  }
}

// Reads exactly COUNT ASCII digits, with no sign or blank. POS moves only on success, while VALUE
// may hold a partial number after a failure.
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

// Steps over one character equal to A, or to B when B is given; a NUL for B means there is no
// alternative.
bool expect(std::string_view s, size_t& pos, char a, char b = '\0') {
  if (pos >= s.size() || (s[pos] != a && (b == '\0' || s[pos] != b))) return false;
  ++pos;
  return true;
}

}  // namespace

Instant::Instant(TimePoint tp) {
  // Rounding down, not toward zero, keeps nanos from going negative: half a second before 1970
  // becomes second -1 with nanos 500'000'000.
  auto whole = floor<std::chrono::seconds>(tp);
  seconds = time_point_cast<std::chrono::seconds>(whole);
  nanos = static_cast<std::int32_t>(duration_cast<nanoseconds>(tp - whole).count());
}

std::optional<TimePoint> Instant::time_point() const {
  using Tick = TimePoint::duration;
  constexpr auto kTicksPerSecond = duration_cast<Tick>(std::chrono::seconds(1)).count();
  const std::int64_t s = seconds.time_since_epoch().count();
  std::int64_t ticks = 0;
  // An Instant reaches further than the clock does, so both the scaling to ticks and the addition
  // are checked; the builtins return true on overflow.
  if (__builtin_mul_overflow(s, kTicksPerSecond, &ticks)) return std::nullopt;
  if (__builtin_add_overflow(ticks, duration_cast<Tick>(nanoseconds(nanos)).count(), &ticks)) return std::nullopt;
  return TimePoint(Tick(ticks));
}

Instant operator+(Instant at, nanoseconds d) {
  const std::int64_t n = d.count();
  // Whole seconds and the rest apart, so no sum leaves the 64-bit range.
  std::int64_t add_seconds = n / kNanosPerSecond;
  // Either term may push the sum out of range, but it stays between -999'999'999 and
  // 1'999'999'998, so one borrow or carry is enough. Adding -1.5 s to nanos 200'000'000 gives -1 s
  // and -300'000'000, which becomes -2 s and 700'000'000.
  std::int64_t add_nanos = at.nanos + n % kNanosPerSecond;
  if (add_nanos < 0) {
    add_nanos += kNanosPerSecond;
    --add_seconds;
  } else if (add_nanos >= kNanosPerSecond) {
    add_nanos -= kNanosPerSecond;
    ++add_seconds;
  }
  at.seconds += std::chrono::seconds(add_seconds);
  at.nanos = static_cast<std::int32_t>(add_nanos);
  return at;
}

std::chrono::microseconds operator-(const Instant& a, const Instant& b) {
  const auto whole = duration_cast<microseconds>(a.seconds - b.seconds);
  // The nanosecond difference may be negative and then lowers the whole seconds: 1.5 s minus 0.75
  // s is 1'000'000 - 250'000 = 750'000 microseconds. Its division by 1000 truncates toward zero.
  return whole + microseconds((static_cast<std::int64_t>(a.nanos) - b.nanos) / 1000);
}

std::string format_local(Instant at, std::string_view strftime_fmt) {
  Split parts = split(at);
  ::tzset();  // localtime_r alone may keep a zone read before TZ changed
  std::tm tm{};
  if (!::localtime_r(&parts.seconds, &tm)) return "";
  // The year comes from the converted local time, so around New Year "%Y" agrees with the month
  // and day strftime prints. tm_year counts from 1900.
  return run_strftime(tm, expand_fractions(strftime_fmt, parts.nanos, tm.tm_year + 1900));
}

std::string format_utc(Instant at, std::string_view strftime_fmt) {
  Split parts = split(at);
  std::tm tm{};
  if (!::gmtime_r(&parts.seconds, &tm)) return "";
  return run_strftime(tm, expand_fractions(strftime_fmt, parts.nanos, tm.tm_year + 1900));
}

std::optional<Instant> parse_rfc3339(std::string_view s) {
  size_t pos = 0;
  int y, mo, d, h, mi, sec;
  // POS is the one cursor for the whole parse. The chain stops at the first mismatch, so the
  // numbers are read further down only once all six have been set.
  if (!read_digits(s, pos, 4, y) || !expect(s, pos, '-') || !read_digits(s, pos, 2, mo) || !expect(s, pos, '-') ||
      !read_digits(s, pos, 2, d) || !expect(s, pos, 'T', 't') || !read_digits(s, pos, 2, h) ||
      !expect(s, pos, ':') || !read_digits(s, pos, 2, mi) || !expect(s, pos, ':') || !read_digits(s, pos, 2, sec)) {
    return std::nullopt;
  }
  year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  // Hour 24 is refused, while second 60 is let through in any minute.
  if (!date.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;

  long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t first = pos;
    // The weight of the next digit: ".12" adds 1 * 100'000'000 and 2 * 10'000'000. After the ninth
    // digit the weight divides down to 0, so further digits are read but add nothing.
    long scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    // A dot must have at least one digit after it.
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
    // The sign covers hours and minutes alike: "-05:30" is -330.
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  // Text left over after the offset makes the whole input invalid.
  if (pos != s.size()) return std::nullopt;

  // Plain addition carries second 60 into the next minute. The offset is then subtracted to reach
  // UTC: 13:45 at +02:00 is 11:45.
  const sys_seconds local = sys_days(date) + hours(h) + minutes(mi) + seconds(sec);
  return Instant(local - minutes(offset_minutes), static_cast<std::int32_t>(nanos));
}

std::string format_rfc3339(Instant at) {
  Split parts = split(at);
  // Flooring to the day leaves a clock from 00:00:00 to 23:59:59 before 1970 too: second -1 is
  // 1969-12-31 at 23:59:59.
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

namespace {

// Sunday comes first to match weekday::c_encoding(), where Sunday is 0. Months are looked up with
// the month number minus 1.
constexpr const char* kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

// WIDTH counts digits only and the sign goes in front: 7 at width 2 is "07", -5 at width 4 is
// "-0005". Longer numbers are not cut.
std::string padded(std::int64_t value, size_t width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

// The pattern a one-letter standard format stands for; null when none.
const char* standard_pattern(char letter) {
  switch (letter) {
    case 'd': return "MM/dd/yyyy";
    case 'D': return "dddd, dd MMMM yyyy";
    case 'f': return "dddd, dd MMMM yyyy HH:mm";
    case 'F':
    case 'U': return "dddd, dd MMMM yyyy HH:mm:ss";
    case 'g': return "MM/dd/yyyy HH:mm";
    case 'G': return "MM/dd/yyyy HH:mm:ss";
    case 'm':
    case 'M': return "MMMM dd";
    case 'o':
    case 'O': return "yyyy'-'MM'-'dd'T'HH':'mm':'ss'.'fffffffK";
    case 'r':
    // The quotes make format_dotnet_utc() copy the text as it is; a bare "GMT" would have its M
    // replaced by the month number.
    case 'R': return "ddd, dd MMM yyyy HH':'mm':'ss 'GMT'";
    case 's': return "yyyy'-'MM'-'dd'T'HH':'mm':'ss";
    case 't': return "HH:mm";
    case 'T': return "HH:mm:ss";
    case 'u': return "yyyy'-'MM'-'dd HH':'mm':'ss'Z'";
    case 'y':
    case 'Y': return "yyyy MMMM";
    default: return nullptr;
  }
}

}  // namespace

std::optional<std::string> format_dotnet_utc(Instant at, std::string_view pattern) {
  if (pattern.size() == 1) {
    const char* standard = standard_pattern(pattern[0]);
    if (!standard) return std::nullopt;
    // The replacement is a string literal, so the view stays valid; from here on both kinds of
    // pattern take the same path.
    pattern = standard;
  }
  const auto day_start = floor<days>(at.seconds);
  const year_month_day date{day_start};
  const hh_mm_ss<seconds> clock{at.seconds - day_start};
  const int year = static_cast<int>(date.year());
  const auto month = static_cast<unsigned>(date.month());
  const auto day = static_cast<unsigned>(date.day());
  const auto hour = static_cast<int>(clock.hours().count());
  const auto minute = static_cast<int>(clock.minutes().count());
  const auto second = static_cast<int>(clock.seconds().count());
  const unsigned wd = weekday{day_start}.c_encoding();
  std::string out;
  // Each round handles one run of equal letters, whose length picks the form. Cases that consume
  // something else, such as quoted text, overwrite RUN, because it is also the step to the next
  // round.
  for (size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    switch (c) {
      case 'y':
        // For 2005, "y" gives "5", "yy" gives "05" and "yyyy" gives "2005".
        out += run == 1 ? std::to_string(year % 100) : run == 2 ? padded(year % 100, 2) : padded(year, run);
        break;
      case 'M':
        out += run <= 2 ? padded(month, run) : run == 3 ? std::string(kMonthNames[month - 1], 3) : kMonthNames[month - 1];
        break;
      case 'd':
        out += run <= 2 ? padded(day, run) : run == 3 ? std::string(kDayNames[wd], 3) : kDayNames[wd];
        break;
      case 'H': out += padded(hour, std::min<size_t>(run, 2)); break;
      // On the 12-hour clock hours 0 and 12 both show as 12, and 13 shows as 1.
      case 'h': out += padded(hour % 12 == 0 ? 12 : hour % 12, std::min<size_t>(run, 2)); break;
      case 'm': out += padded(minute, std::min<size_t>(run, 2)); break;
      case 's': out += padded(second, std::min<size_t>(run, 2)); break;
      case 't': out += std::string(hour < 12 ? "AM" : "PM").substr(0, run == 1 ? 1 : 2); break;
      case 'f':
      case 'F': {
        if (run > 7) return std::nullopt;
        // Nine padded digits cut to RUN, so the value is truncated. With nanos 120'000'000, "fff"
        // gives "120" and "FFF" gives "12".
        std::string digits = padded(at.nanos, 9).substr(0, run);
        if (c == 'F') {
          while (!digits.empty() && digits.back() == '0') digits.pop_back();
          // A fraction that shows nothing takes its decimal point with it.
          if (digits.empty() && !out.empty() && out.back() == '.') out.pop_back();
        }
        out += digits;
        break;
      }
      case 'g': out += "A.D."; break;
      case 'z': out += run == 1 ? "+0" : run == 2 ? "+00" : "+00:00"; break;
      case 'K': out.append(run, 'Z'); break;
      case '\\':
        if (i + 1 >= pattern.size()) return std::nullopt;
        out += pattern[i + 1];
        // The backslash and the character after it, even when that is a second backslash counted
        // in the run.
        run = 2;
        break;
      case '\'':
      case '"': {
        // Only the same kind of quote closes the literal, so the other kind may stand inside it.
        const size_t close = pattern.find(c, i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        out += pattern.substr(i + 1, close - i - 1);
        run = close - i + 1;
        break;
      }
      default: out.append(run, c);
    }
    i += run;
  }
  return out;
}

std::string format_rfc1123(Instant at) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  Split parts = split(at);
  auto day_start = floor<days>(sys_seconds(seconds(parts.seconds)));
  year_month_day date{day_start};
  weekday wd{day_start};
  hh_mm_ss<seconds> clock{sys_seconds(seconds(parts.seconds)) - day_start};
  char buf[64];
  // Built from the tables above and not with strftime, whose "%a" and "%b" would follow the
  // locale.
  std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[wd.c_encoding()],
                static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                static_cast<int>(date.year()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()));
  return buf;
}

}  // namespace text
