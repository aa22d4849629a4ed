// The standard filters. Each takes the piped value and its evaluated
// arguments; numbers in texts are read as numbers, anything else as 0.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <set>
#include <unordered_map>

#include "platform/liquid/internal.h"
#include "platform/text/regex.h"
#include "platform/text/time.h"
#include "platform/text/unicode.h"

namespace liquid {

// Converts template values to numbers, texts, lists and times, and builds the table of named
// filters on top of those conversions. standard_filters() hands out one shared table that
// make_filters fills on first use; an entry pairs a name and description with a function taking
// the piped value, the positional and keyword arguments and the Runtime. Number filters funnel
// through to_double, to_int and arith, list filters through as_array, and the date filter through
// to_time, which tries one notation after another. Filters that copy or grow data report it to the
// Runtime through step, build or fits, and where such a charge stands ahead of the work it must
// stay there.
double to_double(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Int: return static_cast<double>(v.as_int());
    case Value::Kind::Float: return v.as_float();
    case Value::Kind::String: {
      const std::string& s = v.as_string();
      // from_chars does not skip leading white space, so it is stepped over here; a text of
      // nothing but white space counts as 0.
      size_t start = s.find_first_not_of(" \t\n\r");
      if (start == std::string::npos) return 0;
      double d = 0;
      auto [p, ec] = std::from_chars(s.data() + start, s.data() + s.size(), d);
      // Only the leading number has to parse, so "12.5 km" gives 12.5. A text with no number in
      // front, or one out of a double's range, gives 0.
      return ec == std::errc() ? d : 0;
    }
    case Value::Kind::Bool:
    case Value::Kind::Nil:
    case Value::Kind::Array:
    case Value::Kind::Object:
    case Value::Kind::Range: return 0;
  }
  return 0;
}

// Drops the fraction toward zero and clamps to the 64-bit range. The checks come before the cast
// because converting NaN or an out-of-range double to an integer is undefined behaviour in C++.
std::int64_t saturated(double d) {
  if (std::isnan(d)) return 0;
  // 2^63 is exact as a double; every double below it converts.
  if (d >= 9223372036854775808.0) return INT64_MAX;
  // -2^63 is itself representable, so the equal case gives the same answer on either side of this
  // test.
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(d);
}

// Integers bypass the double on purpose: above 2^53 a double cannot hold each of them, and
// 9007199254740993 would come back as 9007199254740992. Other kinds are cut toward zero, so the
// text "12.9" gives 12.
std::int64_t to_int(const Value& v) { return v.kind() == Value::Kind::Int ? v.as_int() : saturated(to_double(v)); }

// Counts both ends, so 3 to 5 has 3 elements and a range whose last is below its first has none.
std::uint64_t range_size(const Range& r) {
  if (r.last < r.first) return 0;
  // Subtracting as unsigned keeps the widest range defined: from INT64_MIN to INT64_MAX the signed
  // difference would overflow, while here it is 2^64 - 1.
  const std::uint64_t span = static_cast<std::uint64_t>(r.last) - static_cast<std::uint64_t>(r.first);
  // That widest span plus one would wrap to 0 and look like an empty range, so the size stays at
  // UINT64_MAX, one short of the true count.
  return span == UINT64_MAX ? UINT64_MAX : span + 1;
}

// Only texts and containers can be empty. Nil, false and 0 are not, so a caller that wants to
// catch nil has to test for it separately, as is_blank_value and the default filter do.
bool is_empty_value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::String: return v.as_string().empty();
    case Value::Kind::Array: return v.as_array().empty();
    case Value::Kind::Object: return v.as_object().size() == 0;
    case Value::Kind::Range: return v.as_range().last < v.as_range().first;
    case Value::Kind::Nil:
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::Float: return false;
  }
  return false;
}

// Wider than is_empty_value: nil, false and texts of white space alone also count. Numbers never
// do, so 0 is not blank.
bool is_blank_value(const Value& v) {
  if (v.is_nil()) return true;
  if (v.kind() == Value::Kind::Bool) return !v.as_bool();
  if (v.kind() == Value::Kind::String) return v.as_string().find_first_not_of(" \t\n\r\f\v") == std::string::npos;
  return is_empty_value(v);
}

// Gives -1, 0 or 1. A 0 means equal only when *comparable is true, because pairs of mixed or
// unordered kinds return 0 as well; callers must look at the flag first.
int compare_values(const Value& a, const Value& b, bool* comparable) {
  *comparable = true;
  if (a.is_number() && b.is_number()) {
    // Two integers are compared as integers, since large neighbours such as 2^53 and 2^53 + 1
    // become the same double. A mixed pair takes the double path below.
    if (a.kind() == Value::Kind::Int && b.kind() == Value::Kind::Int) return a.as_int() < b.as_int() ? -1 : a.as_int() > b.as_int();
    const double x = to_double(a), y = to_double(b);
    return x < y ? -1 : x > y;
  }
  if (a.kind() == Value::Kind::String && b.kind() == Value::Kind::String) {
    // The order is by bytes, so "Z" comes before "a"; case-blind ordering is done by lower-casing
    // first, as sort_natural does.
    int c = a.as_string().compare(b.as_string());
    return c < 0 ? -1 : c > 0;
  }
  *comparable = false;
  return 0;
}

// Estimates the steps for copying a value: a text costs its bytes, a container kElementSteps per
// element plus the bytes of texts directly inside it. Nested containers are not entered, so each
// counts as one element whatever it holds.
std::uint64_t copy_cost(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::String: return v.as_string().size();
    case Value::Kind::Array: {
      std::uint64_t n = v.as_array().size() * Runtime::kElementSteps;
      for (const auto& e : v.as_array()) {
        if (e.kind() == Value::Kind::String) n += e.as_string().size();
      }
      return n;
    }
    case Value::Kind::Object: {
      std::uint64_t n = v.as_object().size() * Runtime::kElementSteps;
      for (const auto& [name, e] : v.as_object().items()) {
        n += name.size() + (e.kind() == Value::Kind::String ? e.as_string().size() : 0);
      }
      return n;
    }
    case Value::Kind::Range: {
      const std::uint64_t n = range_size(v.as_range());
      if (n == 0) return 1;
      // Dividing first detects a product that would overflow; a wrapped product could make an
      // enormous range look cheap.
      return n > UINT64_MAX / Runtime::kElementSteps ? UINT64_MAX : n * Runtime::kElementSteps;
    }
    case Value::Kind::Nil:
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::Float: return 1;
  }
  return 1;
}

