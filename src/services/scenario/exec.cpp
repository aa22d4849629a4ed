/*
 * Runs one scenario step and answers with a line of text saying what was done, or with an error.
 * exec picks the run_kind overload for the step's type; blob storage, definition lookups and
 * process starts go through rt::blocking_result, while queue, SQL, Cosmos and workflow calls are
 * awaited directly. Steps that wait hand a check coroutine to poll_until, which repeats it until
 * it settles or time runs out. Steps affect later ones through RunState: triggering a workflow
 * sets window_start, a matched run goes to last_run and consumed_runs, and captured texts go to
 * vars.
 */
#include "services/scenario/exec.h"

#include "platform/json/json.h"
#include "platform/proc/child.h"
#include "platform/rt/blocking.h"
#include "platform/rt/loop.h"
#include "platform/rt/time.h"
#include "platform/text/unicode.h"
#include "services/azurite_client.h"
#include "services/cosmos_query.h"
#include "services/detail/setup_io.h"
#include "services/sb_amqp.h"
#include "services/sb_emulator_config.h"
#include "services/scenario/blocking.h"
#include "services/scenario/preflight.h"
#include "services/scenario/queue_check.h"
#include "services/scenario/run_support.h"
#include "services/scenario/settings_restore.h"
#include "services/scenario/variables.h"
#include "services/sql_runner.h"
#include "services/workflow_definitions.h"
#include "services/workflow_scan.h"
#include "services/workflows.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>

