// Placeholders "{{ NAME }}" in the texts of a scenario step, the built-in
// variables (UTC and Central European time stamps, a fresh GUID) and the
// resolution of paths given in steps.
//
// Pure functions (builtin_vars reads the clock it is given); any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/json/json.h"
#include "platform/text/time.h"
#include "services/scenario/scenario.h"

namespace services::scenario {

// NOW_UTC, NOW_CET_HH:mm, NOW_CET_HHmm, TODAY_YYYYMMDD and a new GUID, all
// from the instant NOW. Central European summer time runs from 01:00 UTC on
// the last Sunday of March to 01:00 UTC on the last Sunday of October; no
// time-zone data is read.
TextMap builtin_vars(text::TimePoint now);
// The same at the current system time.
TextMap builtin_vars();

// 01:00:00 UTC on the last Sunday of MONTH (1 to 11) in YEAR.
text::TimePoint last_sunday_1am_utc(int year, unsigned month);

// TEXT with each "{{ name }}" whose trimmed name is in VARS replaced by its
// value, in one pass (values are not searched again); unknown names and an
// unclosed "{{" stay as written.
std::string expand(std::string_view text, const TextMap& vars);

// Expands every string at any depth of VALUE that contains "{{"; member names
// are left alone.
void substitute(Json& value, const TextMap& vars);

// STEP with every text expanded. Failure: "substitution produced an invalid
// step: {}" with the reader's text.
[[nodiscard]] Result<Step> resolve_vars(const Step& step, const TextMap& vars);

// PATH unchanged when absolute, else joined to PROJECT; as text (invalid UTF-8
// replaced).
std::string resolve_path(const std::filesystem::path& project, std::string_view path);

}  // namespace services::scenario