namespace {

using Args = std::vector<Value>;
using Keywords = std::map<std::string, Value>;

// Lets filters read an argument without checking how many were given: a missing one reads as nil.
// The result is a reference into args or to one static nil, so it must not outlive args.
const Value& arg(const Args& args, size_t i) {
  static const Value nil;
  return i < args.size() ? args[i] : nil;
}

std::string str(const Value& v) { return v.to_text(); }

// A number result: integers stay integers while both sides are.
Value arith(const Value& a, const Value& b, char op) {
  // Texts that are entirely an integer become integers, anything else a double. "10" gives the
  // integer 10, while "10.0" and "10 km" give the double 10.
  auto as_num = [](const Value& v) -> Value {
    if (v.is_number()) return v;
    if (v.kind() == Value::Kind::String) {
      const std::string& s = v.as_string();
      std::int64_t i = 0;
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), i);
      // The end pointer must reach the end of the text; otherwise "3.7" would be taken as the
      // integer 3 and lose its fraction.
      if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) return i;
    }
    return to_double(v);
  };
  Value x = as_num(a), y = as_num(b);
  if (x.kind() == Value::Kind::Int && y.kind() == Value::Kind::Int) {
    std::int64_t l = x.as_int(), r = y.as_int(), out = 0;
    switch (op) {
      case '+':
        // On overflow the builtin returns true and the case breaks out to the double arithmetic
        // below, so INT64_MAX plus 1 gives about 9.22e18 instead of wrapping round.
        if (!__builtin_add_overflow(l, r, &out)) return out;
        break;
      case '-':
        if (!__builtin_sub_overflow(l, r, &out)) return out;
        break;
      case '*':
        if (!__builtin_mul_overflow(l, r, &out)) return out;
        break;
      case '/':
        if (r == 0) throw EngineError("divided by 0");
        // This is the one quotient that does not fit, 2^63, and dividing it as integers is
        // undefined; the double path below handles it.
        if (l == INT64_MIN && r == -1) break;
      {
        std::int64_t q = l / r;
        // C++ division cuts toward zero, so the quotient is lowered when there is a remainder and
        // the signs differ: -7 / 2 is cut to -3 and becomes -4, while 7 / 2 stays 3.
        if (l % r != 0 && ((l < 0) != (r < 0))) --q;  // rounds toward minus infinity
        return q;
      }
      case '%':
        if (r == 0) throw EngineError("divided by 0");
        // The remainder by -1 is always 0. Returning it directly avoids INT64_MIN % -1, which is
        // undefined because its quotient overflows.
        if (r == -1) return std::int64_t{0};
        return l % r;
    }
  }
  // Reached when either side is a double, or when an integer result did not fit. Large integers
  // may lose their low digits here.
  const double l = to_double(x), r = to_double(y);
  switch (op) {
    case '+': return l + r;
    case '-': return l - r;
    case '*': return l * r;
    case '/':
      // Checked for doubles too, so dividing by 0.0, or by a text without a number, is an error
      // and not infinity.
      if (r == 0) throw EngineError("divided by 0");
      return l / r;
    case '%':
      if (r == 0) throw EngineError("divided by 0");
      return std::fmod(l, r);
  }
  return {};
}

Value round_to(const Value& v, int digits, double (*fn)(double)) {
  const double d = to_double(v);
  if (digits <= 0) {
    const double r = fn(d);
    // The limit sits a little under 2^63, about 9.223e18, so the cast cannot overflow. Larger
    // results, infinity and NaN fail the test and are returned as doubles.
    if (std::fabs(r) < 9.2e18) return static_cast<std::int64_t>(r);
    return r;
  }
  const double scale = std::pow(10.0, std::min(digits, 15));
  return fn(d * scale) / scale;
}

// Filters that count or cut characters work on code points, so a multi-byte character is never
// split; utf8 turns the result back into text.
std::u32string chars(const std::string& s) { return text::decode_utf8(s); }
std::string utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) text::append_utf8(out, c);
  return out;
}

// Every replacement is charged as it is made, so a short template cannot
// grow a text past the output limit before anything notices.
std::string replace_all(const std::string& s, const std::string& from, const std::string& to, bool first_only,
                        Runtime& rt) {
  // Pays for scanning the input once, even if nothing matches.
  rt.step(s.size());
  if (from.empty()) {
    // An empty search text would match at the same place for ever. Replacing all therefore changes
    // nothing, and replacing the first puts the new text in front: "abc" with "x" gives "xabc".
    if (!first_only) return s;
    rt.build(to.size() + s.size());
    return to + s;
  }
  std::string out;
  size_t pos = 0;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, pos)) {
    rt.step(at - pos + to.size());
    // The sum is the length if this were the last match: what is already out, the gap before the
    // match, the replacement, and the rest of the input. It is checked before the append so the
    // text never grows past a failed check.
    rt.fits(out.size() + (at - pos) + to.size() + (s.size() - at - from.size()));
    out.append(s, pos, at - pos).append(to);
    // The search resumes after the match in the input, so inserted text is not searched again and
    // replacing "a" with "aa" ends.
    pos = at + from.size();
    if (first_only) break;
  }
  out.append(s, pos, std::string::npos);
  return out;
}