namespace services::scenario {
namespace {

using Outcome = Result<std::string>;
using Ms = std::chrono::milliseconds;

constexpr Ms kPollInterval{500};
// The least time a first check gets, however short the step's limit: with a limit of 300 ms the
// first check may still run for 5000 ms, and its answer counts if it settles the matter.
constexpr Ms kFirstCheckFloor{5000};
// The same for each check after the first, so one that starts just before the deadline, or just
// after it because of the pause, still has a second to answer.
constexpr Ms kLaterCheckFloor{1000};

std::string in_quotes(const std::string& text) { return "'" + text + "'"; }

// What is left until DEADLINE on the loop clock, at least FLOOR.
Ms room_until(std::chrono::steady_clock::time_point deadline, Ms floor) {
  auto now = rt::now();
  // A deadline already passed gives zero, not a negative duration. The cast drops fractions, so
  // 1999.6 ms left becomes 1999 ms; with a floor of 5000 the result is 5000 ms.
  Ms left = deadline > now ? std::chrono::duration_cast<Ms>(deadline - now) : Ms(0);
  return std::max(left, floor);
}

// ---- blob storage ----

Outcome blob_outcome(Result<void> done, std::string message) {
  // MESSAGE is built by the caller before the outcome is known, so it may only be used once the
  // failure has been ruled out.
  if (!done.ok()) return done.failure();
  return message;
}

rt::Task<Outcome> run_kind(const CreateContainer& s, const RunContext& context, RunState&) {
  // The job holds its own copies of the port and the name and refers to neither the step nor the
  // context; the other blocking jobs here do the same.
  auto job = rt::blocking_result([port = context.endpoints.blob_port, container = s.container]() -> Outcome {
    return blob_outcome(azurite_client::create_container(port, container), "container '" + container + "' ready");
  }, kTaskPanicked);
  co_return co_await std::move(job);
}

rt::Task<Outcome> run_kind(const UploadFile& s, const RunContext& context, RunState&) {
  std::string path = resolve_path(context.project_dir, s.file);
  auto job = rt::blocking_result([port = context.endpoints.blob_port, s, path]() -> Outcome {
    return blob_outcome(azurite_client::upload_blob(port, s.container, path, s.blob_name),
                        "uploaded " + in_quotes(s.blob_name) + " to " + in_quotes(s.container));
  }, kTaskPanicked);
  co_return co_await std::move(job);
}

rt::Task<Outcome> run_kind(const UploadInline& s, const RunContext& context, RunState&) {
  auto job = rt::blocking_result([port = context.endpoints.blob_port, s]() -> Outcome {
    return blob_outcome(azurite_client::upload_blob_bytes_sync(port, s.container, s.blob_name, s.content),
                        "wrote " + in_quotes(s.blob_name) + " (" + std::to_string(s.content.size()) + " bytes)");
  }, kTaskPanicked);
  co_return co_await std::move(job);
}

rt::Task<Outcome> run_kind(const ClearContainer& s, const RunContext& context, RunState&) {
  auto job = rt::blocking_result([port = context.endpoints.blob_port, container = s.container]() -> Outcome {
    // Success carries the number of blobs removed, which is why this does not go through
    // blob_outcome. Zero is a success too.
    auto cleared = azurite_client::clear_container(port, container);
    if (!cleared.ok()) return cleared.failure();
    return "cleared " + std::to_string(*cleared) + " blob(s) from " + in_quotes(container);
  }, kTaskPanicked);
  co_return co_await std::move(job);
}

rt::Task<Outcome> run_kind(const CheckBlobExists& s, const RunContext& context, RunState&) {
  auto job = rt::blocking_result([port = context.endpoints.blob_port, s]() -> Outcome {
    // Every listing page: a blob beyond the first page still counts.
    auto blobs = azurite_client::list_all_blobs(port, s.container);
    if (!blobs.ok()) return blobs.failure();
    // The whole name has to match, case included; a blob that merely starts with the name does not
    // count.
    bool found = std::any_of(blobs->begin(), blobs->end(), [&](const auto& blob) { return blob.name == s.blob_name; });
    std::string blob = in_quotes(s.blob_name), container = in_quotes(s.container);
    // Finding the blob is compared with what the step wants: found and wanted, or missing and
    // unwanted, succeed; the two mixed cases fail, each with its own wording. With exists false, a
    // blob that is found is therefore an error.
    if (found && s.exists) return blob + " exists in " + container;
    if (found) return Err("expected " + blob + " to be absent from " + container + ", but it exists");
    if (s.exists) return Err("expected " + blob + " to exist in " + container + ", but it does not");
    return blob + " is absent from " + container + ", as expected";
  }, kTaskPanicked);
  co_return co_await std::move(job);
}

rt::Task<Outcome> run_kind(const RenameFolder& s, const RunContext& context, RunState&) {
  auto job = rt::blocking_result([port = context.endpoints.blob_port, s]() -> Outcome {
    auto moved = azurite_client::rename_virtual_folder(port, s.container, s.from, s.to);
    if (!moved.ok()) return moved.failure();
    return "renamed " + in_quotes(s.from) + " → " + in_quotes(s.to) + " (" + std::to_string(*moved) + " blob(s) moved)";
  }, kTaskPanicked);
  co_return co_await std::move(job);
}

rt::Task<Outcome> run_kind(const DownloadBlob& s, const RunContext& context, RunState&) {
  std::string dest = resolve_path(context.project_dir, s.dest);
  auto job = rt::blocking_result([port = context.endpoints.blob_port, s, dest]() -> Outcome {
    std::filesystem::path target(dest);
    // A bare file name such as "out.json" has no parent, hence no folder to make. Otherwise the
    // folders are made before the download starts, so they stay behind if the download then fails.
    if (target.has_parent_path()) {
      if (auto made = services::detail::make_folders(target.parent_path()); !made) return made.failure();
    }
    return blob_outcome(azurite_client::download_blob(port, s.container, s.blob_name, target),
                        "downloaded " + in_quotes(s.blob_name) + " to " + dest);
  }, kTaskPanicked);
  co_return co_await std::move(job);
}

// ---- Service Bus queues ----

sb_amqp::AmqpOptions amqp_options(const RunContext& context) {
  sb_amqp::AmqpOptions options;
  options.port = context.endpoints.sb_port;
  return options;
}

rt::Task<Outcome> run_kind(const CreateQueue& s, const RunContext& context, RunState&) {
  auto job = rt::blocking_result([queue = s.queue, work = context.endpoints.sb_emulator_dir]() -> Outcome {
    auto added = services::sb_emulator_config::add_queue_to_emulator_config(queue, work);
    if (!added.ok()) return added.failure();
    // True means the queue was newly added to the file, false that it was there already. Both are
    // successes, but after a fresh addition a later step cannot use the queue until the emulator
    // has been restarted.
    if (*added) return in_quotes(queue) + " written to Config.json — needs an emulator restart to exist";
    return "queue " + in_quotes(queue) + " already in Config.json";
  }, kTaskPanicked);
  co_return co_await std::move(job);
}

rt::Task<Outcome> run_kind(const SendMessage& s, const RunContext& context, RunState&) {
  auto sent = co_await sb_amqp::send_amqp_message_with_type(context.sb_host, s.queue, s.body, s.content_type,
                                                            amqp_options(context));
  if (!sent.ok()) co_return sent.failure();
  // The size is in bytes, not characters: a body of one "é" in UTF-8 is reported as 2 bytes.
  co_return "sent " + std::to_string(s.body.size()) + " bytes to " + in_quotes(s.queue) + " as " + s.content_type;
}

rt::Task<Outcome> run_kind(const DrainQueue& s, const RunContext& context, RunState&) {
  auto drained = co_await sb_amqp::drain_queue(context.sb_host, s.queue, amqp_options(context));
  if (!drained.ok()) co_return drained.failure();
  co_return "drained " + std::to_string(*drained) + " message(s) from " + in_quotes(s.queue);
}

// Turns one queue check into a Poll. A filled first member ends the wait, with success or failure;
// an empty one means try again, and the text beside it is what a timeout will report.
rt::Task<Poll> message_check(std::string host, int port, WaitForMessage s) {
  auto checked = co_await check_queue(std::move(host), port, s.queue, s.path, s.expected, s.min_count);
  // A check that could not be made ends the wait at once with its error; only a check that was
  // made and did not pass is repeated.
  if (!checked.ok()) co_return Poll{Outcome(checked.failure()), ""};
  if (checked->passed) co_return Poll{Outcome(checked->summary), ""};
  co_return Poll{std::nullopt, checked->summary};
}

rt::Task<Outcome> run_kind(const WaitForMessage& s, const RunContext& context, RunState&) {
  // Called once per round. Each call starts a new message_check coroutine whose by-value
  // parameters live in its own frame, so it does not lean on this lambda's captures while it is
  // suspended.
  Check check = [host = context.sb_host, port = context.endpoints.sb_port, s] { return message_check(host, port, s); };
  auto waited = poll_until(s.timeout_ms, std::move(check));
  co_return co_await std::move(waited);
}

rt::Task<Outcome> run_kind(const Expect& s, const RunContext& context, RunState&) {
  // The same check as in WaitForMessage, made once and without waiting. A check that does not pass
  // fails the step here, with the summary as the error text.
  auto checked =
      co_await check_queue(context.sb_host, context.endpoints.sb_port, s.queue, s.path, s.expected, s.min_count);
  if (!checked.ok()) co_return checked.failure();
  if (checked->passed) co_return checked->summary;
  co_return Err(checked->summary);
}

// ---- SQL ----

rt::Task<Outcome> run_kind(const CreateSqlDatabase& s, const RunContext& context, RunState&) {
  co_return co_await sql_runner::create_database(context.endpoints.sql_port, s.name);
}

rt::Task<Outcome> run_kind(const DropSqlDatabase& s, const RunContext& context, RunState&) {
  auto dropped = co_await sql_runner::drop_database(context.endpoints.sql_port, s.name);
  if (!dropped.ok()) co_return dropped.failure();
  co_return "dropped database " + in_quotes(s.name);
}

rt::Task<Outcome> run_kind(const RunSql& s, const RunContext& context, RunState& state) {
  auto output = co_await sql_runner::run_sql(context.endpoints.sql_port, s.database, s.sql);
  if (!output.ok()) co_return output.failure();
  // Stored only when the SQL succeeded, under the name the step gives, replacing an earlier value
  // of that name. The variable gets the whole output without its outer white space, while the
  // step's own text is the summarised form.
  if (s.capture) state.vars[*s.capture] = std::string(text::trim_white_space(*output));
  co_return summarise(*output);
}

rt::Task<Outcome> run_kind(const TruncateTable& s, const RunContext& context, RunState&) {
  auto done = co_await sql_runner::truncate_table(context.endpoints.sql_port, s.database, s.schema, s.table);
  if (!done.ok()) co_return done.failure();
  co_return "truncated " + s.schema + "." + s.table;
}

rt::Task<Outcome> run_kind(const DropTable& s, const RunContext& context, RunState&) {
  auto done = co_await sql_runner::drop_table(context.endpoints.sql_port, s.database, s.schema, s.table);
  if (!done.ok()) co_return done.failure();
  co_return "dropped " + s.schema + "." + s.table;
}

rt::Task<Poll> sql_check(int port, WaitForSql s) {
  auto output = co_await sql_runner::run_sql(port, s.database, s.sql);
  // An SQL error is final: the wait ends with it and does not try again. Only an answer with too
  // few rows is retried.
  if (!output.ok()) co_return Poll{Outcome(output.failure()), ""};
  std::size_t rows = sql_runner::count_rows(*output);
  std::string seen = std::to_string(rows) + " row(s) (expected >= " + std::to_string(s.min_rows) + ")";
  // With min_rows 3 and 2 rows returned, the check stays pending and "2 row(s) (expected >= 3)"
  // becomes the text of a timeout. With min_rows 0 the first answer passes.
  if (rows >= s.min_rows) co_return Poll{Outcome(seen), ""};
  co_return Poll{std::nullopt, seen};
}

rt::Task<Outcome> run_kind(const WaitForSql& s, const RunContext& context, RunState&) {
  Check check = [port = context.endpoints.sql_port, s] { return sql_check(port, s); };
  auto waited = poll_until(s.timeout_ms, std::move(check));
  co_return co_await std::move(waited);
}

// ---- Cosmos DB ----

rt::Task<Outcome> run_kind(const CreateCosmosDatabase& s, const RunContext& context, RunState&) {
  Json body = Json::object();
  body["id"] = s.database;
  auto created = co_await cosmos_query::post_resource(context.cosmos_endpoint, context.cosmos_key, "dbs", "",
                                                      "/dbs", std::move(body), {});
  if (!created.ok()) co_return created.failure();
  // False means the database was there before, which also counts as success, so a scenario can run
  // again over what an earlier run left behind.
  if (*created) co_return "created database " + in_quotes(s.database);
  co_return "database " + in_quotes(s.database) + " already existed";
}

rt::Task<Outcome> run_kind(const CreateCosmosContainer& s, const RunContext& context, RunState&) {
  auto created = co_await cosmos_query::create_container(context.cosmos_endpoint, context.cosmos_key, s.database,
                                                         s.container, s.partition_key);
  if (!created.ok()) co_return created.failure();
  if (*created) co_return "created container " + in_quotes(s.container) + " (pk " + s.partition_key + ")";
  co_return "container " + in_quotes(s.container) + " already existed";
}

rt::Task<Outcome> run_kind(const UpsertCosmosDocument& s, const RunContext& context, RunState&) {
  auto written = co_await cosmos_query::upsert_document(context.cosmos_endpoint, context.cosmos_key, s.database,
                                                        s.container, s.document);
  if (!written.ok()) co_return written.failure();
  // An upsert answered with a conflict wrote nothing.
  if (!*written) co_return Err("HTTP 409: Conflict — the document was not written");
  co_return "upserted document into '" + s.database + "/" + s.container + "'";
}

rt::Task<Outcome> run_kind(const RunCosmosQuery& s, const RunContext& context, RunState& state) {
  auto answer = co_await cosmos_query::run_query(context.cosmos_endpoint, context.cosmos_key, s.database,
                                                 s.container, s.query);
  if (!answer.ok()) co_return answer.failure();
  std::size_t count = 0;
  // An answer without a "Documents" array counts as 0 documents and does not fail the step. The
  // type is tested first because the lookups after it need an object.
  if (answer->is_object() && answer->contains("Documents") && (*answer)["Documents"].is_array()) {
    count = (*answer)["Documents"].size();
  }
  // Keeps the whole answer as compact JSON, not just the documents, so whatever reads the variable
  // has to look under "Documents" itself.
  if (s.capture) state.vars[*s.capture] = jsonio::compact(*answer);
  co_return "query returned " + std::to_string(count) + " document(s)";
}

// ---- workflows ----

bool is_request_trigger(std::string_view type) {
  // Case is ignored, so "Request", "request" and "HTTP" all qualify.
  const std::string lower = text::to_lower(type);
  return lower == "request" || lower == "http";
}

rt::Task<Outcome> run_kind(const RunWorkflow& s, const RunContext& context, RunState& state) {
  // A body that does not parse fails the step before anything is sent, even
  // when the step expects the trigger call itself to fail.
  if (auto body = workflows::request_body(s.body); !body.ok()) co_return body.failure();
  // Taken before the trigger is fired, so the run it starts does not fall before the window.
  // WaitForRun and ExpectAction read this value, and each RunWorkflow step whose body parses moves
  // it forward.
  state.window_start = std::chrono::system_clock::now();
  const std::string base = context.endpoints.management_base();
  // Capturing needs the response body, so this path uses the callback URL whatever the trigger's
  // type. It also ignores expect_trigger_error: a failed call fails the step here.
  if (s.capture) {
    auto url = co_await workflows::get_callback_url(base, s.workflow, s.trigger);
    if (!url.ok()) co_return url.failure();
    auto body = co_await workflows::trigger_workflow_capture_body(*url, s.body);
    if (!body.ok()) co_return body.failure();
    state.vars[*s.capture] = *body;
    co_return summarise(*body);
  }
  // A Request trigger is fired through its callback URL, as the run dialog
  // sends it; the direct route is the manual run of other triggers.
  auto find_type = [project = context.project_dir, s]() -> Result<std::optional<std::string>> {
    return workflows::definition_trigger_type(project, s.workflow, s.trigger);
  };
  auto lookup = rt::blocking_result(std::move(find_type), kTaskPanicked);
  auto type = co_await std::move(lookup);
  Result<void> triggered = Ok();
  // The order of the tests matters, as each one makes the next dereference valid. A failed lookup
  // or a trigger without a known type does not fail the step; it takes the direct route below.
  if (type.ok() && *type && is_request_trigger(**type)) {
    auto url = co_await workflows::get_callback_url(base, s.workflow, s.trigger);
    if (!url.ok()) {
      // Kept in triggered instead of returned, so that expect_trigger_error covers a missing
      // callback URL just as it covers a failed call.
      triggered = url.failure();
    } else {
      auto run = co_await workflows::trigger_workflow(*url, s.body);
      if (!run.ok()) triggered = run.failure();
    }
  } else {
    triggered = co_await workflows::run_trigger_direct(base, s.workflow, s.trigger, s.body);
  }
  std::string message = "triggered " + in_quotes(s.workflow) + " via " + in_quotes(s.trigger);
  if (triggered.ok()) co_return message;
  // Reached only when the call failed. The flag allows an error but does not demand one: a call
  // that succeeds has already returned success above, flag or not.
  if (s.expect_trigger_error) {
    co_return message + " — call errored as expected (" + triggered.error() + "); checking the run itself next";
  }
  co_return triggered.failure();
}

// What a wait_for_run check found: the run it matched, if any.
struct RunMatch {
  std::optional<std::string> run;
};

// One look at the workflow's runs. START and CONSUMED narrow which finished run may match, and
// MATCH carries the run's name out, since a Poll holds only text.
rt::Task<Poll> run_check(std::string base, WaitForRun s, text::TimePoint start, std::set<std::string> consumed,
                         std::shared_ptr<RunMatch> match) {
  auto runs = co_await workflows::list_runs(base, s.workflow);
  std::optional<workflows::RunItem> found;
  // A failed listing leaves found empty and is treated like a run that has not finished, so a host
  // that is briefly unreachable does not end the wait.
  if (runs.ok()) found = latest_terminal_run(*runs, start, consumed);
  if (found) {
    const std::string& status = found->properties.status;
    // A finished run with another status fails the wait immediately, as waiting longer would not
    // change it. The match is left empty in that case, so the caller does not record the run.
    if (status == s.expect_status) {
      match->run = found->name;
      co_return Poll{Outcome("run " + found->name + " " + status), ""};
    }
    co_return Poll{Outcome(Err("run " + found->name + " finished " + status + ", expected " + s.expect_status)), ""};
  }
  // Only a listing that succeeded and came back empty earns this hint; a failed one gets the plain
  // text below. Polling goes on either way.
  if (runs.ok() && runs->empty()) {
    co_return Poll{std::nullopt,
                   in_quotes(s.workflow) +
                       " has no runs at all — if it is queue-triggered, func likely started before the Service Bus "
                       "emulator and attached no listeners; restart func"};
  }
  co_return Poll{std::nullopt, "no terminal run yet"};
}

rt::Task<Outcome> run_kind(const WaitForRun& s, const RunContext& context, RunState& state) {
  // Shared between this step and the checks, so it stays valid for whichever of them ends last.
  auto match = std::make_shared<RunMatch>();
  // The window and the consumed runs are copied once, when the wait begins, and each round
  // compares against these same values.
  Check check = [base = context.endpoints.management_base(), s, start = state.window_start,
                 consumed = state.consumed_runs, match] {
    return run_check(base, s, start, consumed, match);
  };
  auto waited = poll_until(s.timeout_ms, std::move(check));
  auto outcome = co_await std::move(waited);
  if (outcome.ok() && match->run) {
    // Only a run that ended with the expected status is recorded: last_run tells ExpectAction
    // which run to inspect, and consumed_runs is handed to the next WaitForRun for its own search.
    state.last_run[s.workflow] = *match->run;
    state.consumed_runs.insert(*match->run);
  }
  co_return outcome;
}

// Carries the payload out of action_check, whose Poll reports success with an empty text.
struct ActionReading {
  std::optional<workflows::ActionPayload> payload;
};

rt::Task<Poll> action_check(std::string base, std::string workflow, std::string run, std::string action,
                            std::shared_ptr<ActionReading> reading) {
  auto payload = co_await workflows::action_payload(base, workflow, run, action);
  // An unreadable action is retried, unlike a failed queue or SQL check; the error shows up only
  // if time runs out.
  if (!payload.ok()) co_return Poll{std::nullopt, "action " + in_quotes(action) + " not readable yet: " + payload.error()};
  // Any status but "Unknown" ends the wait, whether or not it is the expected one; comparing it is
  // left to the caller.
  if (payload->status != "Unknown") {
    reading->payload = *payload;
    co_return Poll{Outcome(std::string()), ""};
  }
  auto run_status = co_await workflows::run_status(base, workflow, run);
  if (!run_status) co_return Poll{std::nullopt, "action " + in_quotes(action) + " has not run yet"};
  if (*run_status == "Running" || *run_status == "Waiting") {
    co_return Poll{std::nullopt, "action " + in_quotes(action) + " has not run yet (run " + run + " is " + *run_status + ")"};
  }
  // Still pending although the run is over, so the step fails at its time limit, with this text
  // explaining why the action was not seen.
  co_return Poll{std::nullopt, "run " + run + " finished as " + *run_status + " without reaching action " +
                                   in_quotes(action) + " — it was skipped, or its branch was not taken"};
}

// What the workflow definitions say about an action: the names in the step's own workflow, if they
// could be read, and the other places that have it, filled in only when the step's workflow does
// not.
struct ActionNames {
  std::optional<std::set<std::string>> names;
  std::vector<std::string> elsewhere;
};

rt::Task<Outcome> run_kind(const ExpectAction& s, const RunContext& context, RunState& state) {
  const std::string base = context.endpoints.management_base();
  std::string run;
  // A run matched by an earlier WaitForRun is preferred, so both steps speak of the same run.
  // Without one, the latest run since window_start is taken, finished or not as far as this step
  // asks.
  if (auto last = state.last_run.find(s.workflow); last != state.last_run.end()) {
    run = last->second;
  } else {
    auto runs = co_await workflows::list_runs(base, s.workflow);
    std::optional<workflows::RunItem> found;
    if (runs.ok()) found = latest_run_since(*runs, state.window_start);
    if (!found) co_return Err("no run of " + in_quotes(s.workflow) + " found since the scenario started");
    run = found->name;
  }

  auto lookup = rt::blocking_result([project = context.project_dir, s]() -> Result<ActionNames> {
    ActionNames found;
    found.names = workflows::definition_action_names(project, s.workflow);
    // The search through the other workflows is made only for a name known to be missing;
    // unreadable or empty names prove nothing and skip it.
    if (found.names && !found.names->empty() && !found.names->contains(s.action_name)) {
      found.elsewhere = workflows::workflows_containing_action(project, s.action_name);
    }
    return found;
  }, kTaskPanicked);
  auto names = co_await std::move(lookup);
  if (!names.ok()) co_return names.failure();
  // Checked before polling, so a misspelt action fails right away instead of using up the time
  // limit. If no names could be read, the step goes on and lets the run decide.
  if (names->names && !names->names->empty() && !names->names->contains(s.action_name)) {
    std::string suffix;
    for (std::size_t i = 0; i < names->elsewhere.size(); ++i) {
      // The first entry brings the lead-in and the rest a comma: "a" and "b" give " — it exists in
      // a, b". With no entries the suffix stays empty.
      suffix += (i ? ", " : " — it exists in ") + names->elsewhere[i];
    }
    co_return Err("workflow " + in_quotes(s.workflow) + " has no action named " + in_quotes(s.action_name) + suffix);
  }

  auto reading = std::make_shared<ActionReading>();
  Check check = [base, workflow = s.workflow, run, action = s.action_name, reading] {
    return action_check(base, workflow, run, action, reading);
  };
  auto waited = poll_until(s.timeout_ms, std::move(check));
  auto outcome = co_await std::move(waited);
  if (!outcome.ok()) co_return outcome;
  if (!reading->payload) co_return Err("action " + in_quotes(s.action_name) + " never reported a status");
  // Bound by position, so ActionPayload has to keep the status as its first member and the
  // searched text as its second.
  const auto& [status, payload_text] = *reading->payload;
  if (status != s.status) {
    co_return Err("action " + in_quotes(s.action_name) + " in run " + run + " is " + status + ", expected " + s.status);
  }
  if (!s.contains) co_return "action " + in_quotes(s.action_name) + " " + status;
  // A plain, case-sensitive substring search over the payload as text, so spacing and escapes have
  // to match too.
  if (payload_text.find(*s.contains) != std::string::npos) {
    co_return "action " + in_quotes(s.action_name) + " " + status + ", and contains " + in_quotes(*s.contains);
  }
  co_return Err("action " + in_quotes(s.action_name) + " is " + status + " but its inputs/outputs do not contain " +
                in_quotes(*s.contains));
}

// ---- processes, settings, the host, time ----

rt::Task<Outcome> run_kind(const RunProcess& s, const RunContext& context, RunState& state) {
  std::string workdir = s.workdir ? resolve_path(context.project_dir, *s.workdir)
                                  : resolve_path(context.project_dir, context.project_dir.string());
  bool in_use = false;
  // Asked before the process starts, because afterwards an answer could come from the new process
  // itself. The result goes to wait_for_port along with the child.
  if (s.wait_for_port) in_use = co_await port_answers(*s.wait_for_port);
  auto start = rt::blocking_result([s, workdir] { return start_process(s, workdir); }, kTaskPanicked);
  auto child = co_await std::move(start);
  if (!child.ok()) co_return child.failure();
  std::string label = process_label(s);
  // Left at its default when the step names no port, and that default is read as success further
  // down.
  Result<void> waited;
  if (s.wait_for_port) {
    auto wait = wait_for_port(*child, *s.wait_for_port, s.wait_timeout_ms, label, in_use);
    waited = co_await std::move(wait);
  }
  // Registered whatever the port wait said, so the end of the run stops it.
  state.processes.push_back(SpawnedProcess{label, *child, s.stop_at_end});
  if (!waited.ok()) co_return waited.failure();
  if (s.wait_for_port) co_return "started " + in_quotes(label) + " — listening on " + std::to_string(*s.wait_for_port);
  co_return "started " + in_quotes(label);
}

rt::Task<Outcome> run_kind(const SetSettings& s, const RunContext& context, RunState& state) {
  auto change = set_settings_now(context, state, s.values);
  auto set = co_await std::move(change);
  if (!set.ok()) co_return set.failure();
  co_return "set " + std::to_string(s.values.size()) + " setting(s) — will restore on scenario end or failure";
}

rt::Task<Outcome> run_kind(const RestoreSettings&, const RunContext& context, RunState& state) {
  auto restore = restore_settings_now(context, state);
  co_return co_await std::move(restore);
}

rt::Task<Outcome> run_kind(const RestartFunc& s, const RunContext& context, RunState&) {
  // restart_func_now dereferences the hook without testing it, so the test has to be made here.
  if (!context.restart_hook) {
    co_return Err("this environment can't restart func — restart_func requires running from the Tests view");
  }
  co_return co_await restart_func_now(context.restart_hook, s.timeout_ms);
}

rt::Task<Outcome> run_kind(const Sleep& s, const RunContext&, RunState&) {
  // Goes through the same deadline arithmetic as the waits, with a floor of 0, so a sleep of 0 ms
  // asks for no extra time.
  co_await rt::sleep(room_until(deadline_after(s.ms), Ms(0)));
  co_return "slept " + std::to_string(s.ms) + "ms";
}

}  // namespace

// Runs CHECK again and again, one at a time with a pause between rounds, until it yields a final
// outcome or the limit is spent. The limit is not exact: with 10000 ms, a check that ends
// undecided at 9900 is followed by a pause to 10400 and one more check of up to 1000 ms, so the
// step may end near 11400.
rt::Task<Result<std::string>> poll_until(uint64_t limit_ms, Check check) {
  auto deadline = deadline_after(limit_ms);
  // Reported only if the very first check is cut off; after that the latest completed check
  // supplies the text.
  std::string observation = "the check did not answer in time";
  Ms floor = kFirstCheckFloor;
  while (true) {
    auto bounded = rt::timeout(room_until(deadline, floor), check());
    auto polled = co_await std::move(bounded);
    floor = kLaterCheckFloor;
    // Looked at before the deadline, so an outcome that arrives late but within the floor still
    // counts.
    if (polled && polled->done) co_return std::move(*polled->done);
    // A check that was cut off has nothing to say, so the text of the round before it is kept for
    // the error.
    if (polled) observation = std::move(polled->observation);
    // A cut-off check has used at least the time left, to the millisecond, so it ends the wait
    // without asking the clock again.
    if (!polled || rt::now() >= deadline) {
      co_return Err("timed out after " + std::to_string(limit_ms) + "ms — " + observation);
    }
    co_await rt::sleep(kPollInterval);
  }
}

// HOOK must not be null. The limit has no floor here, unlike in poll_until, and running out of it
// becomes an error, while a restart that finishes hands on its own result, good or bad.
rt::Task<Result<std::string>> restart_func_now(RestartHook hook, uint64_t limit_ms) {
  auto bounded = rt::timeout(room_until(deadline_after(limit_ms), Ms(0)), (*hook)());
  auto restarted = co_await std::move(bounded);
  if (!restarted) co_return Err("func did not finish restarting within " + std::to_string(limit_ms) + "ms");
  co_return std::move(*restarted);
}

// STEP is taken by value, so it lives in this coroutine's frame while run_kind works through a
// reference to it; CONTEXT and STATE are references and must outlive the task. A new step type
// needs a run_kind overload returning the same task type, or the visit does not compile.
rt::Task<Result<std::string>> exec(Step step, const RunContext& context, RunState& state) {
  auto task = std::visit([&](const auto& kind) { return run_kind(kind, context, state); }, step);
  co_return co_await std::move(task);
}

}  // namespace services::scenario
