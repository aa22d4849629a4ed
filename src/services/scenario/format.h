// The JSON form of scenarios and steps: a strict typed reader that reports the
// first problem with its line and column, and the canonical writer (every
// field, "action" first, two-space layout) so that read → write → read gives
// the same records.
//
// Pure functions of text and records: no files, no state; any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/json/json.h"
#include "services/scenario/scenario.h"

namespace services::scenario {

// The file's text: the four members "name", "description", "vars", "steps",
// ending with one line feed. source_path is not written.
std::string write_scenario(const Scenario& scenario);

// A scenario from a file's text, with an empty source_path. Failure: the
// reader's message followed by " at line L column C" ("missing field `steps`
// at line 3 column 1"). Text that is not UTF-8 is refused.
[[nodiscard]] Result<Scenario> read_scenario(std::string_view text);

// TEXT, a scenario file read_scenario accepts, with only the value of its
// "name" member replaced by NAME (written as a JSON string): every other
// byte, its layout and number spellings stay as written. Failure: the
// reader's message, as read_scenario.
[[nodiscard]] Result<std::string> with_name(std::string_view text, std::string_view name);

// One step object alone, printed as in a scenario file, without a final
// line feed.
std::string write_step(const Step& step);

// One step object from text, by the same rules and messages as a scenario.
[[nodiscard]] Result<Step> read_step(std::string_view text);

// The step object as a JSON tree: "action" then every field in write order.
Json step_to_tree(const Step& step);

// A step from a JSON tree, by the reader's rules; messages without position.
[[nodiscard]] Result<Step> step_from_tree(const Json& tree);

// The step editor's reading: read_step, failing with "Not a valid step: {}".
[[nodiscard]] Result<Step> parse_step(std::string_view text);

// The step editor's text of a step: write_step.
std::string step_to_json(const Step& step);

}  // namespace services::scenario