// The elements a filter works on, charged before they are made: a range
// is expanded (up to the iteration limit), an array copied.
Array as_array(const Value& v, Runtime& rt) {
  const std::uint64_t limit = rt.limits.max_iterations;
  // The size is tested without expanding the range, so a huge one fails before memory is taken for
  // its elements.
  if (v.kind() == Value::Kind::Range && range_size(v.as_range()) > limit) {
    throw EngineError("a range of more than " + std::to_string(limit) + " elements");
  }
  rt.step(copy_cost(v));
  if (auto e = v.elements(limit)) {
    // An object counts as a single element and is not broken into its entries, which lets list
    // filters accept one object where a list is expected.
    if (v.kind() == Value::Kind::Object) return Array{v};
    return *e;
  }
  // Nil gives an empty list, while another value without elements becomes a list of one; join on
  // the number 5 gives "5".
  if (v.is_nil()) return {};
  return Array{v};
}

// Looks up one field and copies it out. An item that is not an object, a name that is not a text,
// and a missing field give nil alike, so callers cannot tell them apart.
Value property(const Value& item, const Value& name) {
  if (item.kind() != Value::Kind::Object || name.kind() != Value::Kind::String) return {};
  const Value* v = item.as_object().find(name.as_string());
  return v ? *v : Value();
}

// Builds the escaped text byte by byte; bytes of multi-byte characters fall to the default case
// and pass through. With once set, an ampersand that already begins an entity is kept, so "&lt; &
// <" becomes "&lt; &amp; &lt;".
std::string escape_html(const std::string& s, bool once) {
  static const text::Regex entity(R"(^&(?:[a-zA-Z][a-zA-Z0-9]*|#[0-9]+|#[xX][0-9a-fA-F]+);)");
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (c) {
      case '&':
        if (once) {
          // The pattern starts with ^ and is run on the text from this ampersand on, so an entity
          // further along cannot match here.
          if (auto m = entity.search(std::string_view(s).substr(i))) {
            out += m->str();
            // One less than the entity's length, because the loop's own ++i takes the last step.
            i += m->str().size() - 1;
            break;
          }
        }
        out += "&amp;";
        break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Encodes byte by byte, so a non-ASCII character becomes one %XX group for each of its UTF-8
// bytes: "é" gives "%C3%A9". A space becomes "+", and url_decode reverses both.
std::string url_encode(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string url_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  // Decoded bytes need not form valid UTF-8 ("%FF" alone does not), so the text is passed through
  // lossy_utf8 before it is returned.
  return text::lossy_utf8(out);
}

// Equal values hash alike: numbers by their double value (1 == 1.0), the
// rest by kind and content. The work is charged, deep values included.
std::size_t hash_value(const Value& v, Runtime& rt) {
  auto mix = [](std::size_t h, std::size_t x) { return h ^ (x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); };
  switch (v.kind()) {
    case Value::Kind::Nil: return 0x51;
    case Value::Kind::Bool: return v.as_bool() ? 0x71 : 0x70;
    case Value::Kind::Int:
    case Value::Kind::Float: {
      const double d = to_double(v);
      // 0.0 and -0.0 compare equal but have different bits, so both are hashed as 0.0.
      return std::hash<double>{}(d == 0 ? 0.0 : d);
    }
    case Value::Kind::String: {
      rt.step(v.as_string().size());
      return std::hash<std::string>{}(v.as_string());
    }
    case Value::Kind::Array: {
      std::size_t h = 0xa1;
      for (const auto& e : v.as_array()) {
        rt.step();
        // Nested values are hashed by recursion with the same Runtime, so their steps add to the
        // same account. Mixing in the running hash makes the order of elements matter.
        h = mix(h, hash_value(e, rt));
      }
      return h;
    }
    case Value::Kind::Object: {
      std::size_t h = 0x0b;
      for (const auto& [name, e] : v.as_object().items()) {
        rt.step(name.size() + 1);
        h = mix(mix(h, std::hash<std::string>{}(name)), hash_value(e, rt));
      }
      return h;
    }
    case Value::Kind::Range: return mix(std::hash<std::int64_t>{}(v.as_range().first), std::hash<std::int64_t>{}(v.as_range().last));
  }
  return 0;
}

// Reads N digits at S[AT]; false when they are not all there.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
  // Tested before any character is read, so callers may probe past the end of a short text.
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Rejects dates that do not exist, such as 30 February or month 13, along with times out of range.
// A second of 60 is let through for leap seconds and lands on the start of the next minute.
std::optional<text::Instant> utc_time(int y, int mo, int d, int h = 0, int mi = 0, int sec = 0) {
  using namespace std::chrono;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  return text::Instant(sys_days{ymd} + hours{h} + minutes{mi} + seconds{sec});
}

// 1 to 12 for an English month name or its first three letters.
std::optional<int> month_named(std::string_view word) {
  static constexpr const char* kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                            "july",    "august",   "september", "october", "november", "december"};
  if (word.size() < 3) return std::nullopt;
  const std::string name = text::to_lower(word);
  for (int m = 0; m < 12; ++m) {
    const std::string_view full = kMonths[m];
    // Only the full name or exactly three letters match, in any case: "Sep" and "SEPTEMBER" give
    // 9, while "Sept" gives nothing.
    if (name == full || name == full.substr(0, 3)) return m + 1;
  }
  return std::nullopt;
}

// A whole number of 1 to N digits.
bool number(std::string_view s, size_t n, int& out) {
  return !s.empty() && s.size() <= n && digits(s, 0, s.size(), out);
}

// "[Fri, ]17 May 2024[ 09:41[:27][ GMT|UTC|Z|±hhmm]]", as HTTP dates are
// (RFC 1123), and the same without a weekday or a time.
std::optional<text::Instant> parse_day_month_year(std::string_view s) {
  // Drops a weekday without checking it against the date; 9 is the length of "Wednesday". For "May
  // 17, 2024" this removes "May 17, " and leaves one word, so the parse fails below and
  // parse_common_date goes on to its month-first form with its own untouched view.
  if (const size_t comma = s.find(", "); comma != std::string_view::npos && comma <= 9) s.remove_prefix(comma + 2);
  std::vector<std::string_view> words;
  while (!s.empty()) {
    const size_t space = s.find(' ');
    // A space at position 0 means two spaces in a row or a leading one, and no empty word is
    // stored for it.
    if (space != 0) words.push_back(s.substr(0, space));
    if (space == std::string_view::npos) break;
    s.remove_prefix(space + 1);
  }
  // Day, month and year are required; a fourth word must be a time and a fifth a zone, so a zone
  // without a time is refused.
  if (words.size() < 3 || words.size() > 5) return std::nullopt;
  int d = 0, y = 0, h = 0, mi = 0, sec = 0;
  const auto mo = month_named(words[1]);
  if (!mo || !number(words[0], 2, d) || words[2].size() != 4 || !number(words[2], 4, y)) return std::nullopt;
  int offset_minutes = 0;
  if (words.size() >= 4) {
    const std::string_view t = words[3];
    if (t.size() < 5 || t[2] != ':' || !digits(t, 0, 2, h) || !digits(t, 3, 2, mi)) return std::nullopt;
    // The time is either hh:mm, 5 characters, or hh:mm:ss, 8 characters; the length test keeps
    // t[5] inside the text.
    if (t.size() != 5 && (t.size() != 8 || t[5] != ':' || !digits(t, 6, 2, sec))) return std::nullopt;
  }
  if (words.size() == 5) {
    const std::string_view z = words[4];
    int hh = 0, mm = 0;
    if (z.size() == 5 && (z[0] == '+' || z[0] == '-') && digits(z, 1, 2, hh) && digits(z, 3, 2, mm) && mm < 60) {
      // The sign covers hours and minutes together: "-0330" gives -(3 * 60 + 30) = -210.
      offset_minutes = (z[0] == '-' ? -1 : 1) * (hh * 60 + mm);
    } else if (z != "GMT" && z != "UTC" && z != "Z") {
      return std::nullopt;
    }
  }
  auto at = utc_time(y, *mo, d, h, mi, sec);
  if (!at) return std::nullopt;
  // The written time is local to the zone, so the offset is taken away: 09:41 +0200 is 07:41 UTC.
  return *at - std::chrono::minutes(offset_minutes);
}

// Dates as maps meet them, without a zone (read as UTC): "2024-05-17",
// "2024-05-17 09:41:27", "2024-05-17T09:41:27", "2024-05-17T09:41" (with
// optional fractions of a second), "May 17, 2024", "1/2/2024" (month first),
// and the day-month-year forms above.
std::optional<text::Instant> parse_common_date(std::string_view s) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  // The length test precedes the fixed positions s[4] and s[7], which makes a short text fall
  // through to the other forms instead of being read past its end.
  if (digits(s, 0, 4, y) && s.size() >= 10 && s[4] == '-' && digits(s, 5, 2, mo) && s[7] == '-' && digits(s, 8, 2, d)) {
    // From here on the text is committed to the year-first form: an impossible date or a malformed
    // time ends the parse with nothing, and no other form is tried.
    if (s.size() == 10) return utc_time(y, mo, d);
    if ((s[10] != 'T' && s[10] != ' ') || !digits(s, 11, 2, h) || s.size() < 16 || s[13] != ':' || !digits(s, 14, 2, mi)) {
      return std::nullopt;
    }
    size_t end = 16;
    if (s.size() > 16) {
      if (s[16] != ':' || !digits(s, 17, 2, sec)) return std::nullopt;
      end = 19;
      // Fraction digits are skipped and not kept, so the result is whole seconds. After them the
      // text must end, which is why a zone suffix is not accepted here.
      if (end < s.size() && s[end] == '.') {
        ++end;
        while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
      }
    }
    if (end != s.size()) return std::nullopt;
    return utc_time(y, mo, d, h, mi, sec);
  }
  if (const size_t slash = s.find('/'); slash != std::string_view::npos) {
    const size_t second = s.find('/', slash + 1);
    // Exactly four characters must follow the second slash, so two-digit years are refused rather
    // than assigned to a century.
    if (second == std::string_view::npos || s.size() - second - 1 != 4) return std::nullopt;
    if (!number(s.substr(0, slash), 2, mo) || !number(s.substr(slash + 1, second - slash - 1), 2, d) ||
        !number(s.substr(second + 1), 4, y)) {
      return std::nullopt;
    }
    // Month comes first, so "1/2/2024" is 2 January; "17/5/2024" has no month 17 and gives
    // nothing.
    return utc_time(y, mo, d);
  }
  if (auto dated = parse_day_month_year(s)) return dated;
  const size_t space = s.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto month = month_named(s.substr(0, space));
  if (!month) return std::nullopt;
  std::string_view rest = s.substr(space + 1);
  const size_t comma = rest.find(',');
  // The comma's position doubles as the number of day digits: in "17, 2024" it is 2, so both
  // characters before it must be digits.
  if (comma == std::string_view::npos || comma == 0 || comma > 2 || !digits(rest, 0, comma, d)) return std::nullopt;
  rest = rest.substr(comma + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.size() != 4 || !digits(rest, 0, 4, y)) return std::nullopt;
  return utc_time(y, *month, d);
}

