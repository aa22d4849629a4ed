// Records of the Functions host's workflow management API and WorkflowItem,
// the program's description of one workflow, with the strict rules that decide
// which answers are accepted. Pure functions; callable on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/json/json.h"
#include "platform/json/view.h"

namespace services::workflows {

// The error of a failed action or repetition.
struct ActionError {
  std::optional<std::string> code;
  std::optional<std::string> message;
  bool operator==(const ActionError&) const = default;
};

struct RunProperties {
  std::string status;
  std::optional<std::string> startTime;
  std::optional<std::string> endTime;
  bool operator==(const RunProperties&) const = default;
};

// One run of a workflow; `name` is the run id used in later paths.
struct RunItem {
  std::string name;
  RunProperties properties;
  bool operator==(const RunItem&) const = default;
};

struct ActionProperties {
  std::string status;
  std::optional<std::string> startTime;
  std::optional<std::string> endTime;
  std::optional<ActionError> error;
  std::optional<std::string> code;
  std::optional<std::string> type;
  bool operator==(const ActionProperties&) const = default;
};

struct ActionItem {
  std::string name;
  ActionProperties properties;
  bool operator==(const ActionItem&) const = default;
};

struct RepetitionProperties {
  std::string status;
  std::optional<std::string> startTime;
  std::optional<std::string> endTime;
  std::optional<ActionError> error;
  bool operator==(const RepetitionProperties&) const = default;
};

// One iteration of a looped action; `name` is used in the path of its actions.
struct RepetitionItem {
  std::string name;
  RepetitionProperties properties;
  bool operator==(const RepetitionItem&) const = default;
};

// How far the Functions host's listing of the workflows has got since its
// last start: the list and the detail pane both read it, so an empty list
// says one thing in both.
enum class WorkflowListing {
  Waiting,  // not started yet, or started and not listed yet
  Listed,   // its last listing answered
  Failed,   // it did not list its workflows within its start budget
};

// One workflow, from the host's list or from the project folder.
struct WorkflowItem {
  std::string name;
  std::string trigger_name = "manual";
  std::string trigger_type = "Unknown";
  std::optional<std::string> service_provider_id;
  std::optional<std::string> health_error;
  bool healthy = false;
  bool disabled = false;
  bool operator==(const WorkflowItem&) const = default;
};

// Reading one record: nothing when the value breaks the record's rules
// (required member missing or null, a member of the wrong JSON type, an
// unreadable nested record). Unknown members are ignored.
std::optional<RunItem> read_run(const Json& value);
std::optional<ActionItem> read_action(const Json& value);
std::optional<RepetitionItem> read_repetition(const Json& value);

// Turns the parsed body of a list answer into records (T is RunItem,
// ActionItem or RepetitionItem). An "error" object in the body becomes one
// error text; a body that is neither an array nor holds a "value" array gives
// "Unexpected response shape: …". Unreadable elements are skipped.
template <class T>
Result<std::vector<T>> parse_value_array(Json body);

// Fills trigger_name, trigger_type and service_provider_id from the first
// member of TRIGGERS (no value, a non-object or an empty object: "no trigger").
void apply_first_trigger(jsonio::View triggers, WorkflowItem& item);

// Removes every control character (Unicode category Cc) from a host answer
// except tab, line feed and carriage return, before it is parsed; bytes that
// are not UTF-8 become U+FFFD.
std::string filter_control_chars(std::string_view body);

// Maps one element of the host's workflow list; nothing when "name" is
// missing or not text. Every other member falls back to its default.
std::optional<WorkflowItem> workflow_from_host(const Json& element);

// Stable sort by the Unicode lower-cased name, compared byte by byte.
void sort_by_name(std::vector<WorkflowItem>& items);

}  // namespace services::workflows
