// The SQL pieces of the run detail: one chip per stored procedure a workflow
// calls (existence dot and a stub script to copy) and the amber hint inside an
// action row whose detail names a missing procedure or table. Neither talks
// to the database. UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/element.h"
#include "services/sql_hint.h"

namespace components::run_detail {

struct SqlSprocChipProps {
  std::string name;
  std::vector<std::string> params;
  std::optional<bool> exists;  // none: not known yet
  bool operator==(const SqlSprocChipProps&) const = default;
};
ui::Element SqlSprocChip(const SqlSprocChipProps& props);

struct SqlMissingHintProps {
  services::sql_hint::SqlMissingObject missing;
  std::uint32_t indent = 0;  // px
  bool operator==(const SqlMissingHintProps&) const = default;
};
ui::Element SqlMissingHint(const SqlMissingHintProps& props);

// (colour, title) of a chip's existence dot.
struct SprocDot {
  std::string colour;
  std::string title;
};
SprocDot sproc_dot(const std::optional<bool>& exists, const std::string& name);

}  // namespace components::run_detail
