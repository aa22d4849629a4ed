// Pieces of HTTP/1.1 header fields that the request and answer readers share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text/ascii.h"

namespace http {

// S without the optional white space (blanks and tabs) around a field value.
inline std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether the comma-separated LIST names TOKEN, in any case.
inline bool contains_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (text::ascii_iequals(trim_ows(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

enum class LineTake { Part, Whole, OverLimit, BareLf };

// Moves the bytes of DATA from USED up to and including the next LF onto
// LINE, charging COUNT: Part until the LF comes, Whole once it has (after a
// CR), BareLf when it came alone; OverLimit, taking nothing, when COUNT would
// pass LIMIT. Lines end in CRLF, so a bare LF is refused at once.
inline LineTake take_line(std::string_view data, std::size_t& used, std::string& line, std::size_t& count,
                          std::size_t limit) {
  const std::string_view rest = data.substr(used);
  const std::size_t lf = rest.find('\n');
  const std::size_t take = lf == std::string_view::npos ? rest.size() : lf + 1;
  if (count + take > limit) return LineTake::OverLimit;
  line.append(rest.data(), take);
  count += take;
  used += take;
  if (lf == std::string_view::npos) return LineTake::Part;
  return line.size() >= 2 && line[line.size() - 2] == '\r' ? LineTake::Whole : LineTake::BareLf;
}

}  // namespace http