// FMT with Ruby's fractions of a second spelled as format_utc's: %L is the
// milliseconds, %N the nanoseconds, %3N, %6N and %9N that many digits.
std::string with_fractions(std::string_view fmt) {
  std::string out;
  out.reserve(fmt.size());
  for (size_t i = 0; i < fmt.size(); ++i) {
    // An ordinary character, or a lone percent sign at the very end with nothing to pair it with,
    // is copied as it is.
    if (fmt[i] != '%' || i + 1 == fmt.size()) {
      out += fmt[i];
      continue;
    }
    const char next = fmt[i + 1];
    if (next == 'L' || next == 'N') {
      out += next == 'L' ? "%3f" : "%9f";
      ++i;
    } else if ((next == '3' || next == '6' || next == '9') && i + 2 < fmt.size() && fmt[i + 2] == 'N') {
      ((out += '%') += next) += 'f';
      i += 2;
    } else {
      (out += '%') += next;  // "%%" stays whole, so "%%N" prints "%N"
      ++i;
    }
  }
  return out;
}

// Seconds since 1970 as a date, when its year has four digits or fewer.
std::optional<text::Instant> from_epoch(double secs) {
  // 253402300799 is 9999-12-31T23:59:59Z; year 1 begins at -62135596800.
  if (!(secs >= -62135596800.0 && secs < 253402300800.0)) return std::nullopt;
  // Rounding down rather than toward zero keeps the fraction positive before 1970: -1.5 becomes -2
  // seconds plus 500,000,000 nanoseconds.
  const double whole = std::floor(secs);
  // The cap keeps the nanoseconds below a full second. For a tiny negative such as -1e-20 the
  // floor is -1 and the difference rounds to exactly 1.0, which would give 1,000,000,000.
  const auto nanos = static_cast<std::int32_t>(std::min(999'999'999.0, (secs - whole) * 1e9));
  return text::Instant(std::chrono::sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(whole))), nanos);
}

