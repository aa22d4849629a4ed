// Small text helpers the local-service handlers share for their console lines.
// Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/text/strings.h"

namespace handlers::detail {

using text::contains;

// ITEMS in order, SEP between each two; unlike text::join, no separator
// follows leading empty items.
inline std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

}  // namespace handlers::detail
