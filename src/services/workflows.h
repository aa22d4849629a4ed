// The client of the Functions host's workflow management API: workflows,
// runs, actions, repetitions, action details with their linked contents,
// callback URLs and trigger calls, and the texts that name the remedy when
// the host does not know a workflow. Every call to the API names the base
// it goes to (services::LocalEndpoints::management_base).
//
// Every operation is a task for the UI thread; the requests run on the
// blocking pool. Nothing here writes to the console or to a state cell: the
// callers decide what to show. GETs use a fresh client each; every POST goes
// through the one process-wide client.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/json/json.h"
#include "platform/rt/task.h"
#include "services/workflow_records.h"

namespace services::workflows {

// One name as one percent-encoded path segment (unreserved characters pass).
std::string segment(std::string_view name);

// Shared with the run-history texts of the callers.
inline constexpr std::string_view RESET_REMEDY =
    "Click ⟳ Reset next to Azurite in the toolbar — it stops func and Azurite, wipes the storage, and restarts both.";

struct ActionPayload {
  std::string status;  // "Unknown" when the detail has none
  std::string text;    // inputs and outputs as compact JSON lines
  bool operator==(const ActionPayload&) const = default;
};

rt::Task<Result<std::vector<WorkflowItem>>> list_workflows(std::string base);
// Up to max(1, budget / 5) attempts 5 s apart; the first success (an empty
// list included) ends the wait, else the last attempt's error.
rt::Task<Result<std::vector<WorkflowItem>>> wait_for_workflows(std::string base, int budget_seconds);

// A WorkflowNotFound answer is probed further to tell a registered workflow
// with missing runtime state from one the runtime never registered.
rt::Task<Result<std::vector<RunItem>>> list_runs(std::string base, std::string workflow);
// The newest run alone of each of WORKFLOWS (none when it has none), in their
// order, asked one after the other over one kept connection in a single pool
// job: for polls that only look at each workflow's newest run, so the host
// sends one record apiece and a pass hands off to the pool once however many
// workflows there are. A WorkflowNotFound answer is an error, not probed
// further. Cancelling the task stops the job at its next request.
rt::Task<std::vector<Result<std::vector<RunItem>>>> list_newest_runs(std::string base,
                                                                    std::vector<std::string> workflows);
rt::Task<bool> check_has_runs(std::string base, std::string workflow);
rt::Task<std::optional<std::string>> run_status(std::string base, std::string workflow, std::string run);
rt::Task<Result<std::vector<ActionItem>>> list_actions(std::string base, std::string workflow, std::string run);

// The action's JSON with "inputs" and "outputs" filled from its links. Links
// are fetched only from the management host itself.
rt::Task<Result<Json>> get_action_detail(std::string base, std::string workflow, std::string run,
                                         std::string action);
// Never fails: a failure becomes the JSON string "<fetch error: …>", a body
// that is not JSON the body as a string.
rt::Task<Json> fetch_blob(std::string base, std::string uri);
rt::Task<Result<ActionPayload>> action_payload(std::string base, std::string workflow, std::string run,
                                               std::string action);

rt::Task<Result<std::vector<RepetitionItem>>> list_repetitions(std::string base, std::string workflow,
                                                               std::string run, std::string action);
rt::Task<Result<std::vector<ActionItem>>> list_repetition_actions(std::string base, std::string workflow,
                                                                  std::string run, std::string action,
                                                                  std::string repetition);
rt::Task<Result<std::vector<ActionItem>>> list_scoped_repetitions(std::string base, std::string workflow,
                                                                  std::string run, std::string action);

rt::Task<Result<std::string>> get_callback_url(std::string base, std::string workflow, std::string trigger);

// The body a trigger call sends for PAYLOAD: none for an empty (blank) one,
// the JSON value it holds otherwise; a payload that does not parse fails with
// the parse error (line, column).
Result<std::optional<std::string>> request_body(std::string_view payload);

// What a callback URL answered: the status, the body and the run id header
// ("unknown" when it holds other than printable ASCII).
struct CallbackAnswer {
  long status = 0;
  std::string body;
  std::optional<std::string> run_id;
};
// POSTs the payload as trigger_workflow does and gives the whole answer; a
// failure is the body's refusal or the transport's error.
rt::Task<Result<CallbackAnswer>> post_to_callback(std::string callback_url, std::string payload);

// POSTs the payload as JSON to a callback URL, with no body when it is empty;
// a payload that does not parse is refused with its parse error, unsent.
// The result is the "x-ms-workflow-run-id" header, or "unknown" when a 2xx
// answer has none. A non-2xx answer without the header is an error
// "HTTP {status}: {body excerpt}"; with the header the run exists, so it is
// the run id.
rt::Task<Result<std::string>> trigger_workflow(std::string callback_url, std::string payload);
// The same POST; a 2xx gives the body, anything else "HTTP {status}: {body}".
rt::Task<Result<std::string>> trigger_workflow_capture_body(std::string callback_url, std::string payload);
rt::Task<Result<void>> run_trigger_direct(std::string base, std::string workflow, std::string trigger,
                                          std::string payload);

// Exactly one hint line, beginning with two blanks.
rt::Task<std::vector<std::string>> not_found_hints(std::string base, std::string workflow);

// "200 OK", "404 Not Found", …: the status number and its reason phrase.
std::string status_text(long status);

// The callback URL with the value of every "sig" query parameter replaced by
// "***", for the console.
std::string mask_signature(std::string_view url);

}  // namespace services::workflows
