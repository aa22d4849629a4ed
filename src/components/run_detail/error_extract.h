// One short error text per failed action: read out of the action's detail
// JSON, or found in the console lines that name the action. Pure functions;
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/json/json.h"
#include "services/log_line.h"

namespace components::run_detail {

// Action name (as quoted in the console) → the newest message naming it.
using ActionErrorMap = std::unordered_map<std::string, std::string>;

// The error text of one action detail: the first non-blank message at the
// known places, else the code (with an explanation for "NotSpecified").
std::optional<std::string> extract_error_from_detail(const Json& detail);

// Scans LINES newest first; the newest matching line of each action wins.
ActionErrorMap build_action_error_map(const std::vector<services::LogLine>& lines);

// The non-empty text between the first two single quotes after the first
// MARKER in TEXT.
std::optional<std::string> extract_quoted_after(std::string_view text, std::string_view marker);

}  // namespace components::run_detail