// Numbers are seconds since 1970. Texts are tried as "now" or "today", then a whole integer, then
// RFC 3339 with its zone, then the zoneless forms; the first that fits wins and nothing is
// returned if none does.
std::optional<text::Instant> to_time(const Value& v) {
  using namespace std::chrono;
  if (v.kind() == Value::Kind::Int) return from_epoch(static_cast<double>(v.as_int()));
  if (v.is_number()) return from_epoch(to_double(v));
  if (v.kind() != Value::Kind::String) return std::nullopt;
  const std::string& s = v.as_string();
  // Both words give the current moment, time of day included, so "today" is not midnight.
  if (s == "now" || s == "today") return text::Instant(system_clock::now());
  std::int64_t secs = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), secs);
  // A text of digits alone is a count of seconds, never a year: "2024" is 2024 seconds after the
  // start of 1970.
  if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) return from_epoch(static_cast<double>(secs));
  if (auto zoned = text::parse_rfc3339(s)) return zoned;
  return parse_common_date(s);
}

std::vector<StandardFilter> make_filters() {
  std::vector<StandardFilter> f;
  auto add = [&](const char* name, const char* description, FilterFn fn) { f.push_back({name, description, std::move(fn)}); };

  add("abs", "absolute value", [](const Value& in, const Args&, const Keywords&, Runtime&) -> Value {
    // Adding 0 uses arith as a converter, so a text such as "-5" becomes the integer -5 while a
    // double stays a double. at_least and at_most use the same trick on the side they return.
    Value n = arith(in, Value(std::int64_t{0}), '+');
    if (n.kind() == Value::Kind::Int) {
      if (n.as_int() == INT64_MIN) return INT64_MAX;  // the nearest integer to 2^63
      return n.as_int() < 0 ? -n.as_int() : n.as_int();
    }
    return std::fabs(to_double(n));
  });
  add("plus", "addition", [](const Value& in, const Args& a, const Keywords&, Runtime&) { return arith(in, arg(a, 0), '+'); });
  add("minus", "subtraction", [](const Value& in, const Args& a, const Keywords&, Runtime&) { return arith(in, arg(a, 0), '-'); });
  add("times", "multiplication", [](const Value& in, const Args& a, const Keywords&, Runtime&) { return arith(in, arg(a, 0), '*'); });
  add("divided_by", "division", [](const Value& in, const Args& a, const Keywords&, Runtime&) { return arith(in, arg(a, 0), '/'); });
  add("modulo", "remainder", [](const Value& in, const Args& a, const Keywords&, Runtime&) { return arith(in, arg(a, 0), '%'); });
  add("round", "round to N digits", [](const Value& in, const Args& a, const Keywords&, Runtime&) {
    // Clamped while still 64 bits wide, so a huge argument cannot wrap when narrowed to int. Any
    // negative count ends up as -1, which round_to treats like 0.
    const int digits = static_cast<int>(std::clamp<std::int64_t>(to_int(arg(a, 0)), -1, 15));
    return round_to(in, digits, [](double d) { return std::round(d); });
  });
  add("ceil", "round up", [](const Value& in, const Args&, const Keywords&, Runtime&) { return round_to(in, 0, [](double d) { return std::ceil(d); }); });
  add("floor", "round down", [](const Value& in, const Args&, const Keywords&, Runtime&) { return round_to(in, 0, [](double d) { return std::floor(d); }); });
  add("at_least", "lower bound", [](const Value& in, const Args& a, const Keywords&, Runtime&) -> Value {
    // The sides are compared as doubles, but the winner itself is returned, so an integer stays an
    // integer; on a tie the piped value is kept.
    return to_double(in) < to_double(arg(a, 0)) ? arith(arg(a, 0), Value(std::int64_t{0}), '+') : arith(in, Value(std::int64_t{0}), '+');
  });
  add("at_most", "upper bound", [](const Value& in, const Args& a, const Keywords&, Runtime&) -> Value {
    return to_double(in) > to_double(arg(a, 0)) ? arith(arg(a, 0), Value(std::int64_t{0}), '+') : arith(in, Value(std::int64_t{0}), '+');
  });

  add("append", "append a text", [](const Value& in, const Args& a, const Keywords&, Runtime& rt) -> Value {
    std::string head = str(in), tail = str(arg(a, 0));
    // The sum of both lengths is reported before the joined text is made.
    rt.build(head.size() + tail.size());
    return head + tail;
  });
  add("prepend", "prepend a text", [](const Value& in, const Args& a, const Keywords&, Runtime& rt) -> Value {
    std::string head = str(arg(a, 0)), tail = str(in);
    rt.build(head.size() + tail.size());
    return head + tail;
  });
  add("capitalize", "upper-case the first character", [](const Value& in, const Args&, const Keywords&, Runtime&) -> Value {
    std::u32string c = chars(str(in));
    if (c.empty()) return std::string();
    // The rest is lower-cased as well, so "hELLO wORLD" becomes "Hello world". Splitting by code
    // point lets an accented first letter be raised as a whole.
    return text::to_upper(utf8(c.substr(0, 1))) + text::to_lower(utf8(c.substr(1)));
  });
  add("downcase", "lower case", [](const Value& in, const Args&, const Keywords&, Runtime&) -> Value { return text::to_lower(str(in)); });
  add("upcase", "upper case", [](const Value& in, const Args&, const Keywords&, Runtime&) -> Value { return text::to_upper(str(in)); });
  add("strip", "trim white space", [](const Value& in, const Args&, const Keywords&, Runtime&) -> Value {
    std::string s = str(in);
    size_t b = s.find_first_not_of(" \t\n\r\f\v");
    if (b == std::string::npos) return std::string();
    // Some character other than white space exists once the test above has passed, so the backward
    // search always finds an end at or after b.
    return s.substr(b, s.find_last_not_of(" \t\n\r\f\v") - b + 1);
  });
  add("lstrip", "trim leading white space", [](const Value& in, const Args&, const Keywords&, Runtime&) -> Value {
    std::string s = str(in);
    size_t b = s.find_first_not_of(" \t\n\r\f\v");
    return b == std::string::npos ? std::string() : s.substr(b);
  });
  add("rstrip", "trim trailing white space", [](const Value& in, const Args&, const Keywords&, Runtime&) -> Value {
    std::string s = str(in);
    size_t e = s.find_last_not_of(" \t\n\r\f\v");
    return e == std::string::npos ? std::string() : s.substr(0, e + 1);
  });
  add("strip_newlines", "remove line breaks", [](const Value& in, const Args&, const Keywords&, Runtime&) -> Value {
    std::string s = str(in);
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == '\n' || c == '\r'; }), s.end());
    return s;
  });
  add("newline_to_br", "line breaks as <br />", [](const Value& in, const Args&, const Keywords&, Runtime& rt) -> Value {
    // Windows line ends are reduced to "\n" first, so the second pass sees one kind of break and
    // no "\r" is left before the tag: "a\r\nb" becomes "a<br />\nb".
    return replace_all(replace_all(str(in), "\r\n", "\n", false, rt), "\n", "<br />\n", false, rt);
  });
  add("strip_html", "remove HTML tags", [](const Value& in, const Args&, const Keywords&, Runtime&) -> Value {
    // Script and style elements and comments have patterns of their own so that their contents go
    // too, not just the tags around them. (?s) lets the dot cross line breaks, and the lazy *?
    // stops at the nearest end.
    static const text::Regex tags(R"((?s)<script.*?</script>|<style.*?</style>|<!--.*?-->|<.*?>)");
    return tags.replace_all(str(in), "");
  });
  // These grow a text at most 5 and 3 times; the worst case has to fit.
  add("escape", "HTML-escape", [](const Value& in, const Args&, const Keywords&, Runtime& rt) -> Value {
    std::string s = str(in);
    rt.fits(s.size() * 5);
    return escape_html(s, false);
  });
  add("escape_once", "HTML-escape, keeping entities", [](const Value& in, const Args&, const Keywords&, Runtime& rt) -> Value {
    std::string s = str(in);
    rt.fits(s.size() * 5);
    return escape_html(s, true);
  });
  add("url_encode", "percent-encode", [](const Value& in, const Args&, const Keywords&, Runtime& rt) -> Value {
    std::string s = str(in);
    rt.fits(s.size() * 3);
    return url_encode(s);
  });
  add("url_decode", "percent-decode", [](const Value& in, const Args&, const Keywords&, Runtime&) -> Value { return url_decode(str(in)); });
  add("remove", "remove every occurrence", [](const Value& in, const Args& a, const Keywords&, Runtime& rt) -> Value { return replace_all(str(in), str(arg(a, 0)), "", false, rt); });
  add("remove_first", "remove the first occurrence", [](const Value& in, const Args& a, const Keywords&, Runtime& rt) -> Value {
    return str(arg(a, 0)).empty() ? str(in) : replace_all(str(in), str(arg(a, 0)), "", true, rt);
  });
  add("replace", "replace every occurrence", [](const Value& in, const Args& a, const Keywords&, Runtime& rt) -> Value { return replace_all(str(in), str(arg(a, 0)), str(arg(a, 1)), false, rt); });
  add("replace_first", "replace the first occurrence", [](const Value& in, const Args& a, const Keywords&, Runtime& rt) -> Value { return replace_all(str(in), str(arg(a, 0)), str(arg(a, 1)), true, rt); });
  add("truncate", "shorten to N characters", [](const Value& in, const Args& a, const Keywords&, Runtime& rt) -> Value {
    std::u32string s = chars(str(in));
    // N counts the ellipsis too: "Hello world" cut to 8 keeps 8 - 3 = 5 characters and gives
    // "Hello...".
    const std::int64_t n = a.empty() ? 50 : to_int(a[0]);
    const std::string ellipsis = a.size() > 1 ? str(a[1]) : "...";
    if (n < 0 || static_cast<std::uint64_t>(n) >= s.size()) return str(in);
    // A code point takes at most 4 bytes in UTF-8, so this is an upper bound. N is already known
    // to be below the text's length here, which keeps the product small.
    rt.build(static_cast<std::uint64_t>(n) * 4 + ellipsis.size());
    // An ellipsis longer than N would make this negative; at 0 the result is the ellipsis alone,
    // which may then exceed N characters.
    const auto keep = std::max<std::int64_t>(0, n - static_cast<std::int64_t>(chars(ellipsis).size()));
    return utf8(s.substr(0, static_cast<size_t>(keep))) + ellipsis;
  });
  add("truncatewords", "shorten to N words", [](const Value& in, const Args& a, const Keywords&, Runtime& rt) -> Value {
    const std::string s = str(in);
    rt.step(s.size());
    std::int64_t n = a.empty() ? 15 : to_int(a[0]);
    // At least one word is kept, whatever the argument.
    if (n <= 0) n = 1;
    const std::string ellipsis = a.size() > 1 ? str(a[1]) : "...";
    std::vector<std::string> words;
    size_t pos = 0;
    while ((pos = s.find_first_not_of(" \t\n\r", pos)) != std::string::npos) {
      size_t end = s.find_first_of(" \t\n\r", pos);
      words.push_back(s.substr(pos, end - pos));
      // After the last word end is npos; searching from npos finds nothing and ends the loop.
      pos = end;
    }
    // A text that is short enough keeps its own spacing; one that is cut has its words rejoined
    // with single spaces.
    if (static_cast<std::int64_t>(words.size()) <= n) return s;
    rt.build(s.size() + ellipsis.size());
    std::string out;
    for (std::int64_t i = 0; i < n; ++i) out += (i ? " " : "") + words[static_cast<size_t>(i)];
    return out + ellipsis;
  });
  add("split", "split into an array", [](const Value& in, const Args& a, const Keywords&, Runtime& rt) -> Value {
    const std::string s = str(in), sep = str(arg(a, 0));
    Array out;
    // An empty separator splits into characters. It needs its own branch because find would match
    // the empty text at the same position again and again.
    if (sep.empty()) {
      rt.step(s.size());
      for (char32_t c : chars(s)) {
        rt.step(sizeof(Value));
        out.emplace_back(utf8(std::u32string(1, c)));
      }
      return out;
    }
    size_t pos = 0;
    for (size_t at = s.find(sep); at != std::string::npos; at = s.find(sep, pos)) {
      rt.step(sizeof(Value) + at - pos);
      out.emplace_back(s.substr(pos, at - pos));
      pos = at + sep.size();
    }
    // What follows the last separator is added even when empty, so the loop below always has a
    // complete list; it then drops empty pieces from the end only. "a,,b,," gives "a", "", "b".
    out.emplace_back(s.substr(pos));
    while (!out.empty() && out.back().as_string().empty()) out.pop_back();
    return out;
  });
  add("join", "join an array", [](const Value& in, const Args& a, const Keywords&, Runtime& rt) -> Value {
    const std::string sep = a.empty() ? " " : str(a[0]);
    std::string out;
    bool first = true;
    for (const auto& v : as_array(in, rt)) {
      std::string piece = str(v);
      // The separator is counted from the second piece on, matching what is appended below. Both
      // Runtime calls come before the append.
      const size_t add = (first ? 0 : sep.size()) + piece.size();
      rt.step(add);
      rt.fits(out.size() + add);
      if (!first) out += sep;
      first = false;
      out += piece;
    }
    return out;
  });
  add("first", "the first element", [](const Value& in, const Args&, const Keywords&, Runtime& rt) -> Value {
    if (in.kind() == Value::Kind::String) {
      std::u32string c = chars(in.as_string());
      return c.empty() ? std::string() : utf8(c.substr(0, 1));
    }
    Array items = as_array(in, rt);
    // as_array wraps an object in a one-element list, so without this test the filter would return
    // the object itself; it gives nil instead.
    return items.empty() || in.kind() == Value::Kind::Object ? Value() : items.front();
  });
  add("last", "the last element", [](const Value& in, const Args&, const Keywords&, Runtime& rt) -> Value {
    if (in.kind() == Value::Kind::String) {
      std::u32string c = chars(in.as_string());
      return c.empty() ? std::string() : utf8(c.substr(c.size() - 1));
    }
    Array items = as_array(in, rt);
    return items.empty() || in.kind() == Value::Kind::Object ? Value() : items.back();
  });
  add("size", "the number of elements or characters", [](const Value& in, const Args&, const Keywords&, Runtime&) -> Value {
    switch (in.kind()) {
      // Counts code points, not bytes, so "é" has size 1.
      case Value::Kind::String: return static_cast<std::int64_t>(chars(in.as_string()).size());
      case Value::Kind::Array: return static_cast<std::int64_t>(in.as_array().size());
      case Value::Kind::Object: return static_cast<std::int64_t>(in.as_object().size());
      // A range is measured without being expanded, and its count is capped because a Value holds
      // a signed integer.
      case Value::Kind::Range: return static_cast<std::int64_t>(std::min<std::uint64_t>(range_size(in.as_range()), INT64_MAX));
      case Value::Kind::Nil:
      case Value::Kind::Bool:
      case Value::Kind::Int:
      case Value::Kind::Float: return std::int64_t{0};
    }
    return std::int64_t{0};
  });
  add("reverse", "reverse an array", [](const Value& in, const Args&, const Keywords&, Runtime& rt) -> Value {
    Array items = as_array(in, rt);
    std::reverse(items.begin(), items.end());
    return items;
  });
  // Makes both sort filters: natural picks comparison by lower-cased text, otherwise
  // compare_values is asked first. The optional argument names a property to sort by.
  auto sorter = [](bool natural) {
    return [natural](const Value& in, const Args& a, const Keywords&, Runtime& rt) -> Value {
      Array items = as_array(in, rt);
      // Charges for n log n comparisons up front, since the comparator itself charges nothing: for
      // 1000 elements bit_width is 10, giving 1000 * 11 * kElementSteps / 2.
      rt.step(items.size() * (std::bit_width(items.size()) + 1) * Runtime::kElementSteps / 2);
      const Value prop = arg(a, 0);
      auto key = [&](const Value& v) { return prop.is_nil() ? v : property(v, prop); };
      // A stable sort keeps elements with equal keys in the order they arrived, so sorting by one
      // property and then another works as expected.
      std::stable_sort(items.begin(), items.end(), [&](const Value& x, const Value& y) {
        Value kx = key(x), ky = key(y);
        // Nil keys go last. Two nils give false both ways, which makes them equal, as the sort's
        // ordering rules require.
        if (kx.is_nil() || ky.is_nil()) return !kx.is_nil() && ky.is_nil();
        if (natural) return text::to_lower(kx.to_text()) < text::to_lower(ky.to_text());
        bool comparable = false;
        int c = compare_values(kx, ky, &comparable);
        if (!comparable) return kx.to_text() < ky.to_text();
        return c < 0;
      });
      return items;
    };
  };
  add("sort", "sort an array", sorter(false));
  add("sort_natural", "sort an array ignoring case", sorter(true));
  // Linear: a hash of each element finds its equals among those kept.
  add("uniq", "drop repeated elements", [](const Value& in, const Args&, const Keywords&, Runtime& rt) -> Value {
    const Array items = as_array(in, rt);
    Array out;
    out.reserve(items.size());
    // Hash → the latest kept element with it; same_hash chains the earlier ones.
    std::unordered_map<std::size_t, size_t> latest;
    latest.reserve(items.size());
    // Runs parallel to out: same_hash[i] is the index of the previous kept element with the same
    // hash as out[i], or kNone at the end of the chain.
    std::vector<size_t> same_hash;
    same_hash.reserve(items.size());
    constexpr size_t kNone = SIZE_MAX;
    for (const auto& v : items) {
      const std::size_t h = hash_value(v, rt);
      auto [slot, fresh] = latest.try_emplace(h, kNone);
      bool repeated = false;
      for (size_t at = slot->second; at != kNone && !repeated; at = same_hash[at]) {
        rt.step();
        // A shared hash only nominates candidates; equality decides, so two different values that
        // collide are both kept.
        repeated = out[at] == v;
      }
      if (repeated) continue;
      // The two vectors must grow together. If out[0] and a new value collide, 0 is pushed here
      // and the slot becomes 1, so the chain then reads 1, 0, kNone.
      same_hash.push_back(slot->second);
      slot->second = out.size();
      out.push_back(v);
    }
    return out;
  });
  add("compact", "drop nil elements", [](const Value& in, const Args& a, const Keywords&, Runtime& rt) -> Value {
    Array out;
    for (const auto& v : as_array(in, rt)) {
      // With a property name, elements whose property is nil are dropped, and that includes
      // elements that are not objects.
      if (!(a.empty() ? v : property(v, a[0])).is_nil()) out.push_back(v);
    }
    return out;
  });
  add("map", "a property of every element", [](const Value& in, const Args& a, const Keywords&, Runtime& rt) -> Value {
    Array out;
    // An element without the property contributes nil, so the result is as long as the input;
    // compact can drop those afterwards.
    for (const auto& v : as_array(in, rt)) out.push_back(property(v, arg(a, 0)));
    return out;
  });
  add("where", "elements whose property has a value", [](const Value& in, const Args& a, const Keywords&, Runtime& rt) -> Value {
    Array out;
    for (const auto& v : as_array(in, rt)) {
      Value p = property(v, arg(a, 0));
      // With one argument the property only has to be truthy; with two it has to equal the second.
      if (a.size() < 2 ? p.truthy() : p == a[1]) out.push_back(v);
    }
    return out;
  });
  add("concat", "join two arrays", [](const Value& in, const Args& a, const Keywords&, Runtime& rt) -> Value {
    Array out = as_array(in, rt);
    Array more = as_array(arg(a, 0), rt);
    // Both sides went through as_array, so a single value is appended as one element and nil adds
    // nothing.
    out.insert(out.end(), more.begin(), more.end());
    return out;
  });
  add("slice", "part of a text or an array", [](const Value& in, const Args& a, const Keywords&, Runtime& rt) -> Value {
    std::int64_t start = to_int(arg(a, 0));
    const std::int64_t length = a.size() > 1 ? to_int(a[1]) : 1;
    auto cut = [&](std::int64_t size) -> std::pair<size_t, size_t> {
      // A negative start counts from the end: on "hello", -3 becomes 2, and with length 2 the
      // result is "ll". A start before the beginning is set to -1, which the next line turns into
      // an empty result.
      if (start < 0) start = start < -size ? -1 : start + size;
      if (start < 0 || start >= size || length <= 0) return {0, 0};
      // The length is limited by what remains, not by computing start + length, which could
      // overflow for a huge argument.
      return {static_cast<size_t>(start), static_cast<size_t>(std::min(length, size - start))};
    };
    if (in.kind() == Value::Kind::Array || in.kind() == Value::Kind::Range) {
      Array items = as_array(in, rt);
      auto [b, n] = cut(static_cast<std::int64_t>(items.size()));
      return Array(items.begin() + static_cast<std::ptrdiff_t>(b), items.begin() + static_cast<std::ptrdiff_t>(b + n));
    }
    std::u32string s = chars(str(in));
    auto [b, n] = cut(static_cast<std::int64_t>(s.size()));
    return utf8(s.substr(b, n));
  });
  add("default", "a fallback for nil, false and empty values", [](const Value& in, const Args& a, const Keywords& k, Runtime&) -> Value {
    auto allow = k.find("allow_false");
    const bool allow_false = allow != k.end() && allow->second.truthy();
    // Must come before the truthiness test below, which would otherwise replace false with the
    // fallback.
    if (allow_false && in.kind() == Value::Kind::Bool) return in;
    // Only truly empty texts and containers are replaced; a text of spaces stays, because
    // is_empty_value is used here and not is_blank_value.
    if (!in.truthy() || is_empty_value(in)) return arg(a, 0);
    return in;
  });
  // A format with a '%' is strftime's; one without is .NET's, as maps
  // written for DotLiquid have them ("yyyy-MM-dd").
  add("date", "format a time", [](const Value& in, const Args& a, const Keywords&, Runtime& rt) -> Value {
    if (a.empty()) return in;
    auto when = to_time(in);
    if (!when) {
      // Nil, empty texts and other unreadable kinds pass through silently; the warning is kept for
      // texts that have content.
      if (in.kind() == Value::Kind::String && !in.as_string().empty()) {
        rt.warn("date '" + in.as_string() + "' could not be read; it was passed through unchanged");
      }
      return in;
    }
    const std::string fmt = str(a[0]);
    if (fmt.empty()) return in;
    if (fmt.find('%') != std::string::npos) return text::format_utc(*when, with_fractions(fmt));
    // The .NET formatter returns nothing for a format it cannot use; the input is then returned as
    // it came, with a warning.
    if (auto shown = text::format_dotnet_utc(*when, fmt)) return *shown;
    rt.warn("date format '" + fmt + "' is neither strftime nor .NET; the date was passed through unchanged");
    return in;
  });
  return f;
}

}  // namespace

const std::vector<StandardFilter>& standard_filters() {
  // The static is built once, on the first call, and C++ guarantees that this is done by one
  // thread only. The reference stays valid until the program ends.
  static const std::vector<StandardFilter> filters = make_filters();
  return filters;
}

}  // namespace liquid
