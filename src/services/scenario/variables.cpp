/*
 * Fills "{{ NAME }}" placeholders in scenario steps. A step is turned into a JSON tree, each
 * string value in it goes through expand with the caller's variable map, and the tree is read back
 * as a step, so the reader checks the expanded texts too. builtin_vars supplies the map's time
 * stamps and GUID.
 */
#include "services/scenario/variables.h"

#include <chrono>

#include "platform/text/crypto.h"
#include "platform/text/unicode.h"
#include "services/scenario/format.h"

namespace services::scenario {
namespace {

constexpr std::string_view kOpen = "{{";
constexpr std::string_view kClose = "}}";

}  // namespace

text::TimePoint last_sunday_1am_utc(int year, unsigned month) {
  using namespace std::chrono;
  const sys_days next_first{std::chrono::year{year} / std::chrono::month{month + 1} / 1};
  const sys_days last_day = next_first - days{1};
  // Days to step back from the month's last day: 31 October 2024 is a Thursday (4), giving the
  // 27th; 31 March 2024 is a Sunday (0) and stays.
  const unsigned after_sunday = weekday{last_day}.c_encoding();  // Sunday is 0
  return time_point_cast<text::TimePoint::duration>(last_day - days{after_sunday} + hours{1});
}

TextMap builtin_vars(text::TimePoint now) {
  using namespace std::chrono;
  const int year = static_cast<int>(year_month_day{floor<days>(now)}.year());
  const auto summer_start = last_sunday_1am_utc(year, 3);
  const auto summer_end = last_sunday_1am_utc(year, 10);
  const auto offset = (summer_start <= now && now < summer_end) ? hours{2} : hours{1};
  // The instant itself is shifted, so the UTC formatter prints Central European wall time: 23:30
  // UTC on 30 June becomes 01:30, and TODAY_YYYYMMDD names 1 July.
  const auto cet = now + offset;

  TextMap vars;
  vars["NOW_UTC"] = text::format_rfc3339(now);
  vars["NOW_CET_HH:mm"] = text::format_utc(cet, "%H:%M");
  vars["NOW_CET_HHmm"] = text::format_utc(cet, "%H%M");
  vars["TODAY_YYYYMMDD"] = text::format_utc(cet, "%Y%m%d");
  vars["GUID"] = text::uuid_v4();
  return vars;
}

TextMap builtin_vars() { return builtin_vars(std::chrono::system_clock::now()); }

std::string expand(std::string_view text, const TextMap& vars) {
  std::string out;
  out.reserve(text.size());
  for (;;) {
    const size_t open = text.find(kOpen);
    if (open == std::string_view::npos) {
      out += text;
      return out;
    }
    out += text.substr(0, open);
    const size_t close = text.find(kClose, open + kOpen.size());
    if (close == std::string_view::npos) {
      out += text.substr(open);
      return out;
    }
    const std::string_view inner = text.substr(open + kOpen.size(), close - open - kOpen.size());
    const auto found = vars.find(std::string(text::trim_white_space(inner)));
    if (found != vars.end()) {
      out += found->second;
    } else {
      // Copied with its braces and inner spaces: with only A=1 known, "{{ A }}-{{ B }}" gives
      // "1-{{ B }}".
      out += text.substr(open, close + kClose.size() - open);
    }
    text = text.substr(close + kClose.size());
  }
}

void substitute(Json& value, const TextMap& vars) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    // expand returns a separate string, so s is fully read before the assignment replaces the
    // value it refers to.
    if (s.find(kOpen) != std::string::npos) value = expand(s, vars);
  } else if (value.is_array() || value.is_object()) {
    for (auto& item : value) substitute(item, vars);
  }
}

Result<Step> resolve_vars(const Step& step, const TextMap& vars) {
  Json tree = step_to_tree(step);
  substitute(tree, vars);
  auto resolved = step_from_tree(tree);
  if (!resolved) return Err("substitution produced an invalid step: " + resolved.error());
  return resolved;
}

std::string resolve_path(const std::filesystem::path& project, std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  return text::lossy_utf8((project / std::filesystem::path(path)).native());
}

}  // namespace services::scenario
