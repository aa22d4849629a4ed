// Small byte-string helpers the program uses everywhere: substring test, ASCII
// white-space trim and join, beside the ASCII case helpers. Text for people
// that may carry Unicode white space goes through unicode.h instead
// (trim_white_space). Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/ascii.h"

namespace text {

// Whether NEEDLE occurs in HAYSTACK (case-sensitive; an empty needle always does).
inline bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// S without leading and trailing ASCII white space (" \t\n\r\f\v"); a view
// into S.
inline std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// ITEMS in order, SEPARATOR between each two.
inline std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

// A size for messages: "32 MiB" for whole mebibytes, else the byte count.
inline std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace text
