// Small text helpers the local-service handlers share for their console lines.
// Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace handlers::detail {

// Whether NEEDLE occurs in HAYSTACK (case-sensitive).
inline bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// ITEMS in order, SEP between each two.
inline std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

}  // namespace handlers::detail
